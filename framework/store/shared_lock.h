// A readers-writer lock for a table: any number of readers at once, or one writer. A writer
// that asks for the lock stops new readers from entering, so that a steady stream of
// selections cannot keep a change out for ever (the system's own readers-writer lock lets
// readers in ahead of a waiting writer). The whole lock is one word: taking it and giving it
// back cost one atomic operation each; waiters sleep on the word itself and are woken only
// when one of them said it sleeps.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/system.h"

namespace corbel::store {

class SharedLock {
 public:
  // With no other thread there is nobody to wait for or to wake: the word is only counted.
  void lock_shared() {
    uint32_t s = state_.load(std::memory_order_relaxed);
    if ((s & kWriter) == 0 && ovr::sys::SingleThreaded()) {
      state_.store(s + 1, std::memory_order_relaxed);
      return;
    }
    for (;;) {
      if ((s & kWriter) != 0)
        s = Sleep(s);
      else if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire, std::memory_order_relaxed))
        return;
    }
  }

  void unlock_shared() {
    if (ovr::sys::SingleThreaded()) {
      state_.store((state_.load(std::memory_order_relaxed) - 1) & ~kWaiters, std::memory_order_relaxed);
      return;
    }
    const uint32_t s = state_.fetch_sub(1, std::memory_order_release);
    // The last reader out lets a waiting writer in.
    if ((s & kReaders) == 1 && (s & kWaiters) != 0) state_.notify_all();
  }

  void lock() {
    uint32_t s = state_.load(std::memory_order_relaxed);
    if ((s & ~kWaiters) == 0 && ovr::sys::SingleThreaded()) {
      state_.store(kWriter, std::memory_order_relaxed);
      return;
    }
    // First the writer's bit: from then on no reader enters.
    for (;;) {
      if ((s & kWriter) != 0)
        s = Sleep(s);
      else if (state_.compare_exchange_weak(s, s | kWriter, std::memory_order_acquire, std::memory_order_relaxed))
        break;
    }
    // Then the readers inside leave.
    s |= kWriter;
    while ((s & kReaders) != 0) s = Sleep(s);
    // What the readers did before they left is seen from here on.
    (void)state_.load(std::memory_order_acquire);
  }

  void unlock() {
    if (ovr::sys::SingleThreaded()) {
      state_.store(0, std::memory_order_relaxed);
      return;
    }
    if ((state_.exchange(0, std::memory_order_release) & kWaiters) != 0) state_.notify_all();
  }

 private:
  static constexpr uint32_t kWriter = 1u << 31;   // a writer holds the lock or waits for readers
  static constexpr uint32_t kWaiters = 1u << 30;  // someone sleeps on the word
  static constexpr uint32_t kReaders = kWaiters - 1;

  // Says that a thread sleeps (unless the word changed meanwhile), sleeps until the word
  // changes, and returns it as it is then.
  uint32_t Sleep(uint32_t s) {
    if ((s & kWaiters) == 0 &&
        !state_.compare_exchange_strong(s, s | kWaiters, std::memory_order_relaxed))
      return s;
    state_.wait(s | kWaiters, std::memory_order_relaxed);
    return state_.load(std::memory_order_relaxed);
  }

  std::atomic<uint32_t> state_{0};
};

}  // namespace corbel::store
