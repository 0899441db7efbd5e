// Dictionary checks. The XML is read with libxml2 directly (line numbers), and every value is
// judged by the framework's own public conversions, so that the tool and the loader agree on
// what a type name or a value means.
#include "dictcheck.h"

#include <corbel/corbel.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "tool.h"

namespace corbeltool {
namespace {

// Strips spaces, tabs, CRs and LFs from both ends. An empty or all-blank text gives "", and "
// int\n" gives "int".
std::string Trim(const std::string &s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Only element nodes match, so text or comment nodes with the same name are never counted.
bool Named(const xmlNode *n, const char *name) {
  return n->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char *>(n->name), name) == 0;
}

// Looks at direct children only, in document order. A null parent gives an empty list, so chains
// like Children(Child(node, "columns"), "column") simply yield nothing when the wrapper element is
// absent.
std::vector<xmlNode *> Children(xmlNode *parent, const char *name) {
  std::vector<xmlNode *> out;
  if (parent == nullptr) return out;
  for (xmlNode *c = parent->children; c != nullptr; c = c->next)
    if (Named(c, name)) out.push_back(c);
  return out;
}

// Returns the first matching child, or nullptr when there is none or the parent is null.
xmlNode *Child(xmlNode *parent, const char *name) {
  auto all = Children(parent, name);
  return all.empty() ? nullptr : all.front();
}

// Returns the content of the node and all its descendants, trimmed. A null node gives "".
std::string Text(xmlNode *n) {
  if (n == nullptr) return "";
  // xmlNodeGetContent allocates its result, and the unique_ptr hands it back to xmlFree on every
  // path.
  std::unique_ptr<xmlChar, decltype(xmlFree)> t(xmlNodeGetContent(n), xmlFree);
  return t ? Trim(reinterpret_cast<const char *>(t.get())) : "";
}

// A missing attribute and an empty one both give "". Unlike Text, the value is not trimmed.
std::string Attr(xmlNode *n, const char *name) {
  std::unique_ptr<xmlChar, decltype(xmlFree)> t(xmlGetProp(n, BAD_CAST name), xmlFree);
  return t ? reinterpret_cast<const char *>(t.get()) : "";
}

// Column, together with the duplicate check in ReadColumn, keeps the line of each column so that
// problems can point back to it.
struct Column {
  std::string name;
  long line;
};
struct ForeignKey {
  std::string table, local, reference;
  long line;
};
// Table keeps the file and line of its <table> element, and each primary-key column name with the
// line it is on. Column names compare exactly in HasColumn, but Find compares table names without
// regard to case.
struct Table {
  std::string file, name;
  long line;
  std::vector<Column> columns;
  std::vector<std::pair<std::string, long>> primaryKey;
  std::vector<ForeignKey> foreignKeys;
  bool HasColumn(const std::string &c) const {
    return std::any_of(columns.begin(), columns.end(),
                       [&](const Column &x) { return x.name == c; });
  }
};

// A typed value as text, or nothing when the text does not convert under `type`.
std::optional<std::string> Canonical(const std::string &text, uint8_t type) {
  // Converts the text to a value and back again with the framework's own conversions, so that two
  // spellings it reads as the same value give the same text. Both intermediate results are freed
  // with free.
  int32_t length = static_cast<int32_t>(text.size());
  void *value = ConvertStringToValue(text.c_str(), &length, type);
  if (value == nullptr) return std::nullopt;
  char *s = ConvertValueToString(value, type);
  free(value);
  if (s == nullptr) return std::nullopt;
  std::string out(s);
  free(s);
  return out;
}

// Both tests rely on the type codes being contiguous: the integers run from TINYINT to
// UNSIGNED_LONG_INT, and the numbers continue on to NUMERIC.
bool IsInteger(uint8_t type) {
  return type >= ZEL_SQL_TINYINT && type <= ZEL_SQL_UNSIGNED_LONG_INT;
}
bool IsNumber(uint8_t type) {
  return type >= ZEL_SQL_TINYINT && type <= ZEL_SQL_NUMERIC;
}

// Numbers must be numbers throughout: a conversion of "abc" to an integer type yields 0.
bool Parses(const std::string &text, uint8_t type) {
  // strtod must consume the whole text, so "" and "12abc" fail here before the framework's
  // conversion can turn them into 0.
  if (IsNumber(type)) {
    char *end = nullptr;
    std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') return false;
  }
  return Canonical(text, type).has_value();
}

// Checker collects problems into the caller's vector. file_ names the file being read, for both
// ReadTable and the libxml2 error callback. tables_ gathers the tables of every file, so that
// duplicates and keys can be judged across files.
class Checker {
 public:
  explicit Checker(std::vector<Problem> &problems) : problems_(problems) {}

  void Add(const std::string &file, long line, std::string text) {
    problems_.push_back({file, line, std::move(text)});
  }

