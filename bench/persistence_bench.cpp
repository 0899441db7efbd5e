// Persistence on the test engines, each figure beside a peer's from the same run (medians of
// five rounds):
//   SaveTable of 100,000 new rows (five columns) against a prepared INSERT with bound
//   parameters run in one transaction, on SQLite and PostgreSQL;
//   LoadTable of 200,000 rows against a plain SQLBindCol + SQLFetch loop that builds the same
//   row objects, and on the native SQLite provider against a plain sqlite3_step loop;
//   InitCorbel of a root with 50 tables and 10,000 default rows on a fresh SQLite database.
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <corbel/corbel.h>
#include <corbel/dialect.h>

#include "bench/bench_stats.h"
#include "bench/bench_table.h"
#include "bench/engines_env.h"
#include "bench/odbc_connection.h"

namespace {

using bench::DefineTable;
using bench::Recreate;
using bench::Seconds;

constexpr int kRounds = 5;
constexpr int kSaveRows = 100000;
constexpr int kLoadRows = 200000;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The peer of SaveTable: one prepared INSERT with bound parameters, one transaction.
double PlainInsert(const std::string &connect, const std::string &table) {
  Odbc odbc(connect);
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_STMT, odbc.dbc, &stmt);
  auto start = std::chrono::steady_clock::now();
  SQLSetConnectAttr(odbc.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, SQL_IS_UINTEGER);
  SQLPrepare(stmt, (SQLCHAR *)("INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?)").c_str(),
             SQL_NTS);
  SQLINTEGER id = 0, a = 0;
  SQLBIGINT b = 0;
  double c = 0;
  char d[41];
  SQLLEN dLen = SQL_NTS;
  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
  SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, nullptr);
  SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &b, 0, nullptr);
  SQLBindParameter(stmt, 4, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &c, 0, nullptr);
  SQLBindParameter(stmt, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, d, sizeof d, &dLen);
  for (int i = 1; i <= kSaveRows; ++i) {
    id = i, a = i * 2, b = i * 1000000LL, c = i * 0.5;
    std::snprintf(d, sizeof d, "name %d", i);
    SQLExecute(stmt);
  }
  SQLEndTran(SQL_HANDLE_DBC, odbc.dbc, SQL_COMMIT);
  const double s = Seconds(start);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return s;
}

// Frees a chain of the peers' five-column rows.
void FreeRows(RowObject *first) {
  while (first != nullptr) {
    RowObject *next = first->nextRow;
    FreeRowObject(first, 5);
    first = next;
  }
}

// The peer of LoadTable: the same query fetched into the same packed row objects. Returns the
// seconds until the last row is built; *freed: until the statement is released too, as
// LoadTable's query releases its own.
double PlainLoad(const std::string &connect, const std::string &table, int *rows, double *freed) {
  Odbc odbc(connect);
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_STMT, odbc.dbc, &stmt);
  auto start = std::chrono::steady_clock::now();
  SQLExecDirect(stmt, (SQLCHAR *)("select * from " + table).c_str(), SQL_NTS);
  int32_t id = 0, a = 0;
  int64_t b = 0;
  double c = 0;
  char d[41];
  SQLLEN ind[5];
  SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &ind[0]);
  SQLBindCol(stmt, 2, SQL_C_SLONG, &a, 0, &ind[1]);
  SQLBindCol(stmt, 3, SQL_C_SBIGINT, &b, 0, &ind[2]);
  SQLBindCol(stmt, 4, SQL_C_DOUBLE, &c, 0, &ind[3]);
  SQLBindCol(stmt, 5, SQL_C_CHAR, d, sizeof d, &ind[4]);
  const uint8_t types[] = {ZEL_SQL_INT, ZEL_SQL_INT, ZEL_SQL_BIGINT, ZEL_SQL_DOUBLE,
                           ZEL_SQL_VARCHAR};
  RowObject *first = nullptr, *last = nullptr;
  *rows = 0;
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    const void *values[] = {&id, &a, &b, &c, d};
    const int32_t lengths[] = {4, 4, 8, 8, static_cast<int32_t>(ind[4])};
    RowObject *row = CreatePackedRowObject(5, values, lengths, types);
    row->state = ROW_STATE_STORED;
    (last != nullptr ? last->nextRow : first) = row;
    last = row;
    ++*rows;
  }
  const double s = Seconds(start);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  *freed = Seconds(start);
  FreeRows(first);
  return s;
}

