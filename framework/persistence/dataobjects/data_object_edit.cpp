// Data objects: editing, reading, printing, and the statements of units (saving them is
// data_object_saving.cpp's).
#include <corbel/dataobject.h>

#include <strings.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/criteria.h>
#include <corbel/dbprovider.h>
#include <corbel/log.h>
#include <corbel/sequence.h>
#include <corbel/store.h>

#include "framework/criteria/criteria_eval.h"
#include "framework/db/table_dialect.h"
#include "framework/persistence/dataobjects/data_object_internal.h"
#include "framework/persistence/tables/out_of_memory.h"
#include "framework/persistence/tables/save_path.h"
#include "framework/store/store_internal.h"

namespace {

using corbel::persistence::Change;
using corbel::persistence::ColumnCount;
using corbel::persistence::ColumnPosition;
using corbel::persistence::FindCollection;
using corbel::persistence::MakeKey;
using corbel::persistence::PoolCopyValue;

// Builds the unit's key text from its values over the collection's column names, in that order;
// false when MakeKey gives none, and every caller then treats the unit as having no key.
bool KeyOf(const RowUnit *unit, const RowCollection *collection, std::string &key) {
  return MakeKey(unit, collection->columnNames, key);
}

// Matches names case-sensitively against the data object's table list; a NULL data object or name
// counts as absent.
bool InList(DataObject *dataObject, const char *tableName) {
  if (dataObject == nullptr || tableName == nullptr) return false;
  for (VectorNode *n = ElementAt(dataObject->tableList, 0); n != nullptr; n = n->next)
    if (std::strcmp(static_cast<const char *>(n->element), tableName) == 0) return true;
  return false;
}

// Fills the unit's missing values from generators and defaults, each at its column's width.
// False (logged, the unit as it was) when a generated column gets no key.
bool FillMissing(RowUnit *unit, const RowCollection *collection, MemPool *pool) {
  // Each value this call writes is recorded so that a later failed generator can put the unit back
  // exactly. For example, if column 0 takes a default and column 2's generator fails, column 0
  // becomes NULL again with its old length.
  std::vector<std::pair<int32_t, int32_t>> filled;  // position, length before
  for (int32_t i = 0; i < unit->valueCount; ++i) {
    if (unit->values[i] != nullptr) continue;
    // Only columns with no value are looked at; a value the caller supplied is never replaced by a
    // generator or a default.
    const ColumnDefn *column = GetColumnDefnEntry(unit->tableName, collection->columnNames[i]);
    if (column == nullptr) continue;
    const bool generated = column->generatorName != nullptr;
    // A generator on a non-integer column is logged, and then the branch below can still give the
    // column its default.
    if (generated && !corbel::store::IsIntegerType(column->type))
      LogError("Generator %s refused for column %s of %s: the column is not of an integer type\n",
               column->generatorName, column->name, unit->tableName);
    if (generated && corbel::store::IsIntegerType(column->type)) {
      const int32_t id = GenerateID(unit->tableName, column);
      int32_t length = 0;
      // An id of -1 from GenerateID is taken as no id, so no key value is built.
      void *key = id != -1 ? corbel::store::GeneratedKeyValue(column->type, id, &length) : nullptr;
      void *copy = key != nullptr ? PoolCopyValue(pool, key, length, column->type) : nullptr;
      // The generated key is copied into the pool first, so the heap buffer can be freed whether
      // or not the copy succeeded.
      std::free(key);
      if (copy == nullptr) {
        // A unit without its key would be saved with another one, or with none.
        LogError("Cannot generate a value for column %s of %s: the row is not inserted.\n",
                 column->name, unit->tableName);
        for (const auto &[at, before] : filled) {
          unit->values[at] = nullptr;
          unit->lengths[at] = before;
        }
        return false;
      }
      filled.emplace_back(i, unit->lengths[i]);
      unit->values[i] = copy;
      unit->lengths[i] = length;
    } else if (column->defaultValue != nullptr) {
      filled.emplace_back(i, unit->lengths[i]);
      unit->values[i] =
          PoolCopyValue(pool, column->defaultValue, column->defaultValueLength, column->type);
      unit->lengths[i] = column->defaultValueLength;
    }
  }
  return true;
}

// The row object of a unit: the unit's values, referenced, not copied; the arrays live in
// `values`/`lengths`. For a new row (or a test of criteria) a column the unit lacks a value
// of takes its default; for an update only the unit's own columns count (`written` flags
// them), and a NULL it holds stays NULL. False (logged) when a column that is written has no
// value and is not nullable.
bool ExpandUnit(const RowUnit *unit, const RowCollection *collection, std::vector<void *> &values,
                std::vector<int32_t> &lengths, std::vector<bool> *written = nullptr) {
  const TableDefn *defn =
      collection->tableDefn != nullptr ? collection->tableDefn : GetTableDefn(unit->tableName);
  if (defn == nullptr) return false;
  // Both arrays are indexed by the table definition's column order, not the collection's. For
  // table columns (id, name, age) fetched as (name, id), the unit's value for id sits at position
  // 1 and lands in values[0].
  values.assign(defn->columns->count, nullptr);
  lengths.assign(defn->columns->count, 0);
  // In update mode every flag starts false, so a column the collection did not fetch stays
  // unwritten.
  if (written != nullptr) written->assign(defn->columns->count, false);
  int32_t i = 0;
  for (VectorNode *n = ElementAt(defn->columns, 0); n != nullptr; n = n->next, ++i) {
    auto *column = static_cast<ColumnDefn *>(n->element);
    const int32_t at = ColumnPosition(collection, column->name);
    const bool held = at >= 0 && at < unit->valueCount;
    if (written != nullptr) {
      // In update mode a held column is written even when its value is NULL. That NULL then
      // reaches the nullable check below.
      if (!held) continue;  // not fetched: the database keeps its value
      (*written)[i] = true;
    }
    // The row points at the unit's own buffers. It stays valid only while the unit's values are
    // unchanged.
    if (held && unit->values[at] != nullptr) {
      values[i] = unit->values[at];
      lengths[i] = unit->lengths[at];
    } else if (written == nullptr && column->defaultValue != nullptr) {
      values[i] = column->defaultValue;
      lengths[i] = column->defaultValueLength;
    } else if (!column->nullable) {
      LogError(
          "Cannot save RowUnit. Column %s is not not nullable and does not have a default "
          "value\n",
          column->name);
      return false;
    }
  }
  return true;
}

// Whether the unit's key values were changed in the unit itself: its key now names another
// registered unit, or the unit is registered under a key its values no longer give. Saving
// it would change or delete another row.
bool KeyChanged(const RowUnit *unit, const RowCollection *collection, DataObject *dataObject) {
  std::string key;
  // A unit whose values give no key is never reported as changed.
  if (!KeyOf(unit, collection, key)) return false;  // no key: the statement is not written
  const void *registered = HashGet(&dataObject->keyTable, key.c_str());
  // The unit is registered under the key its values give now, so nothing moved.
  if (registered == unit) return false;
  // Another unit owns the new key: saving this one would overwrite that row.
  bool changed = registered != nullptr;
  const HashTable &table = dataObject->keyTable;
  // A full scan of the buckets looks for the unit under any other key. For example, a unit
  // registered as "A" whose key column now gives "B" is found under "A". An unregistered unit is
  // found under neither key, so it is not reported as changed.
  for (int32_t b = 0; !changed && b < table.bucketCount; ++b)
    for (const HashEntry *e = table.buckets[b]; e != nullptr && !changed; e = e->nextEntry)
      changed = e->value == unit;  // registered under its key as it was
  if (changed)
    LogError("A key column of a unit of %s was changed (its key is now %s): the unit is not "
             "saved.\n",
             unit->tableName, key.c_str());
  return changed;
}

// The statement of a unit, or NULL with the messages of a unit that has none.
char *UnitStatement(const RowUnit *unit, const RowCollection *collection, DataObject *dataObject,
                    Change &change) {
  // Only updates and deletes target an existing row by key, so only they need the check against a
  // changed key.
  change = corbel::persistence::ChangeFor(unit->rowState);
  if ((change == Change::kUpdate || change == Change::kDelete) &&
      KeyChanged(unit, collection, dataObject)) {
    // The change is reported as none so the caller writes nothing for this unit.
    change = Change::kNone;
    return nullptr;
  }
  std::vector<void *> values;
  std::vector<int32_t> lengths;
  std::vector<bool> written;
  const bool update = change == Change::kUpdate;
  // Updates pass the written flags so the statement sets only the columns this collection fetched.
  // Other changes expand the whole row with defaults.
  if (!ExpandUnit(unit, collection, values, lengths, update ? &written : nullptr)) {
    LogError("Cannot convert RowUnit to RowObject.\n");
    return nullptr;
  }
  // The row borrows the vectors' storage. It must not outlive this call, and the statement is
  // built before the vectors go out of scope.
  RowObject row{values.data(), lengths.data(), unit->rowState, nullptr};
  LogDebug("RowState %d\n", unit->rowState);
  char *statement =
      update ? corbel::db::GenerateUpdateOfColumns(unit->tableName, &row, written)
             : corbel::persistence::StatementFor(change, unit->tableName, &row);
  if (statement == nullptr) {
    const uint8_t both = ROW_STATE_NEW | ROW_STATE_DELETED;
    // The invalid-state message is added only for a unit past the stored state that is not both
    // new and deleted. The general message follows in every case.
    if (change == Change::kNone && unit->rowState > ROW_STATE_STORED &&
        (unit->rowState & both) != both)
      LogError("Invalid State for keyStr.  Cannot Save.\n");
    LogError("QueryPtr is NULL.\n");
  }
  return statement;
}

// Whether `column` is a primary-key column of the collection's table: a unit is known by its
// key, and a save would write its values over another row. Logged as the store's
// UpdateRowObject logs it, naming `operation`.
bool IsKeyColumnOf(const RowCollection *collection, const char *column, const char *operation) {
  // Uses the collection's own definition when it has one, else looks the table up by name, as
  // ExpandUnit does.
  const TableDefn *defn = collection->tableDefn != nullptr ? collection->tableDefn
                                                           : GetTableDefn(collection->tableName);
  const ConstraintDefn *keys = defn != nullptr ? defn->constraints : nullptr;
  for (int32_t k = 0; keys != nullptr && k < keys->primaryKeyCount; ++k) {
    // Names are compared case-insensitively. A missing definition or constraint set means no
    // column is treated as a key.
    if (strcasecmp(keys->primaryKeyColumns[k], column) == 0) {
      LogError("@@@ %s Failed: column %s is part of the primary key of %s @@@\n", operation,
               column, collection->tableName);
      return true;
    }
  }
  return false;
}

// The value of `column` in the collection's unit, set to a copy of `value` with flag 4.
bool SetUnitValue(RowUnit *unit, int32_t at, uint8_t type, const void *value, int32_t length,
                  MemPool *pool) {
  void *copy = nullptr;
  // A NULL value clears the column: the stored pointer becomes NULL while the given length is
  // still recorded.
  if (value != nullptr) {
    copy = PoolCopyValue(pool, value, length, type);
    if (copy == nullptr) {
      LogError("Memcpy Failed.\n");
      return false;
    }
  }
  unit->values[at] = copy;
  unit->lengths[at] = length;
  // The unit is marked modified only after the copy succeeded. A failed copy leaves both the value
  // and the state untouched.
  unit->rowState |= ROW_STATE_MODIFIED;
  return true;
}

// Walks the table's units, expanding each into a row and testing it with the criteria
// prepared once, as the store tests its rows; `each` returns false to stop. False when the
// walk failed.
template <typename Each>
bool WalkOnCriteria(const char *tableName, DataObject *dataObject, const char *criteria,
                    Each each) {
  RowCollection *collection = FindCollection(dataObject, tableName);
  if (collection == nullptr) {
    LogError("Table %s is not present in DO.\n", tableName != nullptr ? tableName : "");
    return false;
  }
  // A NULL criteria string or a collection without a definition fails the walk without a message.
  if (criteria == nullptr || collection->tableDefn == nullptr) return false;
  try {
    // The criteria are parsed once against the table's columns and then reused for every unit.
    std::unique_ptr<corbel::store::PreparedCriteria> prepared =
        corbel::store::PrepareCriteria(criteria, collection->tableDefn->columns);
    if (prepared == nullptr) return false;
    std::vector<void *> values;
    std::vector<int32_t> lengths;
    for (RowUnit *unit = collection->firstRowUnit; unit != nullptr; unit = unit->nextRowUnit) {
      // The same two vectors are reassigned for each unit, so each row is valid only for its own
      // test and callback.
      if (!ExpandUnit(unit, collection, values, lengths)) {
        LogError("RowObject is NULL.\n");
        return false;
      }
      RowObject row{values.data(), lengths.data(), unit->rowState, nullptr};
      // The callback runs only for matching units. Returning false from it ends the walk, but the
      // walk still counts as successful.
      if (prepared->Matches(&row) && !each(unit)) break;
    }
  } catch (const std::bad_alloc &) {
    // An allocation failure while preparing or expanding ends the walk with whatever OutOfMemory
    // returns for false.
    return corbel::persistence::OutOfMemory(false);
  }
  return true;
}

}  // namespace

