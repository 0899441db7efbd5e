/* A C program built against the installed package: builds a query with the query model, runs
 * its SQLite text through ODBC on the DSN named by CORBEL_SQLITE_DSN, then shows the last
 * error of a deliberate failure. Prints what it did; exit 0 when everything held. */
#include <corbel/corbel.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Names the failed step with the library's last error text and returns 1, so main can return its
   result as the exit status. */
static int fail(const char *what) {
  fprintf(stderr, "sqlite_query: %s failed: %s\n", what, CorbelLastError());
  return 1;
}

int main(void) {
  const char *dsn = getenv("CORBEL_SQLITE_DSN");
  if (dsn == NULL) return fail("CORBEL_SQLITE_DSN");
  char table[64], sql[128];
  /* The process id in the table name keeps runs on one database apart, e.g. pid 1234 gives
     installed_c_1234. */
  snprintf(table, sizeof table, "installed_c_%ld", (long)getpid());

  InitMutex();
  /* Mutex, memory pool and provider come up before the data source map and connection parameters
     are set up. */
  if (!InitializeMemPool() || !InitDBProvider()) return fail("start-up");
  InitDataSourceMap();
  /* The name "main" given here is the one GetConnectionHandle and ReleaseConnectionHandle use
     below. */
  ConnParamsEntry *params =
      CreateConnParamsEntry("c", 1, dsn, NULL, "NULL", 0, "main", 0, NULL, "ODBC", "SQLITE");
  if (params == NULL || !StoreConnParamsEntry(params)) return fail("parameters");
  if (!EstablishDBConnections()) return fail("EstablishDBConnections");
  ConnectionHandle *connection = GetConnectionHandle("main");
  if (connection == NULL) return fail("GetConnectionHandle");
  snprintf(sql, sizeof sql, "CREATE TABLE %s (id INTEGER, label VARCHAR(20))", table);
  /* A result of 1 from ExecuteUpdate is taken as success, both here and for the insert. */
  if (ExecuteUpdate(connection, sql) != 1) return fail("create table");
  snprintf(sql, sizeof sql, "INSERT INTO %s VALUES (42, 'answer')", table);
  if (ExecuteUpdate(connection, sql) != 1) return fail("insert");

  SelectQuery *query = CreateSelectQuery();
  if (query == NULL) return fail("CreateSelectQuery");
  /* Column and table come from the query's pool, so FreeSelectQuery releases them, while the
     generated text is separate and needs free. */
  AppendQueryColumn(query, CreateQueryColumn(NULL, NULL, "label", NULL, 0, ZEL_SQL_VARCHAR,
                                             QUERY_FN_NONE, query->pool));
  AppendQueryTable(query, CreateQueryTable(table, NULL, query->pool));
  char *text = SqliteGenSelectQuery(query);
  FreeSelectQuery(query);
  if (text == NULL) return fail("SqliteGenSelectQuery");
  ResultSet *set = ExecuteQuery(connection, text);
  free(text);
  /* The one inserted row must come back as the first result row. */
  if (set == NULL || GotoNextResultRow(set) == NULL) return fail("the query");
  int32_t length = 0;
  const char *label = (const char *)GetResultColumnValue("label", &length, set);
  printf("label: %.*s\n", (int)length, label != NULL ? label : "");
  /* The value is not taken as NUL-terminated, hence the length, the %.*s print and memcmp: 6 is
     the length of "answer". */
  int ok = label != NULL && length == 6 && memcmp(label, "answer", 6) == 0;
  FreeResultSet(set);

  /* Clearing first means the error checked below can only come from the failing query. */
  CorbelClearLastError();
  set = ExecuteQuery(connection, "SELECT label FROM no_such_table_here");
  printf("deliberate failure: %s (SQLSTATE %s)\n", CorbelLastError(), CorbelLastSqlState());
  /* An SQLSTATE is five characters, so any other length means none was recorded. */
  ok = ok && set == NULL && strstr(CorbelLastError(), "no_such_table_here") != NULL &&
       strlen(CorbelLastSqlState()) == 5;

  /* Teardown runs whatever ok holds, in the reverse order of start-up. */
  snprintf(sql, sizeof sql, "DROP TABLE %s", table);
  ExecuteUpdate(connection, sql);
  ReleaseConnectionHandle("main");
  FreeConnectionPool();
  FreeAllConnParamsEntries();
  FreeAllDataSourceMapEntries();
  DeInitDBProvider();
  ShutdownMemPool();
  return ok ? 0 : 1;
}
