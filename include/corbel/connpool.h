/* ---- include/corbel/connpool.h ---------------------------------------------------------
 * Data sources: their connection parameters ("connparams.txt"), the map of which data
 * source holds which table ("dsn_table_map.txt"), and the pool of open connections that
 * threads take a connection from and give it back to.
 *
 * A thread holds at most one connection per data source: asking again before giving it back
 * returns the same one. A data source with a single connection shares it among all threads.
 * When a thread ends, the connections it still holds go back to the pool (a transaction it
 * left open on one is rolled back first). 
 * A connection is renewed when it is handed out after 27901 seconds or more, or after a
 * statement on it failed with a connection error; the renewal keeps the record, so a handle
 * a caller still holds stays valid. */
#ifndef CORBEL_CONNPOOL_H
#define CORBEL_CONNPOOL_H

#include <corbel/export.h>

#include <stdbool.h>
#include <stdint.h>

#include <corbel/dbprovider.h>
#include <corbel/vector.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Age in seconds from which a connection is renewed at its next hand-out. */
#define CORBEL_CONNECTION_MAX_AGE 27901u

/* Connections per data source that EstablishDBConnectionPool opens for a count of 0. */
#define CORBEL_DEFAULT_POOL_SIZE 5

/* Database type names, by framework-wide type index. */
#define CORBEL_DBTYPE_MYSQL 0    /* "MYSQL" */
#define CORBEL_DBTYPE_PGSQL 1    /* "PGSQL" */
#define CORBEL_DBTYPE_FIREBIRD 2 /* "FIREBIRD" */
#define CORBEL_DBTYPE_SQLITE 3   /* "SQLITE" */

/* One data source. Owns all its texts. */
struct ConnParamsEntry {
  char *entryLabel;            /* first word of its line; kept, not used */
  int16_t entryNumber;         /* second word of its line; kept, not used */
  char *dsn;                   /* ODBC data source name, or NULL */
  char *userId;                /* user id, or NULL */
  char *password;              /* password, or NULL (the word "NULL" in the file) */
  int32_t option;              /* 0 from the file; kept, not used */
  char *connectionName;        /* the data source's name: key of the list, pool and map */
  uint8_t useConnectionString; /* 1: connect with connectionString as it stands */
  char *connectionString;      /* full ODBC connection string, or NULL */
  char *providerName;          /* provider that opens the connections, "ODBC" */
  char *dbType;                /* "MYSQL", "PGSQL", "FIREBIRD" or "SQLITE" */
};

/* The pooled connections of one data source. */
typedef struct ConnectionPoolEntry {
  char *connectionName; /* owned */
  Vector connections;   /* ConnectionHandle records, owned by the pool */
} ConnectionPoolEntry;

/* Which data source holds a table. */
typedef struct DataSourceMapEntry {
  char *tableName;      /* owned */
  char *connectionName; /* owned */
} DataSourceMapEntry;

/* ---- connection parameters ---------------------------------------------------------------- */

/* Makes the parameter list and the pool empty (InitDBProvider calls it). */
CORBEL_API void InitConnectionLists(void);
/* Reads a "connparams.txt" file at `path`, or else at "<root>/data/connparams.txt", and
 * appends one entry per record. False (with a log line) when neither can be opened. */
CORBEL_API bool LoadConnParamsEntryFromFile(const char *path);
/* New entry with copies of the texts (each may be NULL; a password of exactly "NULL" gives
 * none). NULL when memory runs out. Free it with FreeConnParamsEntry unless stored. */
CORBEL_API ConnParamsEntry *CreateConnParamsEntry(
    const char *entryLabel, int16_t entryNumber, const char *dsn, const char *userId,
    const char *password, int32_t option, const char *connectionName, uint8_t useConnectionString,
    const char *connectionString, const char *providerName, const char *dbType);
CORBEL_API void FreeConnParamsEntry(ConnParamsEntry *entry);
/* Appends the entry; the list owns it afterwards. False when memory runs out. */
CORBEL_API bool StoreConnParamsEntry(ConnParamsEntry *entry);
/* The first entry of that connection name (case matters), or NULL. Owned by the list. */
CORBEL_API ConnParamsEntry *GetConnParamsEntry(const char *connectionName);
/* Frees and removes the first entry of that name; true when found. */
CORBEL_API bool DeleteConnParamsEntry(const char *connectionName);
/* The first entry's connection name (owned by the list), or NULL. */
CORBEL_API const char *GetDefaultConnectionName(void);
/* The parameter list: a Vector of ConnParamsEntry in file order. */
CORBEL_API Vector *GetConnParamsList(void);
/* Frees every entry and empties the list; the alternates of the data sources go with them. */
CORBEL_API void FreeAllConnParamsEntries(void);

/* ---- alternates ------------------------------------------------------------------------------
 * A data source may name alternates: other data sources (of the same database, e.g. the other
 * nodes of a cluster) that the pool opens, in the order given, when the data source's own
 * connection cannot be opened. A connection opened on an alternate stays in the pool of the data
 * source it serves; its next renewal tries the data source itself first again.
 * "dsn_alternates.txt", read by LoadConnParamsEntryFromFile from the place where it found
 * "connparams.txt" (a missing file names no alternates): one line per data source, its
 * connection name followed by the names of its alternates, separated by blanks or tabs. */

