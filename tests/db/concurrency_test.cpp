// Threads sharing the pool and the sequence generator, ending while they hold connections, and
// the pool freed under them (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <corbel/resultset.h>
#include <corbel/sequence.h>

#include "tests/db/db_fixture.h"

namespace corbel::testing {
namespace {

constexpr int kThreads = 8;
constexpr int kIdsPerThread = 10000;

TEST(DbConcurrencyTest, EightThreadsDrawDistinctIds) {
  CapturedLog log;
  SetLogLevel(2);
  DbState state;
  LoadFakeProvider();
  AddFakeDataSource("db");
  ASSERT_TRUE(EstablishDBConnectionPool(kThreads));
  AddGeneratedTable("Item", "ITEM_SEQ");
  AddGeneratedTable("Other", "OTHER_SEQ");
  ASSERT_TRUE(SequenceGenerator());
  std::vector<std::vector<int32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const ColumnDefn *item = GetColumnDefnEntry("Item", "id");
      const ColumnDefn *other = GetColumnDefnEntry("Other", "id");
      for (int i = 0; i < kIdsPerThread; ++i) {
        drawn[t].push_back(GenerateID("Item", item));
        if (i % 100 == 0) GenerateID("Other", other);  // renewals of another sequence meanwhile
      }
    });
  }
  for (auto &t : threads) t.join();
  std::set<int32_t> seen;
  for (const auto &ids : drawn) {
    for (int32_t id : ids) {
      ASSERT_GT(id, 0);
      ASSERT_TRUE(seen.insert(id).second) << "id " << id << " handed out twice";
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kIdsPerThread));
}

TEST(DbConcurrencyTest, ThreadsNeverShareAPooledConnection) {
  CapturedLog log;
  SetLogLevel(2);
  DbState state;
  LoadFakeProvider();
  AddFakeDataSource("db");
  ASSERT_TRUE(EstablishDBConnectionPool(4));
  std::atomic<int> holders[64] = {};
  std::atomic<bool> shared{false};
  std::atomic<int> served{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ConnectionHandle *c = GetConnectionHandle("db");
        if (c == nullptr) continue;  // all four held by others
        auto slot = reinterpret_cast<intptr_t>(c->handle) % 64;
        if (holders[slot].fetch_add(1) != 0) shared = true;
        ++served;
        holders[slot].fetch_sub(1);
        ReleaseConnectionHandle("db");
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_FALSE(shared);
  EXPECT_GT(served.load(), 0);
}

// Threads that end while they hold a connection give it back: with 4 connections, 8 threads
// at a time take one and end, round after round, and every one of them is served.
TEST(DbConcurrencyTest, ThreadsEndingWithTheirConnectionGiveItBack) {
  CapturedLog log;
  SetLogLevel(3);
  DbState state;
  LoadFakeProvider();
  AddFakeDataSource("db");
  ASSERT_TRUE(EstablishDBConnectionPool(4));
  std::atomic<int> served{0}, refused{0};
  for (int round = 0; round < 20; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        // Until the others give theirs back by ending, a thread may find none free.
        for (int tries = 0; tries < 2000; ++tries) {
          if (GetConnectionHandle("db") != nullptr) {
            ++served;
            return;  // ends holding it
          }
          std::this_thread::yield();
        }
        ++refused;
      });
    }
    for (auto &t : threads) t.join();
  }
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(served.load(), 20 * kThreads);
  EXPECT_TRUE(log.Contains(" db : Connection given back at the end of thread "));
}

