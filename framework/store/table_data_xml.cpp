// Table data from XML: every element of a seed document that names a dictionary table becomes
// one row of it. Nested rows inherit key values from the elements around them, and keys
// written as references "T:C:v" are renumbered through the sequence generator, the same old
// key always receiving the same new one within a document.
#include <corbel/tabledata.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <corbel/dictionary.h>
#include <corbel/log.h>
#include <corbel/sequence.h>
#include <corbel/store.h>
#include <corbel/strings.h>

// Defined below, with the entries; C linkage, not exported.
extern "C" HashTable *TableDataFromXmlNode(xmlDoc *document, xmlNode *element);

namespace {

// Bucket count handed to InitHashTable for each document's key remap table; that table maps
// reference texts "T:C:v" to the new keys they received.
constexpr int32_t kRemapBuckets = 50;
// A foreign-key chain longer than this is a cycle in the dictionary.
constexpr int kMaxChain = 64;
// Resolving keys can branch at every enclosing row of the referenced table; a document built
// to make that explode gets this many resolutions per row and no more.
constexpr int kResolveBudget = 4096;
// Per thread, so documents loaded on different threads each keep their own count. BuildRow resets
// it for every row, and each ResolveForeignKeys call spends one; once the count is below zero, the
// remaining entries simply stay unresolved.
thread_local int t_resolveBudget = kResolveBudget;

// libxml2 keeps names as xmlChar, so this casts them for the char-based string helpers.
const char *Name(const xmlNode *node) { return reinterpret_cast<const char *>(node->name); }

bool IsElement(const xmlNode *node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }

// The text of the attribute named `name` (without regard to case), or nothing.
std::optional<std::string> Attribute(xmlDoc *doc, const xmlNode *element, const char *name) {
  if (!IsElement(element) || name == nullptr) return std::nullopt;
  for (const xmlAttr *a = element->properties; a != nullptr; a = a->next) {
    if (CompareStringNoCase(reinterpret_cast<const char *>(a->name), name) != 0) continue;
    // With inLine set to 1, entity references in the attribute are replaced by their text. An
    // attribute with no text yields "", so an attribute that is present but empty still counts as
    // present.
    xmlChar *text = xmlNodeListGetString(doc, a->children, 1);
    std::string value = text != nullptr ? reinterpret_cast<const char *>(text) : "";
    xmlFree(text);
    return value;
  }
  return std::nullopt;
}

bool SameName(const char *a, const char *b) { return CompareStringNoCase(a, b) == 0; }

// A foreign key of the row's table. `inherited` holds the value found for its local column in the
// surrounding elements; it stays empty until ResolveForeignKeys finds one.
struct ForeignKeyEntry {
  std::string referenceTable, referenceColumn, localColumn;
  std::optional<std::string> inherited;
};

// A primary key column that is not also the local column of a foreign key. Its value is taken from
// the nearest enclosing element that carries an attribute of the same name.
struct PrimaryKeyEntry {
  std::string column;
  std::optional<std::string> inherited;
};

// Entries missing a table or column name are skipped, and a table without constraints gives an
// empty list. Only BuildRow's top-level call traces; the recursive lookups pass false.
std::vector<ForeignKeyEntry> ForeignKeys(const TableDefn *table, bool trace) {
  std::vector<ForeignKeyEntry> list;
  if (table == nullptr || table->constraints == nullptr || table->constraints->foreignKeys == nullptr)
    return list;
  for (VectorNode *n = ElementAt(table->constraints->foreignKeys, 0); n != nullptr; n = n->next) {
    const auto *fk = static_cast<const ForeignKeyDefn *>(n->element);
    if (fk->fkLocalColumn == nullptr || fk->fkReferenceColumn == nullptr || fk->referenceTableName == nullptr)
      continue;
    if (trace) {
      LogTrace("Column Name : %s\n", fk->fkLocalColumn);
      LogTrace("Ref Column  : %s\n", fk->fkReferenceColumn);
      LogTrace("Tablename : %s\n", fk->referenceTableName);
    }
    list.push_back({fk->referenceTableName, fk->fkReferenceColumn, fk->fkLocalColumn, std::nullopt});
  }
  return list;
}

// OwnKeyValue and ResolveForeignKeys call each other. Both carry `depth` so that chains longer
// than kMaxChain stop.
void ResolveForeignKeys(xmlDoc *doc, const xmlNode *element, std::vector<ForeignKeyEntry> &list, int depth);

// The value a row element gives for `column` of its own: its attribute, else its own foreign
// key whose local column that is (resolved from its surroundings).
std::optional<std::string> OwnKeyValue(xmlDoc *doc, const xmlNode *element, const std::string &column,
                                       int depth) {
  if (auto a = Attribute(doc, element, column.c_str())) return a;
  // The attribute is still honoured past kMaxChain; only the foreign-key resolution below it is
  // cut off.
  if (depth > kMaxChain) return std::nullopt;
  std::vector<ForeignKeyEntry> own = ForeignKeys(GetTableDefn(Name(element)), false);
  ResolveForeignKeys(doc, element, own, depth + 1);
  for (const auto &e : own)
    if (SameName(e.localColumn.c_str(), column.c_str())) return e.inherited;
  return std::nullopt;
}

void ResolveForeignKeys(xmlDoc *doc, const xmlNode *element, std::vector<ForeignKeyEntry> &list,
                        int depth) {
  // Entries already resolved are never overwritten: both passes below skip them.
  if (--t_resolveBudget < 0) return;
  // From the enclosing elements, nearest first.
  for (const xmlNode *up = element->parent; IsElement(up); up = up->parent) {
    for (auto &e : list) {
      if (e.inherited) continue;
      e.inherited = Attribute(doc, up, e.referenceColumn.c_str());
      if (!e.inherited && SameName(Name(up), e.referenceTable.c_str()) && depth <= kMaxChain) {
        std::vector<ForeignKeyEntry> outer = ForeignKeys(GetTableDefn(Name(up)), false);
        ResolveForeignKeys(doc, up, outer, depth + 1);
        for (const auto &o : outer)
          if (SameName(o.localColumn.c_str(), e.referenceColumn.c_str())) e.inherited = o.inherited;
      }
    }
  }
  // Then from below: down the first child elements to a row of the referenced table.
  for (auto &e : list) {
    if (e.inherited) continue;
    // Only the chain of first child elements is followed. Later siblings are never searched.
    const xmlNode *down = xmlFirstElementChild(const_cast<xmlNode *>(element));
    while (down != nullptr && !SameName(Name(down), e.referenceTable.c_str()))
      down = xmlFirstElementChild(const_cast<xmlNode *>(down));
    if (down != nullptr) e.inherited = OwnKeyValue(doc, down, e.referenceColumn, depth + 1);
  }
}

// `table` must not be NULL. RowFromXmlElement checks tableDefn before BuildRow passes it here.
std::vector<PrimaryKeyEntry> PrimaryKeys(xmlDoc *doc, const xmlNode *element, const TableDefn *table,
                                         const std::vector<ForeignKeyEntry> &foreignKeys) {
  std::vector<PrimaryKeyEntry> list;
  const ConstraintDefn *keys = table->constraints;
  if (keys == nullptr) return list;
  for (int32_t k = 0; k < keys->primaryKeyCount; ++k) {
    const char *column = keys->primaryKeyColumns[k];
    LogTrace("Primary key : %s\n\n", column);
    bool isForeign = false;
    if (!foreignKeys.empty()) {
      LogTrace("Foreign key Constraints\n");
      LogTrace("********************************\n");
    }
    for (const auto &fk : foreignKeys) {
      LogTrace("Column Name : %s\n", fk.localColumn.c_str());
      if (SameName(fk.localColumn.c_str(), column)) isForeign = true;
    }
    if (!isForeign) list.push_back({column, std::nullopt});
  }
  for (auto &e : list)
    for (const xmlNode *up = element->parent; IsElement(up) && !e.inherited; up = up->parent)
      e.inherited = Attribute(doc, up, e.column.c_str());
  return list;
}

// ---- key remapping ---------------------------------------------------------------------------

std::optional<int32_t> Lookup(HashTable *remap, const std::string &reference) {
  // The key lives in the entry's pointer value itself, stored through intptr_t by Enter, so no
  // memory is allocated for it.
  HashEntry *entry = HashGetEntry(remap, reference.c_str());
  if (entry == nullptr) return std::nullopt;
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(entry->value));
}