  // The error handler is installed only around xmlReadFile, so libxml2 calls elsewhere never reach
  // this object. When parsing fails, doc is null and the errors have already been added through
  // OnXmlError.
  void ReadFile(const std::string &path) {
    file_ = path;
    xmlSetStructuredErrorFunc(this, &Checker::OnXmlError);
    xmlDoc *doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOWARNING);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (doc == nullptr) return;
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> owner(doc, xmlFreeDoc);
    xmlNode *root = xmlDocGetRootElement(doc);
    if (root == nullptr || !Named(root, "data-dictionary")) {
      Add(path, root ? xmlGetLineNo(root) : 0, "the root element is not <data-dictionary>");
      return;
    }
    // Only <table> elements that are direct children of the root are read.
    for (xmlNode *t : Children(root, "table")) ReadTable(t);
  }

  // Keys name tables of any file, so they are judged once every file is read.
  void CheckKeys() {
    for (const Table &t : tables_) {
      for (const auto &[column, line] : t.primaryKey)
        if (!t.HasColumn(column))
          Add(t.file, line, "primary key of table " + t.name + " names a missing column " + column);
      for (const ForeignKey &fk : t.foreignKeys) {
        if (!t.HasColumn(fk.local))
          Add(t.file, fk.line,
              "foreign key of table " + t.name + " names a missing column " + fk.local);
        // Find ignores case, so a foreign key may spell the referenced table differently from its
        // definition.
        const Table *ref = Find(fk.table);
        if (ref == nullptr)
          Add(t.file, fk.line,
              "foreign key of table " + t.name + " names a missing table " + fk.table);
        else if (!ref->HasColumn(fk.reference))
          Add(t.file, fk.line,
              "foreign key of table " + t.name + " names a missing column " + fk.table + "." +
                  fk.reference);
      }
    }
  }

 private:
  // The callback is static because libxml2 takes a plain function pointer; self is the Checker
  // passed to xmlSetStructuredErrorFunc. Warnings are dropped, matching XML_PARSE_NOWARNING.
  static void OnXmlError(void *self, xmlError *error) {
    auto *c = static_cast<Checker *>(self);
    if (error == nullptr || error->level == XML_ERR_WARNING) return;
    std::string message = error->message ? Trim(error->message) : "malformed XML";
    c->Add(c->file_, error->line, "malformed XML: " + message);
  }

  // Returns the first table of that name, ignoring case. The pointer points into tables_, so it is
  // used in ReadTable before the next push_back can move the vector.
  const Table *Find(const std::string &name) const {
    for (const Table &t : tables_)
      if (Lower(t.name) == Lower(name)) return &t;
    return nullptr;
  }

  // A table without a name is reported and skipped entirely, so its columns are not checked. A
  // duplicate is still kept, but Find keeps returning the first one.
  void ReadTable(xmlNode *node) {
    Table t{file_, Attr(node, "name"), xmlGetLineNo(node), {}, {}, {}};
    if (t.name.empty()) {
      Add(file_, t.line, "table without a name");
      return;
    }
    if (const Table *other = Find(t.name))
      Add(file_, t.line,
          "duplicate table " + t.name + " (first in " + other->file + ":" +
              std::to_string(other->line) + ")");
    // Columns are read before the table is pushed, so ReadColumn's duplicate test sees only this
    // table's columns.
    for (xmlNode *c : Children(Child(node, "columns"), "column")) ReadColumn(t, c);
    for (xmlNode *k : Children(Child(node, "primary-key"), "primary-key-column"))
      t.primaryKey.emplace_back(Text(k), xmlGetLineNo(k));
    // One ForeignKey is recorded per fk-column pair, carrying its foreign key's reference table
    // and the pair's own line. A foreign key without pairs adds nothing.
    for (xmlNode *fk : Children(Child(node, "foreign-keys"), "foreign-key"))
      for (xmlNode *pair : Children(Child(fk, "fk-columns"), "fk-column"))
        t.foreignKeys.push_back({Attr(fk, "reference-table-name"),
                                 Text(Child(pair, "fk-local-column")),
                                 Text(Child(pair, "fk-reference-column")), xmlGetLineNo(pair)});
    tables_.push_back(std::move(t));
  }

