// The framework on a three-node Galera cluster started by scripts/cluster.sh: the pool moves a
// data source to an alternate node when its node is killed, and sequence batches stay unique
// across nodes while one of them goes away in the middle.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/dictionary.h>
#include <corbel/log.h>
#include <corbel/resultset.h>
#include <corbel/sequence.h>

#include "tests/cluster/cluster_env.h"
#include "tests/common/temp_dir.h"

namespace corbel::cluster {
namespace {

using ovr::testing::TempDir;

class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UseClusterOdbc()) {
      if (std::getenv("CORBEL_REQUIRE_ENGINES") != nullptr) {
        FAIL() << "no cluster started";
      } else {
        GTEST_SKIP() << "no cluster (scripts/cluster.sh start)";
      }
    }
    InitMutex();
    InitDBProvider();
    InitDataSourceMap();
    InitSequenceTable();
    AddClusterDataSources();
    SetDSNMapValid(1, 0);
  }
  void TearDown() override {
    FreeSequenceTable();
    FreeConnectionPool();
    FreeAllConnParamsEntries();
    FreeAllDataSourceMapEntries();
    FreeAllTableDefns();
    DeInitDBProvider();
    // The next test finds all three nodes again.
    if (killed_ != 0) {
      EXPECT_EQ(ClusterCommand("restart " + std::to_string(killed_)), 0);
    }
  }
  void Kill(int node) {
    ASSERT_EQ(ClusterCommand("kill " + std::to_string(node)), 0);
    killed_ = node;
  }
  // The first value of `query` run on a connection of the data source, once its node has
  // applied what other nodes committed before.
  static std::string Query(const char *dataSource, const std::string &query) {
    ConnectionHandle *c = GetConnectionHandle(dataSource);
    if (c == nullptr) return "<no connection>";
    std::string value = ExecuteUpdate(c, "set session wsrep_sync_wait = 1") == 1
                            ? FirstValue(ExecuteQuery(c, query.c_str()))
                            : "<no causal read>";
    ReleaseConnectionHandle(dataSource);
    return value;
  }
  static bool Update(const char *dataSource, const std::string &statement) {
    ConnectionHandle *c = GetConnectionHandle(dataSource);
    bool ok = c != nullptr && ExecuteUpdate(c, statement.c_str()) == 1;
    ReleaseConnectionHandle(dataSource);
    return ok;
  }
  int killed_ = 0;
};

constexpr const char *kNodeQuery = "select @@wsrep_node_name as node";

TEST_F(ClusterTest, ADataSourceMovesToAnAlternateWhenItsNodeIsKilled) {
  ASSERT_TRUE(EstablishDBConnectionPool(2));
  for (int n = 1; n <= 3; ++n) EXPECT_EQ(Query(NodeName(n).c_str(), kNodeQuery), NodeName(n));
  ConnectionHandle *held = GetConnectionHandle("node1");
  ASSERT_NE(held, nullptr);
  Kill(1);
  EXPECT_EQ(ExecuteQuery(held, kNodeQuery), nullptr) << "node 1 is gone";
  EXPECT_EQ(held->broken, 1);
  ReleaseConnectionHandle("node1");
  // The next hand-out renews the connection on node1's first alternate, which serves reads
  // and writes.
  EXPECT_EQ(Query("node1", kNodeQuery), "node2");
  ASSERT_TRUE(Update("node1", "create table if not exists failover_probe (id int primary key)"));
  ASSERT_TRUE(Update("node1", "replace into failover_probe values (1)"));
  EXPECT_EQ(Query("node3", "select count(*) from failover_probe where id = 1"), "1");

  // A start while node 1 is down opens node1's connections on its alternate.
  FreeConnectionPool();
  FreeAllConnParamsEntries();
  AddClusterDataSources();
  ASSERT_TRUE(EstablishDBConnections());
  EXPECT_EQ(Query("node1", kNodeQuery), "node2");
  EXPECT_TRUE(Update("node1", "drop table failover_probe"));
}

// Waits until `file` exists or `child` ended; false after two minutes or when the child ended.
bool WaitFor(const std::filesystem::path &file, pid_t child) {
  for (int i = 0; i < 1200; ++i) {
    if (std::filesystem::exists(file)) return true;
    if (waitpid(child, nullptr, WNOHANG) == child) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST_F(ClusterTest, SequenceIdsStayUniqueAndNoneIsLostWhenANodeIsKilledMidway) {
  ASSERT_TRUE(EstablishDBConnections());
  ASSERT_TRUE(Update("node1",
                     "create table if not exists SeqGenState (SEQNAME varchar(64) not null "
                     "primary key, CURRENTBATCHEND int not null)"));
  ASSERT_TRUE(Update("node1", "delete from SeqGenState where SEQNAME = 'cluster_seq'"));
  constexpr int kThreads = 4, kIds = 5000;
  TempDir dir;
  std::vector<pid_t> workers;
  for (int n = 1; n <= 3; ++n) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string node = std::to_string(n), out = dir / ("ids" + node);
      const std::string threads = std::to_string(kThreads), ids = std::to_string(kIds);
      execl(OVR_BIN_DIR "/cluster_seq_worker", "cluster_seq_worker", node.c_str(), threads.c_str(),
            ids.c_str(), out.c_str(), dir.path().c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    workers.push_back(pid);
  }
  for (int n = 1; n <= 3; ++n)
    EXPECT_TRUE(WaitFor(dir / ("half" + std::to_string(n)), workers[static_cast<size_t>(n - 1)]))
        << "worker " << n << " did not reach half of its ids";
  Kill(2);
  std::ofstream(dir / "go") << "go\n";
  for (pid_t pid : workers) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker status " << status;
  }
  std::set<int32_t> seen;
  for (int n = 1; n <= 3; ++n) {
    std::ifstream in(dir / ("ids" + std::to_string(n)));
    int32_t id;
    while (in >> id) {
      ASSERT_GT(id, 0);
      ASSERT_TRUE(seen.insert(id).second) << id << " drawn twice";
    }
  }
  EXPECT_EQ(seen.size(), 3u * kThreads * kIds) << "every draw gave an id";
  const std::string end =
      Query("node1", "select CURRENTBATCHEND from SeqGenState where SEQNAME = 'cluster_seq'");
  EXPECT_LE(*seen.rbegin(), std::stoll(end)) << "no id beyond the reserved batches";
}

}  // namespace
}  // namespace corbel::cluster
