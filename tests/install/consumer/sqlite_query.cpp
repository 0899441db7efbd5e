// A C++ program built against the installed package, with the C++ layer only: the same
// query as sqlite_query.c through owners, a connection lease and a transaction guard, then
// the last error of a deliberate failure. Exit 0 when everything held.
#include <corbel/corbel.hpp>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

int Fail(const char *what) {
  std::cerr << "sqlite_query_cpp: " << what << " failed: " << corbel::GetLastError().message
            << '\n';
  return 1;
}

int Run(const char *dsn) {
  // The process id in the table name keeps concurrent runs on one database apart.
  const std::string table = "installed_cpp_" + std::to_string(getpid());
  ConnParamsEntry *params =
      CreateConnParamsEntry("c", 1, dsn, nullptr, "NULL", 0, "main", 0, nullptr, "ODBC", "SQLITE");
  if (params == nullptr || !StoreConnParamsEntry(params)) return Fail("parameters");
  if (!EstablishDBConnections()) return Fail("EstablishDBConnections");
  // The lease holds the "main" handle until Run returns, which is before main frees the connection
  // pool.
  corbel::ConnectionLease lease("main");
  if (!lease) return Fail("the lease");
  if (ExecuteUpdate(lease.get(), ("CREATE TABLE " + table + " (id INTEGER)").c_str()) != 1)
    return Fail("create table");
  {
    // The guard wraps the insert, and commit must succeed; the insert's own result is not checked,
    // and the later query finding 42 shows the row arrived.
    corbel::Transaction txn(lease.get());
    ExecuteUpdate(lease.get(), ("INSERT INTO " + table + " VALUES (42)").c_str());
    if (!txn.commit()) return Fail("commit");
  }
  // The owners free the query and, below, the generated text and result sets when Run leaves, on
  // every return path.
  corbel::SelectQueryPtr query(CreateSelectQuery());
  if (!query) return Fail("CreateSelectQuery");
  AppendQueryColumn(query.get(), CreateQueryColumn(nullptr, nullptr, "id", nullptr, 0, ZEL_SQL_INT,
                                                   QUERY_FN_NONE, query->pool));
  AppendQueryTable(query.get(), CreateQueryTable(table.c_str(), nullptr, query->pool));
  corbel::TextPtr sql(SqliteGenSelectQuery(query.get()));
  if (!sql) return Fail("SqliteGenSelectQuery");
  corbel::ResultSetPtr set(ExecuteQuery(lease.get(), sql.get()));
  if (!set || GotoNextResultRow(set.get()) == nullptr) return Fail("the query");
  int32_t length = 0;
  // The id column was added as ZEL_SQL_INT, so its value is read through an int32_t pointer.
  const auto *id = static_cast<const int32_t *>(GetResultColumnValue("id", &length, set.get()));
  std::cout << "id: " << (id != nullptr ? *id : -1) << '\n';
  bool ok = id != nullptr && *id == 42;

  CorbelClearLastError();
  corbel::ResultSetPtr none(ExecuteQuery(lease.get(), "SELECT id FROM no_such_table_here"));
  // A copy taken at once, so later calls cannot change the message and SQLSTATE being checked.
  const corbel::LastError error = corbel::GetLastError();
  std::cout << "deliberate failure: " << error.message << " (SQLSTATE " << error.sqlState << ")\n";
  ok = ok && !none && error.message.find("no_such_table_here") != std::string::npos &&
       error.sqlState.size() == 5;
  // The drop's result is ignored; the outcome rests on ok alone.
  ExecuteUpdate(lease.get(), ("DROP TABLE " + table).c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main() {
  const char *dsn = std::getenv("CORBEL_SQLITE_DSN");
  if (dsn == nullptr) return Fail("CORBEL_SQLITE_DSN");
  InitMutex();
  if (!InitializeMemPool() || !InitDBProvider()) return Fail("start-up");
  InitDataSourceMap();
  // Run is a separate function so its lease and owners are gone before the pool, parameters and
  // provider are freed.
  const int result = Run(dsn);
  FreeConnectionPool();
  FreeAllConnParamsEntries();
  FreeAllDataSourceMapEntries();
  DeInitDBProvider();
  ShutdownMemPool();
  return result;
}
