// Selections from two threads at once against one thread alone, as throughput (selections a
// second): two threads on two tables, and two threads on one table, each doing what the one
// thread does. Selections read a table under its shared lock, so on two cores the two threads
// should come close to twice the one. Two kinds of selection: a criteria that tests every row
// of a 100,000-row table, and lookups by key.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <corbel/corbel.h>

#include "bench/bench_stats.h"
#include "bench/bench_table.h"

namespace {

constexpr int kRows = 100000;
constexpr int kScans = 40;
constexpr int kLookups = 100000;

// Selections of one kind on `table`, `count` of them; returns the rows they found.
using Work = long (*)(const char *table, int count, int seed);

long Scans(const char *table, int count, int) {
  long found = 0;
  for (int k = 0; k < count; ++k) {
    ResultData *result = SelectRows(table, "a >= 500 and d = 'name 842'");
    found += result != nullptr ? result->rowCount : 0;
    FreeResultData(result);
  }
  return found;
}

long Lookups(const char *table, int count, int seed) {
  long found = 0;
  for (int k = 0; k < count; ++k) {
    const std::string criteria = "id = " + std::to_string(1 + (k * 7919L + seed) % kRows);
    ResultData *result = SelectRows(table, criteria.c_str());
    found += result != nullptr ? result->rowCount : 0;
    FreeResultData(result);
  }
  return found;
}

// Selections a second of one thread on A, or of two threads on `first` and `second` at once.
double Throughput(Work work, int count, const char *first, const char *second) {
  auto start = std::chrono::steady_clock::now();
  if (second == nullptr) {
    work(first, count, 1);
    return count / bench::Seconds(start);
  }
  std::thread other([&] { work(second, count, kRows / 2); });
  work(first, count, 1);
  other.join();
  return 2 * count / bench::Seconds(start);
}

void Compare(const char *what, Work work, int count) {
  std::vector<double> one, twoTables, oneTable;
  for (int run = 0; run < bench::kRuns; ++run) {
    one.push_back(Throughput(work, count, "TA", nullptr));
    twoTables.push_back(Throughput(work, count, "TA", "TB"));
    oneTable.push_back(Throughput(work, count, "TA", "TA"));
  }
  const std::string two = std::string(what) + ", two tables";
  const std::string same = std::string(what) + ", one table";
  bench::PrintLine(two.c_str(), "2 threads", twoTables, "1 thread", one, "/s", 1);
  bench::PrintLine(same.c_str(), "2 threads", oneTable, "1 thread", one, "/s", 1);
}

}  // namespace

int main() {
  InitMutex();
  InitDataDictionary();
  InitTableList();
  InitNotification();
  InitDataSourceMap();
  for (const char *table : {"TA", "TB"}) {
    bench::DefineTable(table);
    CreateTable(table);
    bench::AddRows(table, kRows);
  }
  std::printf("threads: %u processors; throughput in selections a second, 1 thread against 2 "
              "(%d rows a table)\n",
              std::thread::hardware_concurrency(), kRows);
  Compare("scans", Scans, kScans);
  Compare("lookups by key", Lookups, kLookups);
  FreeAllTableData();
  DeInitNotification();
  DeInitDataDictionary();
  return 0;
}
