// ExecuteQuery of 200,000 rows x 6 columns (int, text, double, bigint, date, boolean) through
// the native SQLite and Firebird providers, each beside a plain loop of the engine's own
// library that copies the same values (sqlite3_step + sqlite3_column_*, isc_dsql_fetch), with
// the ODBC path's figure on SQLite beside them; and GenerateID x 1,000,000 on native SQLite.
// Medians of 5 runs. Firebird and the ODBC figure need the test engines (scripts/engines.sh);
// without them those lines say so.
#include <ibase.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/dictionary.h>
#include <corbel/log.h>
#include <corbel/resultset.h>
#include <corbel/sequence.h>

#include "bench_stats.h"

namespace {

// The SQLite fill text carries its own bound of 200000. kRows reserves the copy vectors and sets
// the bound of the Firebird fill.
constexpr int kRows = 200000;
constexpr int kRuns = 5;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The vector is taken by value, so sorting leaves the caller's order alone. With five values it
// returns index 2, the true middle; an even count would give the upper of the two middle values.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median seconds of kRuns calls.
double Time(const std::function<void()> &work) {
  // Each call is timed on its own, so one slow run moves only its own entry, and the median keeps
  // it out of the figure.
  std::vector<double> times;
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(Seconds(start));
  }
  return Median(times);
}

// One row as the plain loops keep it: the values copied out of the engine's buffers.
struct Row {
  // The fields follow the query's column order; flag holds 0 or 1.
  int32_t id;
  std::string name;
  double ratio;
  int64_t big;
  int year, month, day;
  uint8_t flag;
};

// The table in the dictionary, as an application's would be.
void Describe(const std::string &table) {
  // Six definitions in the query's column order, registered under `table`. These are the
  // framework's types, so SQLite's text day_on is still described as a date.
  Vector *columns = CreateVector();
  const struct {
    const char *n;
    uint8_t t;
  } defs[] = {{"id", ZEL_SQL_INT},     {"name", ZEL_SQL_VARCHAR}, {"ratio", ZEL_SQL_DOUBLE},
              {"big", ZEL_SQL_BIGINT}, {"day_on", ZEL_SQL_DATE},  {"flag", ZEL_SQL_BOOLEAN}};
  for (const auto &d : defs)
    AddElementValue(columns,
                    CreateColumnDefn(d.n, d.t, nullptr, 0, 0, nullptr, nullptr, 40, 1, nullptr));
  AddTableDefn(CreateTableDefn(table.c_str(), nullptr, columns, nullptr));
}

ConnectionHandle *Connect(const char *provider, const char *dsn, const char *user,
                          const char *password, int useString, const char *type) {
  // A nonzero useString also passes dsn as the connection string, as the ODBC path does. Zero
  // leaves it null, and dsn is then the file or server the native provider opens. The entry is
  // freed once OpenDBConnection returns, whatever it returned.
  ConnParamsEntry *e = CreateConnParamsEntry("b", 0, dsn, user, password, 0, "bench", useString,
                                             useString ? dsn : nullptr, provider, type);
  ConnectionHandle *c = OpenDBConnection(e);
  FreeConnParamsEntry(e);
  return c;
}

// One ExecuteQuery of `query`, its set freed; seconds.
double FrameworkQuery(ConnectionHandle *c, const std::string &query, int *rows) {
  // The timed span includes FreeResultSet, so this figure covers both building and releasing the
  // set. rows becomes -1 when no set comes back.
  auto start = std::chrono::steady_clock::now();
  ResultSet *set = ExecuteQuery(c, query.c_str());
  *rows = set != nullptr ? set->rowCount : -1;
  FreeResultSet(set);
  return Seconds(start);
}

