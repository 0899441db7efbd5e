// The framework on the three-node Galera cluster of scripts/cluster.sh (started for the run
// when it is not up, and stopped again afterwards), each configuration beside its peer from
// the same run (medians of five rounds):
//   three processes drawing ids (batches of 300) all through node 1, against the same three
//   processes each through a node of its own;
//   three processes each saving 50,000 new rows into a table of its own with SaveTable, all
//   through node 1, against each through a node of its own.
// Every process is set up (connected, rows built) before the clock starts; the figure is the
// wall time from the common start until the last process has finished.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <corbel/corbel.h>
#include <corbel/dialect.h>

#include "bench/bench_table.h"
#include "tests/cluster/cluster_env.h"

namespace {

using corbel::cluster::NodeName;

constexpr int kRounds = 5;
constexpr int kProcesses = 3;
constexpr int kIdsPerProcess = 90000;
constexpr int kRowsPerProcess = 50000;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The framework's data sources on the three nodes, the table `table` mapped to `node`.
bool Connect(const std::string &table, int node) {
  InitMutex();
  bench::StartFrameworkParts();
  corbel::cluster::AddClusterDataSources();
  AddDataSourceMapEntry(CreateDataSourceMapEntry(table.c_str(), NodeName(node).c_str()));
  SetDSNMapValid(1, 0);
  return EstablishDBConnections();
}

// Process work: set up, then (after the start signal) the measured part; exit code 0 when
// all of it succeeded.
int DrawIds(int node, const std::function<void()> &ready) {
  const std::string table = "bench_ids";
  if (!Connect(table, node)) return 3;
  ConnectionHandle *c = GetConnectionHandle(NodeName(node).c_str());
  ExecuteUpdate(c,
                "create table if not exists SeqGenState (SEQNAME varchar(64) not null primary "
                "key, CURRENTBATCHEND int not null)");
  ReleaseConnectionHandle(NodeName(node).c_str());
  Vector *columns = CreateVector();
  AddElementValue(columns, CreateColumnDefn("id", ZEL_SQL_INT, nullptr, 0, 1, "bench_seq", nullptr,
                                            0, 0, nullptr));
  AddTableDefn(CreateTableDefn(table.c_str(), nullptr, columns, nullptr));
  SequenceGenerator();
  const ColumnDefn *column = GetColumnDefnEntry(table.c_str(), "id");
  ready();
  for (int i = 0; i < kIdsPerProcess; ++i) {
    if (GenerateID(table.c_str(), column) < 0) return 1;
  }
  return 0;
}

int SaveRows(int node, int process, const std::function<void()> &ready) {
  const std::string table = "bench_save_" + std::to_string(process);
  if (!Connect(table, node)) return 3;
  Vector *columns = CreateVector();
  AddElementValue(
      columns, CreateColumnDefn("id", ZEL_SQL_INT, nullptr, 0, 0, nullptr, nullptr, 0, 0, nullptr));
  AddElementValue(columns, CreateColumnDefn("name", ZEL_SQL_VARCHAR, nullptr, 0, 0, nullptr,
                                            nullptr, 40, 1, nullptr));
  const char *key[] = {"id"};
  AddTableDefn(CreateTableDefn(table.c_str(), nullptr, columns, CreateConstraintDefn(key, 1)));
  ConnectionHandle *c = GetConnectionHandle(NodeName(node).c_str());
  ExecuteUpdate(c, ("drop table if exists " + table).c_str());
  char *create = GenerateCreateTableQuery(table.c_str());
  const bool created = ExecuteUpdate(c, create) == 1;
  std::free(create);
  ReleaseConnectionHandle(NodeName(node).c_str());
  if (!created || !CreateTable(table.c_str())) return 4;
  for (int32_t i = 1; i <= kRowsPerProcess; ++i) {
    const std::string name = "name " + std::to_string(i);
    const void *values[] = {&i, name.c_str()};
    const int32_t lengths[] = {4, static_cast<int32_t>(name.size())};
    AddNewRow(table.c_str(), CreateTableRowObject(table.c_str(), values, lengths));
  }
  ready();
  return SaveTable(table.c_str()) ? 0 : 1;
}

// Runs kProcesses processes of `work` (process index -> node), starts them together once all
// are set up, and returns the wall time until the last one ended; negative when one failed.
double RunProcesses(const std::function<int(int, int, const std::function<void()> &)> &work,
                    const std::function<int(int)> &nodeOf) {
  int readyPipe[2], goPipe[2];
  if (pipe(readyPipe) != 0 || pipe(goPipe) != 0) return -1;
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      close(readyPipe[0]);
      close(goPipe[1]);
      auto ready = [&] {
        char byte = 1;
        if (write(readyPipe[1], &byte, 1) != 1) _exit(5);
        if (read(goPipe[0], &byte, 1) != 0) _exit(5);  // the start: the parent closes the pipe
      };
      _exit(work(nodeOf(p), p, ready));
    }
    children.push_back(pid);
  }
  close(readyPipe[1]);
  close(goPipe[0]);
  char byte;
  int ready = 0;
  while (ready < kProcesses && read(readyPipe[0], &byte, 1) == 1) ++ready;
  close(readyPipe[0]);
  const auto start = std::chrono::steady_clock::now();
  close(goPipe[1]);
  bool ok = ready == kProcesses;
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return ok ? seconds : -1;
}

void Compare(const char *what, const char *unit, double amount,
             const std::function<int(int, int, const std::function<void()> &)> &work) {
  std::vector<double> one, spread;
  for (int round = 0; round < kRounds; ++round) {
    const double a = RunProcesses(work, [](int) { return 1; });
    const double b = RunProcesses(work, [](int p) { return p % 3 + 1; });
    if (a < 0 || b < 0) {
      std::printf("%s: a process failed, no figure\n", what);
      return;
    }
    one.push_back(amount / a);
    spread.push_back(amount / b);
  }
  const double o = Median(one), s = Median(spread);
  std::printf("%s, 3 processes through node 1 (median):        %10.0f %s/s\n", what, o, unit);
  std::printf("%s, 3 processes through nodes 1, 2, 3 (median): %10.0f %s/s\n", what, s, unit);
  std::printf("%s: three nodes / one node = %.2f\n", what, s / o);
}

}  // namespace

int main() {
  if (corbel::cluster::ClusterDir().empty())
    setenv("CORBEL_CLUSTER_DIR", OVR_BINARY_DIR "/cluster", 1);
  const char *script = std::getenv("CORBEL_CLUSTER_SCRIPT");
  const std::string cluster =
      std::string(script != nullptr ? script : OVR_SOURCE_DIR "/scripts/cluster.sh") + " -d '" +
      corbel::cluster::ClusterDir() + "' ";
  // A cluster started here is stopped here, whatever the outcome.
  const bool wasUp = std::system((cluster + "status >/dev/null 2>&1").c_str()) == 0;
  if (!wasUp && std::system((cluster + "start").c_str()) != 0) {
    std::printf("cluster: cannot start, skipped\n");
  } else if (!corbel::cluster::UseClusterOdbc()) {
    std::printf("cluster: no configuration, skipped\n");
  } else {
    Compare("ids drawn", "ids", kProcesses * double{kIdsPerProcess},
            [](int node, int, const std::function<void()> &ready) { return DrawIds(node, ready); });
    Compare("rows saved", "rows", kProcesses * double{kRowsPerProcess},
            [](int node, int p, const std::function<void()> &ready) {
              return SaveRows(node, p, ready);
            });
  }
  if (!wasUp && std::system((cluster + "stop").c_str()) != 0) return 1;
  return 0;
}