// Callers treat a false return from HashPut as running out of memory and give up on the key.
bool Enter(HashTable *remap, const std::string &reference, int32_t key) {
  return HashPut(remap, reference.c_str(), reinterpret_cast<void *>(static_cast<intptr_t>(key)));
}

std::string Reference(const std::string &table, const std::string &column, const std::string &value) {
  // For example, ("Orders", "ID", "12") gives "Orders:ID:12".
  return table + ":" + column + ":" + value;
}

int32_t Generate(const std::string &table, const std::string &column) {
  const ColumnDefn *defn = GetColumnDefnEntry(table.c_str(), column.c_str());
  // Gives -1 when the column is unknown or has no generator; otherwise it gives GenerateID's
  // result.
  if (defn == nullptr || defn->generatorName == nullptr) return -1;
  return GenerateID(table.c_str(), defn);
}

// The new key for reference text `ref` (T:C:v) in column `column` of table `table`; nothing
// when T or C is missing.
std::optional<int32_t> RemappedKey(HashTable *remap, const std::string &table, const ColumnDefn *column,
                                   const std::string &ref) {
  // `ref` has at least two colons, as both callers check. For example, "Orders:ID:12" arriving in
  // column ORDER_ID of table Lines gives t "Orders", c "ID", v "12", and own "Lines:ORDER_ID:12".
  std::size_t first = ref.find(':');
  std::size_t second = ref.find(':', first + 1);
  std::string t = ref.substr(0, first), c = ref.substr(first + 1, second - first - 1);
  std::string v = ref.substr(second + 1);
  std::string own = Reference(table, column->name, v);
  // A reference seen before in this document reuses its key, and the row's own column reference is
  // tied to that same key.
  if (auto known = Lookup(remap, ref)) {
    if (!Enter(remap, own, *known)) return std::nullopt;
    return known;
  }
  // A column with its own generator takes a fresh key here and skips the lookup along the chain.
  // Only `ref` is then recorded, further down.
  int32_t key = column->generatorName != nullptr ? GenerateID(table.c_str(), column) : -1;
  if (key == -1) {
    if (t.empty() || c.empty()) {
      LogError("Unable to get Column details for AutoID generation \n");
      return std::nullopt;
    }
    key = Generate(t, c);
    std::vector<std::string> chain;
    std::string ct = t, cc = c;
    // Follows foreign keys from T.C, at most kMaxChain steps, to the first column with a
    // generator. Each link is recorded with the same v so that all of them can share one key.
    for (int step = 0; key == -1 && step < kMaxChain; ++step) {
      const ForeignKeyDefn *fk = GetForeignKeyDefn(GetTableDefn(ct.c_str()), cc.c_str());
      if (fk == nullptr || fk->referenceTableName == nullptr || fk->fkReferenceColumn == nullptr) break;
      chain.push_back(Reference(ct, cc, v));
      ct = fk->referenceTableName;
      cc = fk->fkReferenceColumn;
      key = Generate(ct, cc);
      if (key != -1) chain.push_back(Reference(ct, cc, v));
    }
    if (key == -1) {
      // When no column along the chain generates keys, the old value is kept as the key.
      key = ParseInteger(v.c_str());
    } else if (!chain.empty()) {
      // A row already renumbered along the chain keeps its key.
      for (const auto &r : chain)
        if (auto known = Lookup(remap, r)) {
          // The first link already mapped wins, and the key just generated is dropped in its
          // favour.
          key = *known;
          break;
        }
      for (const auto &r : chain)
        if (!Lookup(remap, r) && !Enter(remap, r, key)) return std::nullopt;
    }
    if (!Lookup(remap, own) && !Enter(remap, own, key)) return std::nullopt;
  }
  // Recording `ref` lets every later occurrence of the same text take the branch above.
  if (!Enter(remap, ref, key)) return std::nullopt;
  return key;
}

