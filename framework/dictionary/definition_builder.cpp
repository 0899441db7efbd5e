// Turns the tag tree of one table element into a TableDefn and adds it to the dictionary.
#include "framework/dictionary/xml_tag_tree.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <corbel/dates.h>
#include <corbel/log.h>
#include <corbel/primitives.h>
#include <corbel/strings.h>

namespace {

// Lets std::unique_ptr release a partly built table through the dictionary's own free function, so
// every early return in Build frees what was made.
struct TableDefnDeleter {
  void operator()(TableDefn *table) const noexcept { ReleaseTableDefn(table); }
};
// The same for constraint and allowed-value lists, which stay owned here until the table or column
// takes them.
struct ConstraintDefnDeleter {
  void operator()(ConstraintDefn *constraints) const noexcept { FreeConstraintDefn(constraints); }
};
struct AllowedValuesDeleter {
  void operator()(AllowedValues *allowed) const noexcept { FreeAllowedValues(allowed); }
};

// Tag names are compared without regard to case, as the reader does.
bool IsTag(const XmlTagInfo *node, const char *name) {
  // A null node counts as no match, so callers can test a firstChild or nextSibling that may not
  // exist without checking it first.
  return node != nullptr && node->tagName != nullptr &&
         CompareStringNoCase(node->tagName, name) == 0;
}

const XmlTagInfo *FindChild(const XmlTagInfo *parent, const char *name) {
  // Only direct children are searched and the first match is returned; `parent` must not be NULL.
  for (const XmlTagInfo *child = parent->firstChild; child != nullptr; child = child->nextSibling) {
    if (IsTag(child, name)) return child;
  }
  return nullptr;
}

const char *TextOf(const XmlTagInfo *node) {
  // Only the first text counts. The reader gathers several texts only into a "value" node, and
  // AddColumn reads that node's `texts` directly.
  return node != nullptr && node->textCount > 0 ? node->texts[0] : nullptr;
}

// Keywords and names written across lines in a pretty-printed file come without the
// surrounding white space.
std::string Trimmed(const char *text) {
  // For example "  INTEGER\n" gives "INTEGER"; NULL or an all-blank text gives an empty string.
  if (text == nullptr) return {};
  std::string_view view(text);
  const char *blanks = " \t\r\n";
  size_t first = view.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  size_t last = view.find_last_not_of(blanks);
  return std::string(view.substr(first, last - first + 1));
}

// Whether an allowed value (or range bound) is a value of the column's type. Texts of every
// kind are allowed; a number, date or flag column needs a text that reads as one.
bool IsValueOfType(const char *value, uint8_t type) {
  // The value is trimmed, so " 42 " passes for an integer column.
  std::string text = Trimmed(value);
  switch (type) {
    case ZEL_SQL_TINYINT:
    case ZEL_SQL_UNSIGNED_TINYINT:
    case ZEL_SQL_SMALLINT:
    case ZEL_SQL_UNSIGNED_SMALLINT:
    case ZEL_SQL_INT:
    case ZEL_SQL_UNSIGNED_INT:
    case ZEL_SQL_BIGINT:
    case ZEL_SQL_UNSIGNED_LONG_INT:
      // An empty or all-blank value fails here rather than being handed to IsIntegerString.
      return !text.empty() && IsIntegerString(text.c_str(), text.size());
    case ZEL_SQL_FLOAT:
    case ZEL_SQL_DOUBLE:
    case ZEL_SQL_REAL:
    case ZEL_SQL_DECIMAL:
    case ZEL_SQL_NUMERIC: {
      std::string_view number(text);
      // One leading sign is removed before the decimal test, so "-1.5" is tested as "1.5".
      if (!number.empty() && (number.front() == '+' || number.front() == '-'))
        number.remove_prefix(1);
      // Requiring a digit rejects texts such as "." or "-" that hold no number at all.
      return number.find_first_of("0123456789") != std::string_view::npos &&
             IsDecimalString(number.data(), number.size());
    }
    case ZEL_SQL_DATE:
    case ZEL_SQL_TIME:
    case ZEL_SQL_DATETIME: {
      // The parse is only a test: the record is freed at once and only its success is kept.
      ZelDateTime *parsed = ConvertStringToZelDateTime(text.c_str());
      FreeZelDateTime(parsed);
      return parsed != nullptr;
    }
    case ZEL_SQL_BOOLEAN:
      return CompareStringNoCase(text.c_str(), "TRUE") == 0 ||
             CompareStringNoCase(text.c_str(), "FALSE") == 0;
    default:
      // Character, binary and unsupported columns accept any text.
      return true;
  }
}

// Compares names exactly, case included, against the built column list; columns without a name are
// passed over.
bool HasColumn(const Vector *columns, const std::string &name) {
  for (VectorNode *node = columns->head; node != nullptr; node = node->next) {
    const auto *column = static_cast<const ColumnDefn *>(node->element);
    if (column->name != nullptr && name == column->name) return true;
  }
  return false;
}

// Build reads the columns, then the keys, and hands the table to the dictionary only when every
// part succeeded. Any failure returns false and frees everything built so far.
class DefinitionBuilder {
 public:
  // The tag tree is borrowed and must outlive the builder; a missing name is kept as empty text so
  // that log messages still print.
  explicit DefinitionBuilder(const XmlTagInfo *tableNode) : tableNode_(tableNode) {
    const char *name = GetXmlTagAttribute(tableNode, "name");
    tableName_ = name != nullptr ? name : "";
  }

