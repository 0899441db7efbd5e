// Data objects: creating, fetching and building them, and the keys of their rows.
//
// A fetch maps each table's columns to positions in the result row. For a query that names
// no columns the result holds every column of each table in turn, so a table's columns start
// after those of the tables before it: that running position is carried by the fetch itself,
// which is what lets two threads fetch at the same time.
#include <corbel/dataobject.h>

#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/log.h>

#include "framework/dictionary/value_text.h"
#include "framework/foundation/owned_pool.h"
#include "framework/persistence/dataobjects/data_object_internal.h"
#include "framework/persistence/tables/out_of_memory.h"
#include "support/last_error.h"

namespace corbel::persistence {

// Copies length bytes into the pool, with a negative length counting as zero. PoolMemDup allocates
// one byte more and the pool zeroes it, so text values come out NUL-terminated. For date and time
// types, the copy's date and time pointers are rebased: a pointer at offset 16 in the source block
// points at offset 16 in the copy. A pointer that lies outside the block becomes null rather than
// sharing the source's memory.
void *PoolCopyValue(MemPool *pool, const void *value, int32_t length, uint8_t type) {
  if (value == nullptr) return nullptr;
  auto *copy = static_cast<char *>(PoolMemDup(pool, value, length < 0 ? 0 : length));
  if (copy == nullptr) return nullptr;
  if ((type == ZEL_SQL_DATE || type == ZEL_SQL_TIME || type == ZEL_SQL_DATETIME) &&
      length >= static_cast<int32_t>(sizeof(ZelDateTime))) {
    // The block refers to itself: point the copy's parts into the copy.
    const auto *source = static_cast<const ZelDateTime *>(value);
    auto *target = reinterpret_cast<ZelDateTime *>(copy);
    const char *base = static_cast<const char *>(value);
    auto inside = [&](const void *part) {
      const char *p = static_cast<const char *>(part);
      return p != nullptr && p >= base && p < base + length;
    };
    target->date = inside(source->date)
                       ? reinterpret_cast<ZelDate *>(
                             copy + (reinterpret_cast<const char *>(source->date) - base))
                       : nullptr;
    target->time = inside(source->time)
                       ? reinterpret_cast<ZelTime *>(
                             copy + (reinterpret_cast<const char *>(source->time) - base))
                       : nullptr;
  }
  return copy;
}

// Counts the names before the first null or empty entry; an empty name is the terminator that
// every column list built here ends with.
int32_t ColumnCount(const RowCollection *collection) {
  int32_t n = 0;
  if (collection->columnNames == nullptr) return 0;
  while (collection->columnNames[n] != nullptr && collection->columnNames[n][0] != '\0') ++n;
  return n;
}

// Gives the index of the exact, case-sensitive name among the columns before the terminator, or
// -1; a null name or a null column list also gives -1.
int32_t ColumnPosition(const RowCollection *collection, const char *column) {
  if (column == nullptr || collection->columnNames == nullptr) return -1;
  for (int32_t i = 0; collection->columnNames[i] != nullptr && collection->columnNames[i][0]; ++i)
    if (std::strcmp(collection->columnNames[i], column) == 0) return i;
  return -1;
}

namespace {

// Appends the text of a key value: integers as decimal numbers, texts as stored, anything
// else as ConvertValueToString writes it.
void AppendValueText(std::string &key, const void *value, uint8_t type) {
  // Integer types are recognised by their range of type codes and written by NumberText; text
  // types are appended as stored.
  if (value != nullptr && type >= ZEL_SQL_TINYINT && type <= ZEL_SQL_UNSIGNED_LONG_INT) {
    key += *corbel::dictionary::NumberText(value, 0, type);
    return;
  }
  if (value != nullptr &&
      (type == ZEL_SQL_CHAR || type == ZEL_SQL_VARCHAR || type == ZEL_SQL_TEXT)) {
    key += static_cast<const char *>(value);
    return;
  }
  // Every other type goes through ConvertValueToString, and so does any null value. Its heap
  // result is freed here, and a null result is written as the word NULL.
  char *text = ConvertValueToString(value, type);
  key += text != nullptr ? text : "NULL";
  std::free(text);
}

}  // namespace

namespace {

// The position of `column` among `columnNames` (ending with an empty entry), or -1.
int32_t PositionIn(const char *const *columnNames, const char *column) {
  for (int32_t i = 0; columnNames[i] != nullptr && columnNames[i][0] != '\0'; ++i)
    if (std::strcmp(columnNames[i], column) == 0) return i;
  return -1;
}

// The key's table and key columns; false (logged) when there are none, or when the columns
// lack a key column (a collection fetched without its key has no columns at all).
const ConstraintDefn *KeyColumnsOf(const RowUnit *unit, const char *const *columnNames) {
  // Checks in order that a definition exists, that it has at least one key column, and that every
  // key column appears in columnNames; a null list fails the last check. Each failure is logged
  // with the table's name.
  const TableDefn *defn = GetTableDefn(unit->tableName);
  if (defn == nullptr) {
    LogError("No Table Definition found for table %s.\n", unit->tableName);
    return nullptr;
  }
  const ConstraintDefn *keys = defn->constraints;
  if (keys == nullptr || keys->primaryKeyCount < 1) {
    LogError("No Primary Keys mentioned for table %s. \n", unit->tableName);
    return nullptr;
  }
  for (int32_t k = 0; k < keys->primaryKeyCount; ++k) {
    if (columnNames == nullptr || PositionIn(columnNames, keys->primaryKeyColumns[k]) < 0) {
      LogError("The rows of %s in this data object lack the key column %s: no key can be made.\n",
               unit->tableName, keys->primaryKeyColumns[k]);
      return nullptr;
    }
  }
  return keys;
}

// The key in either form: "|<length>:<text>" per key value (no two value combinations give
// the same key, whatever the table names), or the texts joined without separator (the form
// of single-column keys of old, which callers may still hand in).
bool BuildKey(const RowUnit *unit, const char *const *columnNames, bool joined,
              std::string &key) {
  // Example: table Host with key column id holding 12 gives Host|2:12, or Host12 in the joined
  // form. With a key of columns (a, b), the values ab, c and a, bc join to the same text, but they
  // stay apart as |2:ab|1:c and |1:a|2:bc. Values follow the definition's key order, not the
  // column order.
  const ConstraintDefn *keys = KeyColumnsOf(unit, columnNames);
  if (keys == nullptr) return false;
  key.assign(unit->tableName);
  for (int32_t k = 0; k < keys->primaryKeyCount; ++k) {
    const char *pk = keys->primaryKeyColumns[k];
    const int32_t at = PositionIn(columnNames, pk);
    // A key column at or beyond the unit's valueCount counts as a null value.
    const void *value = at < unit->valueCount ? unit->values[at] : nullptr;
    const uint8_t type = GetColumnTypeFromDefn(unit->tableName, pk);
    std::string text;
    AppendValueText(text, value, type);
    if (!joined) {
      key += '|';
      key += std::to_string(text.size());
      key += ':';
    }
    key += text;
  }
  return true;
}

}  // namespace

bool MakeKey(const RowUnit *unit, const char *const *columnNames, std::string &key) {
  return BuildKey(unit, columnNames, false, key);
}

bool MakeJoinedKey(const RowUnit *unit, const char *const *columnNames, std::string &key) {
  return BuildKey(unit, columnNames, true, key);
}

// Registers key for unit in the data object's key table. It returns false when the key is already
// present or HashPut fails. The one chain walk both finds a duplicate and measures crowding before
// the insert.
bool RegisterKey(DataObject *dataObject, const char *key, RowUnit *unit) {
  HashTable *table = &dataObject->keyTable;
  // One walk of the key's chain tells whether the key is taken and how long the chain is.
  constexpr int kLongChain = 8;
  int chain = 0;
  for (HashEntry *e = table->buckets[HashString(table, key)]; e != nullptr; e = e->nextEntry) {
    if (e->key != nullptr && std::strcmp(e->key, key) == 0) return false;
    ++chain;
  }
  if (!HashPut(table, key, unit)) return false;
  // A long chain means the table is crowded: spread it over four times the buckets (a count
  // prime to the hash's factor 26, so the keys spread evenly).
  if (chain >= kLongChain && table->bucketCount < (1 << 26)) {
    // Example: 100 buckets grow to 401, which is odd and not a multiple of 13, so it is used as
    // is. The bound of 1 << 26 keeps count * 4 + 1 within int32_t.
    int32_t count = table->bucketCount * 4 + 1;
    while (count % 2 == 0 || count % 13 == 0) ++count;
    HashResize(table, count);  // stays as it was when memory runs out
  }
  return true;
}

// Starts from the cached last unit, or from the first, and walks forward, so units linked on
// without updating the cache are still found. The result is cached for the next call, and an empty
// collection gives null.
RowUnit *LastUnit(RowCollection *collection) {
  RowUnit *last =
      collection->lastRowUnit != nullptr ? collection->lastRowUnit : collection->firstRowUnit;
  while (last != nullptr && last->nextRowUnit != nullptr) last = last->nextRowUnit;
  collection->lastRowUnit = last;
  return last;
}

// Gives the first collection whose table name matches exactly, or null when there is none or when
// either argument is null.
RowCollection *FindCollection(DataObject *dataObject, const char *tableName) {
  if (dataObject == nullptr || tableName == nullptr) return nullptr;
  for (RowCollection *c = dataObject->firstRowCollection; c != nullptr; c = c->nextRowCollection)
    if (std::strcmp(c->tableName, tableName) == 0) return c;
  return nullptr;
}

// The table only chooses the data source: the whole query runs on that table's connection. Null
// comes back when no connection is held, when no text is generated, or when ExecuteQuery returns
// none. The generated text is freed with std::free on return.
ResultSet *RunSelect(SelectQuery *query, const char *table) {
  const DataSourceMapEntry *entry = table != nullptr ? GetDataSourceMapEntry(table) : nullptr;
  if (entry == nullptr) LogError("No data source for table %s.\n", table != nullptr ? table : "");
  const char *source = entry != nullptr ? entry->connectionName : nullptr;
  // Held alone: on a connection shared by threads, another thread's save is not half seen.
  HeldConnection connection(source);
  if (connection.get() == nullptr) return nullptr;
  const std::unique_ptr<char, void (*)(void *)> text(GenerateSelectQuery(query), std::free);
  return text != nullptr ? ExecuteQuery(connection.get(), text.get()) : nullptr;
}

// Makes a deep copy into pool: the name, both arrays (each with one spare zeroed slot) and every
// non-null value. Date values are rebased through PoolCopyValue using the collection's column
// types, with type 0 for positions past its columns. The copy's other fields start zeroed, so it
// is linked into no chain. A failed allocation gives null, and earlier pieces stay in the pool
// until the pool goes.
RowUnit *CopyUnit(const RowUnit *unit, const RowCollection *collection, MemPool *pool) {
  auto *copy = static_cast<RowUnit *>(PoolAlloc(pool, sizeof(RowUnit)));
  if (copy == nullptr) return nullptr;
  copy->tableName = PoolStrDup(pool, unit->tableName);
  copy->valueCount = unit->valueCount;
  copy->rowState = unit->rowState;
  const int32_t n = unit->valueCount > 0 ? unit->valueCount : 0;
  copy->values = static_cast<void **>(PoolAlloc(pool, sizeof(void *) * (n + 1)));
  copy->lengths = static_cast<int32_t *>(PoolAlloc(pool, sizeof(int32_t) * (n + 1)));
  if (copy->tableName == nullptr || copy->values == nullptr || copy->lengths == nullptr)
    return nullptr;
  const int32_t columns = collection != nullptr ? ColumnCount(collection) : 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t length = unit->lengths != nullptr ? unit->lengths[i] : 0;
    const uint8_t type = i < columns ? collection->columnTypes[i] : 0;
    copy->lengths[i] = length;
    if (unit->values[i] == nullptr) continue;
    copy->values[i] = PoolCopyValue(pool, unit->values[i], length, type);
    if (copy->values[i] == nullptr) return nullptr;
  }
  return copy;
}

}  // namespace corbel::persistence

