// The pool and the sequence generator under a caller's transaction, a thread's end and the
// pool's release, on each engine (shared bodies; one program per engine): an id is never
// handed out twice, a connection stays with its thread until given back or until the thread
// ends, and freeing the pool never closes a connection under a statement.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/lasterror.h>
#include <corbel/resultset.h>
#include <corbel/sequence.h>

#include "tests/db/db_engines.h"
#include "tests/db/db_fixture.h"

namespace corbel::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPoolSize = 4;

class PoolEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    const EngineContext &ctx = GetParam();
    CORBEL_REQUIRE_ENGINE(ctx);
    StoreConnParamsEntry(DataSourceOf(ctx, "db"));
    ASSERT_TRUE(EstablishDBConnectionPool(kPoolSize));
    ASSERT_EQ(Pooled(), kPoolSize) << log_.Text();
  }
  void TearDown() override { SetPoolFreeWait(CORBEL_POOL_FREE_WAIT_MS); }

  static int Pooled() {
    VectorNode *first = ElementAt(GetConnectionPool(), 0);
    return first != nullptr ? static_cast<ConnectionPoolEntry *>(first->element)->connections.count
                            : 0;
  }
  // A table of this process (dropped before and after), on a connection taken and given back.
  std::string Table(const std::string &stem) {
    const EngineContext &ctx = GetParam();
    const std::string name = UniqueName(stem);
    ConnectionHandle *c = GetConnectionHandle("db");
    ExecuteUpdate(c, ("DROP TABLE " + name).c_str());
    EXPECT_EQ(ExecuteUpdate(c, ("CREATE TABLE " + name + " (id " + ctx.int_type + " NOT NULL)" +
                                ctx.create_table_suffix).c_str()),
              1)
        << log_.Text();
    ReleaseConnectionHandle("db");
    tables_.push_back(name);
    return name;
  }
  static int64_t Count(ConnectionHandle *c, const std::string &table) {
    ResultSet *set = ExecuteQuery(c, ("SELECT count(*) AS n FROM " + table).c_str());
    if (set == nullptr || GotoNextResultRow(set) == nullptr) {
      FreeResultSet(set);
      return -1;
    }
    int32_t length = 0;
    const void *value = GetResultColumnValue("n", &length, set);
    if (value == nullptr) value = GetResultColumnValue("N", &length, set);
    int64_t n = -1;
    if (length == 8) std::memcpy(&n, value, 8);
    if (length == 4) n = *static_cast<const int32_t *>(value);
    FreeResultSet(set);
    return n;
  }
  void DropTables() {
    ConnectionHandle *c = GetConnectionHandle("db");
    for (const std::string &t : tables_) ExecuteUpdate(c, ("DROP TABLE " + t).c_str());
    ReleaseConnectionHandle("db");
    tables_.clear();
  }

  CapturedLog log_;
  DbState state_;
  std::vector<std::string> tables_;
};

// CURRENTBATCHEND of a sequence, or -1.
int64_t BatchEndInDatabase(const std::string &name) {
  ConnectionHandle *c = GetConnectionHandle("db");
  ResultSet *set = ExecuteQuery(
      c, ("SELECT CURRENTBATCHEND FROM SeqGenState WHERE SEQNAME = '" + name + "'").c_str());
  int64_t end = -1;
  if (set != nullptr && GotoNextResultRow(set) != nullptr) {
    int32_t length = 0;
    const void *value = GetResultColumnValue("CURRENTBATCHEND", &length, set);
    if (value != nullptr) end = *static_cast<const int32_t *>(value);
  }
  FreeResultSet(set);
  ReleaseConnectionHandle("db");
  return end;
}