  bool Build() {
    // A nameless table is rejected before anything is allocated.
    if (GetXmlTagAttribute(tableNode_, "name") == nullptr) {
      LogError("A table of the data dictionary has no name.\n");
      return false;
    }
    const XmlTagInfo *columnsNode = FindChild(tableNode_, "columns");
    // A columns element with no column inside is refused, just as a missing one is.
    if (columnsNode == nullptr || columnsNode->firstChild == nullptr) {
      LogError("Table %s has no columns.\n", tableName_.c_str());
      return false;
    }
    Vector *columns = CreateVector();
    if (columns == nullptr) return false;
    // From here the table owns the column list, whatever happens.
    std::unique_ptr<TableDefn, TableDefnDeleter> table(
        CreateTableDefn(tableName_.c_str(), TextOf(LeadingDescription()), columns, nullptr));
    if (table == nullptr) {
      LogError("MEMORY_ALLOCATION_FAILURE\n");
      return false;
    }
    for (const XmlTagInfo *column = columnsNode->firstChild; column != nullptr;
         column = column->nextSibling) {
      // Columns go into the table's own list. On a failure, returning false lets the unique_ptr
      // free the table together with the columns added so far.
      if (!AddColumn(table->columns, column)) return false;
    }
    // Set only after every column is in, so AddForeignKey checks local column names against the
    // complete list.
    columns_ = table->columns;
    if (!AddKeys(table.get())) return false;
    // Only a table the dictionary accepted is released from the unique_ptr; if adding fails, the
    // table is freed on return.
    if (!AddTableDefn(table.get())) {
      LogError("MEMORY_ALLOCATION_FAILURE\n");
      return false;
    }
    table.release();
    LogTrace("\t@@@@ Loaded Table definition Successfully @@@@\n");
    return true;
  }

 private:
  // Looks at the first position only; Build ignores a description anywhere else.
  const XmlTagInfo *LeadingDescription() const {
    const XmlTagInfo *first = tableNode_->firstChild;
    return IsTag(first, "description") ? first : nullptr;
  }

