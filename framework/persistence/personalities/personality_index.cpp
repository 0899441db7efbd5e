// Index tables: "<dominant>_IDX" records which tables hold rows referring to each dominant
// row. Created from the configuration, kept by the application through
// AddEntryToIndexTable, read by DeepRetrieveDO. Table and column names reach the statements
// only from the dictionary's definitions; texts go in as quoted literals.
#include <corbel/personality.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <corbel/dbprovider.h>
#include <corbel/log.h>

#include "framework/dictionary/value_text.h"
#include "framework/persistence/personalities/personality_internal.h"
#include "framework/sql/sql_literals.h"

namespace {

using corbel::persistence::ForeignKeysOf;
using corbel::persistence::IndexConnection;
using corbel::persistence::IndexLiteral;
using corbel::persistence::RootsOfKey;

bool IsIntegerType(uint8_t type) {
  return type >= ZEL_SQL_TINYINT && type <= ZEL_SQL_UNSIGNED_LONG_INT;
}

bool IsTextType(uint8_t type) {
  return type == ZEL_SQL_CHAR || type == ZEL_SQL_VARCHAR || type == ZEL_SQL_TEXT;
}

using Path = std::set<std::pair<std::string, std::string>>;

// FindRootTable's walk; `path` holds the (table, column) steps under way, so that a cycle of
// references ends instead of running forever.
void CollectRoots(const char *tableName, const char *columnName,
                  std::vector<std::pair<const char *, const char *>> &roots, Path &path) {
  const TableDefn *defn = tableName != nullptr ? GetTableDefn(tableName) : nullptr;
  if (defn == nullptr) {
    LogError("No table definition found for %s\n", tableName != nullptr ? tableName : "(null)");
    return;
  }
  Vector *keys = ForeignKeysOf(defn);
  if (keys == nullptr) {
    roots.emplace_back(defn->name, columnName);
    return;
  }
  const auto step =
      std::make_pair(std::string(defn->name), std::string(columnName ? columnName : ""));
  if (!path.insert(step).second) return;
  for (VectorNode *k = ElementAt(keys, 0); k != nullptr; k = k->next) {
    const auto *key = static_cast<const ForeignKeyDefn *>(k->element);
    if (columnName == nullptr ||
        (key->fkLocalColumn != nullptr && std::strcmp(key->fkLocalColumn, columnName) == 0))
      CollectRoots(key->referenceTableName, key->fkReferenceColumn, roots, path);
  }
  path.erase(step);
}

// The text of an integer value, read by the width of its type.
std::string IntegerText(const void *value, uint8_t type) {
  return corbel::dictionary::NumberText(value, 0, type).value_or("NULL");
}

// Runs a statement on the first data source; false when it cannot be run.
bool RunIndexStatement(const std::string &statement) {
  IndexConnection connection;
  return connection.get() != nullptr && ExecuteUpdate(connection.get(), statement.c_str()) == 1;
}

}  // namespace

namespace corbel::persistence {

std::string IndexLiteral(std::string_view text) {
  const char *type = GetDBTypeForConnection(GetDefaultConnectionName());
  return corbel::sql::QuoteText(text, type != nullptr && strcasecmp(type, "MYSQL") == 0);
}

Vector *ForeignKeysOf(const TableDefn *table) {
  Vector *keys =
      table != nullptr && table->constraints != nullptr ? table->constraints->foreignKeys : nullptr;
  return keys != nullptr && keys->count > 0 ? keys : nullptr;
}

std::vector<std::pair<const char *, const char *>> RootsOfKey(const ForeignKeyDefn *key) {
  std::vector<std::pair<const char *, const char *>> roots;
  Path path;
  CollectRoots(key->referenceTableName, key->fkReferenceColumn, roots, path);
  return roots;
}

}  // namespace corbel::persistence

