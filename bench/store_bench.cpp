// The in-memory store against SQLite's in-memory database on the same million rows of a
// five-column table (int, varchar, int, float, bigint): adding rows from typed values
// (against prepared INSERTs in one transaction), selecting by «qty >= 500 and name = 'n842'»
// (against the same SELECT, no index), each over several fresh loads, and memory per row after
// loading: the process's resident memory that the loading took (the store's rows do not all come
// from the heap), beside the memory SQLite counts for itself.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <corbel/dictionary.h>
#include <corbel/log.h>
#include <corbel/store.h>

#include "bench_stats.h"

using Clock = std::chrono::steady_clock;

namespace {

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

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// Resident memory of the process in bytes (Linux: the second figure of /proc/self/statm).
double ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  double size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

void Check(int rc, sqlite3 *db, const char *what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::exit(1);
  }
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
  FreeAllTableData();
  DeInitNotification();
  DeInitDataDictionary();
  return matches == sqliteMatches ? 0 : 1;
}
