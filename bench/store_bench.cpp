// The in-memory store against SQLite's in-memory database on the same million rows of a
// five-column table (int, varchar, int, float, bigint): adding rows from typed values
// (against prepared INSERTs in one transaction), selecting by «qty >= 500 and name = 'n842'»
// (against the same SELECT, no index), each over several fresh loads, and memory per row after
// loading: the process's resident memory that the loading took (the store's rows do not all come
// from the heap), beside the memory SQLite counts for itself.
//
// Then lookups by key over a million rows: SelectRows("id = K") on a table keyed by its int
// column against SQLite's «SELECT * FROM T WHERE id = ?» on an INTEGER PRIMARY KEY, prepared,
// bound, stepped and finalised for each lookup; and the same for a two-column key (text, int)
// against SQLite's primary-key index on the two columns.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <corbel/dictionary.h>
#include <corbel/log.h>
#include <corbel/store.h>

#include "bench_stats.h"

using Clock = std::chrono::steady_clock;

namespace {

using bench::ResidentBytes;
using bench::Seconds;

constexpr int kRows = 1000000;
const char *const kCriteria = "qty >= 500 and name = 'n842'";

struct Source {
  int32_t id, qty;
  std::string name;
  float price;
  int64_t big;
};

Source Data(int i) {
  return {i, static_cast<int32_t>((i * 7919LL) % 1000), "n" + std::to_string(i % 1000),
          static_cast<float>(i) * 0.5f, i * 1000003LL};
}

void Check(int rc, sqlite3 *db, const char *what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
}

void Column(Vector *columns, const char *name, uint8_t type) {
  AddElementValue(columns, CreateColumnDefn(name, type, nullptr, 0, 0, nullptr, nullptr, 20, 1, nullptr));
}

constexpr int kLookups = 200;

// The seconds of `lookups` calls of `one(k)`, for the keys in `keys`; *found counts the rows.
template <typename One>
double TimeLookups(const std::vector<int> &keys, One one, long *found) {
  auto start = Clock::now();
  for (int k : keys) *found += one(k);
  return Seconds(start);
}

// Lookups by a one-column and a two-column key over a million rows, beside SQLite's; true when
// both found the same rows.
bool Lookups() {
  Vector *single = CreateVector();
  Column(single, "id", ZEL_SQL_INT);
  Column(single, "name", ZEL_SQL_VARCHAR);
  Column(single, "qty", ZEL_SQL_INT);
  const char *id[] = {"id"};
  AddTableDefn(CreateTableDefn("Keyed", nullptr, single, CreateConstraintDefn(id, 1)));
  Vector *pair = CreateVector();
  Column(pair, "a", ZEL_SQL_VARCHAR);
  Column(pair, "b", ZEL_SQL_INT);
  Column(pair, "note", ZEL_SQL_VARCHAR);
  const char *ab[] = {"a", "b"};
  AddTableDefn(CreateTableDefn("Paired", nullptr, pair, CreateConstraintDefn(ab, 2)));
  CreateTable("Keyed");
  CreateTable("Paired");

  sqlite3 *db = nullptr;
  Check(sqlite3_open(":memory:", &db), db, "open");
  Check(sqlite3_exec(db,
                     "CREATE TABLE Keyed(id INTEGER PRIMARY KEY, name TEXT, qty INTEGER);"
                     "CREATE TABLE Paired(a TEXT, b INTEGER, note TEXT, PRIMARY KEY(a, b));",
                     nullptr, nullptr, nullptr),
        db, "create");
  sqlite3_stmt *insertKeyed = nullptr, *insertPaired = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO Keyed VALUES (?, ?, ?)", -1, &insertKeyed, nullptr), db, "prepare");
  Check(sqlite3_prepare_v2(db, "INSERT INTO Paired VALUES (?, ?, ?)", -1, &insertPaired, nullptr), db, "prepare");
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  for (int i = 0; i < kRows; ++i) {
    const std::string name = "n" + std::to_string(i);
    const std::string a = "k" + std::to_string(i / 10);
    const int32_t b = i % 10;
    const void *keyed[3] = {&i, name.c_str(), &b};
    const int32_t keyedLengths[3] = {4, static_cast<int32_t>(name.size()), 4};
    AddNewRow("Keyed", CreateTableRowObject("Keyed", keyed, keyedLengths));
    const void *paired[3] = {a.c_str(), &b, name.c_str()};
    const int32_t pairedLengths[3] = {static_cast<int32_t>(a.size()), 4, static_cast<int32_t>(name.size())};
    AddNewRow("Paired", CreateTableRowObject("Paired", paired, pairedLengths));
    sqlite3_bind_int(insertKeyed, 1, i);
    sqlite3_bind_text(insertKeyed, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insertKeyed, 3, b);
    Check(sqlite3_step(insertKeyed), db, "insert");
    sqlite3_reset(insertKeyed);
    sqlite3_bind_text(insertPaired, 1, a.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insertPaired, 2, b);
    sqlite3_bind_text(insertPaired, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    Check(sqlite3_step(insertPaired), db, "insert");
    sqlite3_reset(insertPaired);
  }
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_finalize(insertKeyed);
  sqlite3_finalize(insertPaired);

  // Each lookup reads the name of the row it finds, in both.
  auto storeLookup = [](const char *table, const std::string &criteria) {
    ResultData *result = SelectRows(table, criteria.c_str());
    long n = 0;
    while (GotoNextRowObject(result) != nullptr) {
      int32_t length = 0;
      const char *name = static_cast<const char *>(GetColumnValueByName(table[0] == 'K' ? "name" : "note", &length, result));
      n += name != nullptr && name[0] == 'n';
    }
    FreeResultData(result);
    return n;
  };
  auto sqliteLookup = [db](const char *sql, auto bind) {
    sqlite3_stmt *query = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &query, nullptr);
    bind(query);
    long n = 0;
    while (sqlite3_step(query) == SQLITE_ROW) {
      const unsigned char *name = sqlite3_column_text(query, 2 - (sql[14] == 'K' ? 1 : 0));
      n += name != nullptr && name[0] == 'n';
    }
    sqlite3_finalize(query);
    return n;
  };

  std::mt19937 random(29);
  std::vector<double> single1, singleSqlite, pair1, pairSqlite;
  long found = 0, sqliteFound = 0;
  for (int run = 0; run < bench::kRuns; ++run) {
    std::vector<int> keys(kLookups);
    for (int &k : keys) k = static_cast<int>(random() % kRows);
    single1.push_back(TimeLookups(keys, [&](int k) {
      return storeLookup("Keyed", "id = " + std::to_string(k));
    }, &found));
    singleSqlite.push_back(TimeLookups(keys, [&](int k) {
      return sqliteLookup("SELECT * FROM Keyed WHERE id = ?", [k](sqlite3_stmt *q) { sqlite3_bind_int(q, 1, k); });
    }, &sqliteFound));
    pair1.push_back(TimeLookups(keys, [&](int k) {
      return storeLookup("Paired", "a = 'k" + std::to_string(k / 10) + "' and b = " + std::to_string(k % 10));
    }, &found));
    pairSqlite.push_back(TimeLookups(keys, [&](int k) {
      return sqliteLookup("SELECT * FROM Paired WHERE a = ? AND b = ?", [k](sqlite3_stmt *q) {
        const std::string a = "k" + std::to_string(k / 10);
        sqlite3_bind_text(q, 1, a.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(q, 2, k % 10);
      });
    }, &sqliteFound));
  }
  sqlite3_close(db);
  std::printf("lookups by key: %d rows, %d lookups a run, keys spread over the table; rows found %ld (sqlite %ld)\n",
              kRows, kLookups, found, sqliteFound);
  bench::PrintLine("lookup id = K", "corbel", single1, "sqlite", singleSqlite, "us", 1e6 / kLookups);
  bench::PrintLine("lookup a = 'k..' and b = N", "corbel", pair1, "sqlite", pairSqlite, "us", 1e6 / kLookups);
  return found == sqliteFound && found == 2L * bench::kRuns * kLookups;
}

}  // namespace

int main() {
  // ---- the store ----
  InitMutex();
  InitDataDictionary();
  InitTableList();
  InitNotification();
  Vector *columns = CreateVector();
  AddElementValue(columns, CreateColumnDefn("id", ZEL_SQL_INT, nullptr, 0, 0, nullptr, nullptr, 0, 1, nullptr));
  AddElementValue(columns, CreateColumnDefn("name", ZEL_SQL_VARCHAR, nullptr, 0, 0, nullptr, nullptr, 20, 1, nullptr));
  AddElementValue(columns, CreateColumnDefn("qty", ZEL_SQL_INT, nullptr, 0, 0, nullptr, nullptr, 0, 1, nullptr));
  AddElementValue(columns, CreateColumnDefn("price", ZEL_SQL_FLOAT, nullptr, 0, 0, nullptr, nullptr, 0, 1, nullptr));
  AddElementValue(columns, CreateColumnDefn("big", ZEL_SQL_BIGINT, nullptr, 0, 0, nullptr, nullptr, 0, 1, nullptr));
  AddTableDefn(CreateTableDefn("Bench", nullptr, columns, nullptr));
  CreateTable("Bench");

  std::vector<Source> data;
  data.reserve(kRows);
  for (int i = 0; i < kRows; ++i) data.push_back(Data(i));

  // Each run loads the table afresh in both, then selects from it; the two take turns so
  // that both see the same state of the machine.
  std::vector<double> add, sqliteAdd, select, sqliteSelect;
  double bytesPerRow = 0, sqliteBytes = 0;
  int matches = 0, sqliteMatches = 0;
  for (int run = 0; run < bench::kRuns; ++run) {
    // ---- the store ----
    if (run > 0) RemoveTableData("Bench");
    CreateTable("Bench");
    double before = ResidentBytes();
    auto start = Clock::now();
    for (const Source &s : data) {
      const void *values[5] = {&s.id, s.name.c_str(), &s.qty, &s.price, &s.big};
      const int32_t lengths[5] = {4, static_cast<int32_t>(s.name.size()), 4, 4, 8};
      AddNewRow("Bench", CreateTableRowObject("Bench", values, lengths));
    }
    add.push_back(Seconds(start));
    if (run == 0) bytesPerRow = (ResidentBytes() - before) / kRows;
    start = Clock::now();
    ResultData *result = SelectRows("Bench", kCriteria);
    select.push_back(Seconds(start));
    matches = result != nullptr ? result->rowCount : -1;
    FreeResultData(result);

    // ---- SQLite ----
    sqlite3 *db = nullptr;
    Check(sqlite3_open(":memory:", &db), db, "open");
    Check(sqlite3_exec(
              db, "CREATE TABLE Bench(id INTEGER, name TEXT, qty INTEGER, price REAL, big INTEGER)",
              nullptr, nullptr, nullptr),
          db, "create");
    sqlite3_int64 sqliteEmpty = sqlite3_memory_used();
    sqlite3_stmt *insert = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO Bench VALUES (?, ?, ?, ?, ?)", -1, &insert, nullptr),
          db, "prepare");
    start = Clock::now();
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    for (const Source &s : data) {
      sqlite3_bind_int(insert, 1, s.id);
      sqlite3_bind_text(insert, 2, s.name.c_str(), static_cast<int>(s.name.size()), SQLITE_STATIC);
      sqlite3_bind_int(insert, 3, s.qty);
      sqlite3_bind_double(insert, 4, s.price);
      sqlite3_bind_int64(insert, 5, s.big);
      Check(sqlite3_step(insert), db, "insert");
      sqlite3_reset(insert);
    }
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqliteAdd.push_back(Seconds(start));
    if (run == 0) sqliteBytes = static_cast<double>(sqlite3_memory_used() - sqliteEmpty) / kRows;

    sqlite3_stmt *query = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT id FROM Bench WHERE qty >= 500 AND name = 'n842'", -1,
                             &query, nullptr),
          db, "prepare");
    start = Clock::now();
    int n = 0;
    while (sqlite3_step(query) == SQLITE_ROW) ++n;
    sqliteSelect.push_back(Seconds(start));
    sqliteMatches = n;
    sqlite3_finalize(insert);
    sqlite3_finalize(query);
    sqlite3_close(db);
  }

  std::printf("store: %d rows, selection \"%s\": %d matches (sqlite %d)\n", kRows, kCriteria, matches,
              sqliteMatches);
  bench::PrintLine("SelectRows", "corbel", select, "sqlite", sqliteSelect, "ms", 1e3);
  bench::PrintLine("AddNewRow x 1,000,000", "corbel", add, "sqlite", sqliteAdd, "s ");
  std::printf("%-30s corbel %9.3f B   sqlite %9.3f B   ratio %.2f   (first run)\n",
              "memory per row", bytesPerRow, sqliteBytes, bytesPerRow / sqliteBytes);
  RemoveTableData("Bench");
  const bool lookupsAgree = Lookups();
  FreeAllTableData();
  DeInitNotification();
  DeInitDataDictionary();
  return matches == sqliteMatches && lookupsAgree ? 0 : 1;
}