namespace {

using corbel::persistence::ColumnCount;
using corbel::persistence::MakeKey;

// The table a query column belongs to: its table name, or the table its alias stands for.
const char *TableOfColumn(SelectQuery *query, const QueryColumn *column) {
  // An explicit table name wins. An alias is looked up among the query's tables first, then in
  // each join, base table before referenced table; the first match gives the name, and an unknown
  // alias gives null.
  if (column->tableName != nullptr) return column->tableName;
  if (column->tableAlias == nullptr) return nullptr;
  for (VectorNode *n = ElementAt(&query->tables, 0); n != nullptr; n = n->next) {
    auto *t = static_cast<QueryTable *>(n->element);
    if (t->tableAlias != nullptr && std::strcmp(t->tableAlias, column->tableAlias) == 0)
      return t->tableName;
  }
  for (VectorNode *n = ElementAt(&query->joins, 0); n != nullptr; n = n->next) {
    auto *j = static_cast<QueryJoin *>(n->element);
    if (j->baseTableAlias != nullptr && std::strcmp(j->baseTableAlias, column->tableAlias) == 0)
      return j->baseTableName;
    if (j->refTableAlias != nullptr && std::strcmp(j->refTableAlias, column->tableAlias) == 0)
      return j->refTableName;
  }
  return nullptr;
}

// True only when the column has a name and resolves exactly to tableName; a column that resolves
// to no table belongs to none.
bool ColumnOfTable(SelectQuery *query, const QueryColumn *column, const char *tableName) {
  const char *table = TableOfColumn(query, column);
  return table != nullptr && column->columnName != nullptr && std::strcmp(table, tableName) == 0;
}

// Zero when the table has no definition or no column list.
int32_t DefinitionColumnCount(const char *tableName) {
  const TableDefn *defn = GetTableDefn(tableName);
  return defn != nullptr && defn->columns != nullptr ? defn->columns->count : 0;
}

// Positions of the table's key columns among the collection's columns.
std::vector<int32_t> KeyPositions(const TableDefn *defn, const char *const *columnNames) {
  std::vector<int32_t> positions;
  if (defn == nullptr || defn->constraints == nullptr) return positions;
  for (int32_t k = 0; k < defn->constraints->primaryKeyCount; ++k)
    for (int32_t i = 0; columnNames[i][0] != '\0'; ++i)
      if (std::strcmp(columnNames[i], defn->constraints->primaryKeyColumns[k]) == 0)
        positions.push_back(i);
  return positions;
}

// Whether every key value of the unit is null: the columns of a table that an outer join
// found no row of (a stored row always has a key).
bool KeyIsNull(const RowUnit *unit, const std::vector<int32_t> &keyPositions) {
  for (int32_t at : keyPositions)
    if (at < unit->valueCount && unit->values[at] != nullptr) return false;
  // An empty list means the key columns are unknown, and rows are then never skipped.
  return !keyPositions.empty();
}

// Builds the table's collection of a fetch; `firstPosition` is where its columns start in
// a result of a query that names no columns.
RowCollection *BuildCollection(const char *tableName, ResultSet *set, SelectQuery *query,
                               DataObject *dataObject, int32_t firstPosition) {
  MemPool *pool = dataObject->pool;
  auto *collection = static_cast<RowCollection *>(PoolAlloc(pool, sizeof(RowCollection)));
  if (collection == nullptr) return nullptr;
  collection->tableName = PoolStrDup(pool, tableName);
  collection->tableDefn = GetTableDefn(tableName);
  Vector *columns = GetColumnListFromSelectQuery(query, tableName, pool);
  if (columns == nullptr) return nullptr;
  // A table whose selected columns lack part of its key yields a collection with no columns and no
  // rows, and later key building refuses such a collection.
  if (!CheckSelectedColumnsForPK(tableName, query, columns, pool)) return collection;
  int32_t indexCount = 0;
  int32_t *index = GetColumnIndex(columns, tableName, &indexCount, pool);
  if (index == nullptr) {
    LogError("colListPtr is NULL.\n");
    return nullptr;
  }
  int32_t positionCount = 0;
  int32_t *positions =
      GetMasterColumnIndex(query, columns, tableName, firstPosition, &positionCount, pool);
  if (positions == nullptr) {
    LogError("masterColListPtr is NULL.\n");
    return nullptr;
  }
  const TableDefn *defn = collection->tableDefn;
  collection->columnNames =
      static_cast<char **>(PoolAlloc(pool, sizeof(char *) * (indexCount + 1)));
  collection->columnTypes = static_cast<uint8_t *>(PoolAlloc(pool, indexCount + 1));
  if (collection->columnNames == nullptr || collection->columnTypes == nullptr) return nullptr;
  for (int32_t i = 0; i < indexCount; ++i) {
    // index holds definition positions, so names and types come from the definition, in the order
    // the columns were selected.
    auto *c = static_cast<ColumnDefn *>(ElementAt(defn->columns, index[i])->element);
    collection->columnNames[i] = PoolStrDup(pool, c->name);
    collection->columnTypes[i] = c->type;
  }
  // The empty name ends the list, as ColumnCount and PositionIn expect.
  collection->columnNames[indexCount] = PoolStrDup(pool, "");
  // GetColumnIndex drops names the definition lacks, so the two lists may differ in length; only
  // the shorter count is read from each row.
  const int32_t count = positionCount < indexCount ? positionCount : indexCount;
  RowUnit *last = nullptr;
  std::string key;
  bool first = true;
  const std::vector<int32_t> keyPositions = KeyPositions(defn, collection->columnNames);
  for (ResultRow *row = set->firstResultRow; row != nullptr; row = row->nextResultRow) {
    RowUnit *unit =
        CreateRowUnitFromResultSet(tableName, row, query, index, positions, count, pool);
    if (unit == nullptr) return nullptr;
    if (KeyIsNull(unit, keyPositions)) continue;  // no row of the table: outer join
    // Key building depends on the columns, not on the row, so a failure would repeat on every row.
    // Failing on the first row discards the collection; failing later keeps what was built.
    if (!MakeKey(unit, collection->columnNames, key)) return first ? nullptr : collection;
    LogTrace("KeyStr %s\n", key.c_str());
    // Every table's keys go into the data object's one key table. Each key begins with its table
    // name, so only a repeat of this table's own row is refused.
    if (!CheckForPKEntry(key.c_str(), unit, dataObject)) {
      if (first) return nullptr;
      continue;  // a row repeated by a join is kept once
    }
    first = false;
    if (last == nullptr)
      collection->firstRowUnit = unit;
    else
      last->nextRowUnit = unit;
    last = unit;
    collection->lastRowUnit = unit;
  }
  return collection;
}

// Walks the links by address, so empty and non-empty lists are appended to alike; collections keep
// the order in which they were added.
void AppendCollection(DataObject *dataObject, RowCollection *collection) {
  RowCollection **link = &dataObject->firstRowCollection;
  while (*link != nullptr) link = &(*link)->nextRowCollection;
  *link = collection;
}

}  // namespace

