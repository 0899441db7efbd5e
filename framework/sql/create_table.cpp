// Create-table statements and the conversion of a result row into a row object.
#include <corbel/dates.h>
#include <corbel/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "framework/dictionary/value_text.h"
#include "framework/sql/generator.h"
#include "framework/sql/sql_literals.h"

namespace corbel::sql {

// Typed values as text come from the dictionary.
using corbel::dictionary::IsDecimalNumber;
using corbel::dictionary::NumberText;
using corbel::dictionary::PlainText;
namespace {

using Text = std::optional<std::string>;

// Null texts become empty strings, so the concatenations and strcasecmp calls below never receive
// a null pointer; a column or table without a name is written as empty.
std::string Str(const char *text) { return text != nullptr ? text : ""; }

// "DEFAULT n" of an integer default.
std::string IntegerDefault(const ColumnDefn *c) {
  // NumberText renders the default's bytes by the column type; when it gives no text the clause
  // falls back to "DEFAULT 0" rather than leaving the keyword without a value.
  auto text = NumberText(c->defaultValue, c->defaultValueLength, c->type);
  return "DEFAULT " + text.value_or("0");
}

// "DEFAULT 'text'" with the text as a literal of the dialect.
std::string TextDefault(const Dialect &d, const ColumnDefn *c) {
  // The text is quoted through QuoteText, with backslashes doubled only for MySQL; a default that
  // gives no text becomes an empty quoted literal.
  auto text = PlainText(c->defaultValue, c->defaultValueLength, c->type);
  return "DEFAULT " + QuoteText(text.value_or(""), d.kind == Kind::Mysql);
}

// "DEFAULT n" of a floating-point or decimal default; quoted when it is not a plain number.
std::string NumberDefault(const Dialect &d, const ColumnDefn *c) {
  // A default that IsDecimalNumber accepts, such as 2.5, is written bare as "DEFAULT 2.5"; any
  // other text is quoted, and a default that gives no text becomes "DEFAULT 0".
  auto text = PlainText(c->defaultValue, c->defaultValueLength, c->type);
  std::string value = text.value_or("0");
  return "DEFAULT " + (IsDecimalNumber(value) ? value : QuoteText(value, d.kind == Kind::Mysql));
}

std::string BooleanDefault(const Dialect &d, const ColumnDefn *c) {
  // Reads one byte of the default; only the value 1 counts as true, every other byte as false. The
  // caller must pass a column whose defaultValue is not null.
  const bool on = *static_cast<const uint8_t *>(c->defaultValue) == 1;
  // PostgreSQL receives quoted t/f letters, the other dialects the numbers 1 and 0.
  if (d.kind == Kind::Pgsql) return on ? "DEFAULT 't'" : "DEFAULT 'f'";
  return on ? "DEFAULT 1" : "DEFAULT 0";
}

// "\tname <type> <default>" with the default clause " " when there is none.
std::string Line(const ColumnDefn *c, const std::string &type, const std::string &dflt,
                 bool trailingBlank = false) {
  // Name and type are always followed by one blank, so the line reads "\tname type " before the
  // default clause.
  std::string out = "\t" + Str(c->name) + " " + type + " ";
  // The default clause is used only when the column has a default; otherwise a single blank is
  // added, giving two blanks after the type. Callers may therefore build `dflt` even for columns
  // without a default, as the text and number cases do.
  out += c->defaultValue != nullptr ? dflt : " ";
  // Only boolean columns ask for this extra blank.
  if (trailingBlank) out += " ";
  return out;
}

// The type line of a column; empty for the codes that have none.
std::string TypeLine(const Dialect &d, const ColumnDefn *c) {
  // Codes that ColumnTypeWord does not map give an empty line, so such a column contributes only
  // its NOT NULL or UNIQUE words to the statement.
  const std::string type = ColumnTypeWord(d, c);
  if (type.empty()) return "";
  switch (c->type) {
    // Text columns take no default clause, even when the definition carries one.
    case ZEL_SQL_TEXT:
      return "\t" + Str(c->name) + " " + type + " ";
    // Date and time columns end right after the type, also without a default clause.
    case ZEL_SQL_DATE: case ZEL_SQL_TIME: case ZEL_SQL_DATETIME:
      return "\t" + Str(c->name) + " " + type;
    case ZEL_SQL_BOOLEAN:
      // The boolean default is computed only when one exists, since BooleanDefault reads the
      // default's first byte.
      return Line(c, type, c->defaultValue != nullptr ? BooleanDefault(d, c) : "", true);
    case ZEL_SQL_CHAR: case ZEL_SQL_VARCHAR: case ZEL_SQL_BLOB: case ZEL_SQL_CLOB:
      return Line(c, type, TextDefault(d, c));
    case ZEL_SQL_FLOAT: case ZEL_SQL_REAL: case ZEL_SQL_DOUBLE: case ZEL_SQL_DECIMAL:
    case ZEL_SQL_NUMERIC:
      return Line(c, type, NumberDefault(d, c));
    default:
      // Every other mapped code is an integer type, so its default is rendered as a number.
      return Line(c, type, IntegerDefault(c));
  }
}

// Writes one block of trace lines per column while the create statement is being built.
void TraceColumn(const ColumnDefn *c) {
  LogTrace("Column Name : %s\n", Str(c->name).c_str());
  LogTrace("Column Type : %d\n", c->type);
  LogTrace("Unique Flag : %s\n", c->unique ? "TRUE" : "FALSE");
  LogTrace("Description : %s\n", c->description != nullptr ? c->description : "(null)");
  LogTrace("---------------------------------------\n\n");
}

// Foreign keys grouped into constraints: consecutive entries to the same table with
// reference columns other than the group's first form one constraint.
std::vector<std::vector<const ForeignKeyDefn *>> GroupForeignKeys(Vector *list) {
  std::vector<const ForeignKeyDefn *> all;
  for (VectorNode *n = list->head; n != nullptr; n = n->next) {
    all.push_back(static_cast<const ForeignKeyDefn *>(n->element));
  }
  std::vector<std::vector<const ForeignKeyDefn *>> groups;
  // Example: entries (T, a→x), (T, b→y), (T, c→x), (U, d→z) give three groups: [a, b] because y
  // differs from x, [c] because its reference column x repeats the first entry's, and [d] because
  // the table changes. Names compare without regard to case.
  for (size_t i = 0; i < all.size();) {
    std::vector<const ForeignKeyDefn *> group{all[i]};
    size_t j = i + 1;
    // Each candidate is compared with the group's first entry, not with the entry before it.
    while (j < all.size() &&
           strcasecmp(Str(all[j]->referenceTableName).c_str(), Str(all[i]->referenceTableName).c_str()) == 0 &&
           strcasecmp(Str(all[j]->fkReferenceColumn).c_str(), Str(all[i]->fkReferenceColumn).c_str()) != 0) {
      group.push_back(all[j++]);
    }
    groups.push_back(std::move(group));
    // Scanning resumes at the first entry not taken, so every foreign key lands in exactly one
    // group and the list order is kept.
    i = j;
  }
  return groups;
}

}  // namespace

// Maps the column's type code to the dialect's column type word; codes not listed give an empty
// string. SQLite gets int for every integer width, and unsigned codes stay unsigned only in MySQL.
std::string ColumnTypeWord(const Dialect &d, const ColumnDefn *c) {
  const Kind k = d.kind;
  switch (c->type) {
    case ZEL_SQL_TINYINT: case ZEL_SQL_SMALLINT: case ZEL_SQL_INT:
      return "int";
    case ZEL_SQL_UNSIGNED_TINYINT: case ZEL_SQL_UNSIGNED_SMALLINT:
      return k == Kind::Mysql ? "int unsigned" : "int";
    case ZEL_SQL_UNSIGNED_INT:
      // Outside MySQL and SQLite an unsigned int widens to bigint.
      return k == Kind::Mysql ? "int unsigned" : k == Kind::Sqlite ? "int" : "bigint";
    case ZEL_SQL_BIGINT:
      return k == Kind::Sqlite ? "int" : "bigint";
    case ZEL_SQL_UNSIGNED_LONG_INT:
      return k == Kind::Mysql ? "bigint unsigned" : k == Kind::Sqlite ? "int" : "bigint";
    case ZEL_SQL_FLOAT: case ZEL_SQL_REAL:
      return k == Kind::Mysql || k == Kind::Firebird ? "float" : "real";
    case ZEL_SQL_DOUBLE:
      return k == Kind::Mysql ? "double" : k == Kind::Sqlite ? "real" : "double precision";
    case ZEL_SQL_DECIMAL: case ZEL_SQL_NUMERIC:
      return k == Kind::Mysql ? "decimal(65,30)" : k == Kind::Firebird ? "numeric(18,4)" : "numeric";
    case ZEL_SQL_CHAR: case ZEL_SQL_VARCHAR:
      // PostgreSQL receives one more than maxSize, so a column with maxSize 20 is varchar(21)
      // there and varchar(20) elsewhere.
      return "varchar(" + std::to_string(k == Kind::Pgsql ? c->maxSize + 1 : c->maxSize) + ")";
    case ZEL_SQL_TEXT:
      return k == Kind::Firebird ? "BLOB SUB_TYPE TEXT" : "text";
    case ZEL_SQL_BLOB: case ZEL_SQL_CLOB:
      if (k == Kind::Mysql) return "blob";
      if (k == Kind::Firebird) return c->type == ZEL_SQL_BLOB ? "BLOB" : "BLOB SUB_TYPE TEXT";
      if (k == Kind::Pgsql) return c->type == ZEL_SQL_BLOB ? "bytea" : "text";
      return c->type == ZEL_SQL_BLOB ? "blob" : "text";
    case ZEL_SQL_DATE:
      // SQLite keeps dates, times and timestamps as text of up to 30 characters; RowValues reads
      // them back through DateFromText.
      return k == Kind::Sqlite ? "varchar(30)" : "date";
    case ZEL_SQL_TIME:
      return k == Kind::Sqlite ? "varchar(30)" : "time";
    case ZEL_SQL_DATETIME:
      return k == Kind::Mysql ? "datetime" : k == Kind::Sqlite ? "varchar(30)" : "timestamp";
    case ZEL_SQL_BOOLEAN:
      return k == Kind::Mysql ? "tinyint" : k == Kind::Firebird ? "SMALLINT" : "boolean";
    default:
      return "";
  }
}

// Case-insensitive match of a name against the four built-in dialects, so "pgsql" and "PGSQL" both
// give kPgsql; a null or unknown name gives nullptr.
const Dialect *DialectNamed(const char *name) {
  if (name == nullptr) return nullptr;
  for (const Dialect *d : {&kMysql, &kPgsql, &kFirebird, &kSqlite}) {
    const char *dialectName = d->kind == Kind::Mysql      ? "MYSQL"
                              : d->kind == Kind::Pgsql    ? "PGSQL"
                              : d->kind == Kind::Firebird ? "FIREBIRD"
                                                          : "SQLITE";
    if (strcasecmp(name, dialectName) == 0) return d;
  }
  return nullptr;
}

// Builds the CREATE TABLE text from the dictionary's definition of `tableName` and returns a heap
// copy made by ToHeap, which the caller frees. Returns nullptr for a null name, an unknown table
// or a table with no columns.
char *CreateStatement(const Dialect &d, const char *tableName) {
  if (d.kind != Kind::Sqlite) LogTrace("@@@ Inside %sGenCreateQuery @@@\n", d.prefix);
  if (tableName == nullptr) return nullptr;
  const TableDefn *table = GetTableDefn(tableName);
  if (table == nullptr || table->columns == nullptr || table->columns->count == 0) return nullptr;
  std::vector<const ColumnDefn *> columns;
  for (VectorNode *n = table->columns->head; n != nullptr; n = n->next) {
    columns.push_back(static_cast<const ColumnDefn *>(n->element));
  }
  const ConstraintDefn *constraints = table->constraints;
  // When primary keys follow, even the last column line needs a comma before the PRIMARY KEY
  // clause.
  const bool hasKeys = constraints != nullptr && constraints->primaryKeyCount > 0;

  LogTrace("Table Name : %s\n", Str(table->name).c_str());
  LogTrace("Description: %s\n", table->description != nullptr ? table->description : "(null)");
  LogTrace("---------------------------------------\n\n");
  std::string text = "CREATE TABLE " + std::string(tableName) + "(\n";
  for (size_t i = 0; i < columns.size(); ++i) {
    const ColumnDefn *c = columns[i];
    TraceColumn(c);
    text += TypeLine(d, c);
    if (!c->nullable) text += " NOT NULL";
    // Firebird leaves out UNIQUE on a primary key column; every other dialect writes it whenever
    // the column is flagged unique.
    if (c->unique && !(d.kind == Kind::Firebird && IsKeyColumn(table, c->name))) text += " UNIQUE";
    // Example: three columns and no keys give ",\n" after the first two lines and "\n" after the
    // third.
    text += (i + 1 < columns.size() || hasKeys) ? ",\n" : "\n";
  }
  if (hasKeys) {
    text += "\tPRIMARY KEY(";
    // The key columns are written in their constraint order, separated by ", ".
    for (int32_t k = 0; k < constraints->primaryKeyCount; ++k) {
      LogTrace("Primary key : %s\n\n", Str(constraints->primaryKeyColumns[k]).c_str());
      if (k > 0) text += ", ";
      text += Str(constraints->primaryKeyColumns[k]);
    }
    text += ")";
  }
  if (constraints != nullptr && constraints->foreignKeys != nullptr) {
    LogTrace("Foreign key Constraints\n");
    LogTrace("********************************\n");
    text += ",\n";
    int counter = 0;
    bool first = true;
    // Each group becomes one FOREIGN KEY clause whose local and reference columns are joined by
    // commas and whose reference table is the group's first entry's.
    for (const auto &group : GroupForeignKeys(constraints->foreignKeys)) {
      std::string locals;
      std::string refs;
      for (const ForeignKeyDefn *fk : group) {
        locals += (locals.empty() ? "" : ",") + Str(fk->fkLocalColumn);
        refs += (refs.empty() ? "" : ",") + Str(fk->fkReferenceColumn);
      }
      const std::string refTable = Str(group.front()->referenceTableName);
      if (d.kind != Kind::Mysql) {
        LogTrace("Column Name : %s\n", locals.c_str());
        LogTrace("Ref Column  : %s\n", refs.c_str());
        LogTrace("Tablename : %s\n", refTable.c_str());
      }
      // Clauses after the first are separated by ",\n"; the first relies on the separator written
      // before the loop.
      if (!first) text += ",\n";
      first = false;
      text += "\tFOREIGN KEY(" + locals + ") REFERENCES " + refTable + " (" + refs +
              ") ON DELETE CASCADE";
      // MySQL gets an index on each group's local columns, named tableName_IDX0, tableName_IDX1
      // and so on, one number per group.
      if (d.kind == Kind::Mysql) {
        text += ",\n\tINDEX " + std::string(tableName) + "_IDX" + std::to_string(counter++) + " (" +
                locals + ")";
      }
    }
    LogTrace("********************************\n");
  }
  // Only MySQL closes with the InnoDB engine clause; the others end with a plain ");".
  text += d.kind == Kind::Mysql ? "\n) ENGINE = InnoDB;\n\n" : "\n);\n\n";
  LogTrace("Create query is\n%s\n", text.c_str());
  return ToHeap(text);
}

namespace {

// Date value (the typed form) from a text of the form "y-m-d h:m:s", "y-m-d" or "h:m:s", as
// the column's type has it; NULL for any other text.
void *DateFromText(const char *text, uint8_t type, int32_t *length) {
  // Fields stay zero unless read, so a time text gives a zero date and a date-only text gives
  // midnight.
  int f[6] = {0, 0, 0, 0, 0, 0};
  bool ok = false;
  if (type == ZEL_SQL_TIME) {
    ok = std::sscanf(text, "%d:%d:%d", &f[3], &f[4], &f[5]) == 3;
  } else if (type == ZEL_SQL_DATE) {
    ok = std::sscanf(text, "%d-%d-%d", &f[0], &f[1], &f[2]) == 3;
  } else {
    // sscanf returns how many fields it read; a datetime column accepts either all six or just the
    // three date fields, as in "y-m-d" alone.
    const int read = std::sscanf(text, "%d-%d-%d %d:%d:%d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    ok = read == 6 || read == 3;
  }
  if (!ok) return nullptr;
  ZelDate date{};
  ZelTime time{};
  date.year = static_cast<decltype(date.year)>(f[0]);
  date.month = static_cast<decltype(date.month)>(f[1]);
  date.day = static_cast<decltype(date.day)>(f[2]);
  time.hour = static_cast<decltype(time.hour)>(f[3]);
  time.minute = static_cast<decltype(time.minute)>(f[4]);
  time.second = static_cast<decltype(time.second)>(f[5]);
  ZelDateTime value{};
  // `date` and `time` live in this frame, so `value` is only good for the duration of this call to
  // CreateDateTimeValue, which also sets *length.
  value.date = &date;
  value.time = &time;
  return CreateDateTimeValue(&value, length);
}

}  // namespace

namespace {

// The dictionary's column types of `tableName` where the dialect reads dates from text (SQLite
// keeps them as text); false when that dialect finds no such table.
bool TableTypes(const Dialect &d, const char *tableName, std::vector<uint8_t> &tableTypes) {
  tableTypes.clear();
  // Only SQLite needs the dictionary types; for the others the list stays empty and RowValues
  // converts nothing.
  if (d.kind != Kind::Sqlite) return true;
  const TableDefn *table = tableName != nullptr ? GetTableDefn(tableName) : nullptr;
  if (table == nullptr || table->columns == nullptr || table->columns->count == 0) return false;
  for (VectorNode *n = table->columns->head; n != nullptr; n = n->next) {
    // Types are stored in column definition order and matched to result columns by position.
    tableTypes.push_back(static_cast<const ColumnDefn *>(n->element)->type);
  }
  return true;
}

// The values of the cursor's row as the dialect takes them: each a value of the set, or a date
// read from text (then kept in `converted`), with its length and type. False when a date text
// does not read as one.
bool RowValues(const ResultSet *set, const std::vector<uint8_t> &tableTypes,
               std::vector<const void *> &values, std::vector<int32_t> &lengths,
               std::vector<uint8_t> &types, std::vector<void *> &converted) {
  // Every output vector is sized to the set's column count, with null values, zero lengths and
  // zero types as defaults for cells that are missing.
  const size_t count = static_cast<size_t>(set->columnCount);
  values.assign(count, nullptr);
  lengths.assign(count, 0);
  types.assign(count, 0);
  const ResultCell *cell = set->currentResultRow->firstCell;
  // The walk stops early when the row has fewer cells than columns, leaving the rest at their
  // defaults.
  for (size_t i = 0; i < count && cell != nullptr; ++i, cell = cell->nextCell) {
    lengths[i] = cell->cellLength;
    const uint8_t resultType = set->resultColumns[i].columnType;
    types[i] = resultType;
    // A null cell keeps a null value but still records its length and result type.
    if (cell->cellValue == nullptr) continue;
    // Conversion happens only when the dictionary gives a code from ZEL_SQL_DATE to
    // ZEL_SQL_DATETIME and the engine did not already report a type in that range.
    const bool fromText = i < tableTypes.size() && tableTypes[i] >= ZEL_SQL_DATE &&
                          tableTypes[i] <= ZEL_SQL_DATETIME &&
                          !(resultType >= ZEL_SQL_DATE && resultType <= ZEL_SQL_DATETIME);
    if (fromText) {
      void *date =
          DateFromText(static_cast<const char *>(cell->cellValue), tableTypes[i], &lengths[i]);
      // On failure, dates converted for earlier columns are still in `converted`, so the caller
      // must free them either way.
      if (date == nullptr) return false;
      converted.push_back(date);
      values[i] = date;
      // The value now carries the dictionary's type, and its length is the one DateFromText set.
      types[i] = tableTypes[i];
      continue;
    }
    values[i] = cell->cellValue;
  }
  return true;
}

// Releases the dates RowValues allocated and empties the list, so PackedRowConverter can reuse its
// member between rows.
void FreeAll(std::vector<void *> &converted) {
  for (void *value : converted) std::free(value);
  converted.clear();
}

}  // namespace

// Copies the cursor's current row into a new row object owned by the caller; returns nullptr when
// the set has no current row or no columns, when an SQLite table is unknown, when a date text
// fails to read or when any allocation fails.
RowObject *ConvertCurrentRow(const Dialect &d, ResultSet *set, const char *tableName) {
  if (d.kind != Kind::Sqlite) LogTrace("@@@ Inside %sConvResultsetToRowobject @@@\n", d.prefix);
  if (set == nullptr || set->currentResultRow == nullptr || set->columnCount <= 0) return nullptr;
  std::vector<uint8_t> tableTypes;
  if (!TableTypes(d, tableName, tableTypes)) return nullptr;
  std::vector<const void *> cells;
  std::vector<int32_t> cellLengths;
  std::vector<uint8_t> types;
  std::vector<void *> converted;
  const bool read = RowValues(set, tableTypes, cells, cellLengths, types, converted);
  const size_t count = static_cast<size_t>(set->columnCount);
  auto **values = static_cast<void **>(std::calloc(count, sizeof(void *)));
  auto *lengths = static_cast<int32_t *>(std::calloc(count, sizeof(int32_t)));
  RowObject *row = nullptr;
  // A failed read still falls through, so the converted dates and both arrays are freed on the
  // common path below.
  bool failed = !read || values == nullptr || lengths == nullptr;
  for (size_t i = 0; !failed && i < count; ++i) {
    lengths[i] = cellLengths[i];
    if (cells[i] == nullptr) continue;
    // Date values refer into themselves and are copied by their type.
    values[i] = CopyTypedValue(cells[i], cellLengths[i], types[i]);
    failed = values[i] == nullptr;
  }
  // Converted dates are freed only after every cell has been copied, since `cells` may point at
  // them.
  FreeAll(converted);
  if (!failed) row = CreateNewRowObject(values, lengths);
  if (row == nullptr) {
    if (values != nullptr) {
      // calloc zeroed the array, so entries never filled free a null pointer, which does nothing.
      for (size_t i = 0; i < count; ++i) std::free(values[i]);
    }
    std::free(values);
    std::free(lengths);
    return nullptr;
  }
  row->state = 1;
  row->nextRow = nullptr;
  return row;
}

// BuiltInDialect matches the ops table to a built-in dialect; an unknown one leaves dialect_ null
// and every Convert returns nullptr. For SQLite the table's types are read once here, and an
// unknown table marks the converter failed.
PackedRowConverter::PackedRowConverter(const DialectOps *dialect, const char *tableName) {
  dialect_ = BuiltInDialect(dialect);
  if (dialect_ != nullptr && !TableTypes(*dialect_, tableName, tableTypes_)) failed_ = true;
}

RowObject *PackedRowConverter::Convert(ResultSet *set) {
  if (dialect_ == nullptr || failed_ || set == nullptr || set->currentResultRow == nullptr ||
      set->columnCount <= 0)
    return nullptr;
  if (dialect_->kind != Kind::Sqlite)
    LogTrace("@@@ Inside %sConvResultsetToRowobject @@@\n", dialect_->prefix);
  RowObject *row = nullptr;
  // The member vectors are reused for every row, and converted dates are freed after
  // CreatePackedRowObject returns, whether or not a row was made.
  if (RowValues(set, tableTypes_, values_, lengths_, types_, converted_))
    row = CreatePackedRowObject(set->columnCount, values_.data(), lengths_.data(), types_.data());
  FreeAll(converted_);
  if (row != nullptr) row->state = ROW_STATE_STORED;
  return row;
}

}  // namespace corbel::sql
