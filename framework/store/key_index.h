// A table's rows by the hash of their primary key: the candidates of a criteria that fixes
// every key column by equality are found in one probe instead of a walk over every row.
//
// Open addressing with linear probing in Robin Hood order (a probe stops as soon as it has
// passed where its hash would lie), one slot per hash. Keys need not be unique: the rows of
// a hash held by more than one row live in a group beside the slot, in the order they were
// added, which is their chain order (rows are only ever appended to a chain). Each row's entry
// also remembers the row before it in the chain, so that a row can be unlinked without a
// walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <corbel/rowobject.h>

namespace corbel::store {

class KeyIndex {
 public:
  KeyIndex() = default;
  KeyIndex(const KeyIndex &) = delete;
  KeyIndex &operator=(const KeyIndex &) = delete;
  ~KeyIndex() { Clear(true); }

  // Rows in the index.
  std::size_t Size() const { return rows_; }

  // Makes room for `rows` rows in all, so that adding that many grows the slots at most once.
  // Throws std::bad_alloc when memory runs out (the index is unchanged then).
  void Reserve(std::size_t rows);

  // Adds `row`, which follows `previous` in the chain, after the rows of the same hash.
  // Throws std::bad_alloc when memory runs out (the index is unchanged then).
  void Insert(uint64_t hash, RowObject *row, RowObject *previous);

  // Where the index keeps the row before `row` (of key hash `hash`) in the chain; NULL when
  // `row` is not in the index. Valid until the index changes.
  RowObject **Previous(uint64_t hash, const RowObject *row);

  // Removes `row`; false when it is not in the index.
  bool Erase(uint64_t hash, const RowObject *row);

  // Calls each(row) for every row of key hash `hash`, in the order they were added.
  template <typename Each>
  void ForEach(uint64_t hash, Each each) const {
    const Slot *s = Probe(hash);
    if (s == nullptr) return;
    if (s->row != nullptr) {
      each(s->row);
      return;
    }
    for (const Entry &e : s->group->entries) each(e.row);
  }

  // Forgets every row; `release` also gives the slots' memory back.
  void Clear(bool release);

 private:
  struct Entry {
    RowObject *row;
    RowObject *previous;
  };
  struct RowGroup {
    std::vector<Entry> entries;
  };
  struct Slot {
    uint64_t hash = 0;
    RowObject *row = nullptr;  // the hash's one row; NULL for a group or an empty slot
    union {
      RowObject *previous = nullptr;  // with `row`: the row before it in the chain
      RowGroup *group;                // without `row`: the hash's rows; NULL: an empty slot
    };
    bool Empty() const { return row == nullptr && group == nullptr; }
  };

  // The slots: zero-filled (all empty) when made. Large arrays come from the system's pages,
  // on huge pages where it offers them: a probe into an index of millions of rows then costs
  // a cache miss, not a miss of the address translation besides.
  class Slots {
   public:
    Slots() = default;
    explicit Slots(std::size_t count);  // throws std::bad_alloc
    ~Slots();
    Slots(Slots &&other) noexcept { Swap(other); }
    Slots &operator=(Slots &&other) noexcept {
      Slots gone(std::move(*this));
      Swap(other);
      return *this;
    }
    void Swap(Slots &other) noexcept;
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    Slot *data() { return data_; }
    Slot &operator[](std::size_t at) { return data_[at]; }
    const Slot &operator[](std::size_t at) const { return data_[at]; }
    Slot *begin() { return data_; }
    Slot *end() { return data_ + count_; }

   private:
    Slot *data_ = nullptr;
    std::size_t count_ = 0;
    std::size_t pageBytes_ = 0;  // from the system's pages, that many bytes; 0: from the heap
  };

  std::size_t Home(uint64_t hash) const { return static_cast<std::size_t>(hash) & (slots_.size() - 1); }
  std::size_t Distance(const Slot &s, std::size_t at) const {
    return (at - Home(s.hash)) & (slots_.size() - 1);
  }
  const Slot *Probe(uint64_t hash) const;
  Slot *Probe(uint64_t hash) { return const_cast<Slot *>(static_cast<const KeyIndex *>(this)->Probe(hash)); }
  void Place(const Slot &slot);
  void Remove(Slot *slot);
  void Grow(std::size_t slots);

  Slots slots_;  // a power of two in size, or empty
  std::size_t used_ = 0;     // slots in use (hashes)
  std::size_t rows_ = 0;
};

// For tests: the number of allocations the key indexes may still make before one fails as
// if memory had run out; negative (the default): no limit.
void SetIndexAllocationsLeft(long count);

}  // namespace corbel::store