// The native peer of LoadTable: sqlite3_step over the same query into the same packed row
// objects; *freed as in PlainLoad, after the statement is finalised.
double PlainNativeLoad(const std::string &file, const std::string &table, int *rows,
                       double *freed) {
  sqlite3 *db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  auto start = std::chrono::steady_clock::now();
  sqlite3_stmt *stmt = nullptr;
  sqlite3_prepare_v2(db, ("select * from " + table).c_str(), -1, &stmt, nullptr);
  const uint8_t types[] = {ZEL_SQL_INT, ZEL_SQL_INT, ZEL_SQL_BIGINT, ZEL_SQL_DOUBLE,
                           ZEL_SQL_VARCHAR};
  RowObject *first = nullptr, *last = nullptr;
  *rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const int32_t id = sqlite3_column_int(stmt, 0), a = sqlite3_column_int(stmt, 1);
    const int64_t b = sqlite3_column_int64(stmt, 2);
    const double c = sqlite3_column_double(stmt, 3);
    const void *d = sqlite3_column_text(stmt, 4);
    const void *values[] = {&id, &a, &b, &c, d};
    const int32_t lengths[] = {4, 4, 8, 8, sqlite3_column_bytes(stmt, 4)};
    RowObject *row = CreatePackedRowObject(5, values, lengths, types);
    row->state = ROW_STATE_STORED;
    (last != nullptr ? last->nextRow : first) = row;
    last = row;
    ++*rows;
  }
  const double s = Seconds(start);
  sqlite3_finalize(stmt);
  *freed = Seconds(start);
  sqlite3_close(db);
  FreeRows(first);
  return s;
}

// `parts`: "save", "load" or "" for both. `nativeFile`: the database file of the native SQLite
// provider instead of ODBC (LoadTable only; its peer a plain sqlite3_step loop).
void RunEngine(const char *label, const char *connectVar, const char *dbType, uint8_t typeIndex,
               const std::string &fill, std::string parts, const char *nativeFile = nullptr) {
  const char *connect = nativeFile != nullptr ? nativeFile : std::getenv(connectVar);
  if (connect == nullptr) {
    std::printf("%s: %s not set, skipped\n", label, connectVar);
    return;
  }
  if (nativeFile != nullptr) parts = "load";
  bench::StartFrameworkParts();
  StoreConnParamsEntry(nativeFile != nullptr
                           ? CreateConnParamsEntry("b", 0, nativeFile, nullptr, nullptr, 0, "bench",
                                                   0, nullptr, "SQLITE", dbType)
                           : CreateConnParamsEntry("b", 0, "x", nullptr, nullptr, 0, "bench", 1,
                                                   connect, "ODBC", dbType));
  SetDSNMapValid(1, typeIndex);
  if (!EstablishDBConnections()) {
    std::printf("%s: cannot connect, skipped\n", label);
    return;
  }
  ConnectionHandle *c = GetConnectionHandle("bench");
  const std::string table = "bench_persist_" + std::to_string(getpid());
  DefineTable(table);

  std::vector<double> save, plainSave;
  for (int round = 0; parts != "load" && round < kRounds; ++round) {
    Recreate(c, table);
    CreateTable(table.c_str());
    bench::AddRows(table, kSaveRows);
    auto start = std::chrono::steady_clock::now();
    SaveTable(table.c_str());
    save.push_back(Seconds(start));
    UnLoadTable(table.c_str());
    Recreate(c, table);
    plainSave.push_back(PlainInsert(connect, table));
  }
  if (parts != "load") {
    const std::string what = std::string(label) + " SaveTable " + std::to_string(kSaveRows);
    bench::PrintLine(what.c_str(), "SaveTable", save, "prepared INSERT, one transaction", plainSave,
                     "s ");
  }

  Recreate(c, table);
  std::string insert = fill;
  for (size_t at; (at = insert.find("@T")) != std::string::npos;) insert.replace(at, 2, table);
  ExecuteUpdate(c, insert.c_str());
  std::vector<double> load, plainLoad, plainLoadFreed;
  int loaded = 0, fetched = 0;
  for (int round = 0; parts != "save" && round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    LoadTable(table.c_str());
    load.push_back(Seconds(start));
    TableData *t = GetTableDataByName(table.c_str());
    loaded = t != nullptr ? t->rowCount : -1;
    UnLoadTable(table.c_str());
    double freed = 0;
    plainLoad.push_back(nativeFile != nullptr ? PlainNativeLoad(nativeFile, table, &fetched, &freed)
                                              : PlainLoad(connect, table, &fetched, &freed));
    plainLoadFreed.push_back(freed);
  }
  if (parts != "save") {
    const std::string what = std::string(label) + " LoadTable " + std::to_string(loaded) +
                             " (plain " + std::to_string(fetched) + ")";
    bench::PrintLine(what.c_str(), "LoadTable", load, "plain fetch loop", plainLoad, "s ");
    bench::PrintLine(
        what.c_str(), "LoadTable", load,
        nativeFile != nullptr ? "the same + sqlite3_finalize" : "the same + SQLFreeHandle",
        plainLoadFreed, "s ");
  }

  ExecuteUpdate(c, ("DROP TABLE " + table).c_str());
  ReleaseConnectionHandle("bench");
  DeInitCorbel();  // takes down what was set up above, as after a start
}