// kRuns rounds of the framework's query and the plain loop, taken in turns so that both see
// the same load of the machine.
void Alternate(const std::function<double()> &framework, const std::function<void()> &plain,
               std::vector<double> &ours, std::vector<double> &peer) {
  // Within a round the framework goes first and the plain loop second. The plain figure covers all
  // of plain(), so SqlitePlain's opening and closing of the file fall inside it.
  for (int i = 0; i < kRuns; ++i) {
    ours.push_back(framework());
    auto start = std::chrono::steady_clock::now();
    plain();
    peer.push_back(Seconds(start));
  }
}

// ---- SQLite ------------------------------------------------------------------------------

const char *kSqliteFill =
    "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 200000) "
    "INSERT INTO @T SELECT i, 'name of row ' || i, i * 0.5, i * 1000000000, "
    "date('2000-01-01', '+' || (i % 9000) || ' days'), i % 2 FROM s";

// Each pass searches from the start and replaces one "@T". For example, "INSERT INTO @T" with
// "bench_rows" becomes "INSERT INTO bench_rows".
std::string Filled(const char *fill, const std::string &table) {
  std::string text = fill;
  for (size_t at; (at = text.find("@T")) != std::string::npos;) text.replace(at, 2, table);
  return text;
}

void SqlitePlain(const std::string &file, const std::string &query, std::vector<Row> &out) {
  sqlite3 *db = nullptr;
  // This opens, read-only, the same file that the framework connection created and filled.
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt *stmt = nullptr;
  sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr);
  // Clearing keeps the reserved capacity, so each run's push_backs reuse the same memory.
  out.clear();
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    Row r;
    r.id = sqlite3_column_int(stmt, 0);
    // The length comes from sqlite3_column_bytes rather than from a search for the terminator.
    r.name.assign(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1)),
                  static_cast<size_t>(sqlite3_column_bytes(stmt, 1)));
    r.ratio = sqlite3_column_double(stmt, 2);
    r.big = sqlite3_column_int64(stmt, 3);
    // day_on holds the text that date() produced. For i = 1, '+1 days' gives '2000-01-02', which
    // is read as 2000, 1 and 2.
    std::sscanf(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 4)), "%d-%d-%d", &r.year,
                &r.month, &r.day);
    r.flag = sqlite3_column_int(stmt, 5) != 0;
    out.push_back(std::move(r));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

void BenchSqlite(const std::string &dir) {
  const std::string file = dir + "/native.db", table = "bench_rows";
  ConnectionHandle *c = Connect("SQLITE", file.c_str(), nullptr, nullptr, 0, "SQLITE");
  const std::string create = "CREATE TABLE " + table +
                             " (id INTEGER, name VARCHAR(40), ratio REAL, big BIGINT, day_on "
                             "VARCHAR(30), flag INTEGER)";
  // The checks short-circuit: if the connection, the CREATE or the fill does not return 1, the
  // rest is skipped and the benchmark goes on to the next part.
  if (c == nullptr || ExecuteUpdate(c, create.c_str()) != 1 ||
      ExecuteUpdate(c, Filled(kSqliteFill, table).c_str()) != 1) {
    std::printf("sqlite: cannot prepare the table, skipped\n");
    return;
  }
  // The definition is registered after the fill and before any timed query.
  Describe(table);
  const std::string query = "SELECT id, name, ratio, big, day_on, flag FROM " + table;
  int rows = 0;
  std::vector<Row> copied;
  copied.reserve(kRows);
  std::vector<double> native, plain;
  // rows keeps the count from the last framework run, which is the count printed.
  Alternate([&] { return FrameworkQuery(c, query, &rows); },
            [&] { SqlitePlain(file, query, copied); }, native, plain);
  const std::string what = "sqlite native, rows " + std::to_string(rows);
  bench::PrintLine(what.c_str(), "ExecuteQuery", native, "sqlite3_step loop", plain, "s ");
  CloseDBConnection(c);

  // The ODBC path on the engines' SQLite database, the same rows.
  const char *connect = std::getenv("CORBEL_SQLITE_CONNECT");
  // Without the environment variable no ODBC connection is attempted and this half is skipped.
  ConnectionHandle *o =
      connect != nullptr ? Connect("ODBC", connect, nullptr, nullptr, 1, "SQLITE") : nullptr;
  // The process id in the table name keeps concurrent runs on the engines' shared database apart.
  const std::string odbcTable = "bench_native_" + std::to_string(getpid());
  if (o == nullptr) {
    std::printf("sqlite     ODBC path: the test engines are not running, skipped\n");
    return;
  }
  // The native table's definition is dropped before the ODBC table is described. The native file
  // itself stays, because the plain loop below still reads it.
  FreeTableDefn(table.c_str());
  // This reuses the native CREATE's column list, taken from " (" to the end.
  ExecuteUpdate(o, ("CREATE TABLE " + odbcTable + create.substr(create.find(" ("))).c_str());
  ExecuteUpdate(o, Filled(kSqliteFill, odbcTable).c_str());
  Describe(odbcTable);
  std::vector<double> odbc, plainAgain;
  Alternate(
      [&] {
        return FrameworkQuery(o, "SELECT id, name, ratio, big, day_on, flag FROM " + odbcTable,
                              &rows);
      },
      [&] { SqlitePlain(file, query, copied); }, odbc, plainAgain);
  const std::string odbcWhat = "sqlite through ODBC, rows " + std::to_string(rows);
  bench::PrintLine(odbcWhat.c_str(), "ExecuteQuery", odbc, "sqlite3_step loop", plainAgain, "s ");
  ExecuteUpdate(o, ("DROP TABLE " + odbcTable).c_str());
  FreeTableDefn(odbcTable.c_str());
  CloseDBConnection(o);
}

