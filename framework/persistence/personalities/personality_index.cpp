// Index tables: "<dominant>_IDX" records which tables hold rows referring to each dominant
// row. Created from the configuration, kept by the application through
// AddEntryToIndexTable, read by DeepRetrieveDO. Table and column names reach the statements
// only from the dictionary's definitions; texts go in as quoted literals.
#include <corbel/personality.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <corbel/dbprovider.h>
#include <corbel/log.h>

#include "framework/dictionary/value_text.h"
#include "framework/persistence/personalities/personality_internal.h"
#include "framework/sql/generator.h"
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

// The dominant tables whose index table exists (created or found when a configuration was
// loaded), as the dictionary spells them. Only these are indexed.
std::mutex gv_indexedLock;
std::set<std::string> gv_indexedTables;

void MarkIndexed(const char *dominant) {
  std::lock_guard<std::mutex> hold(gv_indexedLock);
  gv_indexedTables.insert(dominant);
}

bool IsIndexed(const char *dominant) {
  std::lock_guard<std::mutex> hold(gv_indexedLock);
  return gv_indexedTables.count(dominant) != 0;
}

// The first value of the first row of a result as text; nullopt for none or NULL.
std::optional<std::string> FirstValue(const ResultSet *set) {
  if (set == nullptr || set->firstResultRow == nullptr || set->columnCount < 1) return std::nullopt;
  const ResultCell *cell = set->firstResultRow->firstCell;
  if (cell == nullptr || cell->cellValue == nullptr) return std::nullopt;
  return corbel::dictionary::PlainText(cell->cellValue, cell->cellLength,
                                       set->resultColumns[0].columnType);
}

// Runs a query on a data source (NULL: the first one); the first value of its first row,
// nullopt inside when it has none, nullopt outside when the query could not be run.
std::optional<std::optional<std::string>> QueryValue(const char *connectionName,
                                                     const std::string &query) {
  ConnectionHandle *connection = GetConnectionHandle(connectionName);
  if (connection == nullptr) return std::nullopt;
  ResultSet *set = ExecuteQuery(connection, query.c_str());
  ReleaseConnectionHandle(connectionName);
  if (set == nullptr) return std::nullopt;
  std::optional<std::string> value = FirstValue(set);
  FreeResultSet(set);
  return value;
}

// Whether the index table exists, from the catalog of the first data source's database;
// nullopt when that cannot be told (an unknown database type, a failed query).
std::optional<bool> IndexTableExists(const std::string &indexTable) {
  const char *type = GetDBTypeForConnection(GetDefaultConnectionName());
  const std::string name = IndexLiteral(indexTable);
  std::string query;
  if (type == nullptr) return std::nullopt;
  if (strcasecmp(type, "SQLITE") == 0) {
    query = "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND lower(name) = lower(" +
            name + ")";
  } else if (strcasecmp(type, "PGSQL") == 0) {
    query = "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = "
            "current_schema() AND table_name = lower(" + name + ")";
  } else if (strcasecmp(type, "MYSQL") == 0) {
    query = "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() "
            "AND lower(table_name) = lower(" + name + ")";
  } else if (strcasecmp(type, "FIREBIRD") == 0) {
    query = "SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = UPPER(" + name + ")";
  } else {
    return std::nullopt;
  }
  const auto count = QueryValue(nullptr, query);
  if (!count || !*count) return std::nullopt;
  return **count != "0";
}

// The type of a key column in an index table: the texts of old for integers and texts, the
// dialect's type for the others (a long text becomes a VARCHAR of its size); nullopt for a
// type no key can have.
std::optional<std::string> KeyColumnType(const ColumnDefn *column) {
  switch (column->type) {
    case ZEL_SQL_TINYINT: case ZEL_SQL_SMALLINT: case ZEL_SQL_INT:
    case ZEL_SQL_UNSIGNED_TINYINT: case ZEL_SQL_UNSIGNED_SMALLINT:
      return "INT";
    case ZEL_SQL_CHAR: case ZEL_SQL_VARCHAR:
      return "VARCHAR(" + std::to_string(column->maxSize) + ")";
    case ZEL_SQL_TEXT:
      if (column->maxSize > 0) return "VARCHAR(" + std::to_string(column->maxSize) + ")";
      return std::nullopt;
    case ZEL_SQL_NOT_SUPPORTED_TYPE: case ZEL_SQL_BLOB: case ZEL_SQL_CLOB:
      return std::nullopt;
    default:
      break;
  }
  const char *type = GetDBTypeForConnection(GetDefaultConnectionName());
  const corbel::sql::Dialect *dialect = corbel::sql::DialectNamed(type);
  if (dialect == nullptr) dialect = corbel::sql::DialectNamed(GetFrameworkDBType());
  if (dialect == nullptr) return std::nullopt;
  std::string word = corbel::sql::ColumnTypeWord(*dialect, column);
  if (word.empty()) return std::nullopt;
  return word;
}

