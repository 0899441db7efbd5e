// Draws ids from one sequence through the data source of one cluster node and writes them to
// a file, one per line:
//   cluster_seq_worker <node> <threads> <ids per thread> <out file> <sync dir>
// When every thread has drawn half of its ids the worker writes "<sync dir>/half<node>" and
// waits for "<sync dir>/go" (at most two minutes) before it draws the rest. Exit code 0 when
// every draw gave an id.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/dictionary.h>
#include <corbel/log.h>
#include <corbel/sequence.h>

#include "tests/cluster/cluster_env.h"

int main(int argc, char **argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: cluster_seq_worker node threads count outfile syncdir\n");
    return 2;
  }
  const int node = std::atoi(argv[1]);
  const int threads = std::atoi(argv[2]);
  const int count = std::atoi(argv[3]);
  const std::filesystem::path sync = argv[5];
  if (!corbel::cluster::UseClusterOdbc()) return 4;
  InitMutex();
  InitDBProvider();
  InitDataSourceMap();
  InitDataDictionary();
  InitSequenceTable();
  corbel::cluster::AddClusterDataSources();
  AddDataSourceMapEntry(CreateDataSourceMapEntry("Item", corbel::cluster::NodeName(node).c_str()));
  SetDSNMapValid(1, 0);
  if (!EstablishDBConnectionPool(threads)) return 3;
  Vector *columns = CreateVector();
  AddElementValue(columns, CreateColumnDefn("id", ZEL_SQL_INT, nullptr, 0, 1, "cluster_seq",
                                            nullptr, 0, 0, nullptr));
  AddTableDefn(CreateTableDefn("Item", nullptr, columns, nullptr));
  SequenceGenerator();
  const ColumnDefn *column = GetColumnDefnEntry("Item", "id");
  std::vector<std::vector<int32_t>> drawn(static_cast<size_t>(threads));
  std::atomic<int> halfway{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      auto &ids = drawn[static_cast<size_t>(t)];
      for (int i = 0; i < count; ++i) {
        if (i == count / 2) {
          ++halfway;
          while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ids.push_back(GenerateID("Item", column));
      }
    });
  }
  while (halfway < threads) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ofstream(sync / ("half" + std::to_string(node))) << "half\n";
  for (int i = 0; i < 12000 && !std::filesystem::exists(sync / "go"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  go = true;
  for (auto &w : workers) w.join();
  std::ofstream out(argv[4]);
  int failed = 0;
  for (const auto &ids : drawn) {
    for (int32_t id : ids) {
      if (id < 0) ++failed;
      out << id << '\n';
    }
  }
  FreeSequenceTable();
  FreeConnectionPool();
  FreeAllConnParamsEntries();
  FreeAllDataSourceMapEntries();
  FreeAllTableDefns();
  return failed == 0 ? 0 : 1;
}