void BenchSequence(const std::string &dir) {
  // The entry is registered under the name "seq" with a database file of its own, and
  // EstablishDBConnections then opens every registered connection.
  StoreConnParamsEntry(CreateConnParamsEntry("b", 0, (dir + "/seq.db").c_str(), nullptr, nullptr, 0,
                                             "seq", 0, nullptr, "SQLITE", "SQLITE"));
  if (!EstablishDBConnections()) {
    std::printf("sequence: cannot connect, skipped\n");
    return;
  }
  ConnectionHandle *c = GetConnectionHandle("seq");
  // The state table must exist before SequenceGenerator runs and before the first GenerateID
  // reserves a batch.
  ExecuteUpdate(c,
                "CREATE TABLE SeqGenState (SEQNAME VARCHAR(64) NOT NULL PRIMARY KEY, "
                "CURRENTBATCHEND INTEGER NOT NULL)");
  ReleaseConnectionHandle("seq");
  Vector *columns = CreateVector();
  AddElementValue(columns, CreateColumnDefn("id", ZEL_SQL_INT, nullptr, 0, 1, "BENCH_SEQ", nullptr,
                                            0, 0, nullptr));
  AddTableDefn(CreateTableDefn("Item", nullptr, columns, nullptr));
  SequenceGenerator();
  const ColumnDefn *column = GetColumnDefnEntry("Item", "id");
  constexpr int kIds = 1000000;
  int32_t last = 0;
  // last keeps the final id and is printed, so the loop's result is used.
  const double all = Time([&] {
    for (int i = 0; i < kIds; ++i) last = GenerateID("Item", column);
  });
  // The database's share: as many batch reservations on their own as the draws needed.
  const int reservations = kIds / CORBEL_SEQUENCE_BATCH + 1;
  // For example, a batch of 1,000 would give 1,001 reservations. Each pass calls UpdateSeqGen
  // directly, so this figure is the database's share with no draws in between.
  const double database = Time([&] {
    for (int i = 0; i < reservations; ++i) UpdateSeqGen("Item", "BENCH_SEQ");
  });
  // The share is 100 × database / all. For example, 0.5 s of reservations in a 2 s total prints
  // 25%.
  std::printf(
      "sequence   GenerateID x %d on native SQLite: %.0f ids/s (last id %d); %d batch "
      "reservations alone %.3f s = %.0f%% of the %.3f s\n",
      kIds, kIds / all, last, reservations, database, 100 * database / all, all);
}

