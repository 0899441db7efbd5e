/* ---- include/corbel/firebird.h ---------------------------------------------------------
 * The native Firebird provider (registered under the name "FIREBIRD"), on the Firebird
 * client library. A data source's DSN word names the database: a file path opens it with
 * the embedded engine, no server needed (a relative path lies under the framework root's data
 * directory when a root is set); "host:path" or "host/port:path" reaches a server. The user
 * id and password of the data source log in (a server needs them; the embedded engine takes
 * the user id only). Texts travel as UTF-8. A statement outside a transaction runs in one of
 * its own that is committed at once. Values arrive in the dictionary's column types when a
 * result column is a column of a dictionary table, else by the engine's type. */
#ifndef CORBEL_FIREBIRD_H
#define CORBEL_FIREBIRD_H

#include <corbel/export.h>

#include <stdbool.h>
#include <stdint.h>

#include <corbel/dbprovider.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The provider record. */
CORBEL_API extern const DBProvider gv_firebirdProvider;

/* Adds the Firebird provider to the provider registry. */
CORBEL_API bool RegisterFirebirdProvider(void);

/* Seconds a statement waits for a row that another transaction holds locked (an update of the
 * same row) before it fails with the engine's lock time-out (SQLSTATE 40001), unless set. */
#define CORBEL_FIREBIRD_LOCK_TIMEOUT_S 60

/* Sets the lock timeout of the transactions started from now on, in seconds from 1 to 32767;
 * false (and nothing changes) for any other value. Any thread may call it. */
CORBEL_API bool SetFirebirdLockTimeout(int32_t seconds);
/* The lock timeout in seconds. */
CORBEL_API int32_t GetFirebirdLockTimeout(void);

/* The database a DSN word names (see above); new text the caller frees, NULL for NULL. */
CORBEL_API char *ResolveFirebirdTarget(const char *dsn);

#ifdef __cplusplus
}
#endif

#endif /* CORBEL_FIREBIRD_H */