// ---- one row -----------------------------------------------------------------------------------

bool IsText(uint8_t type) {
  // For these types the value after the second colon of a reference is stored as text, not
  // renumbered.
  return type == ZEL_SQL_CHAR || type == ZEL_SQL_VARCHAR || type == ZEL_SQL_BLOB || type == ZEL_SQL_TEXT;
}

bool IsDate(uint8_t type) {
  return type == ZEL_SQL_DATE || type == ZEL_SQL_TIME || type == ZEL_SQL_DATETIME;
}

// Owns the converted column values until BuildRow hands them to the row. The destructor frees
// whatever is still owned, so a row that fails halfway leaks nothing.
struct Values {
  std::vector<void *> values;
  std::vector<int32_t> lengths;
  explicit Values(std::size_t n) : values(n, nullptr), lengths(n, 0) {}
  ~Values() {
    for (void *v : values) std::free(v);
  }
  bool Set(std::size_t i, const ColumnDefn *column, const char *text) {
    void *value = nullptr;
    int32_t length = 0;
    if (AllocateAndCopyColumnValue(&value, &length, column->type, text) == 0) {
      // A number that is none, or does not fit its column, is never stored as another one.
      LogError("Value \"%s\" of column %s is not a value of type %d: the row is not added.\n",
               text, column->name, column->type);
      return false;
    }
    // Success with no value leaves the slot's earlier value in place.
    if (value == nullptr) return true;  // a type that takes no value from a text
    std::free(values[i]);
    values[i] = value;
    lengths[i] = length;
    return true;
  }
};

