// Statement texts written from a table definition the caller holds, for callers with a
// definition of their own. Values are written as literals of the dialect of the table's data
// source, so no value can change the statement it is written into (on MySQL/MariaDB a
// backslash escapes, so doubling quotes alone would not do). When no built-in dialect is known
// for the table, texts are quoted with their single quotes doubled, which every engine reads
// alike unless the text holds a backslash: such a text is refused then.
#include <corbel/persistence.h>

#include <strings.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <corbel/log.h>
#include <corbel/primitives.h>

#include "framework/db/table_dialect.h"
#include "framework/sql/generator.h"

namespace {

struct Column {
  const ColumnDefn *defn;
  int32_t position;
};

std::vector<Column> Columns(const TableDefn *table) {
  std::vector<Column> columns;
  if (table == nullptr || table->columns == nullptr) return columns;
  int32_t position = 0;
  for (VectorNode *n = table->columns->head; n != nullptr; n = n->next, ++position)
    columns.push_back({static_cast<const ColumnDefn *>(n->element), position});
  return columns;
}

// The key columns in key order; a key column missing from the definition ends the list.
std::vector<Column> KeyColumns(const TableDefn *table, const std::vector<Column> &columns) {
  std::vector<Column> keys;
  if (table->constraints == nullptr) return keys;
  for (int32_t k = 0; k < table->constraints->primaryKeyCount; ++k) {
    const char *name = table->constraints->primaryKeyColumns[k];
    for (const Column &c : columns) {
      if (name != nullptr && strcasecmp(c.defn->name, name) == 0) {
        keys.push_back(c);
        break;
      }
    }
  }
  return keys;
}

bool IsNumberType(uint8_t type) {
  return type >= ZEL_SQL_TINYINT && type <= ZEL_SQL_REAL;
}

void AppendQuoted(std::string &out, const char *text) {
  out += '\'';
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '\'') out += '\'';
    out += *p;
  }
  out += '\'';
}

// The literal of one value. With the table's dialect: the dialect's literal. Without:
// booleans 't'/'f' (1/0 in an insert), numbers bare, other values quoted.
bool AppendValue(std::string &out, const RowObject *row, const Column &c, bool insert,
                 const corbel::sql::Dialect *dialect) {
  const void *value = row->values != nullptr ? row->values[c.position] : nullptr;
  if (value == nullptr) {
    out += "NULL";
    return true;
  }
  const uint8_t type = c.defn->type;
  if (type == ZEL_SQL_NOT_SUPPORTED_TYPE) return false;
  if (dialect != nullptr) {
    const int32_t length = row->lengths != nullptr ? row->lengths[c.position] : 0;
    const std::optional<std::string> literal =
        corbel::sql::ValueLiteral(*dialect, value, length, type);
    if (!literal) return false;
    out += *literal;
    return true;
  }
  if (type == ZEL_SQL_BOOLEAN) {
    const bool on = *static_cast<const uint8_t *>(value) != 0;
    out += insert ? (on ? "1" : "0") : (on ? "'t'" : "'f'");
    return true;
  }
  if (type == ZEL_SQL_FLOAT || type == ZEL_SQL_REAL || type == ZEL_SQL_DOUBLE) {
    // The shortest text that reads back to the same value: "%f" would lose digits.
    char digits[32];
    const auto written =
        type == ZEL_SQL_DOUBLE
            ? std::to_chars(digits, digits + sizeof digits, *static_cast<const double *>(value))
            : std::to_chars(digits, digits + sizeof digits, *static_cast<const float *>(value));
    out.append(digits, written.ptr);
    return true;
  }
  char *text = ConvertValueToString(value, type);
  if (text == nullptr) return false;
  bool ok = true;
  if (IsNumberType(type)) {
    out += text;
  } else if (std::strchr(text, '\\') != nullptr) {
    LogError("A value of column %s holds a backslash and no dialect is known for its table: "
             "statement not built.\n",
             c.defn->name);
    ok = false;
  } else {
    AppendQuoted(out, text);
  }
  std::free(text);
  return ok;
}