// A thread takes its connection and begins a transaction; the key it then draws needs a new
// batch. The connection stays the thread's, the draw does not wait for the thread's own lock,
// and when the transaction rolls back, the batch (whose first value is out) stays reserved: the
// thread goes on with it, and another process starts after it.
TEST_P(PoolEngineTest, ABatchReservedInACallersTransactionIsKeptWhenItRollsBack) {
  const EngineContext &ctx = GetParam();
  const std::string name = UniqueName("SEQ_TX");
  {
    ConnectionHandle *c = GetConnectionHandle("db");
    PrepareSequenceTable(c);
    ExecuteUpdate(c, ("DELETE FROM SeqGenState WHERE SEQNAME = '" + name + "'").c_str());
    ReleaseConnectionHandle("db");
  }
  const std::string t = Table("seq_rows");
  AddGeneratedTable("Item", name.c_str());
  ASSERT_TRUE(SequenceGenerator()) << log_.Text();
  const ColumnDefn *column = GetColumnDefnEntry("Item", "id");
  for (int32_t expected = 1; expected <= 300; ++expected)
    ASSERT_EQ(GenerateID("Item", column), expected);

  ConnectionHandle *mine = GetConnectionHandle("db");
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(BeginTransaction(mine), 1) << log_.Text();
  const auto before = Clock::now();
  const int32_t id = GenerateID("Item", column);
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(20)) << "no wait for the own lock";
  EXPECT_EQ(id, 301) << log_.Text();
  EXPECT_NE(mine->ownerThread, -1) << "the caller's connection is still the caller's";
  EXPECT_EQ(mine->inTransaction, 1);
  ConnectionHandle *theirs = nullptr;
  std::thread([&] {
    theirs = GetConnectionHandle("db");
    ReleaseConnectionHandle("db");
  }).join();
  EXPECT_NE(theirs, mine) << "another thread never gets a connection its holder still uses";
  ASSERT_EQ(ExecuteUpdate(mine, ("INSERT INTO " + t + " VALUES (" + std::to_string(id) + ")").c_str()),
            1);
  ASSERT_EQ(RollbackTransaction(mine), 1) << log_.Text();
  EXPECT_EQ(Count(mine, t), 0) << "the caller's work is rolled back";
  EXPECT_EQ(GetConnectionHandle("db"), mine);
  ReleaseConnectionHandle("db");

  EXPECT_EQ(BatchEndInDatabase(name), 600) << "the batch 301..600 stays reserved";
  EXPECT_EQ(GenerateID("Item", column), 302);

  // A second process after the rollback starts beyond the batch. (The embedded engine holds its
  // file alone: no second process opens it.)
  if (!ctx.in_process) {
    ovr::testing::TempDir dir;
    const std::string out = dir / "ids";
    const pid_t pid = fork();
    if (pid == 0) {
      execl(OVR_BIN_DIR "/seq_worker", "seq_worker", WorkerTarget(ctx).c_str(), DBTypeOf(ctx),
            name.c_str(), "1", "5", out.c_str(), ctx.provider, static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker status " << status;
    std::ifstream in(out);
    std::vector<int32_t> ids;
    for (int32_t v; in >> v;) ids.push_back(v);
    EXPECT_EQ(ids, (std::vector<int32_t>{601, 602, 603, 604, 605}));
  }
  ConnectionHandle *c = GetConnectionHandle("db");
  ExecuteUpdate(c, ("DELETE FROM SeqGenState WHERE SEQNAME = '" + name + "'").c_str());
  ReleaseConnectionHandle("db");
  DropTables();
}

// Threads that end holding their connection (one of them inside a transaction) give it back:
// the pool serves later threads, and the abandoned transaction is rolled back.
TEST_P(PoolEngineTest, ThreadsThatEndHoldingAConnectionGiveItBack) {
  const std::string t = Table("thread_end");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::thread> threads;
    std::vector<int32_t> ids(kPoolSize, 0);
    for (int i = 0; i < kPoolSize; ++i) {
      threads.emplace_back([&, i] {
        ConnectionHandle *c = GetConnectionHandle("db");
        if (c == nullptr) return;
        ids[static_cast<size_t>(i)] = c->ownerThread;  // the pool's id of this thread
        if (i == 0) {  // ends in the middle of its transaction
          BeginTransaction(c);
          ExecuteUpdate(c, ("INSERT INTO " + t + " VALUES (1)").c_str());
        }
      });
    }
    for (auto &th : threads) th.join();
    for (int i = 0; i < kPoolSize; ++i) {
      EXPECT_NE(ids[static_cast<size_t>(i)], 0) << "thread " << i << " got no connection";
      EXPECT_TRUE(log_.Contains(" db : Connection given back at the end of thread " +
                                std::to_string(ids[static_cast<size_t>(i)]) + "\n"));
    }
  }
  EXPECT_TRUE(log_.Contains("ended in a transaction, which is rolled back\n"));
  ConnectionHandle *c = GetConnectionHandle("db");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Count(c, t), 0) << "the abandoned transactions were rolled back";
  ReleaseConnectionHandle("db");
  DropTables();
}

