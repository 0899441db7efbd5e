// The state the store keeps beside each table: bringing it up to date with the table's
// definition, the key index's upkeep, and the cache of prepared criteria texts.
#include "framework/store/table_state.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <new>

#include "framework/dictionary/definition_generation.h"
#include "framework/store/store_internal.h"

namespace corbel::store {

namespace {

using KeyColumn = PreparedCriteria::KeyColumn;

TableDataState::Stamp CurrentStamp(const TableData *table) {
  TableDataState::Stamp s;
  s.defn = table->tableDefn;
  if (s.defn != nullptr) {
    s.columns = s.defn->columns;
    s.columnCount = s.columns != nullptr ? s.columns->count : 0;
    s.constraints = s.defn->constraints;
    s.keyCount = s.constraints != nullptr ? s.constraints->primaryKeyCount : 0;
  }
  s.generation = corbel::dictionary::DefinitionGeneration();
  return s;
}

// The columns of the table's primary key, or none when the table has no key or a key column
// the index cannot hold (a type whose equality leaves compare nothing, a position beyond the
// criteria's reach or beyond the table's rows).
std::vector<KeyColumn> KeyColumnsOf(const TableData *table) {
  const TableDefn *defn = table->tableDefn;
  if (table->kind != STORE_KIND_TABLE || defn == nullptr || defn->constraints == nullptr) return {};
  const ConstraintDefn *keys = defn->constraints;
  std::vector<KeyColumn> key;
  for (int32_t k = 0; k < keys->primaryKeyCount; ++k) {
    const int32_t position = FindColumn(defn, nullptr, keys->primaryKeyColumns[k]);
    if (position < 0 || position > UINT8_MAX || position >= table->columnCount) return {};
    const ColumnDefn *column = ColumnAt(defn, nullptr, position);
    if (column == nullptr || !HasEqualityHash(column->type)) return {};
    key.push_back({static_cast<uint8_t>(position), column->type});
  }
  return key;
}

// Puts every row of the table into a fresh index; false (and no index) when memory runs out.
bool RebuildIndex(TableData *table, TableDataState *state) {
  state->index.Clear(true);
  state->indexed = false;
  if (state->key.empty()) return true;
  try {
    RowObject *previous = nullptr;
    for (RowObject *row = table->firstRow; row != nullptr; previous = row, row = row->nextRow)
      if (std::optional<uint64_t> hash = RowKeyHash(state, row)) state->index.Insert(*hash, row, previous);
  } catch (const std::bad_alloc &) {
    state->index.Clear(true);
    return false;
  }
  state->indexed = true;
  return true;
}

// Gives up the index (it lost track of a row, or memory ran out); it is built again later.
void DropIndex(TableData *table, TableDataState *state) {
  state->index.Clear(true);
  state->indexed = false;
  state->rebuildWanted = !state->key.empty();
  state->locksSinceFailure.store(0, std::memory_order_relaxed);
  state->retryAfter = std::max<uint64_t>(16, static_cast<uint64_t>(std::max(table->rowCount, 0)) / 8);
}

// Builds the index again after it was given up (exclusive lock).
void Rebuild(TableData *table, TableDataState *state) {
  if (RebuildIndex(table, state))
    state->rebuildWanted = false;
  else
    DropIndex(table, state);
}

// Whether this lock of the table is the one to build a given-up index again.
bool RebuildDue(TableDataState *state) {
  return state->rebuildWanted &&
         state->locksSinceFailure.fetch_add(1, std::memory_order_relaxed) + 1 >= state->retryAfter;
}

void ClearCache(TableDataState *state) {
  for (auto &stripe : state->cache) {
    std::lock_guard hold(stripe.mutex);
    for (auto &entry : stripe.entries) entry = TableDataState::CachedText{};
  }
}

// Brings the key, the index and the cache up to date with the table's definition; the
// caller holds the lock exclusively.
void Refresh(TableData *table, TableDataState *state) {
  if (StampCurrent(table, state)) return;
  const TableDataState::Stamp now = CurrentStamp(table);
  std::vector<KeyColumn> key;
  try {
    key = KeyColumnsOf(table);
  } catch (const std::bad_alloc &) {
    key.clear();
  }
  const bool sameKey = key.size() == state->key.size() &&
                       std::equal(key.begin(), key.end(), state->key.begin(), [](const KeyColumn &a, const KeyColumn &b) {
                         return a.position == b.position && a.type == b.type;
                       });
  state->key = std::move(key);
  ClearCache(state);
  if (!sameKey || (!state->indexed && !state->rebuildWanted)) {
    state->rebuildWanted = false;
    if (!RebuildIndex(table, state)) DropIndex(table, state);
  }
  state->stamp = now;
  state->stamped = true;
}

uint64_t TextHash(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

TableDataState *MakeState(TableData *table) {
  std::atomic_ref<TableDataState *> slot(table->state);
  auto *made = new (std::nothrow) TableDataState;
  if (made == nullptr) return nullptr;
  TableDataState *state = nullptr;
  if (slot.compare_exchange_strong(state, made, std::memory_order_acq_rel)) return made;
  delete made;  // another thread made it first
  return state;
}

void DropState(TableData *table) {
  delete table->state;
  table->state = nullptr;
}

void TableLock::CatchUpExclusive(TableData *table, TableDataState *state) {
  Refresh(table, state);
  if (RebuildDue(state)) Rebuild(table, state);
}

void TableLock::CatchUpShared(TableData *table, TableDataState *state) {
  // Refresh sets the stamp, so this ends unless the definition changes at every turn.
  for (;;) {
    const bool current = StampCurrent(table, state);
    if (current && !RebuildDue(state)) return;
    state->lock.unlock_shared();
    {
      std::unique_lock hold(state->lock);
      Refresh(table, state);
      if (current && state->rebuildWanted) Rebuild(table, state);
    }
    state->lock.lock_shared();
  }
}

std::optional<uint64_t> RowKeyHash(const TableDataState *state, const RowObject *row) {
  if (state->key.empty() || row->values == nullptr) return std::nullopt;
  uint64_t hash = kKeyHashSeed;
  for (const KeyColumn &k : state->key) {
    const void *value = row->values[k.position];
    if (value == nullptr) return std::nullopt;
    std::optional<uint64_t> column = EqualityHash(k.type, value);
    if (!column) return std::nullopt;
    hash = CombineKeyHash(hash, *column);
  }
  return hash;
}

void IndexReserve(TableData *table, TableDataState *state, std::size_t rows) {
  if (!state->indexed) return;
  try {
    state->index.Reserve(state->index.Size() + rows);
  } catch (const std::bad_alloc &) {
    DropIndex(table, state);
  }
}

void IndexAppended(TableData *table, TableDataState *state, RowObject *row, RowObject *previous) {
  if (!state->indexed) return;
  std::optional<uint64_t> hash = RowKeyHash(state, row);
  if (!hash) return;
  try {
    state->index.Insert(*hash, row, previous);
  } catch (const std::bad_alloc &) {
    DropIndex(table, state);
  }
}

UnlinkingRows::UnlinkingRows(TableData *table, TableDataState *state, std::size_t count)
    : table_(table), state_(state) {
  const auto rows = static_cast<uint64_t>(table->rowCount > 0 ? table->rowCount : 0);
  if (state->indexed && static_cast<uint64_t>(count) * count > rows) {
    state->index.Clear(false);
    state->indexed = false;
    suspended_ = true;
  }
}

UnlinkingRows::~UnlinkingRows() {
  if (suspended_ && !RebuildIndex(table_, state_)) DropIndex(table_, state_);
}

void IndexUnlinking(TableData *table, RowObject *previous, RowObject *row) {
  TableDataState *state = table->state;
  if (state == nullptr || !state->indexed) return;
  if (std::optional<uint64_t> hash = RowKeyHash(state, row)) {
    // A row that is not where its key says: its key was changed in place.
    if (!state->index.Erase(*hash, row)) return DropIndex(table, state);
  }
  RowObject *next = row->nextRow;
  if (next == nullptr) return;
  if (std::optional<uint64_t> hash = RowKeyHash(state, next)) {
    RowObject **before = state->index.Previous(*hash, next);
    if (before == nullptr) return DropIndex(table, state);
    *before = previous;
  }
}

RowObject *PreviousRow(TableData *table, TableDataState *state, RowObject *row, bool *found) {
  if (state->indexed) {
    if (std::optional<uint64_t> hash = RowKeyHash(state, row)) {
      if (RowObject **before = state->index.Previous(*hash, row)) {
        *found = true;
        return *before;
      }
    }
  }
  RowObject *previous = nullptr;
  RowObject *at = table->firstRow;
  while (at != nullptr && at != row) {
    previous = at;
    at = at->nextRow;
  }
  *found = at != nullptr;
  return previous;
}

TableCriteriaPtr CriteriaFor(TableData *table, TableDataState *state, std::string_view criteria) {
  const uint64_t hash = TextHash(criteria);
  TableDataState::CacheStripe &stripe = state->cache[ThreadStripe()];
  {
    // A stripe another thread is using just now is passed by: parsing again costs less than
    // waiting, and no thread ever sleeps on it.
    std::unique_lock hold(stripe.mutex, std::try_to_lock);
    if (hold.owns_lock())
      for (auto &entry : stripe.entries)
        if (entry.criteria != nullptr && entry.hash == hash && entry.text == criteria) {
          entry.lastUse = ++stripe.uses;
          return entry.criteria;
        }
  }
  struct FreeTree {
    void operator()(CriteriaNode *tree) const { FreeCriteriaTree(tree); }
  };
  std::unique_ptr<CriteriaNode, FreeTree> tree(ParseCriteriaLine(criteria));
  if (tree == nullptr) return nullptr;
  Vector *columns = ColumnList(table->tableDefn, nullptr);
  std::shared_ptr<TableCriteria> made;
  if (table->kind == STORE_KIND_TABLE && columns != nullptr && columns->count > 0) {
    ResolveCriteriaColumns(columns, tree.get());
    made = std::make_shared<TableCriteria>(tree.get());
    if (!state->key.empty())
      made->plan = made->prepared.PlanKey(state->key.data(), state->key.size(), &made->keyHash);
  } else {
    // Only a table with columns is searched.
    made = std::make_shared<TableCriteria>(nullptr);
    made->plan = PreparedCriteria::KeyPlan::kNothing;
  }
  // Long texts are seldom asked for twice; the cache keeps to texts of a sensible size.
  if (criteria.size() > TableDataState::kLongestCachedText) return made;
  std::string text(criteria);
  std::unique_lock hold(stripe.mutex, std::try_to_lock);
  if (!hold.owns_lock()) return made;
  TableDataState::CachedText *oldest = &stripe.entries[0];
  for (auto &entry : stripe.entries)
    if (entry.lastUse < oldest->lastUse) oldest = &entry;
  oldest->hash = hash;
  oldest->text = std::move(text);
  oldest->criteria = made;
  oldest->lastUse = ++stripe.uses;
  return made;
}

}  // namespace corbel::store
