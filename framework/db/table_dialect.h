// The dialect that writes a table's statements: the database type of the table's data source
// when the data-source map is in use, otherwise the framework-wide one.
#pragma once

#include <corbel/dialect.h>

#include <vector>

namespace corbel::db {

// The registered dialect of the table's data source; NULL when the table has no data source,
// its type names no registered dialect, or the dialects are not registered.
const DialectOps *DialectOfTable(const char *tableName);

// The update of `row` that sets only the columns `written` names (one flag per column of the
// table's definition), in the table's dialect, logged as GenerateUpdateQuery logs it; the
// caller frees it. NULL when it cannot be written, also for a dialect an application brought
// (it writes whole rows only) unless every column is written.
char *GenerateUpdateOfColumns(const char *tableName, RowObject *row,
                              const std::vector<bool> &written);

}  // namespace corbel::db