extern "C" {

Vector *GetPKColumnInfo(const char *tableName) {
  LogTrace("@@@ Inside GetPKColumnInfo @@@\n");
  if (tableName == nullptr) {
    LogError("Cannot get PKColumnInfo.  TableName is NULL\n");
    return nullptr;
  }
  const TableDefn *defn = GetTableDefn(tableName);
  if (defn == nullptr) {
    LogError("No table definition found for %s.\n", tableName);
    return nullptr;
  }
  if (defn->constraints == nullptr || defn->constraints->primaryKeyCount < 1) {
    LogError("No constraints for table %s\n", tableName);
    return nullptr;
  }
  Vector *columns = CreateVector();
  if (columns == nullptr) {
    LogError("MEMORY_ALLOCATION_FAILURE\n");
    return nullptr;
  }
  for (int32_t k = 0; k < defn->constraints->primaryKeyCount; ++k) {
    const char *name = defn->constraints->primaryKeyColumns[k];
    for (VectorNode *c = ElementAt(defn->columns, 0); c != nullptr; c = c->next) {
      auto *column = static_cast<ColumnDefn *>(c->element);
      if (name == nullptr || std::strcmp(column->name, name) != 0) continue;
      if (!AddElementValue(columns, column)) {
        LogError("MEMORY_ALLOCATION_FAILURE\n");
        FreeVector(columns);
        std::free(columns);
        return nullptr;
      }
      break;
    }
  }
  return columns;
}

char *ConstructPKColumnString(Vector *keyColumns) {
  LogTrace("@@@ Inside ConstructPKColumnString @@@\n");
  std::string text;
  for (VectorNode *n = ElementAt(keyColumns, 0); n != nullptr; n = n->next) {
    const auto *column = static_cast<const ColumnDefn *>(n->element);
    text += column->name;
    text += ' ';
    if (IsIntegerType(column->type))
      text += "INT, ";
    else if (column->type == ZEL_SQL_CHAR || column->type == ZEL_SQL_VARCHAR)
      text += "VARCHAR(" + std::to_string(column->maxSize) + "), ";
  }
  return text.empty() ? nullptr : strdup(text.c_str());
}

char *ConstructPKValueString(const char *tableName, const RowUnit *unit) {
  LogTrace("@@@ Inside ConstructPKValueString @@@\n");
  const TableDefn *defn = tableName != nullptr ? GetTableDefn(tableName) : nullptr;
  if (defn == nullptr) {
    LogError("No table definition found for %s\n", tableName != nullptr ? tableName : "(null)");
    return nullptr;
  }
  if (defn->constraints == nullptr || defn->constraints->primaryKeyCount < 1 || unit == nullptr) {
    LogError("No primary columns in the dominant table.\n");
    return nullptr;
  }
  std::string text;
  for (int32_t k = 0; k < defn->constraints->primaryKeyCount; ++k) {
    const char *name = defn->constraints->primaryKeyColumns[k];
    const int32_t at = GetColIndex(name, defn->name, defn);
    const void *value = at >= 0 && at < unit->valueCount ? unit->values[at] : nullptr;
    const uint8_t type = GetColumnTypeFromDefn(defn->name, name);
    if (k > 0) text += " AND ";
    text += name;
    if (value == nullptr) {
      text += " IS NULL ";
    } else if (IsIntegerType(type)) {
      text += " = " + IntegerText(value, type) + " ";
    } else {
      const auto plain = IsTextType(type)
                             ? std::optional<std::string>(static_cast<const char *>(value))
                             : corbel::dictionary::PlainText(
                                   value, unit->lengths != nullptr ? unit->lengths[at] : 0, type);
      text += " = " + IndexLiteral(plain.value_or("")) + " ";
    }
  }
  return strdup(text.c_str());
}

int32_t GetColIndex(const char *columnName, const char *tableName, const TableDefn *table) {
  LogTrace("@@@ Inside GetColIndex @@@\n");
  if (table == nullptr && tableName != nullptr) table = GetTableDefn(tableName);
  if (table == nullptr || columnName == nullptr) return -1;
  int32_t at = 0;
  for (VectorNode *c = ElementAt(table->columns, 0); c != nullptr; c = c->next, ++at)
    if (std::strcmp(static_cast<const ColumnDefn *>(c->element)->name, columnName) == 0) return at;
  return -1;
}

void FindRootTable(const char *tableName, const char *columnName, Vector *rootTables,
                   Vector *rootColumns) {
  LogTrace("@@@ Inside FindRootTable @@@\n");
  if (rootTables == nullptr || rootColumns == nullptr) return;
  std::vector<std::pair<const char *, const char *>> roots;
  Path path;
  CollectRoots(tableName, columnName, roots, path);
  for (const auto &[table, column] : roots) {
    AddElementValue(rootTables, const_cast<char *>(table));
    AddElementValue(rootColumns, const_cast<char *>(column));
  }
}

bool CreateIndexTable(Vector *nodeList) {
  LogTrace("@@@ Inside CreateIndexTable @@@\n");
  for (VectorNode *n = ElementAt(nodeList, 0); n != nullptr; n = n->next) {
    const auto *node = static_cast<const DoNode *>(n->element);
    if (node->name == nullptr || strcasecmp(node->name, "DominantTableConfig") != 0) continue;
    const char *dominant = nullptr;
    for (VectorNode *a = ElementAt(node->attributes, 0); a != nullptr; a = a->next) {
      const auto *attribute = static_cast<const DoNodeAttribute *>(a->element);
      if (strcasecmp(attribute->name, "DOMINANTTABLEID") == 0) {
        dominant = attribute->value;
        continue;
      }
      if (strcasecmp(attribute->name, "isindexed") != 0 ||
          strcasecmp(attribute->value, "true") != 0)
        continue;
      Vector *keys = GetPKColumnInfo(dominant);
      if (keys == nullptr) {
        LogError("Cannot create Index Table for %s\n", dominant != nullptr ? dominant : "(null)");
        return false;
      }
      char *columns = ConstructPKColumnString(keys);
      FreeVector(keys);
      std::free(keys);
      // The dictionary's own spelling of the table: the configuration's text never reaches
      // the statement.
      const std::string statement = std::string("CREATE TABLE ") + GetTableDefn(dominant)->name +
                                    "_IDX(" + (columns != nullptr ? columns : "") +
                                    " TABLENAME VARCHAR(40))";
      std::free(columns);
      if (!RunIndexStatement(statement)) return false;
    }
  }
  return true;
}

bool AddEntryToIndexTable(const char *tableName, const RowObject *row) {
  LogTrace("@@@ Inside AddEntryToIndexTable @@@\n");
  const TableDefn *defn = tableName != nullptr ? GetTableDefn(tableName) : nullptr;
  Vector *keys = ForeignKeysOf(defn);
  if (keys == nullptr) {
    LogTrace("No References.\n");
    return true;
  }
  if (row == nullptr) {
    LogError("Cannot Add Entry Into Index Table\n");
    return false;
  }
  const bool deleted = (row->state & (ROW_STATE_STORED | ROW_STATE_DELETED)) ==
                       (ROW_STATE_STORED | ROW_STATE_DELETED);
  const bool inserted =
      row->state == ROW_STATE_NEW || row->state == (ROW_STATE_NEW | ROW_STATE_MODIFIED);
  // Each root is paired with the foreign key whose chain reached it.
  for (VectorNode *k = ElementAt(keys, 0); k != nullptr; k = k->next) {
    const auto *key = static_cast<const ForeignKeyDefn *>(k->element);
    for (const auto &[root, rootColumn] : RootsOfKey(key)) {
      (void)rootColumn;
      const TableDefn *rootDefn = GetTableDefn(root);
      if (!IsDominantTable(root) || rootDefn->constraints == nullptr ||
          rootDefn->constraints->primaryKeyCount != 1)
        continue;
      const int32_t at = GetColIndex(key->fkLocalColumn, tableName, defn);
      if (at == -1) continue;
      const uint8_t type = GetColumnTypeFromDefn(defn->name, key->fkLocalColumn);
      const void *value = row->values != nullptr ? row->values[at] : nullptr;
      if (value == nullptr || !IsIntegerType(type)) continue;  // no reference to index
      const std::string index = std::string(rootDefn->name) + "_IDX";
      std::string statement;
      if (deleted) {
        statement = "DELETE FROM " + index + " WHERE " +
                    rootDefn->constraints->primaryKeyColumns[0] + " = " + IntegerText(value, type);
      } else if (inserted) {
        statement = "INSERT INTO " + index + " VALUES (" + IntegerText(value, type) + ", " +
                    IndexLiteral(tableName) + ")";
        LogTrace("Insert Query for %s: %s\n", index.c_str(), statement.c_str());
      } else {
        continue;
      }
      if (!RunIndexStatement(statement)) {
        LogError("Cannot Add Entry Into Index Table\n");
        return false;
      }
    }
  }
  return true;
}

DataObject *DeepRetrieveDO(const char *dominantTable, const RowUnit *unit) {
  LogTrace("@@@ Inside DeepRetrieveDO @@@\n");
  char *condition = ConstructPKValueString(dominantTable, unit);
  if (condition == nullptr) {
    LogError("No primary keys in dominant table %s\n",
             dominantTable != nullptr ? dominantTable : "(null)");
    return nullptr;
  }
  const std::string query = std::string("SELECT TABLENAME FROM ") +
                            GetTableDefn(dominantTable)->name + "_IDX WHERE " + condition;
  std::free(condition);
  ResultSet *set = nullptr;
  {
    IndexConnection connection;
    if (connection.get() != nullptr) set = ExecuteQuery(connection.get(), query.c_str());
  }
  if (set == nullptr || set->firstResultRow == nullptr) {
    LogError("Query: %s. No tables indexed.  Cannot deep retrieve DO for %s\n", query.c_str(),
             dominantTable);
    if (set != nullptr) FreeResultSet(set);
    return nullptr;
  }
  // Every indexed table once (a table holding several referring rows has several entries),
  // and only tables the dictionary knows.
  std::vector<std::string> names{dominantTable};
  for (ResultRow *r = set->firstResultRow; r != nullptr; r = r->nextResultRow) {
    const ResultCell *cell = r->firstCell;
    if (cell == nullptr || cell->cellValue == nullptr) continue;
    std::string name(static_cast<const char *>(cell->cellValue));
    name.erase(name.find_last_not_of(' ') + 1);
    if (GetTableDefn(name.c_str()) == nullptr) {
      LogError("Table %s named in %s_IDX is not in the data dictionary.\n", name.c_str(),
               dominantTable);
      continue;
    }
    bool listed = false;
    for (const std::string &n : names) listed = listed || n == name;
    if (!listed) names.push_back(std::move(name));
  }
  FreeResultSet(set);
  Vector tables;
  InitVector(&tables, nullptr);
  for (std::string &n : names) AddElementValue(&tables, n.data());
  DataObject *dataObject = GetDataObjectByRowUnit(&tables, unit);
  FreeVector(&tables);
  return dataObject;
}

}  // extern "C"
