// The key index of a table: Robin Hood placement with shifting, so that the rows of one home
// stay together and in the order they were added.
#include "framework/store/key_index.h"

#include <algorithm>
#include <utility>

namespace corbel::store {

namespace {

// Grown when more than 7 of 8 slots are taken: in Robin Hood order a probe stays short up to
// high loads, and the slots are most of the index's memory.
constexpr std::size_t kMinSlots = 16;

bool Full(std::size_t count, std::size_t slots) { return (count + 1) * 8 > slots * 7; }

}  // namespace

void KeyIndex::Place(const Slot &entry) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = Home(entry.hash);
  std::size_t distance = 0;
  // After every row of the same home and of earlier homes: at the first empty slot or the
  // first row whose home comes later.
  while (slots_[at].row != nullptr && Distance(slots_[at], at) >= distance) {
    at = (at + 1) & mask;
    ++distance;
  }
  // The rows from here to the next empty slot move one slot on, keeping their order.
  Slot carried = entry;
  while (slots_[at].row != nullptr) {
    std::swap(carried, slots_[at]);
    at = (at + 1) & mask;
  }
  slots_[at] = carried;
  ++count_;
}

void KeyIndex::Grow() {
  std::vector<Slot> old(std::max(kMinSlots, slots_.size() * 2));
  old.swap(slots_);
  count_ = 0;
  if (old.empty()) return;
  // Start at an empty slot or at a row in its home slot: no cluster is cut, so the rows of
  // each home are placed again in their order.
  const std::size_t mask = old.size() - 1;
  std::size_t start = 0;
  while (old[start].row != nullptr && ((start - (static_cast<std::size_t>(old[start].hash) & mask)) & mask) != 0)
    ++start;
  for (std::size_t k = 0; k < old.size(); ++k) {
    const Slot &s = old[(start + k) & mask];
    if (s.row != nullptr) Place(s);
  }
}

void KeyIndex::Insert(uint64_t hash, RowObject *row, RowObject *previous) {
  if (slots_.empty() || Full(count_, slots_.size())) Grow();
  Place(Slot{hash, row, previous});
}

KeyIndex::Slot *KeyIndex::Find(uint64_t hash, const RowObject *row) {
  if (count_ == 0) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = Home(hash);
  for (std::size_t distance = 0;; ++distance, at = (at + 1) & mask) {
    Slot &s = slots_[at];
    if (s.row == nullptr || Distance(s, at) < distance) return nullptr;
    if (s.row == row) return &s;
  }
}

bool KeyIndex::Erase(uint64_t hash, const RowObject *row) {
  Slot *found = Find(hash, row);
  if (found == nullptr) return false;
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = static_cast<std::size_t>(found - slots_.data());
  // The rows after it move back one slot until an empty slot or a row in its home slot.
  for (;;) {
    const std::size_t next = (at + 1) & mask;
    if (slots_[next].row == nullptr || Distance(slots_[next], next) == 0) break;
    slots_[at] = slots_[next];
    at = next;
  }
  slots_[at] = Slot{};
  --count_;
  return true;
}

void KeyIndex::Clear(bool release) {
  if (release)
    std::vector<Slot>().swap(slots_);
  else
    std::fill(slots_.begin(), slots_.end(), Slot{});
  count_ = 0;
}

}  // namespace corbel::store