// What one referring row of `table` means for the index table of `root`.
struct IndexEntry {
  const TableDefn *table;  // the referring table
  const char *column;      // its column that leads to the root's key
  const TableDefn *root;   // the dominant table
  std::string index;       // "<root>_IDX"
};

// The key condition of the row's own table ("ID = 5 "), or nullopt when the table has none.
std::optional<std::string> RowKeyCondition(const TableDefn *table, const RowObject *row) {
  if (table->constraints == nullptr || table->constraints->primaryKeyCount < 1 ||
      table->columns == nullptr)
    return std::nullopt;
  RowUnit unit{table->name, table->columns->count, row->values, row->lengths, row->state, nullptr};
  char *condition = ConstructPKValueString(table->name, &unit);
  if (condition == nullptr) return std::nullopt;
  std::string text = condition;
  std::free(condition);
  return text;
}

bool AddIndexEntry(const IndexEntry &e, const std::string &value) {
  const std::string statement = "INSERT INTO " + e.index + " VALUES (" + value + ", " +
                                IndexLiteral(e.table->name) + ")";
  LogTrace("Insert Query for %s: %s\n", e.index.c_str(), statement.c_str());
  return RunIndexStatement(statement);
}

// Removes the entries of `value` for the table, unless another row of the table (not `row`)
// still refers to it. Entries written before in another letter case go too.
bool RemoveIndexEntry(const IndexEntry &e, const std::string &value, const RowObject *row) {
  const auto rowKey = RowKeyCondition(e.table, row);
  std::string count = std::string("SELECT COUNT(*) FROM ") + e.table->name + " WHERE " +
                      e.column + " = " + value;
  if (rowKey) count += " AND NOT (" + *rowKey + ")";
  const auto others = QueryValue(GetConnectionNameForTable(e.table->name), count);
  if (!others) return false;
  // Without a key the row cannot be told from the others: it is taken to be still there.
  const long long referring = std::atoll(others->value_or("0").c_str()) - (rowKey ? 0 : 1);
  if (referring > 0) {
    LogTrace("%s: other rows of %s still refer to %s; its entry stays.\n", e.index.c_str(),
             e.table->name, value.c_str());
    return true;
  }
  return RunIndexStatement("DELETE FROM " + e.index + " WHERE " +
                           e.root->constraints->primaryKeyColumns[0] + " = " + value +
                           " AND UPPER(TABLENAME) = UPPER(" + IndexLiteral(e.table->name) + ")");
}

// The row's stored value of the column, read from the database by the row's key: nullopt
// outside when the query fails, nullopt inside when there is no such row, no key or NULL.
std::optional<std::optional<std::string>> StoredValue(const IndexEntry &e, const RowObject *row) {
  const auto rowKey = RowKeyCondition(e.table, row);
  if (!rowKey) return std::optional<std::string>();
  return QueryValue(GetConnectionNameForTable(e.table->name),
                    std::string("SELECT ") + e.column + " FROM " + e.table->name + " WHERE " +
                        *rowKey);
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

void ForgetIndexTables() {
  std::lock_guard<std::mutex> hold(gv_indexedLock);
  gv_indexedTables.clear();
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
    const auto type = KeyColumnType(column);
    if (!type) {
      LogError("Key column %s has a type (%d) that an index table cannot hold.\n", column->name,
               column->type);
      return nullptr;
    }
    text += std::string(column->name) + " " + *type + ", ";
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
  bool created = true;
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
      // A table that cannot be created is logged; the others are still created.
      Vector *keys = GetPKColumnInfo(dominant);
      char *columns = keys != nullptr ? ConstructPKColumnString(keys) : nullptr;
      if (keys != nullptr) FreeVector(keys);
      std::free(keys);
      if (columns == nullptr) {
        LogError("Cannot create Index Table for %s\n", dominant != nullptr ? dominant : "(null)");
        created = false;
        continue;
      }
      // The dictionary's own spelling of the table: the configuration's text never reaches
      // the statement.
      const char *table = GetTableDefn(dominant)->name;
      const std::string index = std::string(table) + "_IDX";
      const std::string statement =
          "CREATE TABLE " + index + "(" + columns + " TABLENAME VARCHAR(40))";
      std::free(columns);
      if (IndexTableExists(index).value_or(false)) {
        LogDebug("Index table %s exists already.\n", index.c_str());
      } else if (!RunIndexStatement(statement)) {
        LogError("Cannot create Index Table for %s\n", table);
        created = false;
        continue;
      }
      MarkIndexed(table);
    }
  }
  return created;
}