// "name=value" pairs joined by `separator`.
bool AppendAssignments(std::string &out, const RowObject *row, const std::vector<Column> &columns,
                       const char *separator, const corbel::sql::Dialect *dialect) {
  const char *between = "";
  for (const Column &c : columns) {
    out += between;
    out += c.defn->name;
    out += '=';
    if (!AppendValue(out, row, c, false, dialect)) return false;
    between = separator;
  }
  return true;
}

// The built-in dialect of the table's data source, or NULL.
const corbel::sql::Dialect *DialectOf(const char *tableName) {
  return corbel::sql::BuiltInDialect(corbel::db::DialectOfTable(tableName));
}

char *Finish(const std::string &text) {
  char *copy = nullptr;
  return AllocateStringCopy(&copy, text.c_str()) == CORBEL_STATUS_SUCCESS ? copy : nullptr;
}

}  // namespace

extern "C" {

char *BuildUpdateText(const char *tableName, const RowObject *row, const TableDefn *table) {
  LogTrace("@@@ Inside BuildUpdateText @@@\n");
  const std::vector<Column> columns = Columns(table);
  if (tableName == nullptr || row == nullptr || columns.empty()) return nullptr;
  const corbel::sql::Dialect *dialect = DialectOf(tableName);
  std::string text = std::string("update ") + tableName + " set ";
  if (!AppendAssignments(text, row, columns, ",", dialect)) return nullptr;
  text += " where ";
  if (!AppendAssignments(text, row, KeyColumns(table, columns), " and ", dialect)) return nullptr;
  return Finish(text);
}

char *BuildInsertText(const char *tableName, const RowObject *row, const TableDefn *table) {
  LogTrace("@@@ Inside BuildInsertText @@@\n");
  const std::vector<Column> columns = Columns(table);
  if (tableName == nullptr || row == nullptr || columns.empty()) return nullptr;
  const corbel::sql::Dialect *dialect = DialectOf(tableName);
  std::string text = std::string("insert into  ") + tableName + " values(";
  const char *between = "";
  for (const Column &c : columns) {
    text += between;
    if (!AppendValue(text, row, c, true, dialect)) return nullptr;
    between = ",";
  }
  text += ")";
  return Finish(text);
}

char *BuildDeleteText(const char *tableName, const RowObject *row, const TableDefn *table) {
  LogTrace("@@@ Inside BuildDeleteText @@@\n");
  const std::vector<Column> columns = Columns(table);
  if (tableName == nullptr || row == nullptr || columns.empty()) return nullptr;
  std::string text = std::string("delete from ") + tableName + " where ";
  if (!AppendAssignments(text, row, KeyColumns(table, columns), " and ", DialectOf(tableName)))
    return nullptr;
  return Finish(text);
}

RowObject *BuildStoredRow(const ResultSet *set) {
  LogTrace("@@@ Inside BuildStoredRow @@@\n");
  if (set == nullptr || set->currentResultRow == nullptr || set->columnCount < 1) return nullptr;
  const auto count = static_cast<size_t>(set->columnCount);
  auto **values = static_cast<void **>(std::calloc(count, sizeof(void *)));
  auto *lengths = static_cast<int32_t *>(std::calloc(count, sizeof(int32_t)));
  bool ok = values != nullptr && lengths != nullptr;
  const ResultCell *cell = set->currentResultRow->firstCell;
  for (size_t i = 0; ok && i < count && cell != nullptr; ++i, cell = cell->nextCell) {
    if (cell->cellValue == nullptr) continue;
    // One zero byte after the value, as every typed value has.
    values[i] = std::calloc(static_cast<size_t>(cell->cellLength) + 1, 1);
    if (values[i] == nullptr) {
      ok = false;
      break;
    }
    std::memcpy(values[i], cell->cellValue, static_cast<size_t>(cell->cellLength));
    lengths[i] = cell->cellLength;
  }
  RowObject *row = ok ? CreateNewRowObject(values, lengths) : nullptr;
  if (row == nullptr) {
    for (size_t i = 0; values != nullptr && i < count; ++i) std::free(values[i]);
    std::free(values);
    std::free(lengths);
    return nullptr;
  }
  row->state = ROW_STATE_STORED;
  return row;
}

}  // extern "C"