  // The column is recorded even when it is unnamed or a duplicate, so a key naming it is not also
  // reported as missing.
  void ReadColumn(Table &t, xmlNode *node) {
    const std::string name = Attr(node, "name");
    const long line = xmlGetLineNo(node);
    const std::string where = "column " + t.name + "." + name;
    if (name.empty()) Add(file_, line, "column of table " + t.name + " without a name");
    if (t.HasColumn(name)) Add(file_, line, "duplicate " + where);
    t.columns.push_back({name, line});

    xmlNode *typeNode = Child(node, "data-type");
    const std::string typeName = Text(typeNode);
    // GetColumnTypeCode is the loader's own mapping; a name it does not know gives
    // ZEL_SQL_NOT_SUPPORTED_TYPE.
    const uint8_t type = GetColumnTypeCode(typeName.c_str());
    if (type == ZEL_SQL_NOT_SUPPORTED_TYPE) {
      Add(file_, typeNode ? xmlGetLineNo(typeNode) : line,
          "unknown type name \"" + typeName + "\" of " + where);
      return;  // values cannot be judged without a type
    }
    // Long texts are stored as TEXT; their values are judged as such.
    xmlNode *sizeNode = Child(node, "max-size");
    // A CHAR or VARCHAR whose max-size is at least ZEL_SQL_TEXT_MIN_SIZE is judged as TEXT. A
    // max-size that is not a number reads as 0 through atol, so the declared type is kept.
    const uint8_t stored = ((type == ZEL_SQL_CHAR || type == ZEL_SQL_VARCHAR) && sizeNode &&
                            std::atol(Text(sizeNode).c_str()) >= ZEL_SQL_TEXT_MIN_SIZE)
                               ? static_cast<uint8_t>(ZEL_SQL_TEXT)
                               : type;
    // The inner Child receives nullptr when there is no uniquevalue-generation element, so gen is
    // null and nothing is checked.
    if (xmlNode *gen = Child(Child(node, "uniquevalue-generation"), "generator-name"))
      if (!IsInteger(stored))
        Add(file_, xmlGetLineNo(gen), "generator " + Text(gen) + " on non-integer " + where);

    std::vector<std::string> values;
    xmlNode *allowed = Child(node, "allowed-values");
    xmlNode *from = Child(allowed, "from");
    xmlNode *to = Child(allowed, "to");
    for (xmlNode *v : Children(allowed, "value")) values.push_back(Text(v));
    if (from) values.push_back(Text(from));
    if (to) values.push_back(Text(to));
    // One unparsable bound or value turns valuesParse off, which skips the default's membership
    // test below, since a comparison against it would mean nothing.
    bool valuesParse = true;
    for (xmlNode *v : {from, to})
      if (v && !Parses(Text(v), stored)) {
        Add(file_, xmlGetLineNo(v),
            "allowed value \"" + Text(v) + "\" of " + where + " does not parse");
        valuesParse = false;
      }
    for (xmlNode *v : Children(allowed, "value"))
      if (!Parses(Text(v), stored)) {
        Add(file_, xmlGetLineNo(v),
            "allowed value \"" + Text(v) + "\" of " + where + " does not parse");
        valuesParse = false;
      }

    xmlNode *def = Child(node, "default-value");
    if (def == nullptr) return;
    const std::string text = Text(def);
    if (!Parses(text, stored)) {
      Add(file_, xmlGetLineNo(def),
          "default value \"" + text + "\" of " + where + " does not parse");
      return;
    }
    // Without allowed values, or with a bad one, only the default's own parse has been checked.
    if (allowed == nullptr || !valuesParse) return;
    bool inside;
    // When from or to is present, the range decides and any <value> entries are not consulted.
    // Numbers compare as doubles, other types by byte order of the text: "b" lies within "a".."c".
    // A missing bound is not checked.
    if (from || to) {
      if (IsNumber(stored)) {
        const double d = std::strtod(text.c_str(), nullptr);
        inside = (!from || d >= std::strtod(Text(from).c_str(), nullptr)) &&
                 (!to || d <= std::strtod(Text(to).c_str(), nullptr));
      } else {
        inside = (!from || text >= Text(from)) && (!to || text <= Text(to));
      }
    } else {
      // Compares canonical forms, so a default and a listed value written differently but
      // converting alike count as equal.
      const auto mine = Canonical(text, stored);
      inside = std::any_of(values.begin(), values.end(),
                           [&](const std::string &v) { return Canonical(v, stored) == mine; });
    }
    if (!inside)
      Add(file_, xmlGetLineNo(def),
          "default value \"" + text + "\" of " + where + " is not an allowed value");
  }

  std::vector<Problem> &problems_;
  std::vector<Table> tables_;
  std::string file_;
};

}  // namespace

std::vector<Problem> CheckDictionary(const std::string &dataDir) {
  std::vector<Problem> problems;
  Checker checker(problems);
  const std::string list = dataDir + "/datadictionary.txt";
  std::ifstream in(list);
  if (!in) {
    checker.Add(list, 0, "cannot be opened");
    return problems;
  }
  std::string line;
  long number = 0;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream words(line);  // the loader reads the list word by word
    std::string name;
    while (words >> name) {
      const std::string path = dataDir + "/" + name;
      // The temporary stream only tests that the file opens; libxml2 opens it again in ReadFile.
      if (!std::ifstream(path)) {
        checker.Add(list, number, "dictionary file " + name + " cannot be opened");
        continue;
      }
      checker.ReadFile(path);
    }
  }
  // Keys are checked last, so a foreign key may name a table defined in a later file.
  checker.CheckKeys();
  return problems;
}

}  // namespace corbeltool
