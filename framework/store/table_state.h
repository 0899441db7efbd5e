// What the store keeps beside each table: the lock that lets readers of a table run in
// parallel and gives writers the table alone, the primary-key index, and the prepared
// criteria of the texts asked for lately. All of it is derived from the table's definition
// and is rebuilt when that definition changes.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <corbel/store.h>

#include "framework/criteria/criteria_eval.h"
#include "framework/dictionary/definition_generation.h"
#include "framework/store/key_index.h"
#include "framework/store/shared_lock.h"

namespace corbel::store {

// A criteria text prepared for one table, with what it says about the table's key.
struct TableCriteria {
  PreparedCriteria prepared;
  PreparedCriteria::KeyPlan plan = PreparedCriteria::KeyPlan::kScan;
  uint64_t keyHash = 0;
  explicit TableCriteria(const CriteriaNode *tree) : prepared(tree) {}
};
using TableCriteriaPtr = std::shared_ptr<const TableCriteria>;

}  // namespace corbel::store

// The state of one table (declared opaque in the public header).
struct TableDataState {
  // Selects, listings and views take it shared; adds, updates, deletes and saves exclusive.
  corbel::store::SharedLock lock;

  // What the key, the index and the cached criteria were derived from: the definition as
  // it stood at this count of dictionary changes.
  struct Stamp {
    const TableDefn *defn = nullptr;
    const Vector *columns = nullptr;
    int32_t columnCount = -1;
    const ConstraintDefn *constraints = nullptr;
    int32_t keyCount = -1;
    uint64_t generation = 0;
  };
  Stamp stamp;
  bool stamped = false;

  // The key's columns (empty when the table has no key the index can hold) and the index;
  // `indexed` is false while the index does not hold every row (no key, or memory ran out
  // while it was kept), and then every criteria walks the rows.
  std::vector<corbel::store::PreparedCriteria::KeyColumn> key;
  corbel::store::KeyIndex index;
  bool indexed = false;
  // An index that could not be kept is built again later: after `retryAfter` more locks of
  // the table, so that a shortage of memory costs each operation a share of one build, not a
  // build each.
  bool rebuildWanted = false;
  std::atomic<uint64_t> locksSinceFailure{0};
  uint64_t retryAfter = 0;

  // Recently prepared criteria texts (readers share the table): in stripes, each with its
  // own mutex on its own cache line, each thread using always the same one.
  struct CachedText {
    uint64_t hash = 0;
    std::string text;
    corbel::store::TableCriteriaPtr criteria;
    uint64_t lastUse = 0;
  };
  static constexpr std::size_t kCachedTextsPerStripe = 16;
  static constexpr std::size_t kLongestCachedText = 4096;
  struct alignas(64) CacheStripe {
    std::mutex mutex;
    std::array<CachedText, kCachedTextsPerStripe> entries;
    uint64_t uses = 0;
  };
  std::array<CacheStripe, corbel::store::kThreadStripes> cache;
};

namespace corbel::store {

// Makes the state of `table` unless another thread just did; NULL when memory runs out.
TableDataState *MakeState(TableData *table);

// The state of `table`, made on first use; NULL when memory runs out.
inline TableDataState *StateOf(TableData *table) {
  TableDataState *state = std::atomic_ref<TableDataState *>(table->state).load(std::memory_order_acquire);
  return state != nullptr ? state : MakeState(table);
}

// Frees the state of `table` (the table is being freed).
void DropState(TableData *table);

// Whether the key, the index and the cached criteria still belong to the table's definition.
inline bool StampCurrent(const TableData *table, const TableDataState *state) {
  const TableDataState::Stamp &s = state->stamp;
  const TableDefn *d = table->tableDefn;
  if (!state->stamped || s.defn != d || s.generation != corbel::dictionary::DefinitionGeneration())
    return false;
  if (d == nullptr) return true;
  return s.columns == d->columns && s.columnCount == (d->columns != nullptr ? d->columns->count : 0) &&
         s.constraints == d->constraints &&
         s.keyCount == (d->constraints != nullptr ? d->constraints->primaryKeyCount : 0);
}

// The table's lock, taken shared (Shared) or exclusive, with the state brought up to date
// with the table's definition first. `Held()` is false when the state could not be made
// (memory ran out); the operation then fails.
class TableLock {
 public:
  enum Mode { kShared, kExclusive };
  TableLock(TableData *table, Mode mode) : mode_(mode) {
    TableDataState *state = StateOf(table);
    if (state == nullptr) return;
    if (mode == kExclusive) {
      state->lock.lock();
      if (!StampCurrent(table, state) || state->rebuildWanted) CatchUpExclusive(table, state);
    } else {
      state->lock.lock_shared();
      if (!StampCurrent(table, state) || state->rebuildWanted) CatchUpShared(table, state);
    }
    state_ = state;
  }
  ~TableLock() {
    if (state_ == nullptr) return;
    if (mode_ == kExclusive)
      state_->lock.unlock();
    else
      state_->lock.unlock_shared();
  }
  TableLock(const TableLock &) = delete;
  TableLock &operator=(const TableLock &) = delete;
  bool Held() const { return state_ != nullptr; }
  TableDataState *State() const { return state_; }

