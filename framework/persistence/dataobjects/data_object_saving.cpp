// Saving data objects through the one save path (save_path.h), one transaction per data
// source: new and changed units first, referenced tables before the tables that refer to them,
// then deleted units, referring tables first, so that a parent and its children can be added,
// or removed, in one save where the database enforces foreign keys.
//
// Once the commit succeeded a saved unit is stored (state 1) and a deleted one leaves its
// collection and the key table, so saving again runs only what is still pending; a unit whose
// change is not in the database keeps its state.
#include <corbel/dataobject.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/log.h>

#include "framework/persistence/dataobjects/data_object_internal.h"
#include "framework/persistence/tables/out_of_memory.h"
#include "framework/persistence/tables/save_path.h"

namespace {

using corbel::persistence::Change;
using corbel::persistence::ChangeFor;
using corbel::persistence::FindCollection;
using corbel::persistence::Outcome;

// The collections of the data object in foreign-key order (the table list sorted again, as
// the Part's sort gives it), each once; collections the list does not name come last.
std::vector<RowCollection *> CollectionsInOrder(DataObject *dataObject) {
  Vector *sorted = SortTableByFK(dataObject->tableList, dataObject->pool);
  if (sorted != nullptr) dataObject->tableList = sorted;
  std::vector<RowCollection *> ordered;
  auto add = [&ordered](RowCollection *c) {
    for (RowCollection *known : ordered)
      if (known == c) return;
    ordered.push_back(c);
  };
  for (VectorNode *n = ElementAt(dataObject->tableList, 0); n != nullptr; n = n->next) {
    RowCollection *c = FindCollection(dataObject, static_cast<const char *>(n->element));
    if (c != nullptr) add(c);
  }
  for (RowCollection *c = dataObject->firstRowCollection; c != nullptr; c = c->nextRowCollection)
    add(c);
  return ordered;
}

const char *SourceOf(const RowCollection *collection) {
  const DataSourceMapEntry *entry = GetDataSourceMapEntry(collection->tableName);
  return entry != nullptr ? entry->connectionName : nullptr;
}

bool SameSource(const char *a, const char *b) {
  return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

// Brings the saved units of a collection to their new state in one walk: stored, or out of
// the chain and the key table.
void ApplySaved(RowCollection *collection, DataObject *dataObject,
                const std::unordered_map<RowUnit *, Change> &saved) {
  RowUnit *previous = nullptr;
  for (RowUnit *unit = collection->firstRowUnit; unit != nullptr;) {
    RowUnit *following = unit->nextRowUnit;
    const auto it = saved.find(unit);
    if (it == saved.end()) {
      previous = unit;
    } else if (it->second != Change::kDelete) {
      unit->rowState = ROW_STATE_STORED;
      previous = unit;
    } else {
      std::string key;
      if (corbel::persistence::MakeKey(unit, collection->columnNames, key) &&
          HashGet(&dataObject->keyTable, key.c_str()) == unit)
        HashRemove(&dataObject->keyTable, key.c_str());
      if (previous == nullptr)
        collection->firstRowUnit = following;
      else
        previous->nextRowUnit = following;
      if (collection->currentRowUnit == unit) collection->currentRowUnit = previous;
      if (collection->lastRowUnit == unit) collection->lastRowUnit = previous;
      unit->nextRowUnit = nullptr;
      unit->rowState = ROW_STATE_DELETED;
    }
    unit = following;
  }
}

// Saves the units of `collections` (all of one data source, in foreign-key order), or only
// `only` when given. True when every pending unit was saved.
bool SaveOnSource(DataObject *dataObject, const std::vector<RowCollection *> &collections,
                  const char *source, const RowUnit *only) {
  std::string label;
  for (const RowCollection *c : collections)
    label += (label.empty() ? "" : ", ") + std::string(c->tableName);
  corbel::persistence::HeldConnection connection(source);
  if (connection.get() == nullptr) return false;
  bool ok = true;
  std::unordered_map<RowUnit *, Change> saved;
  {
    corbel::persistence::Save save(
        connection.get(), source, label,
        [dataObject](void *item, std::vector<void *> &values, std::vector<int32_t> &lengths,
                     RowObject &row) {
          auto *unit = static_cast<RowUnit *>(item);
          const RowCollection *c = FindCollection(dataObject, unit->tableName);
          if (c == nullptr || !corbel::persistence::ExpandUnitForSave(unit, c, values, lengths))
            return false;
          row = RowObject{values.data(), lengths.data(), unit->rowState, nullptr};
          return true;
        });
    auto addUnits = [&](const RowCollection *c, bool deletes) {
      for (RowUnit *unit = c->firstRowUnit; unit != nullptr && !save.Stopped();
           unit = unit->nextRowUnit) {
        if (only != nullptr && unit != only) continue;
        const uint8_t state = unit->rowState;
        const Change pending = ChangeFor(state);
        if ((pending == Change::kDelete) != deletes) continue;
        Change change = Change::kNone;
        // Also for a unit without a statement: its messages are written.
        char *statement = corbel::persistence::StatementOfUnit(unit, c, dataObject, change);
        if (statement != nullptr) {
          save.Add(unit, unit->tableName, change, statement);
          continue;
        }
        const uint8_t both = ROW_STATE_NEW | ROW_STATE_DELETED;
        const bool invalid = state > ROW_STATE_STORED && (state & both) != both;
        if (pending != Change::kNone || invalid || only != nullptr) ok = false;
      }
    };
    for (const RowCollection *c : collections) addUnits(c, false);
    for (auto it = collections.rbegin(); it != collections.rend(); ++it) addUnits(*it, true);
    ok = save.Finish() && ok;
    for (size_t i = 0; i < save.Count(); ++i)
      if (save.OutcomeOf(i) == Outcome::kSaved)
        saved.emplace(static_cast<RowUnit *>(save.Item(i)), save.ChangeOf(i));
  }
  for (RowCollection *c : collections) ApplySaved(c, dataObject, saved);
  return ok;
}

// Saves the collections, one transaction per data source (in the order the sources first
// appear); `only` limits the save to one unit. True when every pending unit was saved.
bool SaveCollections(DataObject *dataObject, const std::vector<RowCollection *> &ordered,
                     const RowUnit *only) {
  std::vector<bool> done(ordered.size(), false);
  bool ok = true;
  for (size_t i = 0; i < ordered.size(); ++i) {
    if (done[i]) continue;
    const char *source = SourceOf(ordered[i]);
    std::vector<RowCollection *> group;
    for (size_t j = i; j < ordered.size(); ++j) {
      if (!done[j] && SameSource(SourceOf(ordered[j]), source)) {
        group.push_back(ordered[j]);
        done[j] = true;
      }
    }
    ok = SaveOnSource(dataObject, group, source, only) && ok;
  }
  return ok;
}

}  // namespace

extern "C" {

bool SaveDataObject(DataObject *dataObject) try {
  LogTrace("@@@ Inside SaveDataObject @@@\n");
  if (dataObject == nullptr) return true;
  return SaveCollections(dataObject, CollectionsInOrder(dataObject), nullptr);
} catch (const std::bad_alloc &) {
  return corbel::persistence::OutOfMemory(false);
}

bool SaveRowCollection(RowCollection *collection, DataObject *dataObject) try {
  LogTrace("@@@ Inside SaveRowCollection @@@\n");
  if (collection == nullptr || dataObject == nullptr) return false;
  return SaveCollections(dataObject, {collection}, nullptr);
} catch (const std::bad_alloc &) {
  return corbel::persistence::OutOfMemory(false);
}

bool SaveRowUnit(RowUnit *unit, DataObject *dataObject) try {
  LogTrace("@@@ Inside SaveRowUnit @@@\n");
  RowCollection *collection =
      unit != nullptr ? FindCollection(dataObject, unit->tableName) : nullptr;
  if (collection == nullptr) {
    LogError("Cannot convert RowUnit to RowObject.\n");
    return false;
  }
  return SaveCollections(dataObject, {collection}, unit);
} catch (const std::bad_alloc &) {
  return corbel::persistence::OutOfMemory(false);
}

}  // extern "C"
