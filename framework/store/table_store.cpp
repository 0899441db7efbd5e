// The table list and the operations on tables and rows: creating tables, adding, selecting,
// updating and deleting rows. Each operation takes its table's lock (table_state.h) and
// announces its changes to the listeners once the lock is released.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <corbel/log.h>
#include <corbel/sequence.h>
#include <corbel/store.h>
#include <corbel/strings.h>

#include "framework/store/table_state.h"
#include "store_internal.h"

namespace {

Vector g_tableList = {nullptr, 0, nullptr, nullptr};

// Grows whenever a table or view joins or leaves the list (or loses its name).
std::atomic<uint64_t> g_listGeneration{1};

// The tables this thread found last by name, each with the list's generation it was found
// in: while the list has not changed since, a name found again needs no walk of the list and
// takes none of its lock, which every operation of every thread would otherwise take.
struct FoundTable {
  uint64_t generation = 0;
  TableData *table = nullptr;
};
constexpr std::size_t kFoundTables = 4;
thread_local FoundTable t_found[kFoundTables];
thread_local std::size_t t_nextFound = 0;

// The store lock's key: its address is what the object lock serialises on.
const char g_storeLockKey = 0;

using corbel::store::ColumnList;
using corbel::store::TableLock;
using corbel::store::UnlinkingRows;

// Fills a null value of a generated column with the sequence's next key. A generator on a
// column that cannot hold an integer is refused rather than given a value of the wrong shape.
void FillGeneratedKey(const TableData *table, const ColumnDefn *column, void **value,
                      int32_t *length) {
  if (!corbel::store::IsIntegerType(column->type)) {
    LogError("Generator %s refused for column %s of %s: the column is not of an integer type\n",
             column->generatorName, column->name, table->name);
    return;
  }
  int32_t id = GenerateID(table->name, column);
  // -1: the sequence has no value to give; the default (if any) applies.
  if (id == -1) return;
  *value = corbel::store::GeneratedKeyValue(column->type, id, length);
  if (*value == nullptr)
    LogError("Generated value %d does not fit column %s of %s\n", id, column->name, table->name);
}

// Completes `row` with generated keys and column defaults where its values are null. Done
// before the table is locked: drawing a key may go to the database.
void CompleteRow(TableData *table, Vector *columns, RowObject *row) {
  // Generated keys and defaults are for new rows: a stored row (as loaded) holds what the
  // database holds, NULL included, and an update would write a default in its place.
  if (table->kind != STORE_KIND_TABLE || row->values == nullptr ||
      (row->state & ROW_STATE_STORED) != 0)
    return;
  int32_t i = 0;
  // Column lists are complete before any table is used and are read without the lock.
  for (VectorNode *n = columns->head; n != nullptr && i < table->columnCount; n = n->next, ++i) {
    const auto *column = static_cast<const ColumnDefn *>(n->element);
    if (row->values[i] != nullptr) continue;
    if (column->generatorName != nullptr)
      FillGeneratedKey(table, column, &row->values[i], &row->lengths[i]);
    if (row->values[i] == nullptr && column->defaultValue != nullptr) {
      row->values[i] = corbel::store::CopyValue(column->defaultValue, column->defaultValueLength,
                                                column->type);
      if (row->values[i] != nullptr) row->lengths[i] = column->defaultValueLength;
    }
  }
}

// Appends a completed row to the table's chain and its key index (exclusive lock).
void LinkRow(TableData *table, TableDataState *state, RowObject *row) {
  RowObject *previous = table->lastRow;
  row->nextRow = nullptr;
  if (previous == nullptr)
    table->firstRow = row;
  else
    previous->nextRow = row;
  table->lastRow = row;
  ++table->rowCount;
  if (state->indexed) corbel::store::IndexAppended(table, state, row, previous);
}

// The store table rows are added to and its column list; NULL when there is no such table or
// it has no columns.
TableData *TableToAddTo(const char *tableName, Vector **columns) {
  LogTrace("@@@ Inside AddNewRow @@@\n");
  TableData *table = GetTableDataByName(tableName);
  if (table == nullptr) return nullptr;
  *columns = corbel::store::ColumnList(table->tableDefn, table->viewDefn);
  return *columns != nullptr && (*columns)->count > 0 ? table : nullptr;
}

// Removes or marks `row`, which follows `previous` (exclusive lock): a stored row is only
// marked deleted; any other row is unlinked and added to `removed`, to be announced and
// freed once the lock is released.
void DeleteLinkedRow(TableData *table, RowObject *previous, RowObject *row,
                     std::vector<RowObject *> &removed) {
  if (row->state & ROW_STATE_STORED) {
    row->state |= ROW_STATE_DELETED;
    return;
  }
  corbel::store::UnlinkRow(table, previous, row);
  removed.push_back(row);
}

// Announces the rows a deletion took out of the table, in order, and frees them; the
// table's lock is no longer held, so the listeners may use the store.
void AnnounceRemoved(const std::vector<RowObject *> &removed, const char *tableName, int32_t columnCount) {
  for (RowObject *row : removed) {
    SendNotification(row, tableName);
    FreeRowObject(row, columnCount);
  }
}

}  // namespace

