// A readers-writer lock for a table: any number of readers at once, or one writer.
//
// Readers count themselves in one of a few counters, each on a cache line of its own and
// each thread always in the same one, so that readers on different processors do not pass a
// line back and forth between them on every selection; they only read the writer's word. A
// writer that asks for the lock marks that word, which stops new readers from entering (so
// that a steady stream of selections cannot keep a change out for ever), and waits until
// every counter is empty. Waiters sleep on the writer's word; whoever may be waited for says
// so there before it sleeps, and is woken only then. With only one thread in the process
// nobody can wait, and the lock only counts.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/system.h"

namespace corbel::store {

// The threads' places in what is kept in a few stripes (reader counts, cached criteria), so
// that threads on different processors work in different cache lines. A thread keeps its
// stripe for its life, taking the one fewest live threads use and giving it back when it
// ends, so that a program's few busy threads each have one of their own.
inline constexpr std::size_t kThreadStripes = 4;

class ThreadSeat {
 public:
  ThreadSeat() {
    std::size_t least = 0;
    for (std::size_t k = 1; k < kThreadStripes; ++k)
      if (Users()[k].load(std::memory_order_relaxed) < Users()[least].load(std::memory_order_relaxed))
        least = k;
    stripe_ = least;
    Users()[stripe_].fetch_add(1, std::memory_order_relaxed);
  }
  ~ThreadSeat() { Users()[stripe_].fetch_sub(1, std::memory_order_relaxed); }
  ThreadSeat(const ThreadSeat &) = delete;
  ThreadSeat &operator=(const ThreadSeat &) = delete;
  std::size_t Stripe() const { return stripe_; }

 private:
  static std::atomic<uint32_t> *Users() {
    static std::atomic<uint32_t> users[kThreadStripes];
    return users;
  }
  std::size_t stripe_;
};

inline std::size_t ThreadStripe() {
  thread_local const ThreadSeat seat;
  return seat.Stripe();
}

class SharedLock {
 public:
  void lock_shared() {
    std::atomic<uint32_t> &mine = readers_[ThreadStripe()].count;
    if (ovr::sys::SingleThreaded() && (word_.load(std::memory_order_relaxed) & kWriter) == 0) {
      mine.store(mine.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      return;
    }
    for (;;) {
      mine.fetch_add(1, std::memory_order_seq_cst);
      uint32_t w = word_.load(std::memory_order_seq_cst);
      if ((w & kWriter) == 0) return;
      // A writer asks for the lock: step back (letting it in if it waits for us) and wait
      // until it is done.
      Leave(mine);
      w = word_.load(std::memory_order_relaxed);
      while ((w & kWriter) != 0) w = Sleep(w);
    }
  }

  void unlock_shared() {
    std::atomic<uint32_t> &mine = readers_[ThreadStripe()].count;
    if (ovr::sys::SingleThreaded()) {
      mine.store(mine.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
      return;
    }
    Leave(mine);
  }

  void lock() {
    uint32_t w = word_.load(std::memory_order_relaxed);
    if (ovr::sys::SingleThreaded() && w == 0 && NoReaders()) {
      word_.store(kWriter, std::memory_order_relaxed);
      return;
    }
    // First the writer's bit: from then on no reader stays.
    for (;;) {
      if ((w & kWriter) != 0)
        w = Sleep(w);
      else if (word_.compare_exchange_weak(w, w | kWriter, std::memory_order_seq_cst,
                                           std::memory_order_relaxed))
        break;
    }
    // Then the readers inside leave; the last one out changes the word.
    for (;;) {
      w = word_.load(std::memory_order_seq_cst);
      if (NoReaders()) break;
      Sleep(w);
    }
  }

  void unlock() {
    if (ovr::sys::SingleThreaded()) {
      word_.store(0, std::memory_order_relaxed);
      return;
    }
    if ((word_.exchange(0, std::memory_order_release) & kWaiters) != 0) ovr::sys::WakeWord(&word_);
  }

 private:
  static constexpr uint32_t kWriter = 1u << 31;   // a writer holds the lock or waits for readers
  static constexpr uint32_t kWaiters = 1u << 30;  // someone sleeps on the word
  static constexpr uint32_t kTicks = kWaiters - 1;  // counted up when the last reader leaves

  struct alignas(64) Readers {
    std::atomic<uint32_t> count{0};
  };

  bool NoReaders() const {
    for (const Readers &r : readers_)
      if (r.count.load(std::memory_order_seq_cst) != 0) return false;
    return true;
  }

  // A reader leaves; one that may be the last while a writer waits changes the word for it.
  void Leave(std::atomic<uint32_t> &mine) {
    mine.fetch_sub(1, std::memory_order_seq_cst);
    uint32_t w = word_.load(std::memory_order_seq_cst);
    if ((w & kWriter) == 0) return;
    while (!word_.compare_exchange_weak(w, (w & ~kTicks) | ((w + 1) & kTicks), std::memory_order_seq_cst,
                                        std::memory_order_relaxed)) {
    }
    if ((w & kWaiters) != 0) ovr::sys::WakeWord(&word_);
  }

  // Says that a thread sleeps (unless the word changed meanwhile), sleeps until the word
  // changes, and returns it as it is then.
  uint32_t Sleep(uint32_t w) {
    if ((w & kWaiters) == 0 &&
        !word_.compare_exchange_strong(w, w | kWaiters, std::memory_order_seq_cst))
      return w;
    ovr::sys::WaitOnWord(&word_, w | kWaiters);
    return word_.load(std::memory_order_seq_cst);
  }

  Readers readers_[kThreadStripes];
  alignas(64) std::atomic<uint32_t> word_{0};
};

}  // namespace corbel::store
