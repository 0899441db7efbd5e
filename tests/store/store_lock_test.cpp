// Tables used from many threads at once: selections share a table's lock, changes take it
// alone, parses run side by side, and listeners come and go meanwhile.
#include <atomic>
#include <cstring>
#include <thread>

#include "framework/store/shared_lock.h"
#include "tests/store/store_fixture.h"

namespace corbel_test {
namespace {

class StoreLockTest : public StoreTest {};

TEST_F(StoreLockTest, ParallelSelectionsEachGetTheirOwnRows) {
  ASSERT_TRUE(CreateTable("Orders"));
  ASSERT_TRUE(CreateTable("Items"));
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(AddNewRow("Orders", Row("Orders", {std::to_string(i), "n" + std::to_string(i % 10),
                                                   std::to_string(i)})));
  SetLogLevel(1);  // the threads' trace lines would only slow the test down
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int k = 0; k < 100; ++k) {
        int digit = (t * 3 + k) % 10;
        std::string criteria = "name = 'n" + std::to_string(digit) + "' and (qty < 100 or qty >= 150)";
        ResultData *result = SelectRows("Orders", criteria.c_str());
        // Rows digit, digit+10, ...: 10 below 100 and 5 from 150 on.
        if (result == nullptr || result->rowCount != 15) ++wrong;
        FreeResultData(result);
        if (SelectRows("Orders", "qty = = 1") != nullptr) ++wrong;
      }
    });
  }
  // Meanwhile another table is filled and emptied by criteria.
  threads.emplace_back([&wrong] {
    for (int k = 0; k < 100; ++k) {
      RowObject *row = Row("Items", {{}, "1", "x"});
      if (!AddNewRow("Items", row)) ++wrong;
      if (!DeleteRowObjectByCriteria("Items", "label = 'x' and ORDER_ID = 1")) ++wrong;
    }
  });
  for (auto &th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(GetTableDataByName("Items")->rowCount, 0);
}

std::atomic<int> g_steadyHeard{0}, g_passingHeard{0}, g_badNames{0};

void CountChange(IMDSNotification *n, const char *listener) {
  if (n->row == nullptr || std::strncmp(listener, "passing", 7) != 0) ++g_badNames;
  ++g_passingHeard;
}

void CountSteady(IMDSNotification *, const char *listener) {
  if (std::strcmp(listener, "steady") != 0) ++g_badNames;
  ++g_steadyHeard;
}

// Listeners come and go on one thread while eight others add rows (one add at a time, as the
// store asks) and select them: every change reaches the listener that stays, and no
// notification reads a listener that is gone.
TEST_F(StoreLockTest, ListenersComeAndGoWhileRowsChange) {
  ASSERT_TRUE(CreateTable("Orders"));
  SetLogLevel(1);
  std::vector<char *> orders{const_cast<char *>("Orders"), nullptr};
  ASSERT_TRUE(AddNotificationListener(strdup("steady"), 0, CountSteady, 1, orders.data()));
  constexpr int kThreads = 8, kAdds = 100;
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread churn([&] {
    for (int k = 0; !done; ++k) {
      std::string name = "passing" + std::to_string(k % 4);
      std::vector<char *> list{const_cast<char *>("Items"), const_cast<char *>("Orders"), nullptr};
      if (!AddNotificationListener(strdup(name.c_str()), 0, CountChange, 1, list.data())) ++wrong;
      if (k % 3 == 0) DisableNotification(name.c_str());
      if (!RemoveNotification(name.c_str())) ++wrong;
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < kAdds; ++k) {
        // Adds take the table's lock: selections never see a row half appended.
        RowObject *row = Row("Orders", {{}, "t" + std::to_string(t)});
        if (!AddNewRow("Orders", row)) ++wrong;
        ResultData *result = SelectRows("Orders", ("name = 't" + std::to_string(t) + "'").c_str());
        if (result == nullptr || result->rowCount != k + 1) ++wrong;
        FreeResultData(result);
      }
    });
  }
  for (auto &th : threads) th.join();
  done = true;
  churn.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(g_badNames.load(), 0);
  EXPECT_EQ(g_steadyHeard.load(), kThreads * kAdds);
  EXPECT_EQ(GetTableDataByName("Orders")->rowCount, kThreads * kAdds);
}

// Four threads look rows up by key (through the key index) and by other columns while a
// fifth adds and deletes rows of the same table: every reader finds the rows that stay,
// exactly once each.
TEST_F(StoreLockTest, ReadersShareATableWhileAWriterChangesIt) {
  ASSERT_TRUE(CreateTable("Orders"));
  constexpr int kStaying = 300;
  for (int i = 0; i < kStaying; ++i)
    ASSERT_TRUE(AddNewRow("Orders", Row("Orders", {{}, "stay", std::to_string(i)})));
  SetLogLevel(1);
  std::atomic<int> wrong{0};
  std::thread writer([&] {
    for (int k = 0; k < 200; ++k) {
      if (!AddNewRow("Orders", Row("Orders", {{}, "passing", "1"}))) ++wrong;
      // Generated keys go on from kStaying + 1: the row just added and one before it.
      const std::string key = "ORDER_ID = " + std::to_string(kStaying + 1 + k);
      if (k % 2 == 1 && !DeleteRowObjectByCriteria("Orders", key.c_str())) ++wrong;
      if (k % 50 == 49 && !DeleteRowObjectByCriteria("Orders", "name = 'passing' and qty = 1")) ++wrong;
    }
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      for (int k = 0; k < 150; ++k) {
        const int id = 1 + (k * 7 + t * 13) % kStaying;
        ResultData *result = SelectRows("Orders", ("ORDER_ID = " + std::to_string(id)).c_str());
        if (result == nullptr || result->rowCount != 1 ||
            *static_cast<int32_t *>(result->firstEntry->row->values[2]) != id - 1)
          ++wrong;
        FreeResultData(result);
        result = SelectRows("Orders", "name = 'stay' and qty < 10");
        if (result == nullptr || result->rowCount != 10) ++wrong;
        FreeResultData(result);
      }
    });
  }
  writer.join();
  for (auto &th : readers) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(GetTableDataByName("Orders")->rowCount, kStaying);
}

// The table lock alone, from more threads than there are reader stripes: writers change two
// plain numbers together, readers must never see them apart (and ThreadSanitizer sees every
// access the lock fails to order).
TEST(SharedLockTest, ReadersNeverSeeAWriterHalfWay) {
  corbel::store::SharedLock lock;
  long a = 0, b = 0;
  constexpr int kThreads = 6, kRounds = 3000;
  std::atomic<int> wrong{0}, writes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if ((i + t) % 7 == 0) {
          lock.lock();
          ++a;
          ++b;
          lock.unlock();
          ++writes;
        } else {
          lock.lock_shared();
          if (a != b) ++wrong;
          lock.unlock_shared();
        }
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(a, writes.load());
  EXPECT_EQ(b, writes.load());
}

}  // namespace
}  // namespace corbel_test