bool AddEntryToIndexTable(const char *tableName, const RowObject *row) {
  LogTrace("@@@ Inside AddEntryToIndexTable @@@\n");
  const TableDefn *defn = tableName != nullptr ? GetTableDefn(tableName) : nullptr;
  if (defn == nullptr || row == nullptr) {
    if (defn == nullptr)
      LogError("No table definition found for %s\n", tableName != nullptr ? tableName : "(null)");
    LogError("Cannot Add Entry Into Index Table\n");
    return false;
  }
  Vector *keys = ForeignKeysOf(defn);
  if (keys == nullptr) {
    LogTrace("No References.\n");
    return true;
  }
  const uint8_t state = row->state;
  const bool deleted = (state & (ROW_STATE_STORED | ROW_STATE_DELETED)) ==
                       (ROW_STATE_STORED | ROW_STATE_DELETED);
  const bool inserted = state == ROW_STATE_NEW || state == (ROW_STATE_NEW | ROW_STATE_MODIFIED);
  const bool moved = !deleted && (state & (ROW_STATE_STORED | ROW_STATE_MODIFIED)) ==
                                     (ROW_STATE_STORED | ROW_STATE_MODIFIED);
  if (!deleted && !inserted && !moved) return true;
  // Each root is paired with the foreign key whose chain reached it.
  for (VectorNode *k = ElementAt(keys, 0); k != nullptr; k = k->next) {
    const auto *key = static_cast<const ForeignKeyDefn *>(k->element);
    for (const auto &[root, rootColumn] : RootsOfKey(key)) {
      (void)rootColumn;
      const TableDefn *rootDefn = GetTableDefn(root);
      if (!IsIndexed(rootDefn->name) || rootDefn->constraints == nullptr ||
          rootDefn->constraints->primaryKeyCount != 1)
        continue;
      const int32_t at = GetColIndex(key->fkLocalColumn, defn->name, defn);
      if (at == -1) continue;
      const uint8_t type = GetColumnTypeFromDefn(defn->name, key->fkLocalColumn);
      if (!IsIntegerType(type)) continue;  // integer references only
      const void *value = row->values != nullptr ? row->values[at] : nullptr;
      const std::optional<std::string> now =
          value != nullptr ? std::optional<std::string>(IntegerText(value, type)) : std::nullopt;
      const IndexEntry entry{defn, key->fkLocalColumn, rootDefn,
                             std::string(rootDefn->name) + "_IDX"};
      bool ok = true;
      if (inserted) {
        if (now) ok = AddIndexEntry(entry, *now);
      } else if (deleted) {
        if (now) ok = RemoveIndexEntry(entry, *now, row);
      } else {
        // Moved to another dominant row: the entry goes with it.
        const auto before = StoredValue(entry, row);
        ok = before.has_value();
        if (ok && *before != now) {
          if (now) ok = AddIndexEntry(entry, *now);
          if (ok && *before) ok = RemoveIndexEntry(entry, **before, row);
        }
      }
      if (!ok) {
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
  std::vector<std::string> names{GetTableDefn(dominantTable)->name};
  for (ResultRow *r = set->firstResultRow; r != nullptr; r = r->nextResultRow) {
    const ResultCell *cell = r->firstCell;
    if (cell == nullptr || cell->cellValue == nullptr) continue;
    std::string name(static_cast<const char *>(cell->cellValue));
    name.erase(name.find_last_not_of(' ') + 1);
    const TableDefn *indexed = GetTableDefn(name.c_str());
    if (indexed == nullptr) {
      LogError("Table %s named in %s_IDX is not in the data dictionary.\n", name.c_str(),
               dominantTable);
      continue;
    }
    // As the dictionary spells it: entries written in another letter case name the same table.
    name = indexed->name;
    bool listed = false;
    for (const std::string &n : names) listed = listed || strcasecmp(n.c_str(), name.c_str()) == 0;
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
