/* ---- include/corbel/sqlite.h -----------------------------------------------------------
 * The native SQLite provider (registered under the name "SQLITE"): the database file is
 * opened through the SQLite library itself, with no ODBC configuration. A data source's DSN
 * word names the file: an absolute path as it stands, ":memory:" for a private in-memory
 * database, any other relative path under the framework root's data directory when a root is
 * set (corbel/root.h), else under the working directory. Files are opened in WAL journal mode
 * with a busy timeout, so that several processes can share one; transactions begin
 * immediately (they take the write lock at BEGIN). Values arrive in the dictionary's column
 * types when a result column is a column of a dictionary table, else by the declared type. */
#ifndef CORBEL_SQLITE_H
#define CORBEL_SQLITE_H

#include <corbel/export.h>

#include <stdbool.h>

#include <corbel/dbprovider.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The provider record. */
CORBEL_API extern const DBProvider gv_sqliteProvider;

/* Adds the SQLite provider to the provider registry. */
CORBEL_API bool RegisterSQLiteProvider(void);

/* Milliseconds a statement waits for another connection's lock before it fails. */
#define CORBEL_SQLITE_BUSY_TIMEOUT_MS 60000

/* The path of the database file a DSN word names (see above); new text the caller frees,
 * NULL for a NULL word. */
CORBEL_API char *ResolveSQLitePath(const char *dsn);

#ifdef __cplusplus
}
#endif

#endif /* CORBEL_SQLITE_H */