bool BuildRow(xmlDoc *doc, xmlNode *element, HashTable *remap, TableData *table) {
  TableDefn *defn = table->tableDefn;
  // Every row starts with a full budget, so one pathological row cannot starve the rows after it.
  t_resolveBudget = kResolveBudget;
  std::vector<ForeignKeyEntry> foreignKeys = ForeignKeys(defn, true);
  ResolveForeignKeys(doc, element, foreignKeys, 0);
  std::vector<PrimaryKeyEntry> primaryKeys = PrimaryKeys(doc, element, defn, foreignKeys);

  Values row(static_cast<std::size_t>(table->columnCount));
  std::size_t i = 0;
  // Stops at whichever ends first, the column list or columnCount.
  for (VectorNode *n = ElementAt(defn->columns, 0); n != nullptr && i < row.values.size(); n = n->next, ++i) {
    const auto *column = static_cast<const ColumnDefn *>(n->element);
    std::optional<std::string> text = Attribute(doc, element, column->name);
    bool inherit = !text.has_value();
    bool useDefault = !text.has_value();
    if (text) {
      std::size_t first = text->find(':');
      // Any text with two colons counts as a reference. In a text column "a:b:hello" therefore
      // stores "hello"; a date column keeps the whole text, "10:30:00" included.
      bool reference = first != std::string::npos && text->find(':', first + 1) != std::string::npos;
      if (!reference) {
        if (!row.Set(i, column, text->c_str())) return false;
      } else {
        std::string valuePart = text->substr(text->find(':', first + 1) + 1);
        // For this one table and column, a reference whose value is 0 stores 0 and then, like a
        // missing attribute, lets a default or an inherited value replace it.
        if (SameName(defn->name, "Workflow_Statements") && std::strcmp(column->name, "NEXT_STATEMENT_ID") == 0 &&
            valuePart == "0") {
          if (!row.Set(i, column, "0")) return false;
          inherit = useDefault = true;
        } else if (IsText(column->type)) {
          if (!row.Set(i, column, valuePart.c_str())) return false;
        } else if (IsDate(column->type)) {
          if (!row.Set(i, column, text->c_str())) return false;
        } else if (auto key = RemappedKey(remap, defn->name, column, *text)) {
          // Stored at the column's own width.
          if (!row.Set(i, column, std::to_string(*key).c_str())) return false;
        } else {
          useDefault = true;
        }
      }
    }
    // A default replaces any value already set. That happens only when the attribute is missing,
    // when a reference cannot be renumbered, or in the special case above.
    if (useDefault && column->defaultValue != nullptr) {
      void *copy = CopyTypedValue(column->defaultValue, column->defaultValueLength, column->type);
      if (copy == nullptr) return false;
      std::free(row.values[i]);
      row.values[i] = copy;
      row.lengths[i] = column->defaultValueLength;
    }
    // Inherited values apply only where the element gave no attribute. A foreign key is looked up
    // first, then a primary key, and the inherited value overrides a default.
    if (inherit) {
      const std::optional<std::string> *inherited = nullptr;
      for (const auto &fk : foreignKeys)
        if (SameName(fk.localColumn.c_str(), column->name)) {
          inherited = &fk.inherited;
          break;
        }
      if (inherited == nullptr)
        for (const auto &pk : primaryKeys)
          if (SameName(pk.column.c_str(), column->name)) {
            inherited = &pk.inherited;
            break;
          }
      if (inherited != nullptr && inherited->has_value()) {
        const std::string &from = **inherited;
        std::size_t colon = from.find(':');
        bool reference = colon != std::string::npos && from.find(':', colon + 1) != std::string::npos;
        // An inherited reference names the enclosing row's renumbered key, not the number 0.
        if (reference && !IsText(column->type) && !IsDate(column->type)) {
          // If renumbering fails here, the column keeps what it had, a default or nothing.
          if (auto key = RemappedKey(remap, defn->name, column, from)) {
            if (!row.Set(i, column, std::to_string(*key).c_str())) return false;
          }
        } else if (!row.Set(i, column, from.c_str())) {
          return false;
        }
      }
    }
  }
  // Both arrays get one spare slot; CreateNewRowObject takes them over.
  auto *values = static_cast<void **>(std::calloc(row.values.size() + 1, sizeof(void *)));
  auto *lengths = static_cast<int32_t *>(std::calloc(row.values.size() + 1, sizeof(int32_t)));
  RowObject *made = values != nullptr && lengths != nullptr ? CreateNewRowObject(values, lengths) : nullptr;
  if (made == nullptr) {
    std::free(values);
    std::free(lengths);
    return false;
  }
  for (std::size_t k = 0; k < row.values.size(); ++k) {
    values[k] = row.values[k];
    lengths[k] = row.lengths[k];
    // The pointer now belongs to the row, so clearing it keeps the Values destructor from freeing
    // it.
    row.values[k] = nullptr;
  }
  if (!AddNewRow(table->name, made)) {
    // A row that AddNewRow refuses is freed here together with its values.
    FreeRowObject(made, table->columnCount);
    return false;
  }
  return true;
}