namespace corbel::persistence {

// Whole-row expansion, as for an insert: missing columns take defaults and nothing is flagged as
// written.
bool ExpandUnitForSave(const RowUnit *unit, const RowCollection *collection,
                       std::vector<void *> &values, std::vector<int32_t> &lengths) {
  return ExpandUnit(unit, collection, values, lengths);
}

// Exposes the statement builder to the saving code; `change` is set even when NULL is returned.
char *StatementOfUnit(const RowUnit *unit, const RowCollection *collection,
                      DataObject *dataObject, Change &change) {
  return UnitStatement(unit, collection, dataObject, change);
}

}  // namespace corbel::persistence

extern "C" {

bool InsertRowUnit(RowUnit *unit, DataObject *dataObject) {
  LogTrace("@@@ Inside InsertRowUnit @@@\n");
  if (unit == nullptr || dataObject == nullptr) return false;
  RowCollection *collection = FindCollection(dataObject, unit->tableName);
  if (collection == nullptr) {
    LogError("The RowUnit belongs to Table %s, which is not in DO\n", unit->tableName);
    return false;
  }
  // The unit is sized to the collection's columns before filling, so the key below sees every
  // column.
  unit->valueCount = ColumnCount(collection);
  LogDebug("Inserting Row\n");
  // Missing values are filled before the key is built, because a key column may itself be
  // generated.
  if (!FillMissing(unit, collection, dataObject->pool)) return false;
  std::string key;
  if (!KeyOf(unit, collection, key)) return false;
  // A duplicate key fails here, and the unit is then neither marked new nor added to the
  // collection.
  if (!corbel::persistence::RegisterKey(dataObject, key.c_str(), unit)) {
    LogDebug("Row with keyStr %s already exists.\n", key.c_str());
    return false;
  }
  // Becomes exactly new, clearing any earlier flags, before it joins the collection.
  unit->rowState = ROW_STATE_NEW;
  return AddRowUnitToRowCollection(unit, collection);
}

bool UpdateRowUnit(RowUnit *unit, DataObject *dataObject) {
  LogTrace("@@@ Inside UpdateRowUnit @@@\n");
  RowCollection *collection =
      unit != nullptr ? FindCollection(dataObject, unit->tableName) : nullptr;
  std::string key;
  // The passed unit is used only to build the key. Its key values must therefore still name a
  // registered row.
  auto *registered = collection != nullptr && KeyOf(unit, collection, key)
                         ? static_cast<RowUnit *>(HashGet(&dataObject->keyTable, key.c_str()))
                         : nullptr;
  if (registered == nullptr) {
    LogError("Row to be updated is not present in DO. \n");
    return false;
  }
  LogDebug("Updating Row\n");
  // The registered unit takes over the passed unit's arrays by pointer, so from now on both share
  // them. The passed unit's own state is left as it was.
  registered->values = unit->values;
  registered->lengths = unit->lengths;
  registered->rowState |= ROW_STATE_MODIFIED;
  return true;
}

bool DeleteRowUnit(RowUnit *unit, DataObject *dataObject) {
  LogTrace("@@@ Inside DeleteRowUnit @@@\n");
  (void)dataObject;
  if (unit == nullptr) return false;
  // Only flags the unit for the save. It stays in its collection and in the key table, so lookups
  // still find it.
  unit->rowState |= ROW_STATE_DELETED;
  return true;
}

bool DeleteRowUnitOnCriteria(const char *tableName, DataObject *dataObject, const char *criteria) {
  LogTrace("@@@ Inside DeleteRowUnitOnCriteria @@@\n");
  // Flags every unit whose expanded row matches and never stops early.
  return WalkOnCriteria(tableName, dataObject, criteria, [](RowUnit *unit) {
    unit->rowState |= ROW_STATE_DELETED;
    return true;
  });
}

RowUnit *GetRowUnitOnCriteria(const char *tableName, DataObject *dataObject, const char *criteria) {
  LogTrace("@@@ Inside GetRowUnitOnCriteria @@@\n");
  RowUnit *found = nullptr;
  // Keeps the first match in list order. The walk's own result is ignored, so a failed walk and no
  // match both give NULL.
  WalkOnCriteria(tableName, dataObject, criteria, [&found](RowUnit *unit) {
    found = unit;
    return false;
  });
  return found;
}

bool InsertRowIntoDO(DataObject *dataObject, const char *tableName, void **values,
                     int32_t *lengths) {
  LogTrace("@@@ Inside InsertRowIntoDO @@@\n");
  if (dataObject == nullptr) return false;
  // The unit is allocated from the data object's pool before InsertRowUnit fills and registers it.
  RowUnit *unit = CreateRowUnit(tableName, values, lengths, dataObject->pool);
  if (unit == nullptr) {
    LogError("Cannot create rowUnit.\n");
    return false;
  }
  if (!InsertRowUnit(unit, dataObject)) {
    LogError("Cannot Insert RowUnit.\n");
    return false;
  }
  return true;
}

bool InsertStringRowIntoDO(DataObject *dataObject, const char *tableName, ...) {
  LogTrace("@@@ Inside InsertStringRowIntoDO @@@\n");
  RowCollection *collection = FindCollection(dataObject, tableName);
  if (collection == nullptr) {
    LogError("The RowUnit belongs to Table %s, which is not in DO\n",
             tableName != nullptr ? tableName : "");
    return false;
  }
  MemPool *pool = dataObject->pool;
  // Exactly `count` string arguments are read, in the collection's column order. A NULL argument
  // stands for a missing value.
  const int32_t count = ColumnCount(collection);
  auto *values = static_cast<void **>(PoolAlloc(pool, sizeof(void *) * (count + 1)));
  auto *lengths = static_cast<int32_t *>(PoolAlloc(pool, sizeof(int32_t) * (count + 1)));
  if (values == nullptr || lengths == nullptr) return false;
  va_list args;
  va_start(args, tableName);
  bool converted = true;
  for (int32_t i = 0; i < count && converted; ++i) {
    const char *text = va_arg(args, const char *);
    // The string length is passed in, and ConvertStringToValue replaces it with the length of the
    // value it returns.
    int32_t length = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
    void *value = ConvertStringToValue(text, &length, collection->columnTypes[i]);
    if (value == nullptr) {
      lengths[i] = 4;
      // NULL stands for a missing value; a text that gives none is refused, never stored as
      // another value.
      if (text != nullptr) {
        LogError("Value \"%s\" of column %s is not a value of type %d: the row is not inserted.\n",
                 text, collection->columnNames[i], collection->columnTypes[i]);
        converted = false;
      }
      continue;
    }
    // The converted value is copied into the pool and the heap buffer freed, so the unit holds
    // only pool memory.
    values[i] = PoolCopyValue(pool, value, length, collection->columnTypes[i]);
    lengths[i] = length;
    std::free(value);
  }
  va_end(args);
  // The first text that does not convert ends the loop, and no unit is created.
  if (!converted) return false;
  RowUnit *unit = CreateRowUnit(tableName, values, lengths, pool);
  if (unit == nullptr) {
    LogError("Cannot create RowUnit.\n");
    return false;
  }
  if (!InsertRowUnit(unit, dataObject)) {
    LogError("Cannot insert RowUnit.\n");
    return false;
  }
  return true;
}

bool SetValueForRowUnit(const char *column, const char *tableName, const void *value,
                        int32_t length, DataObject *dataObject) {
  LogTrace("@@@ Inside SetValueForRowUnit @@@\n");
  RowCollection *collection = FindCollection(dataObject, tableName);
  if (collection == nullptr) {
    LogError(" Table %s is not present in DO\n", tableName != nullptr ? tableName : "");
    return false;
  }
  const int32_t at = ColumnPosition(collection, column);
  if (at < 0) {
    LogError("Passed column %s is not present in DO.\n", column != nullptr ? column : "");
    return false;
  }
  // Key columns are refused because changing them in place would move the unit to another row's
  // key.
  if (IsKeyColumnOf(collection, column, "SetValueForRowUnit")) return false;
  // Only the collection's last unit is changed, the one a preceding insert added most recently.
  RowUnit *last = corbel::persistence::LastUnit(collection);
  if (last == nullptr || at >= last->valueCount) return false;
  return SetUnitValue(last, at, collection->columnTypes[at], value, length, dataObject->pool);
}

bool SetValueForAllRowUnits(const char *column, const char *tableName, const void *value,
                            int32_t length, DataObject *dataObject) {
  LogTrace("@@@ Inside SetValueForAllRowUnits @@@\n");
  RowCollection *collection = FindCollection(dataObject, tableName);
  if (collection == nullptr) {
    LogError(" Table %s is not present in DO\n", tableName != nullptr ? tableName : "");
    return false;
  }
  const int32_t at = ColumnPosition(collection, column);
  if (at < 0) {
    LogError("Passed column is not present in DO.\n");
    return false;
  }
  if (IsKeyColumnOf(collection, column, "SetValueForAllRowUnits")) return false;
  bool ok = true;
  // The walk goes through the collection's shared cursor. It starts after the unit the cursor
  // holds (or at the first when the cursor is NULL), and it leaves the cursor NULL.
  for (RowUnit *unit = GotoNextRowUnit(collection); unit != nullptr;
       unit = GotoNextRowUnit(collection))
    if (at < unit->valueCount)
      ok = SetUnitValue(unit, at, collection->columnTypes[at], value, length, dataObject->pool) &&
           ok;
  return ok;
}

void FreeRowUnit(RowUnit *unit) {
  LogTrace("@@@ Inside FreeRowUnit @@@\n");
  if (unit == nullptr) return;
  // A NULL value array is skipped, but the unit itself is still released.
  for (int32_t i = 0; unit->values != nullptr && i < unit->valueCount; ++i)
    std::free(unit->values[i]);
  std::free(unit->values);
  std::free(unit->lengths);
  std::free(unit->tableName);
  std::free(unit);
}

Vector *GetTableList(DataObject *dataObject) {
  LogTrace("@@@ Inside GetTableList @@@\n");
  if (dataObject == nullptr) {
    LogError("DataObjectPtr is NULL.\n");
    return nullptr;
  }
  return dataObject->tableList;
}

bool ContainsTableInDO(const char *tableName, DataObject *dataObject) {
  LogTrace("@@@ Inside ContainsTableInDO @@@\n");
  return InList(dataObject, tableName);
}

RowCollection *GetRowCollection(const char *tableName, DataObject *dataObject) {
  LogTrace("@@@ Inside GetRowCollection @@@\n");
  if (!InList(dataObject, tableName)) {
    LogError("Table %s is not present in DO.\n", tableName != nullptr ? tableName : "");
    return nullptr;
  }
  // Besides returning it, the collection becomes the data object's current one.
  dataObject->currentRowCollection = FindCollection(dataObject, tableName);
  return dataObject->currentRowCollection;
}

RowUnit *GetFirstRowUnit(const char *tableName, DataObject *dataObject) {
  LogTrace("@@@ Inside GetFirstRowUnit @@@\n");
  RowCollection *collection = GetRowCollection(tableName, dataObject);
  return collection != nullptr ? collection->firstRowUnit : nullptr;
}

RowUnit *GetLastRowUnit(const char *tableName, DataObject *dataObject) {
  LogTrace("@@@ Inside GetLastRowUnit @@@\n");
  if (!InList(dataObject, tableName)) {
    LogError("Table %s not present in DO\n", tableName != nullptr ? tableName : "");
    return nullptr;
  }
  RowCollection *collection = GetRowCollection(tableName, dataObject);
  if (collection == nullptr) return nullptr;
  // The collection's cursor is moved to the last unit, so the next GotoNextRowUnit returns NULL.
  RowUnit *last = corbel::persistence::LastUnit(collection);
  collection->currentRowUnit = last;
  return last;
}

RowUnit *GetNthRowUnit(int32_t n, const char *tableName, DataObject *dataObject) {
  LogTrace("@@@ Inside GetNthRowUnit @@@\n");
  RowCollection *collection = GetRowCollection(tableName, dataObject);
  if (collection == nullptr) return nullptr;
  RowUnit *unit = collection->firstRowUnit;
  // Positions count from 1: n of 1, 0 or less gives the first unit, and n past the end gives NULL.
  for (int32_t i = 1; unit != nullptr && i < n; ++i) unit = unit->nextRowUnit;
  if (unit == nullptr) LogError("Cannot get %d row. \n", n);
  return unit;
}

RowUnit *GotoNextRowUnit(RowCollection *collection) {
  LogTrace("@@@ Inside GotoNextRowUnit @@@\n");
  if (collection == nullptr) {
    LogError("RowCollectionPtr is NULL.\n");
    return nullptr;
  }
  // A NULL cursor means the walk has not started, or has ended. With units A and B, successive
  // calls return A, B, NULL, then A again.
  if (collection->currentRowUnit == nullptr) {
    if (collection->firstRowUnit == nullptr) {
      LogError("No RowUnits present in RowCollection.\n");
      return nullptr;
    }
    collection->currentRowUnit = collection->firstRowUnit;
    return collection->currentRowUnit;
  }
  collection->currentRowUnit = collection->currentRowUnit->nextRowUnit;
  if (collection->currentRowUnit == nullptr) LogDebug("Reached end of rowUnits.\n");
  return collection->currentRowUnit;
}

RowUnit *FindRowUnit(const RowUnit *unit, DataObject *dataObject) {
  LogTrace("@@@ Inside FindRowUnit @@@\n");
  RowCollection *collection =
      unit != nullptr ? FindCollection(dataObject, unit->tableName) : nullptr;
  std::string key;
  // The unit returned is the registered one with the same key, which can be a different object
  // from the one passed.
  RowUnit *found = collection != nullptr && KeyOf(unit, collection, key)
                       ? static_cast<RowUnit *>(HashGet(&dataObject->keyTable, key.c_str()))
                       : nullptr;
  if (found == nullptr) LogError("Row to be found is not present in DO. \n");
  return found;
}

void *GetFirstValue(const char *column, const char *tableName, DataObject *dataObject) {
  LogTrace("@@@ Inside GetFirstValue @@@\n");
  RowCollection *collection = GetRowCollection(tableName, dataObject);
  if (collection == nullptr) return nullptr;
  const int32_t at = ColumnPosition(collection, column);
  if (at < 0) {
    LogError("Invalid Column Entered.\n");
    return nullptr;
  }
  RowUnit *first = collection->firstRowUnit;
  // Gives the first unit's own buffer, not a copy, so a later SetValue changes what the caller
  // holds.
  return first != nullptr && at < first->valueCount ? first->values[at] : nullptr;
}

ColumnValues *GetColumnValuesFromDO(const char *column, const char *tableName,
                                    DataObject *dataObject) {
  LogTrace("@@@ Inside GetColumnValuesFromDO @@@\n");
  RowCollection *collection = GetRowCollection(tableName, dataObject);
  if (collection == nullptr) return nullptr;
  const int32_t at = ColumnPosition(collection, column);
  if (at < 0) {
    LogError("Invalid Column Entered.\n");
    return nullptr;
  }
  MemPool *pool = dataObject->pool;
  int32_t count = 0;
  // Counts the units first to size the arrays; one extra slot is allocated beyond the count.
  for (RowUnit *u = collection->firstRowUnit; u != nullptr; u = u->nextRowUnit) ++count;
  auto *result = static_cast<ColumnValues *>(PoolAlloc(pool, sizeof(ColumnValues)));
  if (result == nullptr) return nullptr;
  result->count = count;
  result->values = static_cast<void **>(PoolAlloc(pool, sizeof(void *) * (count + 1)));
  result->lengths = static_cast<int32_t *>(PoolAlloc(pool, sizeof(int32_t) * (count + 1)));
  if (result->values == nullptr || result->lengths == nullptr) return nullptr;
  int32_t i = 0;
  for (RowUnit *u = collection->firstRowUnit; u != nullptr; u = u->nextRowUnit, ++i) {
    // Units too short for the column leave their slots unset.
    if (at >= u->valueCount) continue;
    result->lengths[i] = u->lengths[at];
    result->values[i] =
        PoolCopyValue(pool, u->values[at], u->lengths[at], collection->columnTypes[at]);
  }
  return result;
}

void *GetColumnValueFromDO(DataObject *dataObject, const char *tableName, const char *column,
                           int32_t n) {
  LogTrace("@@@ Inside GetColumnValueFromDO @@@\n");
  RowCollection *collection = GetRowCollection(tableName, dataObject);
  if (collection == nullptr) return nullptr;
  const int32_t at = ColumnPosition(collection, column);
  if (at < 0) {
    LogError("Invalid Column Entered.\n");
    return nullptr;
  }
  RowUnit *unit = collection->firstRowUnit;
  // Counts from 1 like GetNthRowUnit. The value is a pool copy, so it lives as long as the data
  // object's pool.
  for (int32_t i = 1; unit != nullptr && i < n; ++i) unit = unit->nextRowUnit;
  if (unit == nullptr || at >= unit->valueCount) return nullptr;
  return PoolCopyValue(dataObject->pool, unit->values[at], unit->lengths[at],
                       collection->columnTypes[at]);
}

bool IsDOEmpty(DataObject *dataObject) {
  LogTrace("@@@ Inside IsDOEmpty @@@\n");
  // A NULL data object counts as empty, as does one whose only tables hold no collections.
  return dataObject == nullptr || dataObject->firstRowCollection == nullptr;
}

int PrintRowUnitValue(const void *value, char *text, size_t size, uint8_t type) {
  // The buffer is emptied first, so a NULL value or an unknown type yields an empty string and a
  // return of 0.
  if (text != nullptr && size > 0) text[0] = '\0';
  if (value == nullptr) return 0;
  switch (type) {
    case ZEL_SQL_TINYINT:
      // Each case returns snprintf's full length, even when truncated. The caller compares it with
      // the buffer size to detect that.
      return std::snprintf(text, size, " %d\t", *static_cast<const int8_t *>(value));
    case ZEL_SQL_UNSIGNED_TINYINT:
    case ZEL_SQL_BOOLEAN:
      return std::snprintf(text, size, " %d\t", *static_cast<const uint8_t *>(value));
    case ZEL_SQL_SMALLINT:
      return std::snprintf(text, size, " %d\t", *static_cast<const int16_t *>(value));
    case ZEL_SQL_INT:
      return std::snprintf(text, size, " %d\t", *static_cast<const int32_t *>(value));
    case ZEL_SQL_UNSIGNED_INT:
      return std::snprintf(text, size, " %u\t", *static_cast<const uint32_t *>(value));
    case ZEL_SQL_FLOAT:
      return std::snprintf(text, size, " %f\t",
                           static_cast<double>(*static_cast<const float *>(value)));
    case ZEL_SQL_DOUBLE:
      return std::snprintf(text, size, " %f\t", *static_cast<const double *>(value));
    case ZEL_SQL_CHAR:
    case ZEL_SQL_VARCHAR:
      return std::snprintf(text, size, " %s\t", static_cast<const char *>(value));
    case ZEL_SQL_DATE:
    case ZEL_SQL_TIME:
    case ZEL_SQL_DATETIME: {
      // Date and time types go through ConvertValueToString, whose heap string is freed after
      // formatting; a failed conversion prints as empty.
      char *date = ConvertValueToString(value, type);
      const int n = std::snprintf(text, size, " %s\t", date != nullptr ? date : "");
      std::free(date);
      return n;
    }
    default:
      return 0;
  }
}

bool PrintDataObject(DataObject *dataObject) {
  LogTrace("@@@ Inside PrintDataObject @@@\n");
  if (dataObject == nullptr) {
    LogError("Cannot print DataObject.  dataObjectPtr is NULL\n");
    return false;
  }
  std::string out = "Tables selected in DataObject: \n";
  for (VectorNode *n = ElementAt(dataObject->tableList, 0); n != nullptr; n = n->next) {
    out += static_cast<const char *>(n->element);
    out += "\n";
  }
  out += "*************\n";
  // One buffer serves every value. It only grows, so a long value enlarges it for all later
  // values.
  std::vector<char> text(64);
  for (RowCollection *c = dataObject->firstRowCollection; c != nullptr; c = c->nextRowCollection) {
    out += "Table Name: ";
    out += c->tableName;
    out += "\n";
    // A table without units prints just its name, with no column header.
    if (c->firstRowUnit == nullptr) continue;
    const int32_t columns = ColumnCount(c);
    for (int32_t i = 0; i < columns; ++i) {
      out += " ";
      out += c->columnNames[i];
      out += "\t";
    }
    out += "RowState\n";
    for (RowUnit *u = c->firstRowUnit; u != nullptr; u = u->nextRowUnit) {
      for (int32_t i = 0; i < u->valueCount && i < columns; ++i) {
        const int n = PrintRowUnitValue(u->values[i], text.data(), text.size(), c->columnTypes[i]);
        // A truncated value is printed again into a grown buffer. For a 100-character VARCHAR, "
        // %s\t" needs 102 characters, so the buffer becomes 103 bytes.
        if (n >= static_cast<int>(text.size())) {
          text.resize(static_cast<size_t>(n) + 1);
          PrintRowUnitValue(u->values[i], text.data(), text.size(), c->columnTypes[i]);
        }
        out += text.data();
      }
      out += std::to_string(u->rowState);
      out += "\n";
    }
    out += "\n\n";
  }
  // The whole dump is logged as one debug message after it is built.
  LogDebug("\n%s\n", out.c_str());
  return true;
}

RowObject *GetRowObjectFromRowUnit(const RowUnit *unit, DataObject *dataObject) {
  LogTrace("@@@ Inside GetRowObjectFromRowUnit @@@\n");
  RowCollection *collection =
      unit != nullptr ? FindCollection(dataObject, unit->tableName) : nullptr;
  std::vector<void *> values;
  std::vector<int32_t> lengths;
  // Expanded as for an insert, so missing columns carry their defaults.
  if (collection == nullptr || !ExpandUnit(unit, collection, values, lengths)) return nullptr;
  MemPool *pool = dataObject->pool;
  auto *row = static_cast<RowObject *>(PoolAlloc(pool, sizeof(RowObject)));
  if (row == nullptr) return nullptr;
  const size_t n = values.size();
  // The copies go into the pool, so the row outlives this call and the unit's later changes.
  row->values = static_cast<void **>(PoolAlloc(pool, sizeof(void *) * (n + 1)));
  row->lengths = static_cast<int32_t *>(PoolAlloc(pool, sizeof(int32_t) * (n + 1)));
  if (row->values == nullptr || row->lengths == nullptr) return nullptr;
  size_t i = 0;
  // Types are taken from the table definition, walked in the same order ExpandUnit used to fill
  // the vectors.
  for (VectorNode *c = ElementAt(collection->tableDefn->columns, 0); c != nullptr && i < n;
       c = c->next, ++i) {
    row->lengths[i] = lengths[i];
    row->values[i] =
        PoolCopyValue(pool, values[i], lengths[i], static_cast<ColumnDefn *>(c->element)->type);
  }
  // The row carries the unit's state, so it is known whether it is new, modified or deleted.
  row->state = unit->rowState;
  return row;
}

}  // extern "C"