// Freeing the pool while another thread runs statements waits for it to give its connection
// back; one that is still held after the wait is left to its holder, named in an ERROR line,
// and closed when given back. A provider with open connections is not unloaded.
TEST_P(PoolEngineTest, FreeingThePoolNeverClosesAConnectionInUse) {
  const EngineContext &ctx = GetParam();
  const std::string query = OneRowQuery(ctx);
  for (bool givenBackInTime : {true, false}) {
    SCOPED_TRACE(givenBackInTime ? "given back within the wait" : "held beyond the wait");
    if (Pooled() == 0) {
      ASSERT_TRUE(EstablishDBConnectionPool(kPoolSize));
    }
    SetPoolFreeWait(givenBackInTime ? 20000 : 300);
    std::promise<void> started;
    std::atomic<bool> stop{false}, released{false};
    std::atomic<int> failed{0}, ran{0};
    int32_t workerThread = 0;
    std::thread worker([&] {
      ConnectionHandle *c = GetConnectionHandle("db");
      workerThread = c->ownerThread;
      started.set_value();
      while (!stop) {
        ResultSet *set = ExecuteQuery(c, query.c_str());
        if (set == nullptr) ++failed;
        FreeResultSet(set);
        ++ran;
      }
      released = true;
      ReleaseConnectionHandle("db");
    });
    started.get_future().wait();
    // Within the wait the worker stops by itself; beyond it, when this thread has looked.
    std::thread stopper([&] {
      if (!givenBackInTime) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stop = true;
    });
    FreeConnectionPool();
    const bool workerDone = released;
    if (givenBackInTime) {
      EXPECT_TRUE(workerDone) << "the pool was freed under the worker's statements";
      EXPECT_FALSE(log_.Contains("FreeConnectionPool: connections still held"));
    } else {
      EXPECT_FALSE(workerDone);
      EXPECT_TRUE(log_.Contains("connections still held after waiting 300 ms are left open and "
                                "closed when given back: db (thread " +
                                std::to_string(workerThread) + ")"))
          << log_.Text();
      EXPECT_FALSE(UnloadProvider(ctx.provider)) << "its connection is open";
      EXPECT_TRUE(log_.Contains("Cannot unload provider " + std::string(ctx.provider) +
                                ": 1 of its connections are open"));
      EXPECT_EQ(GetConnectionHandle("db"), nullptr) << "the pool is empty";
      const int before = ran;
      while (ran < before + 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      stop = true;  // its statements went on meanwhile
    }
    stopper.join();
    worker.join();
    EXPECT_EQ(failed, 0) << "every statement of the worker ran: " << log_.Text();
    EXPECT_GT(ran, 0);
  }
  EXPECT_TRUE(UnloadProvider(ctx.provider)) << "no connection is open any more";
  EXPECT_TRUE(LoadProvider(ctx.provider));
}

INSTANTIATE_TEST_SUITE_P(Engine, PoolEngineTest, ::testing::Values(TheEngine()), EngineName);

}  // namespace
}  // namespace corbel::testing