 private:
  // The state out of date, or an index to build again: brought up to date under the lock
  // held (shared: let go, taken alone for the work, and taken shared again).
  static void CatchUpExclusive(TableData *table, TableDataState *state);
  static void CatchUpShared(TableData *table, TableDataState *state);

  TableDataState *state_ = nullptr;
  Mode mode_;
};

// The prepared form of `criteria` for `table`, from the cache or newly parsed (and then
// cached); NULL when the text does not parse. Needs the table's lock. Throws std::bad_alloc.
TableCriteriaPtr CriteriaFor(TableData *table, TableDataState *state, std::string_view criteria);

// Rows added one after another mostly lie one after another in memory, a row's block apart.
// The walk asks for the row that many steps further on as it goes, so that its memory arrives
// before the chain of next pointers gets there instead of one row at a time. A guess that is
// wrong (rows placed elsewhere) costs only the fetch; a prefetch never faults.
inline void PrefetchAhead(const RowObject *row, const RowObject *next) {
  constexpr std::uintptr_t kRowsAhead = 16;
  constexpr std::uintptr_t kLine = 64;
  if (next == nullptr) return;
  // Addresses as numbers: the two rows need not belong to one allocation.
  auto at = reinterpret_cast<std::uintptr_t>(next);
  auto from = reinterpret_cast<std::uintptr_t>(row);
  if (at <= from || at - from > 1024) return;
  const std::uintptr_t stride = at - from;
  // Every line of that row: a row that does not start on a line reaches into one line more.
  const std::uintptr_t ahead = at + stride * kRowsAhead;
  for (std::uintptr_t line = ahead & ~(kLine - 1); line < ahead + stride; line += kLine)
    __builtin_prefetch(reinterpret_cast<const char *>(line));
}

// Calls each(row) for every row of `table` that `criteria` matches, in chain order, through
// the key index when the criteria fix the key; `each` returns false to stop. Needs the
// table's lock.
template <typename Each>
void ForEachMatch(TableData *table, TableDataState *state, const TableCriteria &criteria, Each each) {
  const PreparedCriteria &prepared = criteria.prepared;
  switch (criteria.plan) {
    case PreparedCriteria::KeyPlan::kNothing:
      return;
    case PreparedCriteria::KeyPlan::kProbe:
      if (state->indexed) {
        bool going = true;
        state->index.ForEach(criteria.keyHash, [&](RowObject *row) {
          if (going && prepared.Matches(row)) going = each(row);
        });
        return;
      }
      break;
    case PreparedCriteria::KeyPlan::kScan:
      break;
  }
  for (RowObject *row = table->firstRow; row != nullptr; row = row->nextRow) {
    PrefetchAhead(row, row->nextRow);
    if (prepared.Matches(row) && !each(row)) return;
  }
}

// The key hash of `row`; nullopt when the table has no index or the row has a key value that
// equals nothing (null, not a number): such a row is not in the index and no key matches it.
std::optional<uint64_t> RowKeyHash(const TableDataState *state, const RowObject *row);

// Makes room in the index for `rows` more rows about to be appended (exclusive lock); when
// there is no memory for it the index is given up, as when it cannot grow.
void IndexReserve(TableData *table, TableDataState *state, std::size_t rows);

// Keeps the index right for a row just appended after `previous` (exclusive lock). When the
// index cannot grow it is given up (every criteria walks the rows until it is built again).
void IndexAppended(TableData *table, TableDataState *state, RowObject *row, RowObject *previous);

// For the time it lives, a number of rows of the table are unlinked (exclusive lock). The
// index follows each unlink at a cost that grows with the rows of the unlinked row's key;
// when the rows are many, the index is put aside instead and built again afterwards over
// the rows that remain, which costs one pass over the table.
class UnlinkingRows {
 public:
  UnlinkingRows(TableData *table, TableDataState *state, std::size_t count);
  ~UnlinkingRows();
  UnlinkingRows(const UnlinkingRows &) = delete;
  UnlinkingRows &operator=(const UnlinkingRows &) = delete;
  // True while the index follows the unlinks one by one.
  bool IndexFollows() const { return !suspended_ && state_->indexed; }

 private:
  TableData *table_;
  TableDataState *state_;
  bool suspended_ = false;
};

// Keeps the index right for `row`, which follows `previous`, about to be unlinked from
// `table` (exclusive lock; a table without state has no index to keep).
void IndexUnlinking(TableData *table, RowObject *previous, RowObject *row);

// The row before `row` in the chain, found through the index when it can be; *found is false
// when `row` is not in the table.
RowObject *PreviousRow(TableData *table, TableDataState *state, RowObject *row, bool *found);

}  // namespace corbel::store
