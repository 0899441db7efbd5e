// The key index of a table: Robin Hood placement, one slot per hash, the rows of a hash held
// by several rows in a group of their own.
#include "framework/store/key_index.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "platform/pages.h"

namespace corbel::store {

namespace {

// Grown when more than 7 of 8 slots are taken: in Robin Hood order a probe stays short up to
// high loads, and the slots are most of the index's memory.
constexpr std::size_t kMinSlots = 16;

bool Full(std::size_t used, std::size_t slots) { return (used + 1) * 8 > slots * 7; }

std::atomic<long> g_allocationsLeft{-1};

// Every allocation of the index asks here first.
void Allocating() {
  long left = g_allocationsLeft.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) throw std::bad_alloc();
    if (g_allocationsLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return;
  }
}

}  // namespace

void SetIndexAllocationsLeft(long count) { g_allocationsLeft.store(count, std::memory_order_relaxed); }

void KeyIndex::Reserve(std::size_t rows) {
  std::size_t slots = std::max(kMinSlots, slots_.size());
  while (rows * 8 > slots * 7) slots *= 2;
  if (slots > slots_.size()) Grow(slots);
}

const KeyIndex::Slot *KeyIndex::Probe(uint64_t hash) const {
  if (used_ == 0) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = Home(hash);
  for (std::size_t distance = 0;; ++distance, at = (at + 1) & mask) {
    const Slot &s = slots_[at];
    // An empty slot, or a slot of a later home: the hash is not in the index.
    if (s.Empty() || Distance(s, at) < distance) return nullptr;
    if (s.hash == hash) return &s;
  }
}

void KeyIndex::Place(const Slot &slot) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = Home(slot.hash);
  // At the first empty slot or the first slot whose home comes later; the slots from there to
  // the next empty one move one slot on.
  for (std::size_t distance = 0; !slots_[at].Empty() && Distance(slots_[at], at) >= distance; ++distance)
    at = (at + 1) & mask;
  Slot carried = slot;
  while (!slots_[at].Empty()) {
    std::swap(carried, slots_[at]);
    at = (at + 1) & mask;
  }
  slots_[at] = carried;
  ++used_;
}

void KeyIndex::Remove(Slot *slot) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = static_cast<std::size_t>(slot - slots_.data());
  // The slots after it move back one until an empty slot or a slot in its home.
  for (;;) {
    const std::size_t next = (at + 1) & mask;
    if (slots_[next].Empty() || Distance(slots_[next], next) == 0) break;
    slots_[at] = slots_[next];
    at = next;
  }
  slots_[at] = Slot{};
  --used_;
}

KeyIndex::Slots::Slots(std::size_t count) : count_(count) {
  Allocating();
  const std::size_t bytes = count * sizeof(Slot);
  if (bytes >= ovr::sys::kHugePageSize) {
    pageBytes_ = (bytes + ovr::sys::kHugePageSize - 1) / ovr::sys::kHugePageSize * ovr::sys::kHugePageSize;
    data_ = static_cast<Slot *>(ovr::sys::AllocatePages(pageBytes_));
  } else {
    data_ = static_cast<Slot *>(std::calloc(count, sizeof(Slot)));
  }
  if (data_ == nullptr) throw std::bad_alloc();
}

KeyIndex::Slots::~Slots() {
  if (pageBytes_ != 0)
    ovr::sys::FreePages(data_, pageBytes_);
  else
    std::free(data_);
}

void KeyIndex::Slots::Swap(Slots &other) noexcept {
  std::swap(data_, other.data_);
  std::swap(count_, other.count_);
  std::swap(pageBytes_, other.pageBytes_);
}

void KeyIndex::Grow(std::size_t slots) {
  Slots old(slots);
  old.Swap(slots_);
  used_ = 0;
  for (const Slot &s : old)
    if (!s.Empty()) Place(s);
}

void KeyIndex::Insert(uint64_t hash, RowObject *row, RowObject *previous) {
  if (Slot *s = Probe(hash)) {
    Allocating();
    if (s->row == nullptr) {
      s->group->entries.push_back({row, previous});
    } else {
      auto group = std::make_unique<RowGroup>();
      group->entries = {{s->row, s->previous}, {row, previous}};
      s->row = nullptr;
      s->group = group.release();
    }
    ++rows_;
    return;
  }
  if (slots_.empty() || Full(used_, slots_.size())) Grow(std::max(kMinSlots, slots_.size() * 2));
  Slot slot;
  slot.hash = hash;
  slot.row = row;
  slot.previous = previous;
  Place(slot);
  ++rows_;
}

RowObject **KeyIndex::Previous(uint64_t hash, const RowObject *row) {
  Slot *s = Probe(hash);
  if (s == nullptr) return nullptr;
  if (s->row != nullptr) return s->row == row ? &s->previous : nullptr;
  for (Entry &e : s->group->entries)
    if (e.row == row) return &e.previous;
  return nullptr;
}

bool KeyIndex::Erase(uint64_t hash, const RowObject *row) {
  Slot *s = Probe(hash);
  if (s == nullptr) return false;
  if (s->row != nullptr) {
    if (s->row != row) return false;
    Remove(s);
    --rows_;
    return true;
  }
  std::vector<Entry> &entries = s->group->entries;
  auto it = std::find_if(entries.begin(), entries.end(), [row](const Entry &e) { return e.row == row; });
  if (it == entries.end()) return false;
  entries.erase(it);
  if (entries.size() == 1) {
    const Entry last = entries.front();
    delete s->group;
    s->row = last.row;
    s->previous = last.previous;
  }
  --rows_;
  return true;
}

void KeyIndex::Clear(bool release) {
  for (Slot &s : slots_) {
    if (s.row == nullptr) delete s.group;
    s = Slot{};
  }
  if (release) slots_ = Slots();
  used_ = 0;
  rows_ = 0;
}

}  // namespace corbel::store