extern "C" {

// The record comes zeroed from calloc, so FreeDataObject can take one that failed at any step. The
// table list is made after the pool because it lives in that pool.
DataObject *CreateDataObject(void) {
  LogTrace("@@@ Inside CreateDataObject @@@\n");
  auto *dataObject = static_cast<DataObject *>(std::calloc(1, sizeof(DataObject)));
  // The pool is owned through the record's slot: a data object freed after the framework
  // stopped finds its pool gone with the pool system instead of destroying it twice.
  if (dataObject == nullptr ||
      corbel::foundation::CreateOwnedSubPool(&dataObject->pool) == nullptr ||
      !InitHashTable(&dataObject->keyTable, 100) ||
      (dataObject->tableList = CreatePoolVector(dataObject->pool)) == nullptr) {
    LogError("\nMEMORY ALLOCATION FOR DATAOBJECT FAILED\n");
    FreeDataObject(dataObject);
    return nullptr;
  }
  return dataObject;
}

void FreeDataObject(DataObject *dataObject) {
  LogTrace("@@@ Inside FreeDataObject @@@\n");
  if (dataObject == nullptr) return;
  // The key table's entries are its own (on the heap); everything else goes with the pool.
  FreeHashTable(&dataObject->keyTable);
  corbel::foundation::DestroyOwnedSubPool(&dataObject->pool);
  std::free(dataObject);
}

DataObject *GetDataObject(SelectQuery *query) try {
  LogTrace("@@@ Inside GetDataObject @@@\n");
  if (query == nullptr) {
    LogError("Cannot construct DO. Select Query pointer is NULL.\n");
    return nullptr;
  }
  // The first table named, or else the first join's base table, picks the data source for the
  // whole query through RunSelect.
  const char *first = nullptr;
  if (VectorNode *n = ElementAt(&query->tables, 0)) {
    first = static_cast<QueryTable *>(n->element)->tableName;
  } else if (VectorNode *j = ElementAt(&query->joins, 0)) {
    first = static_cast<QueryJoin *>(j->element)->baseTableName;
  }
  ResultSet *set = corbel::persistence::RunSelect(query, first);
  if (set == nullptr) {
    ovr::last_error::KeepDatabaseCause keep;  // the provider's cause stays the caller's to read
    LogError("Cannot create DataObject.  No entries returned for SelectQuery\n");
    return nullptr;
  }
  // The result set passes to CreateDataObjectFromResultSet, which frees it.
  return CreateDataObjectFromResultSet(set, query);
} catch (const std::bad_alloc &) {
  return corbel::persistence::OutOfMemory(static_cast<DataObject *>(nullptr));
}

// Takes ownership of set and frees it on every return. The local table list keeps the query's
// order, while the data object's list is replaced by the foreign-key order when sorting succeeds.
// Collections are built in query order because the result's columns come in that order.
DataObject *CreateDataObjectFromResultSet(ResultSet *set, SelectQuery *query) {
  LogTrace("@@@ Inside CreateDataObjectFromResultSet @@@\n");
  DataObject *dataObject = CreateDataObject();
  if (dataObject == nullptr) {
    FreeResultSet(set);
    return nullptr;
  }
  try {
    Vector *tables = CreateTableListForDO(query, dataObject->pool);
    Vector *sorted = tables != nullptr ? SortTableByFK(tables, dataObject->pool) : nullptr;
    if (sorted != nullptr) {
      dataObject->tableList = sorted;
      dataObject->tableCount = sorted->count;
    }
    dataObject->selectQuery = query;
    const bool namedColumns = query != nullptr && query->columns.count > 0;
    int32_t position = 0;
    for (VectorNode *n = tables != nullptr ? ElementAt(tables, 0) : nullptr; n != nullptr;
         n = n->next) {
      const char *table = static_cast<const char *>(n->element);
      LogTrace("TableName %s\n", table);
      RowCollection *collection = BuildCollection(table, set, query, dataObject, position);
      // The position advances for every table, even one whose collection fails, so later tables
      // still find their columns. Example: with no named columns, table A with 3 columns and table
      // B with 4, A reads positions 0 to 2 and B reads 3 to 6.
      if (!namedColumns) position += DefinitionColumnCount(table);
      if (collection == nullptr) {
        LogError("Cannot add Row Collection to DO.  Row Collection is NULL.\n");
        continue;
      }
      AppendCollection(dataObject, collection);
    }
  } catch (const std::bad_alloc &) {  // the result set is ours to free on every path
    FreeDataObject(dataObject);
    FreeResultSet(set);
    return corbel::persistence::OutOfMemory(static_cast<DataObject *>(nullptr));
  }
  FreeResultSet(set);
  return dataObject;
}

// The first join that names a base table contributes that one base table. Each join's referenced
// table follows, then each of the query's tables. Names are copied into pool, and repeats are
// kept. Example: joins Host to Site and Host to Owner give Host, Site, Owner.
Vector *CreateTableListForDO(SelectQuery *query, MemPool *pool) {
  LogTrace("@@@ Inside CreateTableListForDO @@@\n");
  if (query == nullptr) return nullptr;
  Vector *list = CreatePoolVector(pool);
  if (list == nullptr) return nullptr;
  bool baseDone = false;
  for (VectorNode *n = ElementAt(&query->joins, 0); n != nullptr && !baseDone; n = n->next) {
    auto *join = static_cast<QueryJoin *>(n->element);
    if (join->baseTableName == nullptr) continue;
    AddVectorElement(pool, PoolStrDup(pool, join->baseTableName), list);
    baseDone = true;
  }
  for (VectorNode *n = ElementAt(&query->joins, 0); n != nullptr; n = n->next) {
    auto *join = static_cast<QueryJoin *>(n->element);
    if (join->refTableName != nullptr)
      AddVectorElement(pool, PoolStrDup(pool, join->refTableName), list);
  }
  for (VectorNode *n = ElementAt(&query->tables, 0); n != nullptr; n = n->next) {
    auto *table = static_cast<QueryTable *>(n->element);
    if (table->tableName != nullptr)
      AddVectorElement(pool, PoolStrDup(pool, table->tableName), list);
  }
  return list;
}

RowCollection *CreateRowCollectionFromResultSet(const char *tableName, ResultSet *set,
                                                SelectQuery *query, DataObject *dataObject) {
  LogTrace("@@@ Inside CreateRowCollectionFromResultSet @@@\n");
  if (tableName == nullptr || set == nullptr || dataObject == nullptr) return nullptr;
  // The table's first position in a result without named columns: after every column of
  // the tables listed before it.
  int32_t position = 0;
  // Uses the same running position as a whole fetch: the sum over the tables listed before
  // tableName. A table not in the list starts after all of them. Named columns carry their own
  // positions, so the position stays 0 for them.
  if (query != nullptr && query->columns.count == 0) {
    Vector *tables = CreateTableListForDO(query, dataObject->pool);
    for (VectorNode *n = tables != nullptr ? ElementAt(tables, 0) : nullptr; n != nullptr;
         n = n->next) {
      const char *table = static_cast<const char *>(n->element);
      if (std::strcmp(table, tableName) == 0) break;
      position += DefinitionColumnCount(table);
    }
  }
  return BuildCollection(tableName, set, query, dataObject, position);
}

// Turns one result row into a stored unit holding the values at the given positions, copied into
// pool. A null cell value leaves its slot null, as the zeroed allocation gave it.
RowUnit *CreateRowUnitFromResultSet(const char *tableName, const ResultRow *row, SelectQuery *query,
                                    const int32_t *columnIndex, const int32_t *positions,
                                    int32_t positionCount, MemPool *pool) {
  (void)query;
  if (row == nullptr || positions == nullptr) return nullptr;
  auto *unit = static_cast<RowUnit *>(PoolAlloc(pool, sizeof(RowUnit)));
  if (unit == nullptr) return nullptr;
  unit->tableName = PoolStrDup(pool, tableName);
  unit->valueCount = positionCount;
  unit->values = static_cast<void **>(PoolAlloc(pool, sizeof(void *) * (positionCount + 1)));
  unit->lengths = static_cast<int32_t *>(PoolAlloc(pool, sizeof(int32_t) * (positionCount + 1)));
  if (unit->tableName == nullptr || unit->values == nullptr || unit->lengths == nullptr)
    return nullptr;
  const TableDefn *defn = GetTableDefn(tableName);
  // Cells are a chain: walk it once, picking the wanted positions.
  int32_t cellIndex = 0;
  const ResultCell *cell = row->firstCell;
  for (int32_t k = 0; k < positionCount; ++k) {
    const int32_t want = positions[k];
    // Positions usually rise, so the chain is walked only once; a lower position restarts from the
    // first cell. Example: positions 1 then 4 step once and then three more times, while 4 then 1
    // walks again from the start.
    if (want < cellIndex) {
      cell = row->firstCell;
      cellIndex = 0;
    }
    while (cell != nullptr && cellIndex < want) {
      cell = cell->nextCell;
      ++cellIndex;
    }
    // A position past the row's last cell fails the whole unit.
    if (cell == nullptr) {
      LogError("Cannot memcopy value.\n");
      return nullptr;
    }
    uint8_t type = 0;
    // The type is read from the definition through columnIndex, and it only decides whether a date
    // value is rebased.
    if (defn != nullptr && columnIndex != nullptr) {
      VectorNode *c = ElementAt(defn->columns, columnIndex[k]);
      if (c != nullptr) type = static_cast<ColumnDefn *>(c->element)->type;
    }
    unit->lengths[k] = cell->cellLength;
    if (cell->cellValue != nullptr) {
      unit->values[k] =
          corbel::persistence::PoolCopyValue(pool, cell->cellValue, cell->cellLength, type);
      if (unit->values[k] == nullptr) {
        LogError("Cannot memcopy value.\n");
        return nullptr;
      }
    }
  }
  unit->rowState = ROW_STATE_STORED;
  return unit;
}

// Checks that the names cover every key column of the definition; the list exists only for that
// check. The given names and types are kept by pointer, not copied, so they must live as long as
// the collection, which starts with no rows.
RowCollection *CreateRowCollection(const char *tableName, char **columnNames, uint8_t *columnTypes,
                                   MemPool *pool) {
  LogTrace("@@@ Inside CreateRowCollection @@@\n");
  if (tableName == nullptr || columnNames == nullptr) return nullptr;
  Vector *list = CreatePoolVector(pool);
  if (list == nullptr) return nullptr;
  for (int32_t i = 0; columnNames[i] != nullptr && columnNames[i][0] != '\0'; ++i)
    AddVectorElement(pool, columnNames[i], list);
  const TableDefn *defn = GetTableDefn(tableName);
  bool complete =
      defn != nullptr && defn->constraints != nullptr && defn->constraints->primaryKeyCount > 0;
  for (int32_t k = 0; complete && k < defn->constraints->primaryKeyCount; ++k) {
    bool found = false;
    for (VectorNode *n = ElementAt(list, 0); n != nullptr && !found; n = n->next)
      found = std::strcmp(static_cast<char *>(n->element),
                          defn->constraints->primaryKeyColumns[k]) == 0;
    complete = found;
  }
  if (!complete) {
    LogError("All Primary key columns were not selected.\n");
    return nullptr;
  }
  auto *collection = static_cast<RowCollection *>(PoolAlloc(pool, sizeof(RowCollection)));
  if (collection == nullptr) return nullptr;
  collection->tableName = PoolStrDup(pool, tableName);
  collection->tableDefn = GetTableDefn(tableName);
  collection->columnNames = columnNames;
  collection->columnTypes = columnTypes;
  return collection;
}

// Appends the collection and its table name to the table list without checking for a repeat, then
// refreshes tableCount from the list.
bool AddRowCollectionToDO(DataObject *dataObject, RowCollection *collection) {
  LogTrace("@@@ Inside AddRowCollectionToDO @@@\n");
  if (dataObject == nullptr || collection == nullptr) {
    LogError("Cannot add Row Collection to DO.  Row Collection is NULL.\n");
    return false;
  }
  AppendCollection(dataObject, collection);
  AddVectorElement(dataObject->pool, collection->tableName, dataObject->tableList);
  dataObject->tableCount = dataObject->tableList->count;
  return true;
}

bool AddTableToDO(DataObject *dataObject, const char *tableName, char **columnNames) {
  LogTrace("@@@ Inside AddTableToDO @@@\n");
  if (dataObject == nullptr) {
    LogError("DO is NULL.\n");
    return false;
  }
  const TableDefn *defn = tableName != nullptr ? GetTableDefn(tableName) : nullptr;
  if (defn == nullptr) {
    LogError("Table Definition not found for %s.\n", tableName != nullptr ? tableName : "");
    return false;
  }
  MemPool *pool = dataObject->pool;
  // Without names, every definition column is used in definition order, copied into the pool and
  // ended with an empty name. Given names are counted up to their terminator.
  char **names = columnNames;
  int32_t count = 0;
  if (names == nullptr) {
    count = defn->columns != nullptr ? defn->columns->count : 0;
    names = static_cast<char **>(PoolAlloc(pool, sizeof(char *) * (count + 1)));
    if (names == nullptr) return false;
    int32_t i = 0;
    for (VectorNode *n = ElementAt(defn->columns, 0); n != nullptr; n = n->next)
      names[i++] = PoolStrDup(pool, static_cast<ColumnDefn *>(n->element)->name);
    names[count] = PoolStrDup(pool, "");
  } else {
    while (names[count] != nullptr && names[count][0] != '\0') ++count;
  }
  auto *types = static_cast<uint8_t *>(PoolAlloc(pool, count + 1));
  if (types == nullptr) return false;
  // Each column's type is looked up in the definition by name.
  for (int32_t i = 0; i < count; ++i) types[i] = GetColumnTypeFromDefn(tableName, names[i]);
  RowCollection *collection = CreateRowCollection(tableName, names, types, pool);
  if (collection == nullptr || !AddRowCollectionToDO(dataObject, collection)) {
    LogError("ADD ROW COLLECTION FAILED\n");
    return false;
  }
  return true;
}

// Keeps values and lengths by pointer; the remaining fields stay zero from the pool's zeroed
// allocation.
RowUnit *CreateRowUnit(const char *tableName, void **values, int32_t *lengths, MemPool *pool) {
  LogTrace("@@@ Inside CreateRowUnit @@@\n");
  auto *unit = static_cast<RowUnit *>(PoolAlloc(pool, sizeof(RowUnit)));
  if (unit == nullptr) return nullptr;
  unit->tableName = PoolStrDup(pool, tableName);
  unit->values = values;
  unit->lengths = lengths;
  return unit;
}

bool AddRowUnitToRowCollection(RowUnit *unit, RowCollection *collection) {
  LogTrace("@@@ Inside AddRowUnitToRowCollection @@@\n");
  if (unit == nullptr || collection == nullptr) return false;
  // LastUnit refreshes the cached tail before the link, and the unit's own next link is cut so
  // that nothing it pointed at is pulled in.
  RowUnit *last = corbel::persistence::LastUnit(collection);
  unit->nextRowUnit = nullptr;
  if (last == nullptr)
    collection->firstRowUnit = unit;
  else
    last->nextRowUnit = unit;
  collection->lastRowUnit = unit;
  return true;
}

// Each of the count variable arguments must be a C string. They are copied into the pool and
// followed by the empty terminator that column lists use.
char **MakeColumnList(DataObject *dataObject, int32_t count, ...) {
  LogTrace("@@@ Inside MakeColumnList @@@\n");
  if (dataObject == nullptr || count < 0) return nullptr;
  auto *list = static_cast<char **>(PoolAlloc(dataObject->pool, sizeof(char *) * (count + 1)));
  if (list == nullptr) return nullptr;
  va_list args;
  va_start(args, count);
  for (int32_t i = 0; i < count; ++i)
    list[i] = PoolStrDup(dataObject->pool, va_arg(args, const char *));
  va_end(args);
  list[count] = PoolStrDup(dataObject->pool, "");
  return list;
}

void **MakeStringColumnValuesList(DataObject *dataObject, int32_t count, ...) {
  LogTrace("@@@ Inside MakeStringColumnValuesList @@@\n");
  if (dataObject == nullptr || count < 0) return nullptr;
  // Values get no terminator entry; the spare slot stays null from the zeroed allocation.
  auto *list = static_cast<void **>(PoolAlloc(dataObject->pool, sizeof(void *) * (count + 1)));
  if (list == nullptr) return nullptr;
  va_list args;
  va_start(args, count);
  for (int32_t i = 0; i < count; ++i)
    list[i] = PoolStrDup(dataObject->pool, va_arg(args, const char *));
  va_end(args);
  return list;
}

int32_t *MakeLengthList(DataObject *dataObject, int32_t count, ...) {
  LogTrace("@@@ Inside MakeLengthList @@@\n");
  if (dataObject == nullptr || count < 0) return nullptr;
  auto *list = static_cast<int32_t *>(PoolAlloc(dataObject->pool, sizeof(int32_t) * (count + 1)));
  if (list == nullptr) return nullptr;
  va_list args;
  va_start(args, count);
  // Each length is read as int, because a variadic int32_t argument arrives promoted to int.
  for (int32_t i = 0; i < count; ++i) list[i] = va_arg(args, int);
  va_end(args);
  return list;
}

char *GenerateKeyString(const RowUnit *unit, SelectQuery *query, Vector *columnList,
                        MemPool *pool) {
  LogTrace("@@@ Inside GenerateKeyString @@@\n");
  if (query == nullptr && columnList == nullptr) {
    LogError("Cannot construct keystring.  Both selectQueryPtr and columnList are NULL");
    return nullptr;
  }
  if (unit == nullptr) return nullptr;
  // A given column list wins over the query's. Either way the names are laid out as an array
  // ending in an empty entry so that MakeKey can search it. The key, in the separated form, is
  // returned as a pool copy.
  Vector *list = columnList != nullptr ? columnList
                                       : GetColumnListFromSelectQuery(query, unit->tableName, pool);
  if (list == nullptr) return nullptr;
  auto *names = static_cast<const char **>(PoolAlloc(pool, sizeof(char *) * (list->count + 1)));
  if (names == nullptr) return nullptr;
  int32_t i = 0;
  for (VectorNode *n = ElementAt(list, 0); n != nullptr; n = n->next)
    names[i++] = static_cast<const char *>(n->element);
  names[i] = "";
  std::string key;
  if (!MakeKey(unit, names, key)) return nullptr;
  LogTrace("KeyStr %s\n", key.c_str());
  return PoolStrDup(pool, key.c_str());
}

bool CheckForPKEntry(const char *key, RowUnit *unit, DataObject *dataObject) {
  if (key == nullptr || dataObject == nullptr) return false;
  // A caller may hand in the unit's key in the joined form of old (Host12): it is registered
  // in the form every lookup uses.
  std::string current;
  const RowCollection *collection =
      unit != nullptr ? corbel::persistence::FindCollection(dataObject, unit->tableName) : nullptr;
  // A key is rewritten only when it has no bar and equals the joined key rebuilt from the unit.
  // Example: Host12 for a Host unit with id 12 is registered as Host|2:12, and any other key is
  // registered as given. current then holds the separated key, which keeps key valid until return.
  if (collection != nullptr && std::strchr(key, '|') == nullptr &&
      corbel::persistence::MakeJoinedKey(unit, collection->columnNames, current) &&
      current == key && MakeKey(unit, collection->columnNames, current))
    key = current.c_str();
  // A refused key, already present or not insertable, is logged only at debug level, since joins
  // repeat rows.
  if (!corbel::persistence::RegisterKey(dataObject, key, unit)) {
    LogDebug("HashKey %s Not Inserted\n", key);
    return false;
  }
  LogTrace("HashKey Inserted\n");
  return true;
}

bool CheckSelectedColumnsForPK(const char *tableName, SelectQuery *query, Vector *columnList,
                               MemPool *pool) {
  LogTrace("@@@ Inside CheckSelectedColumnsForPK @@@\n");
  const TableDefn *defn = tableName != nullptr ? GetTableDefn(tableName) : nullptr;
  if (defn == nullptr) {
    LogError("No Table Definition found for table %s.\n", tableName != nullptr ? tableName : "");
    return false;
  }
  if (defn->constraints == nullptr || defn->constraints->primaryKeyCount < 1) {
    LogError("No Primary Keys mentioned for table %s. \n", tableName);
    return false;
  }
  // The given list wins, otherwise the query's columns for the table are used. Each key column
  // must appear by exact name, and a list that failed to build counts as missing them all.
  Vector *list =
      columnList != nullptr ? columnList : GetColumnListFromSelectQuery(query, tableName, pool);
  bool all = list != nullptr;
  for (int32_t k = 0; all && k < defn->constraints->primaryKeyCount; ++k) {
    bool found = false;
    for (VectorNode *n = ElementAt(list, 0); n != nullptr && !found; n = n->next)
      found = std::strcmp(static_cast<const char *>(n->element),
                          defn->constraints->primaryKeyColumns[k]) == 0;
    all = found;
  }
  if (!all) LogError("\nALL PRIMARY KEY COLUMNS SHOULD BE SELECTED FOR %s\n", tableName);
  return all;
}

Vector *GetColumnListFromSelectQuery(SelectQuery *query, const char *tableName, MemPool *pool) {
  LogTrace("@@@ Inside GetColumnListFromSelectQuery @@@\n");
  if (query == nullptr) {
    LogError("SelectQueryPtr is NULL.\n");
    return nullptr;
  }
  Vector *list = CreatePoolVector(pool);
  if (list == nullptr) return nullptr;
  // A query that names no columns selects all of them, so every definition column is listed in
  // definition order. Otherwise only the query's columns that resolve to tableName are kept, in
  // query order. Names are shared, not copied.
  if (query->columns.count == 0) {
    const TableDefn *defn = GetTableDefn(tableName);
    if (defn == nullptr) {
      LogError("No definition for table %s.\n", tableName);
      return nullptr;
    }
    for (VectorNode *n = ElementAt(defn->columns, 0); n != nullptr; n = n->next)
      if (!AddVectorElement(pool, static_cast<ColumnDefn *>(n->element)->name, list)) {
        LogError("AddElement Failed.\n");
        return nullptr;
      }
    return list;
  }
  for (VectorNode *n = ElementAt(&query->columns, 0); n != nullptr; n = n->next) {
    auto *column = static_cast<QueryColumn *>(n->element);
    if (!ColumnOfTable(query, column, tableName)) continue;
    if (!AddVectorElement(pool, column->columnName, list)) {
      LogError("AddElement Failed.\n");
      return nullptr;
    }
  }
  return list;
}

// Maps each listed name to its index in the definition. Names the definition lacks are skipped, so
// count can end below the list's count.
int32_t *GetColumnIndex(Vector *columnList, const char *tableName, int32_t *count, MemPool *pool) {
  LogTrace("@@@ Inside GetColumnIndex @@@\n");
  const TableDefn *defn = tableName != nullptr ? GetTableDefn(tableName) : nullptr;
  if (columnList == nullptr || defn == nullptr || count == nullptr) return nullptr;
  auto *index = static_cast<int32_t *>(PoolAlloc(pool, sizeof(int32_t) * (columnList->count + 1)));
  if (index == nullptr) return nullptr;
  int32_t n = 0;
  for (VectorNode *c = ElementAt(columnList, 0); c != nullptr; c = c->next) {
    int32_t position = 0;
    for (VectorNode *d = ElementAt(defn->columns, 0); d != nullptr; d = d->next, ++position)
      if (std::strcmp(static_cast<ColumnDefn *>(d->element)->name,
                      static_cast<const char *>(c->element)) == 0) {
        index[n++] = position;
        break;
      }
  }
  *count = n;
  return index;
}

int32_t *GetMasterColumnIndex(SelectQuery *query, Vector *columnList, const char *tableName,
                              int32_t firstPosition, int32_t *count, MemPool *pool) {
  LogTrace("@@@ Inside GetMasterColumnIndex @@@\n");
  if (query == nullptr || columnList == nullptr || tableName == nullptr || count == nullptr)
    return nullptr;
  auto *positions = static_cast<int32_t *>(
      PoolAlloc(pool, sizeof(int32_t) * (query->columns.count + columnList->count + 1)));
  if (positions == nullptr) return nullptr;
  int32_t n = 0;
  // Positions are indexes into the result row. Without named columns, the table's columns follow
  // firstPosition in definition order, capped by the list's count.
  if (query->columns.count == 0) {
    // Every column of the table, in definition order, from the table's first position.
    const TableDefn *defn = GetTableDefn(tableName);
    for (int32_t i = 0; defn != nullptr && i < defn->columns->count && n < columnList->count; ++i)
      positions[n++] = firstPosition + i;
  } else {
    // With named columns, the position counts every query column, whichever table it belongs to.
    // Example: columns Host.id, Site.id, Host.name give Host the positions 0 and 2.
    int32_t position = 0;
    for (VectorNode *q = ElementAt(&query->columns, 0); q != nullptr; q = q->next, ++position) {
      auto *column = static_cast<QueryColumn *>(q->element);
      if (!ColumnOfTable(query, column, tableName)) continue;
      bool listed = false;
      for (VectorNode *c = ElementAt(columnList, 0); c != nullptr && !listed; c = c->next)
        listed = std::strcmp(static_cast<const char *>(c->element), column->columnName) == 0;
      if (listed) positions[n++] = position;
    }
  }
  *count = n;
  return positions;
}

// The list shares the collection's name strings, stops at the terminator and lives in the data
// object's pool.
Vector *GetColumnListFromDO(const char *tableName, DataObject *dataObject) {
  LogTrace("@@@ Inside GetColumnListFromDO @@@\n");
  RowCollection *collection = corbel::persistence::FindCollection(dataObject, tableName);
  if (collection == nullptr) {
    LogError("rowCollectionPtr is NULL.\n");
    return nullptr;
  }
  Vector *list = CreatePoolVector(dataObject->pool);
  if (list == nullptr) return nullptr;
  for (int32_t i = 0; i < ColumnCount(collection); ++i)
    AddVectorElement(dataObject->pool, collection->columnNames[i], list);
  return list;
}

}  // extern "C"