namespace corbel::store {

void TableListChanged() { g_listGeneration.fetch_add(1, std::memory_order_acq_rel); }

// `key` in the form of an integer column of type T; null when it does not fit T.
template <typename T>
void *IntegerValue(int32_t key, int32_t *length) {
  if (!std::in_range<T>(key)) return nullptr;
  auto *value = static_cast<T *>(std::calloc(1, sizeof(T) + 1));
  if (value == nullptr) return nullptr;
  *value = static_cast<T>(key);
  *length = static_cast<int32_t>(sizeof(T));
  return value;
}

bool IsIntegerType(uint8_t type) {
  return type >= ZEL_SQL_TINYINT && type <= ZEL_SQL_UNSIGNED_LONG_INT;
}

void *GeneratedKeyValue(uint8_t type, int32_t key, int32_t *length) {
  switch (type) {
    case ZEL_SQL_TINYINT:
      return IntegerValue<int8_t>(key, length);
    case ZEL_SQL_UNSIGNED_TINYINT:
      return IntegerValue<uint8_t>(key, length);
    case ZEL_SQL_SMALLINT:
      return IntegerValue<int16_t>(key, length);
    case ZEL_SQL_UNSIGNED_SMALLINT:
      return IntegerValue<uint16_t>(key, length);
    case ZEL_SQL_INT:
      return IntegerValue<int32_t>(key, length);
    case ZEL_SQL_UNSIGNED_INT:
      return IntegerValue<uint32_t>(key, length);
    case ZEL_SQL_BIGINT:
      return IntegerValue<int64_t>(key, length);
    case ZEL_SQL_UNSIGNED_LONG_INT:
      return IntegerValue<uint64_t>(key, length);
    default:
      return nullptr;
  }
}


bool AddRowChain(const char *tableName, RowObject *first) {
  Vector *columns = nullptr;
  TableData *table = TableToAddTo(tableName, &columns);
  if (table == nullptr || first == nullptr) return false;
  std::size_t count = 0;
  RowObject *last = nullptr;
  for (RowObject *row = first; row != nullptr; row = row->nextRow, ++count) {
    CompleteRow(table, columns, row);
    last = row;
  }
  {
    TableLock lock(table, TableLock::kExclusive);
    if (!lock.Held()) return false;
    TableDataState *state = lock.State();
    if (state->indexed) {
      // The index grows once for the whole chain, not once for every doubling on the way.
      corbel::store::IndexReserve(table, state, count);
      RowObject *previous = table->lastRow;
      for (RowObject *row = first; row != nullptr && state->indexed; previous = row, row = row->nextRow)
        corbel::store::IndexAppended(table, state, row, previous);
    }
    // The chain is spliced in whole.
    (table->lastRow != nullptr ? table->lastRow->nextRow : table->firstRow) = first;
    table->lastRow = last;
    table->rowCount += static_cast<int32_t>(count);
  }
  // The rows are the table's now, still linked in their order (a listener may add more
  // after the last of them).
  if (HasListeners()) {
    for (RowObject *row = first;; row = row->nextRow) {
      SendNotification(row, table->name);
      if (row == last) break;
    }
  }
  return true;
}

Vector *ColumnList(const TableDefn *tableDefn, const CustomViewDefn *viewDefn) {
  if (tableDefn != nullptr) return tableDefn->columns;
  if (viewDefn != nullptr) return viewDefn->viewColumns;
  return nullptr;
}

int32_t FindColumn(const TableDefn *tableDefn, const CustomViewDefn *viewDefn, const char *name) {
  Vector *columns = ColumnList(tableDefn, viewDefn);
  if (columns == nullptr || name == nullptr) return -1;
  int32_t position = 0;
  for (VectorNode *n = ElementAt(columns, 0); n != nullptr; n = n->next, ++position) {
    const char *columnName =
        tableDefn != nullptr ? static_cast<const ColumnDefn *>(n->element)->name
                             : static_cast<const ViewColumnDefn *>(n->element)->columnLabel;
    if (CompareStringNoCase(columnName, name) == 0) return position;
  }
  return -1;
}

const ColumnDefn *ColumnAt(const TableDefn *tableDefn, const CustomViewDefn *viewDefn,
                           int32_t position) {
  VectorNode *n = ElementAt(ColumnList(tableDefn, viewDefn), position);
  if (n == nullptr) return nullptr;
  if (tableDefn != nullptr) return static_cast<const ColumnDefn *>(n->element);
  return static_cast<const ViewColumnDefn *>(n->element)->columnDefn;
}

bool ColumnTypes(const TableData *table, uint8_t *types, int32_t count) {
  Vector *columns = ColumnList(table->tableDefn, table->viewDefn);
  // Column lists are complete before any table is used and are read without the lock.
  VectorNode *n = columns != nullptr ? columns->head : nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const ColumnDefn *column = nullptr;
    if (n != nullptr) {
      column = table->tableDefn != nullptr ? static_cast<const ColumnDefn *>(n->element)
                                           : static_cast<const ViewColumnDefn *>(n->element)->columnDefn;
      n = n->next;
    }
    types[i] = column != nullptr ? column->type : uint8_t{ZEL_SQL_NOT_SUPPORTED_TYPE};
  }
  return true;
}

