// How each cost of the store grows with the table: at 10,000, 100,000, 1,000,000 and
// 10,000,000 rows of the persistence benchmarks' five-column table (an int key), the time
// per row of AddNewRow, of a SelectRows that tests every row («a >= 500 and d = 'name 842'»),
// of LoadTable and SaveTable on the native SQLite provider, the time of one lookup by key
// (SelectRows «id = K», K spread over the table) and the memory per row (what the process's
// resident memory grew by while the rows were added, index included, in a process of its
// own). Each figure is the median of five runs, printed with its ratio to the 100,000-row
// figure: a cost that grows with the table shows as a ratio that grows, a flat one as 1.
//
//   bench_store_growth [largest row count]     (default 10,000,000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <corbel/corbel.h>

#include "bench/bench_stats.h"
#include "bench/bench_table.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLookups = 200;
const char *const kTable = "Growth";

using bench::Seconds;

// One figure per size: the medians of its runs.
struct Figure {
  const char *name;
  const char *unit;
  std::vector<double> perSize;
};

// Bytes per row added, measured in a process of its own so that no earlier table's memory is
// reused; -1 when it failed.
double MemoryPerRow(const std::string &file, int rows) {
  return bench::InChild([&] {
    if (!bench::ConnectNativeSqlite(file)) return -1.0;
    bench::DefineTable(kTable);
    CreateTable(kTable);
    const double before = bench::ResidentBytes();
    bench::AddRows(kTable, rows);
    return (bench::ResidentBytes() - before) / rows;
  });
}

void Measure(int rows, ConnectionHandle *c, std::vector<Figure> &figures) {
  std::vector<double> add, scan, lookup, load, save;
  std::mt19937 random(static_cast<unsigned>(rows));
  int scanned = -1;
  long found = 0;
  for (int run = 0; run < bench::kRuns; ++run) {
    CreateTable(kTable);
    auto start = Clock::now();
    bench::AddRows(kTable, rows);
    add.push_back(Seconds(start) / rows);

    start = Clock::now();
    ResultData *result = SelectRows(kTable, "a >= 500 and d = 'name 842'");
    scan.push_back(Seconds(start) / rows);
    scanned = result != nullptr ? result->rowCount : -1;
    FreeResultData(result);

    std::vector<std::string> texts;
    for (int k = 0; k < kLookups; ++k) texts.push_back("id = " + std::to_string(1 + random() % rows));
    start = Clock::now();
    for (const std::string &t : texts) {
      result = SelectRows(kTable, t.c_str());
      found += result != nullptr ? result->rowCount : 0;
      FreeResultData(result);
    }
    lookup.push_back(Seconds(start) / kLookups);

    // The rows are new: SaveTable inserts them all.
    bench::Recreate(c, kTable);
    start = Clock::now();
    const bool saved = SaveTable(kTable);
    save.push_back(saved ? Seconds(start) / rows : -1);
    UnLoadTable(kTable);

    start = Clock::now();
    LoadTable(kTable);
    load.push_back(Seconds(start) / rows);
    TableData *loaded = GetTableDataByName(kTable);
    if (loaded == nullptr || loaded->rowCount != rows) load.back() = -1;
    UnLoadTable(kTable);
  }
  std::printf("  %d rows: %d found by the scan, %ld of %d lookups found\n", rows, scanned, found,
              bench::kRuns * kLookups);
  const double values[] = {bench::Summarise(add).median, bench::Summarise(scan).median,
                           bench::Summarise(lookup).median, bench::Summarise(load).median,
                           bench::Summarise(save).median};
  for (std::size_t i = 0; i < std::size(values); ++i) figures[i].perSize.push_back(values[i]);
}

}  // namespace

int main(int argc, char **argv) {
  const long largest = argc > 1 ? std::atol(argv[1]) : 10000000;
  std::vector<int> sizes;
  for (long n = 10000; n <= largest; n *= 10) sizes.push_back(static_cast<int>(n));
  char pattern[] = "/tmp/corbel-growth-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string file = std::string(pattern) + "/growth.db";
  InitMutex();
  // Memory first, each size in a process forked from this one while it holds nothing yet:
  // a process that had held rows before would lend the new ones its freed memory.
  std::vector<double> memory;
  for (int rows : sizes) memory.push_back(MemoryPerRow(file, rows));
  std::filesystem::remove(file);
  if (!bench::ConnectNativeSqlite(file)) {
    std::printf("bench_store_growth: cannot open %s\n", file.c_str());
    return 1;
  }
  bench::DefineTable(kTable);
  ConnectionHandle *c = GetConnectionHandle("bench");

  std::vector<Figure> figures = {{"AddNewRow", "us/row", {}},     {"SelectRows (scan)", "us/row", {}},
                                 {"lookup by key", "us", {}},     {"LoadTable (SQLite)", "us/row", {}},
                                 {"SaveTable (SQLite)", "us/row", {}}, {"memory", "B/row", {}}};
  for (int rows : sizes) {
    std::fflush(stdout);
    Measure(rows, c, figures);
  }
  figures.back().perSize = memory;
  ReleaseConnectionHandle("bench");
  DeInitCorbel();
  std::filesystem::remove_all(pattern);

  std::printf("growth: medians of %d runs; each figure with its ratio to the 100,000-row figure\n",
              bench::kRuns);
  std::printf("%-22s %-7s", "", "");
  for (int rows : sizes) std::printf(" %20d", rows);
  std::printf("\n");
  const std::size_t base = sizes.size() > 1 ? 1 : 0;
  for (const Figure &f : figures) {
    std::printf("%-22s %-7s", f.name, f.unit);
    for (double v : f.perSize) {
      const double scale = std::string(f.unit) == "B/row" ? 1 : 1e6;
      std::printf(" %10.3f (x%6.2f)", v * scale, f.perSize[base] > 0 ? v / f.perSize[base] : 0.0);
    }
    std::printf("\n");
  }
  return 0;
}
