// Pieces the data-object sources share: pool copies of typed values, keys of units, lookups
// inside a data object.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <corbel/dataobject.h>

#include "framework/persistence/tables/save_path.h"

namespace corbel::persistence {

// Copy of a typed value in `pool` (date blocks refer to the copy), or NULL for NULL.
void *PoolCopyValue(MemPool *pool, const void *value, int32_t length, uint8_t type);
// Number of columns of a collection (entries before the empty one).
int32_t ColumnCount(const RowCollection *collection);
// Position of `column` among the collection's columns (case-sensitive), or -1.
int32_t ColumnPosition(const RowCollection *collection, const char *column);
// The key of a unit whose values follow `columnNames` (ending with an empty entry): the table
// name, then "|<length>:<text>" per key value; false (logged) when the table has no
// definition or no primary key, or the columns lack a key column.
bool MakeKey(const RowUnit *unit, const char *const *columnNames, std::string &key);
// The same key with the texts joined without separators (Host12): the form single-column
// keys once had, still taken from callers.
bool MakeJoinedKey(const RowUnit *unit, const char *const *columnNames, std::string &key);
// Registers the unit under the key; false when the key is taken or memory runs out. The key
// table grows so that its chains stay short.
bool RegisterKey(DataObject *dataObject, const char *key, RowUnit *unit);
// The collection's last unit (found from the one last appended), or NULL.
RowUnit *LastUnit(RowCollection *collection);
// The first collection of the table (case-sensitive), without moving the cursor; or NULL.
RowCollection *FindCollection(DataObject *dataObject, const char *tableName);
// The result of `query` on the data source of `table` (the pool's default one when the table
// has none, logged), the connection given back at once; NULL when it cannot be run.
ResultSet *RunSelect(SelectQuery *query, const char *table);
// Copy of the unit's record and values into `pool`, not registered anywhere.
RowUnit *CopyUnit(const RowUnit *unit, const RowCollection *collection, MemPool *pool);

// The full row of a unit for saving, one value per column of the table's definition: the
// unit's values or the defaults, referenced, not copied (the arrays live in `values` and
// `lengths`). False (logged) when a column has neither and is not nullable.
bool ExpandUnitForSave(const RowUnit *unit, const RowCollection *collection,
                       std::vector<void *> &values, std::vector<int32_t> &lengths);
// The statement a unit's state calls for, or NULL with the messages of a unit that has none.
// A unit whose key values were changed in place gets none (logged).
char *StatementOfUnit(const RowUnit *unit, const RowCollection *collection,
                      DataObject *dataObject, Change &change);

}  // namespace corbel::persistence
