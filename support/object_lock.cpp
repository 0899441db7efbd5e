// The object lock: locked addresses are kept in a table of stripes, an address's stripe
// chosen by its hash, each stripe guarded by a word of its own. Taking a free address costs
// one short turn in its stripe; a caller that finds its address taken sleeps on the stripe's
// condition variable until a release of that stripe wakes it, and a release wakes only when
// someone sleeps. Different addresses never wait for each other (a stripe's guard is held
// only while its list is read or changed, never while an address is held).
#include "support/object_lock.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/system.h"

namespace {

constexpr std::size_t kStripes = 64;
constexpr std::size_t kInline = 4;

struct alignas(64) Stripe {
  std::atomic<bool> busy{false};  // guards everything below but `released`
  uint32_t count = 0;             // addresses held: held[0..count) then `more`
  uint32_t sleepers = 0;          // threads asleep on `released`, not yet woken
  const void *held[kInline] = {};
  std::vector<const void *> *more = nullptr;  // beyond kInline; rare (never freed)
  // Changes whenever an address of the stripe is released to sleepers; they sleep on `woken`
  // until it changes. (A sleeper goes to sleep at once: a waiter that spun first would have
  // every release of a busy address pay for a wake-up call while it spins.)
  std::atomic<uint32_t> released{0};
  std::mutex sleep;
  std::condition_variable woken;

  void Enter() {
    // With no other thread there is nobody to keep out.
    if (ovr::sys::SingleThreaded()) return;
    for (int spins = 0; busy.exchange(true, std::memory_order_acquire);) {
      // The guard is held for a few instructions; a holder that was preempted gets the
      // processor back sooner when we give ours up.
      while (busy.load(std::memory_order_relaxed))
        if (++spins > 64) std::this_thread::yield();
    }
  }
  void Leave() { busy.store(false, std::memory_order_release); }

  bool Holds(const void *object) const {
    const std::size_t inlined = std::min<std::size_t>(count, kInline);
    for (std::size_t i = 0; i < inlined; ++i)
      if (held[i] == object) return true;
    return more != nullptr && count > kInline &&
           std::find(more->begin(), more->end(), object) != more->end();
  }
  // False when the address cannot be recorded (no memory).
  bool Add(const void *object) {
    if (count < kInline) {
      held[count++] = object;
      return true;
    }
    try {
      if (more == nullptr) more = new std::vector<const void *>;
      more->push_back(object);
    } catch (const std::bad_alloc &) {
      return false;
    }
    ++count;
    return true;
  }
  bool Remove(const void *object) {
    const std::size_t inlined = std::min<std::size_t>(count, kInline);
    for (std::size_t i = 0; i < inlined; ++i) {
      if (held[i] != object) continue;
      // The last address held takes its place.
      if (count > kInline) {
        held[i] = more->back();
        more->pop_back();
      } else {
        held[i] = held[count - 1];
      }
      --count;
      return true;
    }
    if (more == nullptr || count <= kInline) return false;
    auto it = std::find(more->begin(), more->end(), object);
    if (it == more->end()) return false;
    *it = more->back();
    more->pop_back();
    --count;
    return true;
  }
};

// Never destroyed: threads may still lock while static destructors run at exit.
Stripe *Stripes() {
  static Stripe *stripes = new Stripe[kStripes];
  return stripes;
}

Stripe &StripeOf(const void *object) {
  // In 64 bits on every system, so that the high bits taken below exist.
  uint64_t bits = reinterpret_cast<std::uintptr_t>(object);
  bits ^= bits >> 17;
  bits *= 0x9e3779b97f4a7c15ULL;
  return Stripes()[(bits >> 40) % kStripes];
}

}  // namespace

extern "C" void InitMutex(void) {
  Stripes();
  LogTrace("\n\t@@@@@ Inside InitMutex() @@@@@\n");
}

extern "C" int LockObject(const void *object) {
  Stripe &s = StripeOf(object);
  for (;;) {
    s.Enter();
    if (!s.Holds(object)) {
      if (s.Add(object)) {
        s.Leave();
        return CORBEL_LOCK_ACQUIRED;
      }
      // No room to record the address: counts as busy; try again shortly.
      s.Leave();
      std::this_thread::yield();
      continue;
    }
    ++s.sleepers;
    const uint32_t seen = s.released.load(std::memory_order_relaxed);
    s.Leave();
    std::unique_lock<std::mutex> asleep(s.sleep);
    s.woken.wait(asleep, [&] { return s.released.load(std::memory_order_acquire) != seen; });
  }
}

extern "C" int UnlockObject(const void *object) {
  Stripe &s = StripeOf(object);
  s.Enter();
  if (!s.Remove(object)) {
    s.Leave();
    return CORBEL_LOCK_NOT_HELD;
  }
  // A release wakes every sleeper of the stripe and zeroes the count, so that the releases
  // that follow, before they are back asleep, need no wake-up call.
  const bool wake = s.sleepers > 0;
  if (wake) {
    s.sleepers = 0;
    s.released.fetch_add(1, std::memory_order_release);
  }
  s.Leave();
  if (wake) {
    // Through the sleepers' mutex: one that saw the old count is asleep by now, not about to
    // sleep after this call.
    { std::lock_guard<std::mutex> hold(s.sleep); }
    s.woken.notify_all();
  }
  return CORBEL_LOCK_RELEASED;
}
