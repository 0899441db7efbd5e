// What the store's modules share: the table list, column lookups over tables and views,
// value copies, and unlinking rows.
#pragma once

#include <cstdint>

#include <corbel/store.h>

namespace corbel::store {

// The columns of a table (ColumnDefn) or view (ViewColumnDefn); NULL when it has none.
Vector *ColumnList(const TableDefn *tableDefn, const CustomViewDefn *viewDefn);

// Position of the column named `name` (without regard to case), or -1.
int32_t FindColumn(const TableDefn *tableDefn, const CustomViewDefn *viewDefn, const char *name);

// The ColumnDefn at `position` (for a view, the one its column refers to), or NULL.
const ColumnDefn *ColumnAt(const TableDefn *tableDefn, const CustomViewDefn *viewDefn,
                           int32_t position);

// Type codes of the columns, one per column; false when memory runs out.
bool ColumnTypes(const TableData *table, uint8_t *types, int32_t count);

// A new copy of a typed value of `length` bytes (dates rebuilt), NUL-terminated; NULL for a
// NULL value or when memory runs out.
void *CopyValue(const void *value, int32_t length, uint8_t type);

// A copy of `row`: every value with its length and the same state, no next row. NULL when
// memory runs out.
RowObject *CopyRow(const RowObject *row, const TableData *table);

// Adds the rows of a chain (linked by nextRow) to the named table in order, as AddNewRow adds
// each, with one lookup of the table; false (nothing added, the chain still the caller's) when
// AddNewRow would refuse its first row.
bool AddRowChain(const char *tableName, RowObject *first);

// Whether values of the type are integers (codes 1 to 8).
bool IsIntegerType(uint8_t type);

// A generated key stored at the width of its column's type, as every reader of the row
// expects it: a new value (free() it), its width in *length; NULL when the key does not fit
// the type or memory runs out.
void *GeneratedKeyValue(uint8_t type, int32_t key, int32_t *length);

// Whether any change listener is registered (a change with none to hear of it needs no
// notification built).
bool HasListeners();

// Tells the table lookups that a table or view joined or left the table list.
void TableListChanged();

// Unlinks `row`, which follows `previous` (NULL: the first row), from the table's chain.
void UnlinkRow(TableData *table, RowObject *previous, RowObject *row);

}  // namespace corbel::store
