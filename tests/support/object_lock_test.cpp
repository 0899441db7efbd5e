// The object lock: waiting for a held address, independence of addresses, mutual exclusion
// under contention and the results of releasing.
#include <corbel/log.h>
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/object_lock.h"

namespace {

// The scheduler state of one of this process's threads, from /proc ('R', 'S', ...).
char ThreadState(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t close = stat.rfind(')');  // the name in parentheses may hold blanks
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

TEST(ObjectLock, SecondThreadWaitsUntilTheAddressIsReleased) {
  InitMutex();
  int object = 0;
  ASSERT_EQ(LockObject(&object), CORBEL_LOCK_ACQUIRED);
  std::atomic<long> waiterTid{0};
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    waiterTid = static_cast<long>(syscall(SYS_gettid));
    EXPECT_EQ(LockObject(&object), CORBEL_LOCK_ACQUIRED);
    acquired = true;
    EXPECT_EQ(UnlockObject(&object), CORBEL_LOCK_RELEASED);
  });
  // The waiter's only way to sleep is inside LockObject; a lock that let it through would
  // have it finish instead. Either is seen without a guess at timing (bounded at 10 s).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!acquired && (waiterTid == 0 || ThreadState(waiterTid) != 'S') &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_FALSE(acquired.load()) << "the second thread got a held address";
  EXPECT_EQ(ThreadState(waiterTid), 'S') << "the second thread never waited";
  EXPECT_EQ(UnlockObject(&object), CORBEL_LOCK_RELEASED);
  waiter.join();
  EXPECT_TRUE(acquired.load());
}

TEST(ObjectLock, OtherAddressesStayFreeWhileOneIsHeld) {
  int held = 0, other = 0;
  ASSERT_EQ(LockObject(&held), CORBEL_LOCK_ACQUIRED);
  std::thread([&] {
    EXPECT_EQ(LockObject(&other), CORBEL_LOCK_ACQUIRED);
    EXPECT_EQ(UnlockObject(&other), CORBEL_LOCK_RELEASED);
  }).join();
  EXPECT_EQ(UnlockObject(&held), CORBEL_LOCK_RELEASED);
}

TEST(ObjectLock, ReleasingAnAddressThatIsNotLockedReturnsTwo) {
  int object = 0;
  EXPECT_EQ(UnlockObject(&object), CORBEL_LOCK_NOT_HELD);
  ASSERT_EQ(LockObject(&object), CORBEL_LOCK_ACQUIRED);
  EXPECT_EQ(UnlockObject(&object), CORBEL_LOCK_RELEASED);
  EXPECT_EQ(UnlockObject(&object), CORBEL_LOCK_NOT_HELD);
}

// Hundreds of addresses held at once (far more than share a place in the lock's table
// without crowding it): each stays held, a waiter for one of them sleeps through the release
// of all the others, and every one is free again once released.
TEST(ObjectLock, ManyAddressesHeldAtOnce) {
  constexpr int kAddresses = 300;
  static int objects[kAddresses];
  for (int &o : objects) ASSERT_EQ(LockObject(&o), CORBEL_LOCK_ACQUIRED);
  std::atomic<long> waiterTid{0};
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    waiterTid = static_cast<long>(syscall(SYS_gettid));
    EXPECT_EQ(LockObject(&objects[150]), CORBEL_LOCK_ACQUIRED);
    acquired = true;
    EXPECT_EQ(UnlockObject(&objects[150]), CORBEL_LOCK_RELEASED);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!acquired && (waiterTid == 0 || ThreadState(waiterTid) != 'S') &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  for (int k = 0; k < kAddresses; ++k) {
    if (k == 150) continue;
    EXPECT_EQ(UnlockObject(&objects[k]), CORBEL_LOCK_RELEASED) << k;
  }
  // Woken by releases of addresses beside its own, the waiter must go back to sleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(acquired.load()) << "the waiter got an address still held";
  EXPECT_EQ(UnlockObject(&objects[150]), CORBEL_LOCK_RELEASED);
  waiter.join();
  EXPECT_TRUE(acquired.load());
  for (int &o : objects) EXPECT_EQ(LockObject(&o), CORBEL_LOCK_ACQUIRED);
  for (int &o : objects) EXPECT_EQ(UnlockObject(&o), CORBEL_LOCK_RELEASED);
  for (int &o : objects) EXPECT_EQ(UnlockObject(&o), CORBEL_LOCK_NOT_HELD);
}

TEST(ObjectLock, ContendedAddressesSerialiseTheirHolders) {
  // Threads share two addresses and, holding one, record their entry and exit in that
  // address's own list (guarded by nothing but the lock). Each list must read enter, exit,
  // enter, exit ... with the same thread in each pair: no holder entered while another was
  // inside.
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  struct Event {
    int thread;
    bool enter;
  };
  struct Guarded {
    std::vector<Event> events;
  } a, b;
  a.events.reserve(2 * kThreads * kRounds);
  b.events.reserve(2 * kThreads * kRounds);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ++ready;
      while (ready < kThreads) std::this_thread::yield();  // start together, for contention
      for (int i = 0; i < kRounds; ++i) {
        Guarded &g = ((i + t) % 2) ? a : b;
        ovr::ObjectLockGuard hold(&g);
        g.events.push_back({t, true});
        if (i % 64 == 0) std::this_thread::yield();  // invite another thread in, now and then
        g.events.push_back({t, false});
      }
    });
  for (auto &th : threads) th.join();
  for (const Guarded *g : {&a, &b}) {
    ASSERT_EQ(g->events.size(), static_cast<size_t>(kThreads) * kRounds);
    bool switched = false;
    for (size_t i = 0; i < g->events.size(); i += 2) {
      const Event &in = g->events[i], &out = g->events[i + 1];
      ASSERT_TRUE(in.enter && !out.enter && in.thread == out.thread)
          << "holders interleaved at event " << i;
      if (i > 0 && g->events[i - 1].thread != in.thread) switched = true;
    }
    EXPECT_TRUE(switched) << "no two threads ever took turns on one address";
  }
}

}  // namespace
