// A table's rows by the hash of their primary key: the candidates of a criteria that fixes
// every key column by equality are found in one probe instead of a walk over every row.
//
// Open addressing with linear probing, kept in Robin Hood order: the rows of one home slot
// lie together, in the order they were added, so that a probe stops as soon as it has passed
// them and the rows of one key come out in chain order (rows are only ever appended to a
// chain). Keys need not be unique: a hash may hold several rows. Each entry also remembers the
// row before its row in the chain, so that a row can be unlinked without a walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <corbel/rowobject.h>

namespace corbel::store {

class KeyIndex {
 public:
  struct Slot {
    uint64_t hash = 0;
    RowObject *row = nullptr;       // NULL: an empty slot
    RowObject *previous = nullptr;  // the row before `row` in the chain, NULL for the first
  };

  std::size_t Size() const { return count_; }

  // Adds `row` after the rows of the same hash. Throws std::bad_alloc when the index must grow
  // and cannot (the index is unchanged then).
  void Insert(uint64_t hash, RowObject *row, RowObject *previous);

  // The entry of `row`, whose key hash is `hash`; NULL when it is not in the index.
  Slot *Find(uint64_t hash, const RowObject *row);

  // Removes the entry of `row`; false when it is not in the index.
  bool Erase(uint64_t hash, const RowObject *row);

  // Calls each(row) for every row of key hash `hash`, in the order they were added.
  template <typename Each>
  void ForEach(uint64_t hash, Each each) const {
    if (count_ == 0) return;
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = Home(hash);
    for (std::size_t distance = 0;; ++distance, at = (at + 1) & mask) {
      const Slot &s = slots_[at];
      // An empty slot, or a row from a later home: no row of `hash` lies further on.
      if (s.row == nullptr || Distance(s, at) < distance) return;
      if (s.hash == hash) each(s.row);
    }
  }

  // Forgets every row; `release` also gives the slots' memory back.
  void Clear(bool release);

 private:
  std::size_t Home(uint64_t hash) const { return static_cast<std::size_t>(hash) & (slots_.size() - 1); }
  // How far the slot at `at` lies from its row's home.
  std::size_t Distance(const Slot &s, std::size_t at) const {
    return (at - Home(s.hash)) & (slots_.size() - 1);
  }
  void Place(const Slot &entry);
  void Grow();

  std::vector<Slot> slots_;  // a power of two in size, or empty
  std::size_t count_ = 0;
};

}  // namespace corbel::store