/* Sets the alternates of a data source (replacing earlier ones): `alternates` holds connection
 * names separated by blanks, tabs or commas; NULL or "" removes them. The data source itself
 * and repeated names are left out. False for a NULL connection name or no memory. */
CORBEL_API bool SetConnectionAlternates(const char *connectionName, const char *alternates);
/* The number of alternates of the data source, and in `name` (when not NULL) a malloc'ed copy
 * of the alternate at `index` (0-based) for the caller to free, NULL when there is none. */
CORBEL_API int32_t GetConnectionAlternate(const char *connectionName, int32_t index,
                                          char **name);
/* Reads a "dsn_alternates.txt" file at `path`, or else at "<root>/data/dsn_alternates.txt", and
 * sets the alternates of each line. False when neither can be opened. */
CORBEL_API bool LoadConnAlternatesFromFile(const char *path);

/* ---- pool ------------------------------------------------------------------------------------ */

/* One connection per data source; false when the list is empty or one cannot be opened. */
CORBEL_API bool EstablishDBConnections(void);
/* `count` connections per data source (CORBEL_DEFAULT_POOL_SIZE for 0); failed opens are
 * skipped. False only for an empty parameter list. */
CORBEL_API bool EstablishDBConnectionPool(int32_t count);
/* A connection of the data source for the calling thread (NULL name: the only data source),
 * or NULL when there is none free or it cannot be (re)opened. Owned by the pool. */
CORBEL_API ConnectionHandle *GetConnectionHandle(const char *connectionName);
/* Gives the calling thread's connection of the data source (NULL: the first) back; false
 * when the thread holds none. */
CORBEL_API bool ReleaseConnectionHandle(const char *connectionName);
/* Closes every pooled connection and empties the pool. Connections that other threads hold
 * are waited for, up to the wait SetPoolFreeWait sets (CORBEL_POOL_FREE_WAIT_MS unless set),
 * and meanwhile no connection is handed out; those still held after the wait are named in an
 * ERROR line, left open and closed when their holders give them back or end: none is closed
 * under a statement. The caller's own connections are closed at once. */
CORBEL_API void FreeConnectionPool(void);
/* Milliseconds FreeConnectionPool waits for connections held by other threads. */
#define CORBEL_POOL_FREE_WAIT_MS 10000
/* Sets that wait (0: none); false for a negative value. */
CORBEL_API bool SetPoolFreeWait(int32_t milliseconds);
/* The pool: a Vector of ConnectionPoolEntry in parameter-list order. */
CORBEL_API Vector *GetConnectionPool(void);

/* ---- read-only access -------------------------------------------------------------------
 * For programs that only look: set before the connections are opened (before InitCorbel).
 * Every connection opened afterwards is read-only where the provider can make it so (native
 * SQLite: the file is opened read-only, also a file or directory that cannot be written, and
 * nothing is written beside it; ODBC: the driver is asked for read-only access and, on
 * PostgreSQL and MySQL/MariaDB, the session's transactions are read-only; native Firebird:
 * read-only transactions), and InitCorbel writes nothing: it creates no table, reserves no
 * key batch and writes no default data. Statements that write then fail. */
CORBEL_API void SetCorbelReadOnly(bool readOnly);
/* True while read-only access is set. */
CORBEL_API bool IsCorbelReadOnly(void);

/* ---- data-source map ---------------------------------------------------------------------- */

CORBEL_API void InitDataSourceMap(void);
/* Reads a "dsn_table_map.txt" at `path`, or else at "<root>/data/dsn_table_map.txt", and adds
 * one entry per table/data-source pair. False when neither can be opened. */
CORBEL_API bool LoadDataSourceMapEntryFromFile(const char *path);
/* New entry with copies; NULL when memory runs out. */
CORBEL_API DataSourceMapEntry *CreateDataSourceMapEntry(const char *tableName,
                                                        const char *connectionName);
/* Appends the entry; the map owns it afterwards. */
CORBEL_API bool AddDataSourceMapEntry(DataSourceMapEntry *entry);
/* The first entry of the table (without regard to case), or NULL. Owned by the map. */
CORBEL_API DataSourceMapEntry *GetDataSourceMapEntry(const char *tableName);
CORBEL_API bool DeleteDataSourceMapEntry(const char *tableName);
CORBEL_API void FreeAllDataSourceMapEntries(void);

/* Status 1: the map is in use (every table has its own data source). Status 0: one
 * framework-wide database type (CORBEL_DBTYPE_...) applies; its provider is loaded. Any other
 * status is refused with a log line. */
CORBEL_API void SetDSNMapValid(uint8_t status, uint8_t dbTypeIndex);
/* 1 when the map is in use. */
CORBEL_API uint8_t IsDSNMapValid(void);
/* The framework-wide database type name ("MYSQL" until SetDSNMapValid changes it). */
CORBEL_API const char *GetFrameworkDBType(void);

#ifdef __cplusplus
}
#endif

#endif /* CORBEL_CONNPOOL_H */
