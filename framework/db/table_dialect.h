// The dialect that writes a table's statements: the database type of the table's data source
// when the data-source map is in use, otherwise the framework-wide one.
#pragma once

#include <corbel/dialect.h>

namespace corbel::db {

// The registered dialect of the table's data source; NULL when the table has no data source,
// its type names no registered dialect, or the dialects are not registered.
const DialectOps *DialectOfTable(const char *tableName);

}  // namespace corbel::db
