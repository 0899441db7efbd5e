// Two threads take and release the same address a million times each: the object lock
// (waiters sleep on their stripe's release word) against the earlier back-off lock (waiters
// retry after a sleep that grows with every wait of the process) and against a plain
// std::mutex. Then the time from a release to the acquisition by a thread that waited, the
// hand-offs of the locks taking turns so that all see the same state of the machine.
#include <corbel/log.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_stats.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kThreads = 2;
constexpr int kRounds = 1000000;
constexpr int kEarlierWaits = 2000;  // for the back-off lock late in a process's life

// The back-off lock, kept here only to be measured: a list of locked addresses under one
// mutex; a caller that finds its address taken sleeps backoffCounter / 1000 ms (a yield
// while that is 0), the counter growing by 10 with every wait and never reset.
namespace backoff {
std::mutex tableMutex;
std::vector<const void *> locked;
int backoffCounter = 0;  // guarded by tableMutex
long waits = 0;          // guarded by tableMutex

void Lock(const void *object) {
  for (;;) {
    int sleepMs;
    {
      std::lock_guard<std::mutex> hold(tableMutex);
      bool busy = false;
      for (const void *p : locked)
        if (p == object) busy = true;
      if (!busy) {
        locked.push_back(object);
        return;
      }
      backoffCounter += 10;
      if (backoffCounter == 0) backoffCounter = 10;
      ++waits;
      sleepMs = backoffCounter / 1000;
    }
    if (sleepMs == 0)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  }
}

void Unlock(const void *object) {
  std::lock_guard<std::mutex> hold(tableMutex);
  for (auto it = locked.begin(); it != locked.end(); ++it)
    if (*it == object) {
      *it = locked.back();
      locked.pop_back();
      return;
    }
}
}  // namespace backoff

template <typename Body>
double Measure(Body body) {
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) body();
    });
  for (auto &th : threads) th.join();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The time from a release to the acquisition by a thread that was already waiting for the
// address: what a waiter pays beyond the holder's own work.
template <typename LockFn, typename UnlockFn>
double HandoffMicros(LockFn lock, UnlockFn unlock) {
  static int address;
  lock(&address);
  Clock::time_point acquiredAt;
  std::thread waiter([&] {
    lock(&address);
    acquiredAt = Clock::now();
    unlock(&address);
  });
  std::this_thread::sleep_for(std::chrono::microseconds(300));
  Clock::time_point releasedAt = Clock::now();
  unlock(&address);
  waiter.join();
  return std::chrono::duration<double, std::micro>(acquiredAt - releasedAt).count();
}

}  // namespace

int main() {
  InitMutex();
  static int address;
  static long counter = 0;
  std::mutex plain;
  auto backoffBody = [] {
    backoff::Lock(&address);
    ++counter;
    backoff::Unlock(&address);
  };

  // Each figure over several runs; the runs of the four locks take turns.
  std::vector<double> mutexTime, objectTime, backoffTime, lateTime;
  long freshWaits = 0, lateWaits = 0;
  for (int run = 0; run < bench::kRuns; ++run) {
    mutexTime.push_back(Measure([&] {
      std::lock_guard<std::mutex> hold(plain);
      ++counter;
    }));
    objectTime.push_back(Measure([] {
      LockObject(&address);
      ++counter;
      UnlockObject(&address);
    }));
    backoff::backoffCounter = 0;
    long waits = backoff::waits;
    backoffTime.push_back(Measure(backoffBody));
    freshWaits += backoff::waits - waits;
    // The back-off counter is never reset: later in a process's life every wait sleeps longer.
    backoff::backoffCounter = 10 * kEarlierWaits;
    waits = backoff::waits;
    lateTime.push_back(Measure(backoffBody));
    lateWaits += backoff::waits - waits;
  }
  if (counter != 4L * bench::kRuns * kThreads * kRounds) {
    std::printf("lost updates: %ld\n", counter);
    return 1;
  }

  std::printf(
      "%d threads x %d lock/release of one address; back-off waits %ld fresh, %ld after %d "
      "earlier waits in the process\n",
      kThreads, kRounds, freshWaits, lateWaits, kEarlierWaits);
  bench::PrintLine("object lock", "object lock", objectTime, "std::mutex", mutexTime, "s ");
  bench::PrintLine("back-off lock", "back-off", backoffTime, "std::mutex", mutexTime, "s ");
  bench::PrintLine("back-off / object lock", "back-off", backoffTime, "object lock", objectTime, "s ");
  bench::PrintLine("late back-off / object lock", "late back-off", lateTime, "object lock", objectTime,
                   "s ");

  constexpr int kHandoffs = 100;
  std::mutex handoffMutex;
  std::vector<double> mutexHandoff, objectHandoff, backoffHandoff;
  for (int i = 0; i < kHandoffs; ++i) {
    mutexHandoff.push_back(HandoffMicros([&](const void *) { handoffMutex.lock(); },
                                         [&](const void *) { handoffMutex.unlock(); }));
    objectHandoff.push_back(HandoffMicros(LockObject, UnlockObject));
    backoffHandoff.push_back(HandoffMicros(backoff::Lock, backoff::Unlock));
  }
  std::printf("release-to-acquire time of a waiting thread, %d handoffs each\n", kHandoffs);
  bench::PrintLine("handoff, object lock", "object lock", objectHandoff, "std::mutex", mutexHandoff,
                   "us");
  bench::PrintLine("handoff, back-off (as left)", "back-off", backoffHandoff, "object lock",
                   objectHandoff, "us");
  return 0;
}