// A root of 50 tables whose default data holds 10,000 rows, on a fresh SQLite database of its
// own (a DSN in an ODBC configuration of its own).
std::filesystem::path WriteRoot(const std::filesystem::path &dir) {
  const auto data = dir / "root" / "data";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(dir / "work");
  std::ofstream(data / "datadictionary.txt") << "app.xml\n";
  std::ofstream dict(data / "app.xml"), map(data / "dsn_table_map.txt"),
      rows(data / "defaults.xml");
  dict << "<data-dictionary>";
  rows << "<defaults>";
  for (int t = 0; t < 50; ++t) {
    const std::string name = "t" + std::to_string(t);
    dict << "<table name=\"" << name << "\"><columns>"
         << "<column name=\"id\"><data-type>ZEL_SQL_INT</data-type></column>"
         << "<column name=\"name\"><data-type>CHAR</data-type><max-size>40</max-size></column>"
         << "<column name=\"qty\"><data-type>ZEL_SQL_INT</data-type></column>"
         << "</columns><primary-key><primary-key-column>id</primary-key-column></primary-key></"
            "table>";
    map << name << " app\n";
    for (int r = 0; r < 200; ++r)
      rows << "<" << name << " id=\"" << r << "\" name=\"row " << r << "\" qty=\"" << r * 3
           << "\"/>";
  }
  dict << "</data-dictionary>";
  rows << "</defaults>";
  std::ofstream(data / "connparams.txt")
      << "main 1 corbel_bench_init none NULL x app ODBC SQLITE NO\n";
  std::ofstream(data / "defaultdata.txt") << "defaults.xml\n";
  std::ofstream(data / "loadtablelist.txt") << "t0\n";
  return dir / "root";
}

// One InitCorbel on a fresh database, in a child process of its own; seconds, or -1.
double TimeInitCorbel(const std::filesystem::path &dir, const std::string &driver, int round) {
  const auto odbc = dir / "odbc";
  std::filesystem::create_directories(odbc);
  std::ofstream(odbc / "odbcinst.ini") << "[SQLite3]\nDriver=" << driver << "\n";
  std::ofstream(odbc / "odbc.ini")
      << "[corbel_bench_init]\nDriver=SQLite3\nDatabase="
      << (dir / ("init" + std::to_string(round) + ".db")).string() << "\n";
  return bench::InChild([&] {
    setenv("ODBCSYSINI", odbc.c_str(), 1);
    setenv("ODBCINI", (odbc / "odbc.ini").c_str(), 1);
    std::filesystem::current_path(dir / "work");
    const std::string root = (dir / "root").string();
    auto start = std::chrono::steady_clock::now();
    const bool ok = InitCorbel(root.c_str());
    const double s =
        ok && GetTableDataByName("t0") != nullptr && GetTableDataByName("t0")->rowCount == 200
            ? Seconds(start)
            : -1;
    DeInitCorbel();
    return s;
  });
}

void RunInitCorbel() {
  const char *drivers[] = {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                           "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so",
                           "/usr/lib/odbc/libsqlite3odbc.so"};
  std::string driver;
  for (const char *d : drivers)
    if (std::filesystem::exists(d)) driver = d;
  if (driver.empty()) {
    std::printf("InitCorbel: no SQLite ODBC driver, skipped\n");
    return;
  }
  char pattern[] = "/tmp/corbel-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  const std::filesystem::path dir = pattern;
  WriteRoot(dir);
  std::vector<double> times;
  for (int round = 0; round < kRounds; ++round) times.push_back(TimeInitCorbel(dir, driver, round));
  std::printf(
      "sqlite     InitCorbel, 50 tables and 10000 default rows, fresh database: %.3f s"
      " (median of %d; -1: a start failed)\n",
      Median(times), kRounds);
  std::filesystem::remove_all(dir);
}

}  // namespace

// An argument names the one part to run: sqlite, postgresql, sqlite_native or init; a second one,
// "save" or "load", only that figure of the engine.
int main(int argc, char **argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const std::string parts = argc > 2 ? argv[2] : "";
  auto wanted = [&only](const char *part) { return only.empty() || only == part; };
  if (!LoadEngines(OVR_SOURCE_DIR)) {
    std::printf(
        "bench_persistence: the test engines are not available (scripts/engines.sh start); "
        "skipped\n");
    return 0;
  }
  InitMutex();
  if (wanted("sqlite"))
    RunEngine("sqlite", "CORBEL_SQLITE_CONNECT", "SQLITE", 3,
              "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 200000) "
              "INSERT INTO @T SELECT i, i * 2, i * 1000000, i * 0.5, 'name ' || i FROM s",
              parts);
  if (wanted("postgresql"))
    RunEngine("postgresql", "CORBEL_PG_CONNECT", "PGSQL", 1,
              "INSERT INTO @T SELECT i, i * 2, i * 1000000::bigint, i * 0.5, 'name ' || i "
              "FROM generate_series(1, 200000) i",
              parts);
  if (wanted("sqlite_native")) {
    char pattern[] = "/tmp/corbel-bench-XXXXXX";
    if (mkdtemp(pattern) != nullptr) {
      const std::string file = std::string(pattern) + "/load.db";
      RunEngine("sqlite_native", "", "SQLITE", 3,
                "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 200000) "
                "INSERT INTO @T SELECT i, i * 2, i * 1000000, i * 0.5, 'name ' || i FROM s",
                parts, file.c_str());
      std::filesystem::remove_all(pattern);
    }
  }
  if (wanted("init")) RunInitCorbel();
  return 0;
}