// ---- Firebird -------------------------------------------------------------------------------

struct FbPlain {
  isc_db_handle db = 0;
  ISC_STATUS_ARRAY status{};
};

void FirebirdPlain(const char *target, const char *user, const char *password,
                   const std::string &query, std::vector<Row> &out) {
  FbPlain fb;
  // The parameter buffer is a version byte followed by entries of item, one length byte and value.
  // For example, user "abc" adds the item, 3, then the bytes 'a', 'b', 'c'.
  std::string dpb(1, static_cast<char>(isc_dpb_version1));
  auto add = [&dpb](char item, const char *v) {
    dpb += item;
    dpb += static_cast<char>(std::strlen(v));
    dpb += v;
  };
  add(isc_dpb_user_name, user);
  add(isc_dpb_password, password);
  add(isc_dpb_lc_ctype, "UTF8");
  // If the attach fails, the function returns before out is cleared, so out still holds the
  // previous run's rows.
  if (isc_attach_database(fb.status, 0, target, &fb.db, static_cast<short>(dpb.size()),
                          dpb.data()) != 0)
    return;
  isc_tr_handle tr = 0;
  isc_start_transaction(fb.status, &tr, 1, &fb.db, 0, nullptr);
  isc_stmt_handle stmt = 0;
  isc_dsql_allocate_statement(fb.status, &fb.db, &stmt);
  // The descriptor has room for six columns; isc_dsql_prepare fills in each one's type and length.
  auto *sqlda = static_cast<XSQLDA *>(std::calloc(1, XSQLDA_LENGTH(6)));
  sqlda->version = SQLDA_VERSION1;
  sqlda->sqln = 6;
  isc_dsql_prepare(fb.status, &tr, &stmt, 0, query.c_str(), SQL_DIALECT_V6, sqlda);
  int32_t id;
  // A VARCHAR(40) read as UTF8 takes up to 4 bytes per character, plus a 2-byte length prefix: 4 ×
  // 40 + 2 = 162.
  char name[4 * 40 + 2];
  double ratio;
  int64_t big;
  ISC_DATE day;
  FB_BOOLEAN flag;
  short nulls[6];
  // Each column's data pointer is aimed at a fixed local, so every fetch overwrites the same
  // buffers.
  void *buffers[6] = {&id, name, &ratio, &big, &day, &flag};
  for (int i = 0; i < 6; ++i) {
    sqlda->sqlvar[i].sqldata = static_cast<char *>(buffers[i]);
    sqlda->sqlvar[i].sqlind = &nulls[i];
  }
  isc_dsql_execute(fb.status, &tr, &stmt, SQL_DIALECT_V6, nullptr);
  out.clear();
  // The loop ends on any nonzero status, the end-of-cursor code among them.
  while (isc_dsql_fetch(fb.status, &stmt, SQL_DIALECT_V6, sqlda) == 0) {
    Row r;
    r.id = id;
    unsigned short n;
    // The length prefix is copied out with memcpy because the char buffer has no alignment
    // guarantee for a short.
    std::memcpy(&n, name, sizeof n);
    r.name.assign(name + 2, n);
    r.ratio = ratio;
    r.big = big;
    struct tm t {};
    // struct tm counts years from 1900 and months from 0, hence the +1900 and +1.
    isc_decode_sql_date(&day, &t);
    r.year = t.tm_year + 1900, r.month = t.tm_mon + 1, r.day = t.tm_mday;
    r.flag = flag;
    out.push_back(std::move(r));
  }
  // The statement, the descriptor, the transaction and the attachment are released in that order.
  isc_dsql_free_statement(fb.status, &stmt, DSQL_drop);
  std::free(sqlda);
  isc_commit_transaction(fb.status, &tr);
  isc_detach_database(fb.status, &fb.db);
}