// The document is freed on every path, including an exception, which is rethrown. The remap table
// is only needed while rows are built, so it is freed on success.
bool BuildDocument(xmlDoc *doc, const char *failure) {
  HashTable *remap = nullptr;
  try {
    remap = TableDataFromXmlNode(doc, xmlDocGetRootElement(doc));
  } catch (...) {  // no memory while building rows: the document goes all the same
    xmlFreeDoc(doc);
    throw;
  }
  xmlFreeDoc(doc);
  if (remap == nullptr) {
    LogError("%s", failure);
    return false;
  }
  FreeKeyRemapTable(remap);
  return true;
}

}  // namespace

extern "C" {

// Returns 1 on success and 0 on failure. A NULL text always fails.
int AllocateAndCopyColumnValue(void **value, int32_t *length, uint8_t type, const char *text) {
  if (text == nullptr) {
    LogTrace("value parameter in AllocateAndCopyColumnValue is NULL \n");
    return 0;
  }
  *value = nullptr;
  switch (type) {
    case ZEL_SQL_NOT_SUPPORTED_TYPE:
    case ZEL_SQL_UNSIGNED_SMALLINT:
    case ZEL_SQL_REAL:
    case ZEL_SQL_DECIMAL:
    case ZEL_SQL_NUMERIC:
    case ZEL_SQL_BLOB:
    case ZEL_SQL_CLOB:
      // These types succeed with no value, which Values::Set treats as nothing to store.
      return 1;
    case ZEL_SQL_BOOLEAN: {
      // Two zeroed bytes leave the flag NUL-terminated. "false", in any case, gives 0; every other
      // text gives 1.
      auto *b = static_cast<uint8_t *>(std::calloc(1, 2));
      if (b == nullptr) return 0;
      *b = CompareStringNoCase(text, "false") == 0 ? 0 : 1;
      *value = b;
      *length = 1;
      return 1;
    }
    case ZEL_SQL_DATE:
    case ZEL_SQL_TIME:
    case ZEL_SQL_DATETIME:
      // A text that is no date leaves the value null rather than failing the document.
      *length = 0;
      *value = ConvertStringToValue(text, length, type);
      // Always succeeds, even when the conversion gives no value.
      return 1;
    default: {
      *length = static_cast<int32_t>(std::strlen(text));
      *value = ConvertStringToValue(text, length, type);
      // ConvertStringToValue is given the text length and may change it through the pointer. A
      // NULL result fails the value.
      return *value != nullptr ? 1 : 0;
    }
  }
}

// `key` may be NULL to ask only whether the reference has an entry.
bool GetRemappedKey(const HashTable *remap, const char *reference, int32_t *key) {
  if (remap == nullptr || reference == nullptr) return false;
  HashEntry *entry = HashGetEntry(remap, reference);
  if (entry == nullptr) return false;
  if (key != nullptr) *key = static_cast<int32_t>(reinterpret_cast<intptr_t>(entry->value));
  return true;
}

void FreeKeyRemapTable(HashTable *remap) {
  if (remap == nullptr) return;
  // The table struct itself was calloc'd by TableDataFromXmlNode, so it is freed after its
  // contents.
  FreeHashTable(remap);
  std::free(remap);
}

bool RowFromXmlElement(xmlDoc *document, xmlNode *element, HashTable *remap) {
  // Non-element nodes (text, comments) are skipped as a success.
  if (!IsElement(element)) return true;
  const char *name = Name(element);
  TableData *table = GetTableDataByName(name);
  if (table == nullptr) {
    // An unknown name gets one CreateTable attempt, then is looked up again.
    CreateTable(name);
    table = GetTableDataByName(name);
  }
  if (table == nullptr || table->kind != STORE_KIND_TABLE || table->tableDefn == nullptr)
    return std::strstr(name, "List") != nullptr;
  try {
    // Only bad_alloc is turned into a failure here; any other exception reaches the caller.
    return BuildRow(document, element, remap, table);
  } catch (const std::bad_alloc &) {
    return false;
  }
}

bool AddXmlRows(xmlDoc *document, xmlNode *node, HashTable *remap) {
  // Depth first: each row is added before the rows nested in it, and siblings in document order,
  // so the enclosing rows exist first. The walk stops at the first failure, and rows already added
  // stay in their tables.
  for (; node != nullptr; node = node->next) {
    if (!IsElement(node)) continue;
    if (!RowFromXmlElement(document, node, remap)) {
      LogError("Cannot create and add a new row while constructing tabledata from XML file.\n");
      return false;
    }
    if (!AddXmlRows(document, node->children, remap)) return false;
  }
  return true;
}

HashTable *TableDataFromXmlNode(xmlDoc *document, xmlNode *element) {
  auto *remap = static_cast<HashTable *>(std::calloc(1, sizeof(HashTable)));
  if (remap == nullptr || !InitHashTable(remap, kRemapBuckets)) {
    std::free(remap);
    LogError("Cannot construct table data from buffer node.\n");
    return nullptr;
  }
  // Rows start at the root's children; the root element itself never becomes a row.
  if (element == nullptr || !AddXmlRows(document, element->children, remap)) {
    FreeKeyRemapTable(remap);
    LogError("Cannot construct table data from buffer node.\n");
    return nullptr;
  }
  // The caller owns the table and frees it with FreeKeyRemapTable.
  return remap;
}

// The parser's first complaint about a document, "message (line n)": the first is the cause,
// the later ones follow from it. libxml2 keeps its error handler per thread.
class FirstParseError {
 public:
  // The handler is installed for the object's lifetime and the previous one restored afterwards,
  // so it must live exactly around one parse on this thread.
  FirstParseError() : previous_(xmlStructuredError), previousContext_(xmlStructuredErrorContext) {
    xmlSetStructuredErrorFunc(this, &FirstParseError::Take);
  }
  ~FirstParseError() { xmlSetStructuredErrorFunc(previousContext_, previous_); }
  FirstParseError(const FirstParseError &) = delete;
  FirstParseError &operator=(const FirstParseError &) = delete;

  std::string Text() const { return text_.empty() ? "not XML" : text_; }

 private:
  static void Take(void *self, xmlError *error) {
    auto *me = static_cast<FirstParseError *>(self);
    // Only the first error is kept; warnings and later errors are ignored.
    if (!me->text_.empty() || error == nullptr || error->message == nullptr ||
        error->level == XML_ERR_WARNING)
      return;
    std::string message = error->message;
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
      message.pop_back();
    me->text_ = message + (error->line > 0 ? " (line " + std::to_string(error->line) + ")" : "");
  }

  xmlStructuredErrorFunc previous_;
  void *previousContext_;
  std::string text_;
};

bool ConstructTableDataFromXMLFile(const char *path) {
  LogTrace("@@@ Inside ConstructTableDataFromXMLFile @@@\n");
  FirstParseError failure;
  // XML_PARSE_NONET keeps the parser off the network. A NULL path reports "not XML", since nothing
  // was parsed.
  xmlDoc *doc = path != nullptr ? xmlReadFile(path, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING) : nullptr;
  if (doc == nullptr) {
    LogError("error: could not parse file %s: %s\n", path != nullptr ? path : "(null)",
             failure.Text().c_str());
    return false;
  }
  return BuildDocument(doc, "Cannot construct table data from XML file.\n");
}

bool ConstructTableDataFromXMLBuffer(const char *buffer, int32_t size) {
  LogTrace("@@@ Inside ConstructTableDataFromXMLBuffer @@@\n");
  FirstParseError failure;
  // A NULL buffer or a size of zero or less is reported as "not XML" without being parsed.
  xmlDoc *doc = buffer != nullptr && size > 0
                    ? xmlReadMemory(buffer, size, "file.xml", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)
                    : nullptr;
  if (doc == nullptr) {
    LogError("error: could not parse the XML buffer: %s\n", failure.Text().c_str());
    return false;
  }
  return BuildDocument(doc, "Cannot construct table data from XML buffer.\n");
}

// The public entries take libxml2's records under the header's own opaque names.
bool CreateRowFromXMLElement(CorbelXmlDocument *document, CorbelXmlElement *element,
                             HashTable *remap) {
  // The opaque header types are libxml2's own records, cast back one to one.
  return RowFromXmlElement(reinterpret_cast<xmlDoc *>(document),
                           reinterpret_cast<xmlNode *>(element), remap);
}

bool CreateAndAddRows(CorbelXmlDocument *document, CorbelXmlElement *node, HashTable *remap) {
  return AddXmlRows(reinterpret_cast<xmlDoc *>(document), reinterpret_cast<xmlNode *>(node),
                    remap);
}

HashTable *ConstructTableDataFromXMLNode(CorbelXmlDocument *document, CorbelXmlElement *element) {
  return TableDataFromXmlNode(reinterpret_cast<xmlDoc *>(document),
                              reinterpret_cast<xmlNode *>(element));
}

}  // extern "C"
