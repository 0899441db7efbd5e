// Fetching personalities as data objects: all rows (the dominant table left-joined with its
// constituents), the rows of one dominant row, the rows that satisfy criteria, and the
// merge of several personalities.
#include <corbel/personality.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <corbel/log.h>

#include "framework/persistence/personalities/personality_internal.h"

namespace {

using corbel::persistence::ForeignKeysOf;
using corbel::persistence::RootsOfKey;

// The personality of that name, with both messages when there is none.
const PersonalityDefn *FindPersonality(const char *personalityName) {
  if (personalityName == nullptr) {
    LogError("Cannot get Personality.  personalityName is NULL\n");
    return nullptr;
  }
  const PersonalityDefn *p = GetPersonalityDefn(personalityName);
  if (p == nullptr) LogError("No personality found for %s\n", personalityName);
  return p;
}

// The dictionary's definition of a table a personality names, or NULL (logged): names the
// dictionary does not know never reach a statement.
const TableDefn *KnownTable(const char *tableName) {
  const TableDefn *defn = tableName != nullptr ? GetTableDefn(tableName) : nullptr;
  if (defn == nullptr)
    LogError("No table definition found for %s\n", tableName != nullptr ? tableName : "(null)");
  return defn;
}

// The column of `constituent` whose foreign key leads to dominant.keyColumn, or NULL.
const char *ReferringColumn(const TableDefn *constituent, const TableDefn *dominant,
                            const char *keyColumn) {
  for (VectorNode *k = ElementAt(ForeignKeysOf(constituent), 0); k != nullptr; k = k->next) {
    const auto *key = static_cast<const ForeignKeyDefn *>(k->element);
    for (const auto &[root, column] : RootsOfKey(key))
      if (strcasecmp(root, dominant->name) == 0 && column != nullptr &&
          std::strcmp(column, keyColumn) == 0)
        return key->fkLocalColumn;
  }
  return nullptr;
}

// The dominant table followed by every constituent that names a known table, as the
// dictionary spells them; false when the dominant table is unknown.
bool PersonalityTables(const PersonalityDefn *p, Vector *tables) {
  const TableDefn *dominant = KnownTable(p->dominantTable);
  if (dominant == nullptr) return false;
  AddElementValue(tables, dominant->name);
  for (VectorNode *n = ElementAt(p->constituentTableVect, 0); n != nullptr; n = n->next) {
    const char *table = static_cast<const ConstituentTable *>(n->element)->tableId;
    if (table == nullptr) continue;
    if (const TableDefn *defn = KnownTable(table)) AddElementValue(tables, defn->name);
  }
  return true;
}

// A data object fetched over the personality's table list by `fetch`.
template <typename Fetch>
DataObject *FetchOverTables(const char *personalityName, Fetch &&fetch) {
  const PersonalityDefn *p = FindPersonality(personalityName);
  if (p == nullptr) return nullptr;
  Vector tables;
  InitVector(&tables, nullptr);
  DataObject *dataObject = PersonalityTables(p, &tables) ? fetch(&tables) : nullptr;
  FreeVector(&tables);
  return dataObject;
}

// One data object merging those that `fetch` gives for each name of the list.
template <typename Fetch>
DataObject *MergePersonalities(Vector *personalityNames, Fetch &&fetch) {
  DataObject *target = CreateDataObject();
  if (target == nullptr) {
    LogError("MEMORY_ALLOCATION_FAILURE\n");
    return nullptr;
  }
  for (VectorNode *n = ElementAt(personalityNames, 0); n != nullptr; n = n->next) {
    DataObject *single = fetch(static_cast<const char *>(n->element));
    DataObject *merged = MergeDataObject(target, single);
    FreeDataObject(single);
    if (merged == nullptr) {
      LogError("Cannot Merge DO's.\n");
      FreeDataObject(target);
      return nullptr;
    }
  }
  return target;
}

}  // namespace