  // Reads the column's properties in any order and only then checks the allowed values against the
  // type, so a data-type written after the allowed values still applies.
  bool AddColumn(Vector *columns, const XmlTagInfo *columnNode) {
    const char *name = GetXmlTagAttribute(columnNode, "name");
    if (name == nullptr) {
      LogError("A column of table %s has no name.\n", tableName_.c_str());
      return false;
    }
    // Defaults when a property is absent: unsupported type, nullable, not unique, size 0, and no
    // default or generator.
    uint8_t type = ZEL_SQL_NOT_SUPPORTED_TYPE;
    uint8_t nullable = 1;
    uint8_t unique = 0;
    int32_t maxSize = 0;
    // These texts stay as pointers into the tag tree, untrimmed, until CreateColumnDefn receives
    // them.
    const char *defaultText = nullptr;
    const char *generatorName = nullptr;
    const char *description = nullptr;
    std::unique_ptr<AllowedValues, AllowedValuesDeleter> allowed;
    for (const XmlTagInfo *property = columnNode->firstChild; property != nullptr;
         property = property->nextSibling) {
      const char *text = TextOf(property);
      if (IsTag(property, "data-type")) {
        type = GetColumnTypeCode(Trimmed(text).c_str());
      } else if (IsTag(property, "nullable")) {
        // Any text other than "true", in any case, makes the column not nullable, so "yes" counts
        // as false.
        nullable = CompareStringNoCase(Trimmed(text).c_str(), "true") == 0 ? 1 : 0;
      } else if (IsTag(property, "max-size")) {
        maxSize = ConvertToIntegerFromString(Trimmed(text).c_str());
      } else if (IsTag(property, "default-value")) {
        defaultText = text;
      } else if (IsTag(property, "unique")) {
        // Unlike nullable, unique is compared with exact case: "True" leaves the column not
        // unique.
        unique = Trimmed(text) == "true" ? 1 : 0;
      } else if (IsTag(property, "generator-name")) {
        generatorName = text;
      } else if (IsTag(property, "description")) {
        description = text;
      } else if (IsTag(property, "value")) {
        // The reader collects all value elements into one node, so its whole text list becomes the
        // allowed set; the last argument 0 marks a list, not a range.
        allowed.reset(CreateAllowedValues(property->texts, property->textCount, 0));
        if (allowed == nullptr) {
          LogError("Cannot copy allowed values.\n");
          return false;
        }
      } else if (IsTag(property, "from")) {
        // The to bound must be the very next sibling of from; anything between them, or a to
        // written first, is refused.
        const XmlTagInfo *to = property->nextSibling;
        if (!IsTag(to, "to")) {
          LogError("In the allowed values attribute, 'to' tag is missing.\n");
          return false;
        }
        // A missing text becomes an empty bound, which the check below accepts as an open end.
        const char *bounds[2] = {text != nullptr ? text : "",
                                 TextOf(to) != nullptr ? TextOf(to) : ""};
        allowed.reset(CreateAllowedValues(bounds, 2, 1));
        if (allowed == nullptr) {
          LogError("Cannot copy allowed values.\n");
          return false;
        }
        // Stepping onto the to node keeps the loop from reaching it and taking it for a to without
        // a from.
        property = to;
      } else if (IsTag(property, "to")) {
        LogError("In the allowed values attribute, 'from' tag is missing.\n");
        return false;
      }
    }
    if (allowed != nullptr) {
      // The values array ends with a NULL entry.
      for (char **value = allowed->values; *value != nullptr; ++value) {
        // An empty bound leaves its end of a range open.
        if (IsValueOfType(*value, type) || (allowed->isRange && Trimmed(*value).empty())) continue;
        LogError("Allowed value \"%s\" of column %s in table %s is not a value of its type %d.\n",
                 *value, name, tableName_.c_str(), type);
        return false;
      }
    }
    // The default's length excludes the 0 byte, and is 0 when there is no default.
    int32_t defaultLength =
        defaultText != nullptr ? static_cast<int32_t>(std::strlen(defaultText)) : 0;
    ColumnDefn *column =
        CreateColumnDefn(name, type, defaultText, defaultLength, unique, generatorName, description,
                         maxSize, nullable, allowed.release());
    // A column that was made but could not be appended is freed here, since the list does not hold
    // it.
    if (column == nullptr || !AddElementValue(columns, column)) {
      FreeColumnDefn(column);
      LogError("MEMORY_ALLOCATION_FAILURE\n");
      return false;
    }
    return true;
  }

  bool AddKeys(TableDefn *table) {
    const XmlTagInfo *primaryKey = FindChild(tableNode_, "primary-key");
    const XmlTagInfo *foreignKeys = FindChild(tableNode_, "foreign-keys");
    // With neither key element, the table keeps no constraints at all.
    if (primaryKey == nullptr && foreignKeys == nullptr) return true;
    // The trimmed names live in this vector so the pointers in keyTexts stay valid until
    // CreateConstraintDefn returns. It is filled before keyTexts and not changed afterwards.
    std::vector<std::string> keyNames;
    if (primaryKey != nullptr) {
      for (const XmlTagInfo *key = primaryKey->firstChild; key != nullptr; key = key->nextSibling)
        keyNames.push_back(Trimmed(TextOf(key)));
    }
    std::vector<const char *> keyTexts;
    for (const std::string &key : keyNames) keyTexts.push_back(key.c_str());
    std::unique_ptr<ConstraintDefn, ConstraintDefnDeleter> constraints(
        CreateConstraintDefn(keyTexts.data(), static_cast<int32_t>(keyTexts.size())));
    if (constraints == nullptr) {
      LogError("MEMORY_ALLOCATION_FAILURE\n");
      return false;
    }
    if (foreignKeys != nullptr) {
      for (const XmlTagInfo *key = foreignKeys->firstChild; key != nullptr;
           key = key->nextSibling) {
        // A failing foreign key returns false, and the deleter frees the constraints along with
        // any keys already added.
        if (!AddForeignKey(constraints.get(), key)) return false;
      }
    }
    // The table takes the constraints only after every foreign key succeeded.
    table->constraints = constraints.release();
    return true;
  }

