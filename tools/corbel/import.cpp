// corbel import: the rows of a table-data file are written as the file states them, or not
// at all. Every value is judged against its column before anything is written (its type,
// range, allowed values, maximum size); after the framework has built the rows, each is
// compared with the value the file gave and NOT NULL columns must have one; then all rows go
// to the database in one transaction per data source.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "commands.h"

namespace corbeltool {

namespace {

// Attribute pairs one XML attribute with its column. value is the text as written; expected starts
// equal to it and becomes the VALUE part for a text column read as a reference.
struct Attribute {
  std::string name, value;
  const ColumnDefn *column;
  int32_t index;         // of the column in its table
  bool reference;        // a TABLE:COLUMN:VALUE text whose value the framework looks up
  std::string expected;  // for a text column: what the row must hold
};

// row is set only after the framework has built the rows, by matching the element's position among
// the new rows of its table.
struct Element {
  std::string table;  // the dictionary's spelling
  long line;
  std::vector<Attribute> attributes;
  RowObject *row = nullptr;  // the row the framework built from it
};

// Refusal carries one reason a value or element cannot be stored. table and column are empty for
// errors about the XML itself.
struct Refusal {
  long line;
  std::string table, column, value, reason;
};

bool IsIntegerType(uint8_t t) {
  return t >= ZEL_SQL_TINYINT && t <= ZEL_SQL_UNSIGNED_LONG_INT;
}
bool IsFloatType(uint8_t t) {
  return t == ZEL_SQL_FLOAT || t == ZEL_SQL_DOUBLE || t == ZEL_SQL_REAL;
}
bool IsTextType(uint8_t t) {
  return t == ZEL_SQL_CHAR || t == ZEL_SQL_VARCHAR || t == ZEL_SQL_TEXT;
}
bool IsDateType(uint8_t t) {
  return t >= ZEL_SQL_DATE && t <= ZEL_SQL_DATETIME;
}

// The range of an integer type.
std::pair<long double, long double> IntegerRange(uint8_t t) {
  switch (t) {
    case ZEL_SQL_TINYINT:
      return {-128, 127};
    case ZEL_SQL_UNSIGNED_TINYINT:
      return {0, 255};
    case ZEL_SQL_SMALLINT:
      return {-32768, 32767};
    case ZEL_SQL_UNSIGNED_SMALLINT:
      return {0, 65535};
    case ZEL_SQL_INT:
      return {-2147483648.0L, 2147483647.0L};
    case ZEL_SQL_UNSIGNED_INT:
      return {0, 4294967295.0L};
    case ZEL_SQL_BIGINT:
      return {static_cast<long double>(std::numeric_limits<int64_t>::min()),
              static_cast<long double>(std::numeric_limits<int64_t>::max())};
    default:
      return {0, static_cast<long double>(std::numeric_limits<uint64_t>::max())};
  }
}

// A whole number written in decimal, with an optional sign.
std::optional<long double> ParseInteger(const std::string &s) {
  // Accepts only an optional sign followed by digits, so "", "+", "1.0" and " 1" are rejected
  // before strtold runs.
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  for (size_t j = i; j < s.size(); ++j)
    if (!std::isdigit(static_cast<unsigned char>(s[j]))) return std::nullopt;
  return std::strtold(s.c_str(), nullptr);
}

// A finite decimal number (exponents allowed).
std::optional<double> ParseDouble(const std::string &s) {
  // from_chars does not accept a leading '+', so it is skipped by hand. The whole text must be
  // consumed, "1e400" fails with an out-of-range error, and "inf" or "nan" fail the isfinite test.
  const char *begin = s.c_str() + (!s.empty() && s[0] == '+' ? 1 : 0);
  const char *end = s.c_str() + s.size();
  double v = 0;
  const auto [p, ec] = std::from_chars(begin, end, v);
  if (begin == end || ec != std::errc() || p != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Accepts an optional sign, then digits with at most one point, and requires at least one digit:
// "-.5" passes, while "." and "1e3" fail.
bool ParseDecimal(const std::string &s) {
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digits;
}

// %n records how many characters were consumed, so trailing text fails the size test. The day
// table allows 29 in February, and the leap rule then rejects February 29 in years not divisible
// by 4, or divisible by 100 but not by 400.
bool DateOk(const std::string &s, bool date, bool time) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, n = 0;
  bool ok = false;
  if (date && time)
    ok = std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &se, &n) == 6;
  else if (date)
    ok = std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &n) == 3;
  else
    ok = std::sscanf(s.c_str(), "%2d:%2d:%2d%n", &h, &mi, &se, &n) == 3;
  if (!ok || static_cast<size_t>(n) != s.size()) return false;
  if (date) {
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (mo < 1 || mo > 12 || d < 1 || d > days[mo - 1]) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo == 2 && d == 29 && !leap) return false;
  }
  return !time || (h >= 0 && h < 24 && mi >= 0 && mi < 60 && se >= 0 && se < 60);
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é", which takes two
// bytes, counts as 1 character.
size_t Utf8Length(const std::string &s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Numbers compare as numbers, other values as their text.
int CompareValues(const std::string &a, const std::string &b, uint8_t type) {
  if (IsIntegerType(type) || IsFloatType(type) || type == ZEL_SQL_DECIMAL ||
      type == ZEL_SQL_NUMERIC) {
    const long double x = std::strtold(a.c_str(), nullptr), y = std::strtold(b.c_str(), nullptr);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

// Why the plain value `v` cannot be stored in `column` as written; "" when it can.
std::string Judge(const std::string &v, const ColumnDefn &column) {
  const uint8_t t = column.type;
  if (IsIntegerType(t)) {
    const auto n = ParseInteger(v);
    if (!n) return "not a whole number";
    const auto [lo, hi] = IntegerRange(t);
    if (*n < lo || *n > hi) {
      char range[96];
      std::snprintf(range, sizeof range, "%.0Lf..%.0Lf", lo, hi);
      return std::string("does not fit ") + TypeName(t) + " (" + range + ")";
    }
  } else if (IsFloatType(t)) {
    const auto d = ParseDouble(v);
    if (!d) return "not a number";
    // FLOAT and REAL are bounded by the largest float magnitude; only DOUBLE takes the full double
    // range.
    if (t != ZEL_SQL_DOUBLE && std::fabs(*d) > std::numeric_limits<float>::max())
      return std::string("does not fit ") + TypeName(t);
  } else if (t == ZEL_SQL_DECIMAL || t == ZEL_SQL_NUMERIC) {
    if (!ParseDecimal(v)) return "not a decimal number";
  } else if (t == ZEL_SQL_BOOLEAN) {
    if (strcasecmp(v.c_str(), "true") != 0 && strcasecmp(v.c_str(), "false") != 0)
      return "not a boolean (true or false)";
  } else if (IsDateType(t)) {
    const bool date = t != ZEL_SQL_TIME, time = t != ZEL_SQL_DATE;
    if (!DateOk(v, date, time))
      return date && time ? "not a date and time (YYYY-MM-DD hh:mm:ss)"
             : date       ? "not a date (YYYY-MM-DD)"
                          : "not a time (hh:mm:ss)";
  } else if (IsTextType(t)) {
    if (column.maxSize > 0 && Utf8Length(v) > static_cast<size_t>(column.maxSize))
      return "longer than the column's " + std::to_string(column.maxSize) + " characters";
  }
  // values is a null-terminated list. For a range, values[0] is the lower bound and values[1] the
  // upper, and a null lower bound also ends the list, so then neither is read.
  if (const AllowedValues *a = column.allowedValues; a != nullptr && a->values != nullptr) {
    if (a->isRange) {
      const char *from = a->values[0], *to = from ? a->values[1] : nullptr;
      if ((from && CompareValues(v, from, t) < 0) || (to && CompareValues(v, to, t) > 0))
        return std::string("outside the allowed values ") + (from ? from : "") + ".." +
               (to ? to : "");
    } else {
      bool found = false;
      std::string list;
      for (char **p = a->values; *p != nullptr; ++p) {
        found = found || CompareValues(v, *p, t) == 0;
        list += (list.empty() ? "" : ", ") + std::string(*p);
      }
      if (!found) return "not one of the allowed values (" + list + ")";
    }
  }
  return "";
}

// The framework reads a text with two colons or more as TABLE:COLUMN:VALUE.
bool LooksLikeReference(const std::string &v) {
  // Any text with two or more colons counts as a reference, however its parts look.
  return std::count(v.begin(), v.end(), ':') >= 2;
}

// Reads the file's elements in document order (the framework's order), judging each value.
class Reader {
 public:
  Reader(std::vector<Element> &elements, std::vector<Refusal> &refusals)
      : elements_(elements), refusals_(refusals) {}

  // Visits siblings and recurses into each element's children, depth first, in document order.
  // Every element at any depth is tried as a row.
  void Walk(xmlNode *node) {
    for (xmlNode *n = node; n != nullptr; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      Read(n);
      Walk(n->children);
    }
  }

 private:
  void Refuse(long line, const std::string &table, const std::string &column,
              const std::string &value, const std::string &reason) {
    refusals_.push_back({line, table, column, value, reason});
  }

  // The element name is looked up as a table name. An unknown name containing "List" is taken as a
  // container and skipped without a refusal.
  void Read(xmlNode *n) {
    const std::string name = reinterpret_cast<const char *>(n->name);
    const long line = xmlGetLineNo(n);
    const TableDefn *t = GetTableDefn(name.c_str());
    if (t == nullptr) {
      // Containers of rows are named ...List; anything else is a mistake.
      if (name.find("List") == std::string::npos)
        Refuse(line, name, "", "", "no table " + name + " in the dictionary");
      return;
    }
    Element e{t->name, line, {}};
    for (xmlAttr *a = n->properties; a != nullptr; a = a->next) {
      const std::string attr = reinterpret_cast<const char *>(a->name);
      std::unique_ptr<xmlChar, decltype(xmlFree)> text(xmlNodeListGetString(n->doc, a->children, 1),
                                                       xmlFree);
      const std::string value = text ? reinterpret_cast<const char *>(text.get()) : "";
      const ColumnDefn *column = nullptr;
      int32_t index = 0, i = 0;
      // Columns match without regard to case, and the first match wins. index is the column's
      // position in t->columns, which later addresses row->values and row->lengths.
      ForEach<ColumnDefn>(t->columns, [&](ColumnDefn *c) {
        if (column == nullptr && strcasecmp(c->name, attr.c_str()) == 0) {
          column = c;
          index = i;
        }
        ++i;
      });
      if (column == nullptr) {
        Refuse(line, t->name, attr, value, "no such column");
        continue;
      }
      Attribute at{attr, value, column, index, false, value};
      // Date and time columns never count as references, because their times contain colons.
      if (!IsDateType(column->type) && LooksLikeReference(value))
        JudgeReference(e, at);
      else if (const std::string why = Judge(value, *column); !why.empty())
        Refuse(line, t->name, column->name, value, why);
      e.attributes.push_back(std::move(at));
    }
    elements_.push_back(std::move(e));
  }

  // TABLE:COLUMN:VALUE: a key looked up (or drawn) by the framework, or for a text column
  // the VALUE part. A text that merely holds two colons would lose what stands before them.
  void JudgeReference(const Element &e, Attribute &at) {
    const std::string &v = at.value;
    const size_t first = v.find(':'), second = v.find(':', first + 1);
    const std::string table = v.substr(0, first), col = v.substr(first + 1, second - first - 1);
    const std::string part = v.substr(second + 1);
    const bool known = GetColumnDefnEntry(table.c_str(), col.c_str()) != nullptr ||
                       (GetTableDefn(table.c_str()) != nullptr && !col.empty());
    // In a text column an unknown reference is refused, since the row would hold only the part. A
    // known reference must then hold the part, which is judged as a plain value.
    if (IsTextType(at.column->type)) {
      if (!known) {
        Refuse(e.line, e.table, at.column->name, v,
               "a text with two colons is read as TABLE:COLUMN:VALUE and would be stored as \"" +
                   part + "\"");
        return;
      }
      at.reference = true;
      at.expected = part;
      if (const std::string why = Judge(part, *at.column); !why.empty())
        Refuse(e.line, e.table, at.column->name, v, why);
      return;
    }
    // For other columns the framework looks the key up, and an integer column additionally needs a
    // whole-number key.
    at.reference = true;
    if (!known)
      Refuse(e.line, e.table, at.column->name, v,
             "the reference names no table and column of the dictionary");
    else if (IsIntegerType(at.column->type) && !ParseInteger(part))
      Refuse(e.line, e.table, at.column->name, v, "the referenced key is not a whole number");
  }

  std::vector<Element> &elements_;
  std::vector<Refusal> &refusals_;
};

// memcpy reads the stored bytes without assuming their alignment.
template <typename T>
T Get(const void *v) {
  T x;
  std::memcpy(&x, v, sizeof x);
  return x;
}

// Whether the row holds what the file gave for the column.
bool Holds(const void *stored, int32_t length, const Attribute &at) {
  const uint8_t t = at.column->type;
  const std::string &v = at.expected;
  if (IsIntegerType(t)) {
    const long double want = *ParseInteger(v);
    const bool sign =
        t == ZEL_SQL_TINYINT || t == ZEL_SQL_SMALLINT || t == ZEL_SQL_INT || t == ZEL_SQL_BIGINT;
    long double got;
    switch (length) {
      case 1:
        got = sign ? Get<int8_t>(stored) : Get<uint8_t>(stored);
        break;
      case 2:
        got = sign ? Get<int16_t>(stored) : Get<uint16_t>(stored);
        break;
      case 4:
        got = sign ? Get<int32_t>(stored) : Get<uint32_t>(stored);
        break;
      case 8:
        got = sign ? static_cast<long double>(Get<int64_t>(stored))
                   : static_cast<long double>(Get<uint64_t>(stored));
        break;
      default:
        return false;
    }
    return got == want;
  }
  if (IsFloatType(t)) {
    const double want = *ParseDouble(v);
    // A 4-byte value is compared with the file's number rounded to float.
    if (length == 4) return Get<float>(stored) == static_cast<float>(want);
    return length == 8 && Get<double>(stored) == want;
  }
  if (t == ZEL_SQL_BOOLEAN)
    return (Get<uint8_t>(stored) != 0) == (strcasecmp(v.c_str(), "true") == 0);
  // Text is compared with the NUL-terminated string the row holds.
  if (IsTextType(t)) return v == static_cast<const char *>(stored);
  return true;  // dates and the rest: judged by their syntax above
}

// Tables in an order where every table comes after the tables its foreign keys refer to.
std::vector<std::string> InsertOrder(const std::set<std::string> &tables) {
  std::vector<std::string> order;
  std::set<std::string> placed;
  std::function<void(const std::string &, int)> place = [&](const std::string &name, int depth) {
    // The set holds lowercase names, so lookups lower the name first.
    if (placed.count(Lower(name)) || depth > 64) return;
    const TableDefn *t = GetTableDefn(name.c_str());
    if (t && t->constraints)
      ForEach<ForeignKeyDefn>(t->constraints->foreignKeys, [&](ForeignKeyDefn *f) {
        if (f->referenceTableName && tables.count(Lower(f->referenceTableName)) &&
            strcasecmp(f->referenceTableName, name.c_str()) != 0)
          place(GetTableDefn(f->referenceTableName)->name, depth + 1);
      });
    // Stores the dictionary's spelling when the table is defined.
    if (placed.insert(Lower(name)).second) order.push_back(t ? t->name : name);
  };
  for (const std::string &t : tables) place(t, 0);
  return order;
}

// context is the refusals vector passed to xmlSetStructuredErrorFunc. Trailing newlines and spaces
// are trimmed from the message.
void XmlError(void *context, xmlError *error) {
  auto *refusals = static_cast<std::vector<Refusal> *>(context);
  if (error == nullptr || error->level == XML_ERR_WARNING) return;
  std::string message = error->message ? error->message : "malformed XML";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  refusals->push_back({error->line, "", "", "", "malformed XML: " + message});
}

}  // namespace

int Import(const fs::path &rootArg, const std::string &fileArg) {
  const fs::path file = UserPath(fileArg);
  std::error_code ec;
  // The directory test comes first so that a directory gets its own message rather than "no such
  // file".
  if (fs::is_directory(file, ec)) return FailPlain(fileArg + ": is a directory, not a file");
  if (!fs::is_regular_file(file, ec)) return FailPlain(fileArg + ": no such file");
  Session session;
  // The database must already exist, so the import never creates one; only then is the framework
  // started.
  if (int rc = session.Open(rootArg, Access::kWrite); rc != kSuccess) return rc;
  if (RequireDatabase(session.root()) != kSuccess) return kFailure;
  if (!session.Start()) return kFailure;

  std::vector<Element> elements;
  std::vector<Refusal> refusals;
  xmlSetStructuredErrorFunc(&refusals, XmlError);
  xmlDoc *doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOWARNING);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  if (doc != nullptr) {
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> owner(doc, xmlFreeDoc);
    // Walk starts at the root's children, so the root element itself is never read as a row.
    if (xmlNode *root = xmlDocGetRootElement(doc)) Reader(elements, refusals).Walk(root->children);
  } else if (refusals.empty()) {
    refusals.push_back({0, "", "", "", "cannot be read as XML"});
  }

  // The framework builds the rows (keys drawn, references followed, defaults filled).
  std::map<std::string, std::vector<Element *>> byTable;
  // Rows are built only when every value passed, so a file with any refusal never reaches the
  // framework.
  if (refusals.empty()) {
    CorbelClearLastError();
    if (!ConstructTableDataFromXMLFile(file.c_str()))
      return Fail("import of " + fileArg + " failed: its rows cannot be built, nothing written");
    // Tables are keyed by lowercase name, and each list keeps document order.
    for (Element &e : elements) byTable[Lower(e.table)].push_back(&e);
    for (auto &[table, list] : byTable) {
      const TableData *data = GetTableDataByName(table.c_str());
      size_t i = 0;
      // The i-th new row of a table is paired with its i-th element, which assumes the framework
      // builds rows in document order. Rows not marked new are skipped, and a count mismatch stops
      // before anything is written.
      for (RowObject *r = data ? data->firstRow : nullptr; r != nullptr && i < list.size();
           r = r->nextRow)
        if ((r->state & ROW_STATE_NEW) != 0) list[i++]->row = r;
      if (i != list.size())
        return FailPlain("import of " + fileArg + " failed: the framework built " +
                         Count(static_cast<long>(i), "row", "rows") + " of table " + table +
                         " from " + Count(static_cast<long>(list.size()), "element", "elements") +
                         ", nothing written");
    }
    // Each row must hold what its element says, and a value in every NOT NULL column.
    for (const Element &e : elements) {
      const TableDefn *t = GetTableDefn(e.table.c_str());
      for (const Attribute &at : e.attributes) {
        const void *stored = e.row->values[at.index];
        // A null value means the framework did not take this type's value from the XML.
        if (stored == nullptr)
          refusals.push_back({e.line, e.table, at.column->name, at.value,
                              std::string("a value of type ") + TypeName(at.column->type) +
                                  " is not taken from XML"});
        else if (!at.reference && !Holds(stored, e.row->lengths[at.index], at))
          refusals.push_back({e.line, e.table, at.column->name, at.value,
                              "would be stored as " + ValueText(stored, at.column->type)});
      }
      // Covers every column, including those the element does not name, so defaults and drawn keys
      // count as values.
      int32_t i = 0;
      ForEach<ColumnDefn>(t->columns, [&](ColumnDefn *c) {
        if (!c->nullable && e.row->values[i] == nullptr)
          refusals.push_back({e.line, e.table, c->name, "", "NOT NULL column without a value"});
        ++i;
      });
    }
  }
  if (!refusals.empty()) {
    std::stable_sort(refusals.begin(), refusals.end(),
                     [](const Refusal &a, const Refusal &b) { return a.line < b.line; });
    std::set<long> rows;
    for (const Refusal &r : refusals) {
      std::cerr << fileArg << ":" << r.line << ": ";
      // Prints table and column when both are known, and the table alone only when the reason does
      // not already name it.
      if (!r.table.empty() && !r.column.empty())
        std::cerr << r.table << ", " << r.column << ", \"" << r.value << "\": ";
      else if (!r.table.empty() && r.reason.find(r.table) == std::string::npos)
        std::cerr << r.table << ": ";
      std::cerr << r.reason << "\n";
      rows.insert(r.line);
    }
    return FailPlain("import of " + fileArg +
                     " refused: " + Count(static_cast<long>(rows.size()), "row", "rows") +
                     " cannot be stored as written; nothing written");
  }

  // All rows in one transaction per data source, referenced tables first.
  std::set<std::string> tables;
  for (const auto &[table, list] : byTable) tables.insert(table);
  const std::vector<std::string> order = InsertOrder(tables);
  // transaction is declared after lease, so it is destroyed first and ends before its connection
  // is released.
  struct Open {
    std::unique_ptr<corbel::ConnectionLease> lease;
    std::unique_ptr<corbel::Transaction> transaction;
  };
  std::map<std::string, Open> open;
  ProgressBar progress(static_cast<long>(elements.size()));
  long done = 0;
  progress.Update(0);
  for (const std::string &table : order) {
    // Without a valid map, or with no mapping for the table, the source is null, and all such
    // tables share the key "".
    const char *source = IsDSNMapValid() ? GetConnectionNameForTable(table.c_str()) : nullptr;
    const std::string key = source ? source : "";
    if (!open.count(key)) {
      CorbelClearLastError();
      Open o;
      o.lease = std::make_unique<corbel::ConnectionLease>(source);
      if (!*o.lease) return Fail("no connection for table " + table + ", nothing written");
      o.transaction = std::make_unique<corbel::Transaction>(o.lease->get());
      if (!o.transaction->active())
        return Fail("cannot begin a transaction for table " + table + ", nothing written");
      open.emplace(key, std::move(o));
    }
    ConnectionHandle *connection = open[key].lease->get();
    for (const Element *e : byTable[Lower(table)]) {
      CorbelClearLastError();
      // The insert must affect exactly one row; any other result fails the whole import.
      corbel::TextPtr insert(GenerateInsertQuery(e->table.c_str(), e->row));
      if (!insert || ExecuteUpdate(connection, insert.get()) != 1) {
        Fail(fileArg + ":" + std::to_string(e->line) + ": " + e->table);
        // The guards roll every transaction back as they end.
        open.clear();
        return FailPlain("import of " + fileArg + " failed; nothing written");
      }
      // The bar is updated only every 256 rows, and once more after the commits.
      if (++done % 256 == 0) progress.Update(done);
    }
  }
  std::vector<std::string> committed;
  // Commits run in the map's order of source names. If one fails after others have succeeded,
  // those rows stay written, and the message names the first committed source.
  for (auto &[source, o] : open) {
    CorbelClearLastError();
    if (!o.transaction->commit()) {
      Fail("commit on data source " + source + " failed");
      return FailPlain("import of " + fileArg + " failed; " +
                       (committed.empty() ? std::string("nothing written")
                                          : "the rows of data source " + committed.front() +
                                                " were written, the others not"));
    }
    committed.push_back(source);
  }
  progress.Update(done);
  // One line per table, in insert order, with the number of elements written for it.
  for (const std::string &table : order)
    Inform(table + ": " + Count(static_cast<long>(byTable[Lower(table)].size()), "row", "rows") +
           " written");
  return kSuccess;
}

}  // namespace corbeltool