void BenchFirebird() {
  const char *target = std::getenv("CORBEL_FIREBIRD_SERVER_DB");
  const char *user = std::getenv("CORBEL_FIREBIRD_USER");
  const char *password = std::getenv("CORBEL_FIREBIRD_PASSWORD");
  // All three variables are needed; if any is missing, the part reports it and returns.
  if (target == nullptr || user == nullptr || password == nullptr) {
    std::printf("firebird: the test engines are not running (scripts/engines.sh start), skipped\n");
    return;
  }
  ConnectionHandle *c = Connect("FIREBIRD", target, user, password, 0, "FIREBIRD");
  const std::string table = "bench_rows_" + std::to_string(getpid());
  if (c == nullptr) {
    std::printf("firebird: cannot connect to %s, skipped\n", target);
    return;
  }
  ExecuteUpdate(c, ("CREATE TABLE " + table +
                    " (id INTEGER, name VARCHAR(40), ratio DOUBLE PRECISION, big BIGINT, "
                    "day_on DATE, flag BOOLEAN)")
                       .c_str());
  // A single EXECUTE BLOCK inserts kRows rows on the server, and MOD(:i, 2) = 1 gives the boolean
  // column alternating values.
  const std::string fill =
      "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " + std::to_string(kRows) +
      ") DO BEGIN INSERT INTO " + table +
      " VALUES (:i, 'name of row ' || :i, :i * 0.5e0, :i * 1000000000, "
      "DATEADD(MOD(:i, 9000) DAY TO DATE '2000-01-01'), MOD(:i, 2) = 1); "
      "i = i + 1; END END";
  if (ExecuteUpdate(c, fill.c_str()) != 1) {
    std::printf("firebird: cannot fill the table, skipped\n");
  } else {
    Describe(table);
    const std::string query = "SELECT id, name, ratio, big, day_on, flag FROM " + table;
    std::vector<Row> copied;
    copied.reserve(kRows);
    int rows = 0;
    std::vector<double> native, plain;
    Alternate([&] { return FrameworkQuery(c, query, &rows); },
              [&] { FirebirdPlain(target, user, password, query, copied); }, native, plain);
    // Both counts are printed, so the framework's count can be checked against the plain loop's.
    const std::string what = "firebird native, rows " + std::to_string(rows) + " (plain " +
                             std::to_string(copied.size()) + ")";
    bench::PrintLine(what.c_str(), "ExecuteQuery", native, "isc_dsql_fetch loop", plain, "s ");
    FreeTableDefn(table.c_str());
  }
  // The DROP also runs when the fill failed, so the table made by this run does not outlive it.
  ExecuteUpdate(c, ("DROP TABLE " + table).c_str());
  CloseDBConnection(c);
}

}  // namespace

// With arguments, only the named parts run: sqlite, firebird, sequence.
int main(int argc, char **argv) {
  // With no arguments every part runs. Otherwise only the parts named run, so an unknown name
  // alone runs nothing.
  auto wanted = [&](const char *part) {
    if (argc < 2) return true;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], part) == 0) return true;
    }
    return false;
  };
  InitMutex();
  InitDBProvider();
  InitDataDictionary();
  InitDataSourceMap();
  InitSequenceTable();
  // mkdtemp replaces the Xs in place and creates the directory that both SQLite files use.
  char pattern[] = "/tmp/corbel-bench-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  if (wanted("sqlite")) BenchSqlite(dir);
  if (wanted("firebird")) BenchFirebird();
  if (wanted("sequence")) BenchSequence(dir);
  FreeSequenceTable();
  FreeConnectionPool();
  FreeAllConnParamsEntries();
  FreeAllTableDefns();
  DeInitDBProvider();
  // The directory removed here holds the native SQLite database and the sequence database.
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