void *CopyValue(const void *value, int32_t length, uint8_t type) {
  if (value == nullptr) return nullptr;
  if (type == ZEL_SQL_DATE || type == ZEL_SQL_TIME || type == ZEL_SQL_DATETIME)
    return CopyTypedValue(value, length, type);
  if (length < 0) length = 0;
  auto *copy = static_cast<char *>(std::malloc(static_cast<std::size_t>(length) + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, value, static_cast<std::size_t>(length));
  copy[length] = '\0';
  return copy;
}

void UnlinkRow(TableData *table, RowObject *previous, RowObject *row) {
  IndexUnlinking(table, previous, row);
  if (previous == nullptr)
    table->firstRow = row->nextRow;
  else
    previous->nextRow = row->nextRow;
  if (table->lastRow == row) table->lastRow = previous;
  row->nextRow = nullptr;
  --table->rowCount;
}

}  // namespace corbel::store

extern "C" {

const void *GetStoreLockKey(void) { return &g_storeLockKey; }

void InitTableList(void) {
  LogTrace("@@@ Inside InitTableList @@@\n");
  InitVector(&g_tableList, nullptr);
  corbel::store::TableListChanged();
}

Vector *GetStoreTableList(void) { return &g_tableList; }

void FreeAllTableData(void) {
  LogTrace("@@@ Inside FreeAllTableData @@@\n");
  for (VectorNode *n = ElementAt(&g_tableList, 0); n != nullptr; n = n->next) {
    auto *table = static_cast<TableData *>(n->element);
    FreeTableData(table);
    std::free(table);
  }
  FreeVector(&g_tableList);
  corbel::store::TableListChanged();
}

TableData *GetTableDataByName(const char *tableName) {
  LogTrace("@@@ Inside GetTableDataByName @@@\n");
  if (tableName == nullptr) return nullptr;
  const uint64_t generation = g_listGeneration.load(std::memory_order_acquire);
  for (const FoundTable &f : t_found)
    if (f.generation == generation && f.table->name != nullptr &&
        CompareStringNoCase(f.table->name, tableName) == 0)
      return f.table;
  for (VectorNode *n = ElementAt(&g_tableList, 0); n != nullptr; n = n->next) {
    auto *table = static_cast<TableData *>(n->element);
    if (table->name == nullptr || CompareStringNoCase(table->name, tableName) != 0) continue;
    t_found[t_nextFound++ % kFoundTables] = {generation, table};
    return table;
  }
  return nullptr;
}

bool CreateTable(const char *tableName) {
  LogTrace("@@@ Inside CreateTable @@@\n");
  TableDefn *defn = GetTableDefn(tableName);
  if (defn == nullptr || GetTableDataByName(tableName) != nullptr) return false;
  auto *table = static_cast<TableData *>(std::calloc(1, sizeof(TableData)));
  if (table == nullptr) return false;
  table->name = strdup(tableName);
  table->kind = STORE_KIND_TABLE;
  table->tableDefn = defn;
  table->columnCount = defn->columns != nullptr ? defn->columns->count : 0;
  if (table->name == nullptr || corbel::store::StateOf(table) == nullptr ||
      !AddElementValue(&g_tableList, table)) {
    corbel::store::DropState(table);
    std::free(table->name);
    std::free(table);
    return false;
  }
  corbel::store::TableListChanged();
  return true;
}

bool AddNewRow(const char *tableName, RowObject *row) {
  Vector *columns = nullptr;
  TableData *table = TableToAddTo(tableName, &columns);
  if (table == nullptr || row == nullptr) return false;
  CompleteRow(table, columns, row);
  {
    TableLock lock(table, TableLock::kExclusive);
    if (!lock.Held()) return false;
    LinkRow(table, lock.State(), row);
  }
  SendNotification(row, table->name);
  return true;
}

ResultData *SelectRows(const char *tableName, const char *criteria) {
  LogTrace("@@@ Inside SelectRows @@@\n");
  TableData *table = GetTableDataByName(tableName);
  if (table == nullptr) return nullptr;
  if (criteria != nullptr && table->kind != STORE_KIND_TABLE) return nullptr;
  TableLock lock(table, TableLock::kShared);
  if (!lock.Held()) return nullptr;
  ResultData *result = CreateResultData(0, table->columnCount, table);
  if (result == nullptr) return nullptr;
  bool ok = true;
  auto add = [result, &ok](RowObject *row) {
    if (AddRowToResultData(row, result)) return true;
    LogError("not able to Add row \n");
    return ok = false;
  };
  if (criteria == nullptr) {
    for (RowObject *row = table->firstRow; row != nullptr && add(row); row = row->nextRow) {
    }
  } else {
    try {
      corbel::store::TableCriteriaPtr prepared = corbel::store::CriteriaFor(table, lock.State(), criteria);
      if (prepared == nullptr)
        ok = false;
      else
        corbel::store::ForEachMatch(table, lock.State(), *prepared, add);
    } catch (const std::bad_alloc &) {
      ok = false;
    }
  }
  if (!ok) {
    FreeResultData(result);
    return nullptr;
  }
  result->cursor = nullptr;
  return result;
}

ResultData *SelectRowByRowIdx(const char *tableName, int32_t rowIndex) {
  LogTrace("@@@ Inside SelectRowByRowIdx @@@\n");
  TableData *table = GetTableDataByName(tableName);
  if (table == nullptr || rowIndex < 0) return nullptr;
  TableLock lock(table, TableLock::kShared);
  if (!lock.Held()) return nullptr;
  if (table->rowCount > 0 && rowIndex > table->rowCount) return nullptr;
  ResultData *result = CreateResultData(0, table->columnCount, table);
  if (result == nullptr) return nullptr;
  RowObject *row = table->firstRow;
  for (int32_t i = 1; row != nullptr && i < rowIndex; ++i) row = row->nextRow;
  if (row != nullptr && !AddRowToResultData(row, result)) {
    FreeResultData(result);
    return nullptr;
  }
  result->cursor = nullptr;
  return result;
}

bool UpdateRowObject(const char *tableName, RowObject *row, const char *columnName,
                     const void *value, int32_t length) {
  LogTrace("@@@ Inside UpdateRowObject @@@\n");
  TableData *table = GetTableDataByName(tableName);
  if (table == nullptr) return false;
  if (row == nullptr) {
    LogError("\t@@@@@ rowPtr passed as parameter in NULL @@@@@ \n");
    return false;
  }
  const ConstraintDefn *keys = table->tableDefn != nullptr ? table->tableDefn->constraints : nullptr;
  for (int32_t k = 0; keys != nullptr && k < keys->primaryKeyCount; ++k) {
    if (CompareStringNoCase(keys->primaryKeyColumns[k], columnName) == 0) {
      LogError("@@@ UpdateRowObject Failed as PrimaryKey is being updated @@@\n");
      return false;
    }
  }
  int32_t position = corbel::store::FindColumn(table->tableDefn, table->viewDefn, columnName);
  if (position < 0 || position >= table->columnCount || row->values == nullptr) return false;
  const ColumnDefn *column = corbel::store::ColumnAt(table->tableDefn, table->viewDefn, position);
  void *copy = nullptr;
  if (value != nullptr) {
    copy = corbel::store::CopyValue(value, length,
                                    column != nullptr ? column->type : uint8_t{ZEL_SQL_NOT_SUPPORTED_TYPE});
    if (copy == nullptr) return false;
  }
  void *old = nullptr;
  {
    TableLock lock(table, TableLock::kExclusive);
    if (!lock.Held()) {
      std::free(copy);
      return false;
    }
    old = row->values[position];
    row->values[position] = copy;
    row->lengths[position] = value != nullptr ? length : 0;
    row->state |= ROW_STATE_MODIFIED;
  }
  // The old value goes only after the listeners have seen the new one.
  SendNotification(row, table->name);
  if (old != nullptr) {
    // Released through the row, so that a value inside a packed row is not freed alone.
    TableLock lock(table, TableLock::kExclusive);
    row->values[position] = old;
    ReleaseRowValue(row, table->columnCount, position);
    row->values[position] = copy;
  }
  return true;
}

int DeleteRowObject(const char *tableName, RowObject *row) {
  LogTrace("@@@ Inside DeleteRowObject @@@\n");
  TableData *table = GetTableDataByName(tableName);
  if (table == nullptr || row == nullptr) return 0;
  std::vector<RowObject *> removed;
  try {
    removed.reserve(1);
  } catch (const std::bad_alloc &) {
    return 0;
  }
  {
    TableLock lock(table, TableLock::kExclusive);
    if (!lock.Held()) return 0;
    bool found = false;
    RowObject *previous = corbel::store::PreviousRow(table, lock.State(), row, &found);
    if (!found) return 0;
    DeleteLinkedRow(table, previous, row, removed);
  }
  AnnounceRemoved(removed, table->name, table->columnCount);
  return 1;
}

bool DeleteRowObjectByCriteria(const char *tableName, const char *criteria) {
  LogTrace("@@@ Inside DeleteRowObjectByCriteria @@@\n");
  if (criteria == nullptr) return false;
  TableData *table = GetTableDataByName(tableName);
  if (table == nullptr || table->kind != STORE_KIND_TABLE) return false;
  Vector *columns = ColumnList(table->tableDefn, nullptr);
  if (columns == nullptr || columns->count == 0) return false;
  // Unlinked under the lock; announced and freed after it is released, so that listeners,
  // which hear of each deletion, may use the store themselves.
  std::vector<RowObject *> removed;
  {
    TableLock lock(table, TableLock::kExclusive);
    if (!lock.Held()) return false;
    TableDataState *state = lock.State();
    std::vector<RowObject *> matches;
    try {
      corbel::store::TableCriteriaPtr prepared = corbel::store::CriteriaFor(table, state, criteria);
      if (prepared == nullptr) return false;
      corbel::store::ForEachMatch(table, state, *prepared, [&matches](RowObject *row) {
        matches.push_back(row);
        return true;
      });
      removed.reserve(matches.size());
    } catch (const std::bad_alloc &) {
      return false;
    }
    UnlinkingRows unlinking(table, state, matches.size());
    if (unlinking.IndexFollows()) {
      // Each finds the row before it through the index.
      for (RowObject *row : matches) {
        bool found = false;
        RowObject *previous = corbel::store::PreviousRow(table, state, row, &found);
        if (found) DeleteLinkedRow(table, previous, row, removed);
      }
    } else {
      // One walk along the chain finds them all.
      std::size_t k = 0;
      RowObject *previous = nullptr;
      for (RowObject *row = table->firstRow; row != nullptr && k < matches.size();) {
        RowObject *next = row->nextRow;
        if (row == matches[k]) {
          ++k;
          DeleteLinkedRow(table, previous, row, removed);
        }
        if (previous == nullptr ? table->firstRow == row : previous->nextRow == row) previous = row;
        row = next;
      }
    }
  }
  AnnounceRemoved(removed, table->name, table->columnCount);
  return true;
}

bool DeleteAllTableRowObjects(const char *tableName) {
  LogTrace("@@@ Inside DeleteAllTableRowObjects @@@\n");
  if (tableName == nullptr) {
    LogError("\t tableName NULL \n");
    return false;
  }
  TableData *table = GetTableDataByName(tableName);
  if (table == nullptr) {
    LogError("\t GetTableDataByName returned NULL \n");
    return false;
  }
  Vector *columns = ColumnList(table->tableDefn, nullptr);
  if (table->kind != STORE_KIND_TABLE || columns == nullptr || columns->count == 0) return false;
  std::vector<RowObject *> removed;
  {
    TableLock lock(table, TableLock::kExclusive);
    if (!lock.Held()) return false;
    try {
      removed.reserve(static_cast<std::size_t>(table->rowCount > 0 ? table->rowCount : 0));
    } catch (const std::bad_alloc &) {
      return false;
    }
    UnlinkingRows unlinking(table, lock.State(), static_cast<std::size_t>(table->rowCount));
    RowObject *previous = nullptr;
    for (RowObject *row = table->firstRow; row != nullptr;) {
      RowObject *next = row->nextRow;
      DeleteLinkedRow(table, previous, row, removed);
      if (previous == nullptr ? table->firstRow == row : previous->nextRow == row) previous = row;
      row = next;
    }
  }
  AnnounceRemoved(removed, table->name, table->columnCount);
  return true;
}

void FreeTableData(TableData *table) {
  LogTrace("\t@@@@@ Inside FreeTableData() @@@@@\n");
  if (table == nullptr) return;
  LogTrace("\t %s is being freed\n", table->name != nullptr ? table->name : "");
  {
    // Waits for the operations still running on the table.
    TableLock lock(table, TableLock::kExclusive);
    for (RowObject *row = table->firstRow; row != nullptr;) {
      RowObject *next = row->nextRow;
      FreeRowObject(row, table->columnCount);
      row = next;
    }
    table->firstRow = nullptr;
    table->lastRow = nullptr;
    table->rowCount = 0;
  }
  corbel::store::DropState(table);
  if (table->viewDefn != nullptr) {
    FreeCustomViewDefn(table->viewDefn);
    std::free(table->viewDefn);
    table->viewDefn = nullptr;
  }
  corbel::store::TableListChanged();
  std::free(table->name);
  table->name = nullptr;
}

bool RemoveTableData(const char *tableName) {
  LogTrace("@@@ Inside RemoveTableData @@@\n");
  TableData *table = GetTableDataByName(tableName);
  if (table == nullptr) return false;
  DeleteLCDVector(&g_tableList, table);
  corbel::store::TableListChanged();
  FreeTableData(table);
  std::free(table);
  return true;
}

RowObject *CreateTableRowObject(const char *tableName, const void *const *values,
                                const int32_t *lengths) {
  TableData *table = GetTableDataByName(tableName);
  if (table == nullptr || table->columnCount < 1) return nullptr;
  uint8_t small[64];
  uint8_t *types = table->columnCount <= 64
                       ? small
                       : static_cast<uint8_t *>(std::malloc(static_cast<std::size_t>(table->columnCount)));
  if (types == nullptr) return nullptr;
  corbel::store::ColumnTypes(table, types, table->columnCount);
  RowObject *row = CreatePackedRowObject(table->columnCount, values, lengths, types);
  if (types != small) std::free(types);
  return row;
}

void *GetColumnValue(const char *tableName, const char *columnName, const char *criteria,
                     int32_t *length) {
  LogTrace("@@@ Inside GetColumnValue @@@\n");
  ResultData *result = SelectRows(tableName, criteria);
  if (result == nullptr) {
    LogError("Error in executing SelectRows(%s,%s)\n", tableName != nullptr ? tableName : "(null)",
             criteria != nullptr ? criteria : "(null)");
    return nullptr;
  }
  void *value = nullptr;
  if (GotoNextRowObject(result) == nullptr) {
    LogTrace("No such row available in the %s for %s", tableName,
             criteria != nullptr ? criteria : "(null)");
  } else {
    value = GetColumnValueByName(columnName, length, result);
    if (value == nullptr) LogError("columnValue is NULL for :%s\n", columnName != nullptr ? columnName : "(null)");
  }
  FreeResultData(result);
  return value;
}

}  // extern "C"