extern "C" {

DataObject *GetDOFromPersonality(const char *personalityName) {
  LogTrace("@@@ Inside GetDOFromPersonality @@@\n");
  const PersonalityDefn *p = FindPersonality(personalityName);
  if (p == nullptr) return nullptr;
  const TableDefn *dominant = KnownTable(p->dominantTable);
  Vector *keys = dominant != nullptr ? GetPKColumnInfo(dominant->name) : nullptr;
  SelectQuery *query = keys != nullptr ? CreateSelectQuery() : nullptr;
  if (query == nullptr) {
    if (keys != nullptr) FreeVector(keys);
    std::free(keys);
    LogError("Cannot get DO for personality %s\n", personalityName);
    return nullptr;
  }
  MemPool *pool = query->pool;
  Vector *baseColumns = CreatePoolVector(pool);
  for (VectorNode *k = ElementAt(keys, 0); k != nullptr; k = k->next)
    AddVectorColumn(pool,
                    CreateQueryColumn(dominant->name, nullptr,
                                      static_cast<const ColumnDefn *>(k->element)->name, nullptr, 0,
                                      ZEL_SQL_INT, 0, pool),
                    baseColumns);
  // Every constituent that names a table is joined; an entry that names none (the
  // "tableindex" 0 entry that stands for the dominant table) is no table to join.
  bool joined = false;
  for (VectorNode *n = ElementAt(p->constituentTableVect, 0); n != nullptr; n = n->next) {
    const char *table = static_cast<const ConstituentTable *>(n->element)->tableId;
    const TableDefn *constituent = table != nullptr ? KnownTable(table) : nullptr;
    if (constituent == nullptr) continue;
    Vector *refColumns = CreatePoolVector(pool);
    for (VectorNode *k = ElementAt(keys, 0); k != nullptr; k = k->next) {
      const char *column =
          ReferringColumn(constituent, dominant, static_cast<const ColumnDefn *>(k->element)->name);
      if (column != nullptr)
        AddVectorColumn(
            pool,
            CreateQueryColumn(constituent->name, nullptr, column, nullptr, 0, ZEL_SQL_INT, 0, pool),
            refColumns);
    }
    if (refColumns->count != baseColumns->count) {
      LogError("Cannot join %s: its foreign keys do not lead to the key of %s.\n",
               constituent->name, dominant->name);
      continue;
    }
    AppendQueryJoin(query,
                    CreateQueryJoin(joined ? nullptr : dominant->name, nullptr, constituent->name,
                                    nullptr, LEFT_JOIN, baseColumns, refColumns, pool));
    joined = true;
  }
  FreeVector(keys);
  std::free(keys);
  // Without a constituent to join, the personality is its dominant table alone.
  if (!joined) AppendQueryTable(query, CreateQueryTable(dominant->name, nullptr, pool));
  DataObject *dataObject = GetDataObject(query);
  if (dataObject != nullptr) dataObject->selectQuery = nullptr;
  FreeSelectQuery(query);
  if (dataObject == nullptr) LogError("Cannot get DO for personality %s\n", personalityName);
  return dataObject;
}

DataObject *GetDOFromPersonalityByRowUnit(const char *personalityName, const RowUnit *unit) {
  LogTrace("@@@ Inside GetDOFromPersonalityByRowUnit @@@\n");
  return FetchOverTables(personalityName,
                         [&](Vector *tables) { return GetDataObjectByRowUnit(tables, unit); });
}

DataObject *GetDOFromPersonalityByCriteria(const char *personalityName, QueryCriteria *criteria) {
  LogTrace("@@@ Inside GetDOFromPersonalityByCriteria @@@\n");
  return FetchOverTables(personalityName,
                         [&](Vector *tables) { return GetDataObjectByCriteria(tables, criteria); });
}

DataObject *GetDOFromPersonalities(Vector *personalityNames) {
  LogTrace("@@@ Inside GetDOFromPersonalities @@@\n");
  return MergePersonalities(personalityNames, GetDOFromPersonality);
}

DataObject *GetDOFromPersonalitiesByRowUnit(Vector *personalityNames, const RowUnit *unit) {
  LogTrace("@@@ Inside GetDOFromPersonalitiesByRowUnit @@@\n");
  return MergePersonalities(personalityNames, [&](const char *name) {
    return GetDOFromPersonalityByRowUnit(name, unit);
  });
}

DataObject *GetDOFromPersonalitiesByCriteria(Vector *personalityNames, QueryCriteria *criteria) {
  LogTrace("@@@ Inside GetDOFromPersonalitiesByCriteria @@@\n");
  return MergePersonalities(personalityNames, [&](const char *name) {
    return GetDOFromPersonalityByCriteria(name, criteria);
  });
}

}  // extern "C"
