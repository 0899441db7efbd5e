// A readers-writer lock for a table: any number of readers at once, or one writer. A writer
// that asks for the lock stops new readers from entering, so that a steady stream of
// selections cannot keep a change out for ever (the system's own readers-writer lock lets
// readers in ahead of a waiting writer). Waiters sleep on the lock word itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace corbel::store {

class SharedLock {
 public:
  void lock_shared() {
    uint32_t s = state_.load(std::memory_order_relaxed);
    for (;;) {
      if ((s & kWriter) != 0) {
        state_.wait(s, std::memory_order_relaxed);
        s = state_.load(std::memory_order_relaxed);
      } else if (state_.compare_exchange_weak(s, s + 1, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
        return;
      }
    }
  }

  void unlock_shared() {
    const uint32_t s = state_.fetch_sub(1, std::memory_order_release) - 1;
    // The last reader out lets the waiting writer in.
    if (s == kWriter) state_.notify_all();
  }

  void lock() {
    writers_.lock();  // one writer at a time; the others wait here
    uint32_t s = state_.fetch_or(kWriter, std::memory_order_acq_rel) | kWriter;
    while (s != kWriter) {
      state_.wait(s, std::memory_order_acquire);
      s = state_.load(std::memory_order_acquire);
    }
  }

  void unlock() {
    state_.store(0, std::memory_order_release);
    state_.notify_all();
    writers_.unlock();
  }

 private:
  // The writer's bit (asking or holding); the bits below count the readers inside.
  static constexpr uint32_t kWriter = 1u << 31;
  std::atomic<uint32_t> state_{0};
  std::mutex writers_;
};

}  // namespace corbel::store