  // Adds one ForeignKeyDefn per local and reference column pair of a foreign-key node; all pairs
  // share the reference table and the cascade flag.
  bool AddForeignKey(ConstraintDefn *constraints, const XmlTagInfo *keyNode) {
    const char *referenceTable = GetXmlTagAttribute(keyNode, "reference-table-name");
    if (referenceTable == nullptr) {
      LogError("A foreign key of table %s has no reference-table-name.\n", tableName_.c_str());
      return false;
    }
    // fk-columns must be the key's first child; fk-constraints counts only when it comes right
    // after it.
    const XmlTagInfo *columnsNode = keyNode->firstChild;
    if (!IsTag(columnsNode, "fk-columns")) {
      LogDebug("fk-columns tag not found \n");
      LogError("The foreign key of table %s to %s names no columns.\n", tableName_.c_str(),
               referenceTable);
      return false;
    }
    if (columnsNode->firstChild == nullptr) {
      LogError("The foreign key of table %s to %s names no columns.\n", tableName_.c_str(),
               referenceTable);
      return false;
    }
    const char *bidirectional = GetXmlTagAttribute(keyNode, "isbidirectional");
    // Only the exact, case-sensitive "true" sets the flag; any other value, or no attribute, gives
    // 0.
    uint8_t isBidirectional =
        bidirectional != nullptr && std::strcmp(bidirectional, "true") == 0 ? 1 : 0;
    const XmlTagInfo *constraintsNode = columnsNode->nextSibling;
    // Cascade is on only for the exact text ON-DELETE-CASCADE after trimming; any other constraint
    // text leaves it off.
    uint8_t cascade = IsTag(constraintsNode, "fk-constraints") &&
                              Trimmed(TextOf(constraintsNode)) == "ON-DELETE-CASCADE"
                          ? 1
                          : 0;
    for (const XmlTagInfo *pair = columnsNode->firstChild; pair != nullptr;
         pair = pair->nextSibling) {
      // Each pair must start with its local column, followed directly by its reference column.
      const XmlTagInfo *local = pair->firstChild;
      const XmlTagInfo *reference = local != nullptr ? local->nextSibling : nullptr;
      if (!IsTag(local, "fk-local-column") || !IsTag(reference, "fk-reference-column")) {
        LogError(
            "A foreign key of table %s to %s needs fk-local-column followed by "
            "fk-reference-column.\n",
            tableName_.c_str(), referenceTable);
        return false;
      }
      std::string localColumn = Trimmed(TextOf(local));
      // Only the local side is checked; the reference column belongs to another table and is not
      // looked up here.
      if (!HasColumn(columns_, localColumn)) {
        LogError(
            "The foreign key of table %s to %s names column %s, which the table does not have.\n",
            tableName_.c_str(), referenceTable, localColumn.c_str());
        return false;
      }
      // Only the first pair of a key carries the bidirectional flag.
      ForeignKeyDefn *key = CreateForeignKeyDefn(
          localColumn.c_str(), Trimmed(TextOf(reference)).c_str(), referenceTable, cascade, 0,
          pair == columnsNode->firstChild ? isBidirectional : 0);
      // A key that was made but not added is freed here; keys added before it stay in
      // `constraints` for the caller to free.
      if (key == nullptr || !AddForeignKeyDefn(constraints, key)) {
        FreeForeignKeyDefn(key);
        LogError("MEMORY_ALLOCATION_FAILURE\n");
        return false;
      }
    }
    return true;
  }

  // Borrowed from the caller for the builder's lifetime.
  const XmlTagInfo *tableNode_;
  std::string tableName_;
  const Vector *columns_ = nullptr;  // the table's columns, once they are all built
};

}  // namespace

// A NULL tree gives false without logging; otherwise a fresh builder reads the tree once and is
// then discarded.
bool BuildTableDefnFromTagTree(const XmlTagInfo *tableNode) {
  return tableNode != nullptr && DefinitionBuilder(tableNode).Build();
}