// Freeing the pool while threads run statements: it waits until each has given its connection
// back, and no statement meets a closed connection.
TEST(DbConcurrencyTest, FreeingThePoolWaitsForThreadsRunningStatements) {
  CapturedLog log;
  SetLogLevel(2);
  DbState state;
  LoadFakeProvider();
  AddFakeDataSource("db");
  ASSERT_TRUE(EstablishDBConnectionPool(4));
  SetPoolFreeWait(20000);
  std::atomic<int> started{0}, failed{0}, givenBack{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      ConnectionHandle *c = GetConnectionHandle("db");
      ++started;
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50 * (t + 1));
      while (std::chrono::steady_clock::now() < until) {
        ResultSet *set = ExecuteQuery(c, "select * from SeqGenState where SEQNAME = 'x';");
        if (set == nullptr) ++failed;
        FreeResultSet(set);
      }
      ++givenBack;
      ReleaseConnectionHandle("db");
    });
  }
  while (started < 4) std::this_thread::yield();
  FreeConnectionPool();
  EXPECT_EQ(givenBack.load(), 4) << "the pool was freed before every thread gave its connection back";
  for (auto &t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_FALSE(log.Contains("connections still held"));
  SetPoolFreeWait(CORBEL_POOL_FREE_WAIT_MS);
}

// Threads draw keys from one sequence on a native SQLite file while another thread draws inside
// transactions that it rolls back or commits in turn. A transaction holds the file's write lock,
// so the other threads' batches are reserved inside it rather than waiting for it (which would
// also wait for the keys the transaction's thread is waiting for); a batch survives the rollback
// of the transaction it was reserved in. No key is handed out twice, and the database's batch
// end covers every key handed out.
TEST(DbConcurrencyTest, KeysDrawnInsideTransactionsThatRollBackAreNeverHandedOutTwice) {
  CapturedLog log;
  SetLogLevel(2);
  DbState state;
  const std::string file = log.dir() / "keys.db";
  StoreConnParamsEntry(CreateConnParamsEntry("l", 0, file.c_str(), nullptr, nullptr, 0, "db", 0,
                                             nullptr, "SQLITE", "SQLITE"));
  ASSERT_TRUE(EstablishDBConnectionPool(4));
  ConnectionHandle *c = GetConnectionHandle("db");
  ASSERT_EQ(ExecuteUpdate(c, "CREATE TABLE SeqGenState (SEQNAME VARCHAR(64) NOT NULL PRIMARY KEY, "
                             "CURRENTBATCHEND INTEGER NOT NULL)"),
            1);
  ReleaseConnectionHandle("db");
  AddGeneratedTable("Item", "ITEM_SEQ");
  ASSERT_TRUE(SequenceGenerator()) << log.Text();
  const ColumnDefn *column = GetColumnDefnEntry("Item", "id");
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::vector<int32_t>> drawn(4);
  std::atomic<bool> transactionsDone{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; !transactionsDone; ++i) {
        drawn[static_cast<size_t>(t)].push_back(GenerateID("Item", column));
        if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  threads.emplace_back([&] {
    for (int round = 0; round < 12; ++round) {
      ConnectionHandle *mine = GetConnectionHandle("db");
      if (mine == nullptr || BeginTransaction(mine) != 1) continue;
      for (int i = 0; i < 150; ++i) {
        drawn[3].push_back(GenerateID("Item", column));
        if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      if (round % 2 == 0)
        RollbackTransaction(mine);
      else
        CommitTransaction(mine);
      ReleaseConnectionHandle("db");
    }
    transactionsDone = true;
  });
  for (auto &t : threads) t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
      << "a reservation waited for the write lock of a transaction";
  std::set<int32_t> seen;
  for (const auto &ids : drawn) {
    for (int32_t id : ids) {
      ASSERT_GT(id, 0) << log.Text();
      ASSERT_TRUE(seen.insert(id).second) << "id " << id << " handed out twice";
    }
  }
  EXPECT_EQ(drawn[3].size(), 12u * 150u);
  c = GetConnectionHandle("db");
  ResultSet *set =
      ExecuteQuery(c, "SELECT CURRENTBATCHEND FROM SeqGenState WHERE SEQNAME = 'ITEM_SEQ'");
  ASSERT_NE(set, nullptr);
  ASSERT_NE(GotoNextResultRow(set), nullptr);
  int32_t length = 0;
  EXPECT_GE(*static_cast<const int32_t *>(GetResultColumnValue("CURRENTBATCHEND", &length, set)),
            *seen.rbegin());
  FreeResultSet(set);
  ReleaseConnectionHandle("db");
  EXPECT_FALSE(log.Contains("was lost with the transaction")) << log.Text();
}

}  // namespace
}  // namespace corbel::testing
