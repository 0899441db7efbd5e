// Data objects: foreign-key order, related-row fetches, copies and merges.
//
// Both the sort and the reference-chain test follow foreign keys recursively. A reference
// back to a table (or column) whose step is already under way does not count, so cycles of
// any length end; where no cycle is met the result is that of the plain rule.
#include <corbel/dataobject.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <corbel/log.h>

#include "framework/persistence/dataobjects/data_object_internal.h"

namespace {

using corbel::persistence::ColumnCount;
using corbel::persistence::ColumnPosition;
using corbel::persistence::CopyUnit;
using corbel::persistence::FindCollection;
using corbel::persistence::MakeKey;
using corbel::persistence::PoolCopyValue;

// Moves the remaining name at `node` to the output and frees it.
void MoveName(VectorNode *node, Vector *remaining, Vector *output, MemPool *pool) {
  auto *name = static_cast<char *>(node->element);
  AddVectorElement(pool, PoolStrDup(pool, name), output);
  DeleteElement(remaining, node);
  std::free(name);
}

// One step for the remaining name at `node`; `path` holds the names whose step is under way.
void SortStep(VectorNode *node, Vector *remaining, Vector *output, MemPool *pool,
              std::vector<std::string> &path) {
  const char *name = static_cast<const char *>(node->element);
  const TableDefn *defn = GetTableDefn(name);
  if (defn == nullptr) {
    LogError("No Table Definition found for table %s.\n", name);
    MoveName(node, remaining, output, pool);  // never moved otherwise: it would stay forever
    return;
  }
  path.emplace_back(name);
  Vector *keys = defn->constraints != nullptr ? defn->constraints->foreignKeys : nullptr;
  for (VectorNode *k = keys != nullptr ? ElementAt(keys, 0) : nullptr; k != nullptr; k = k->next) {
    const char *ref = static_cast<ForeignKeyDefn *>(k->element)->referenceTableName;
    if (ref == nullptr) continue;
    bool underWay = false;
    for (const std::string &p : path) underWay = underWay || p == ref;
    if (underWay) continue;
    VectorNode *second = ElementAt(remaining, 1);
    for (VectorNode *r = second; r != nullptr; r = r->next)
      if (std::strcmp(static_cast<const char *>(r->element), ref) == 0) {
        SortStep(r, remaining, output, pool, path);
        path.pop_back();
        return;
      }
  }
  path.pop_back();
  MoveName(node, remaining, output, pool);
}

// Whether refTable.refColumn leads to rootTable.rootColumn; `seen` holds the pairs asked.
bool LeadsToRoot(const char *refTable, const char *refColumn, const char *rootTable,
                 const char *rootColumn, bool *found,
                 std::set<std::pair<std::string, std::string>> &seen) {
  if (refTable == nullptr || refColumn == nullptr) return false;
  if (std::strcmp(refTable, rootTable) == 0 && std::strcmp(refColumn, rootColumn) == 0) {
    *found = true;
    return true;
  }
  if (*found || !seen.emplace(refTable, refColumn).second) return false;
  const TableDefn *defn = GetTableDefn(refTable);
  Vector *keys =
      defn != nullptr && defn->constraints != nullptr ? defn->constraints->foreignKeys : nullptr;
  for (VectorNode *k = keys != nullptr ? ElementAt(keys, 0) : nullptr; k != nullptr && !*found;
       k = k->next) {
    auto *fk = static_cast<ForeignKeyDefn *>(k->element);
    LeadsToRoot(fk->referenceTableName, fk->fkReferenceColumn, rootTable, rootColumn, found, seen);
  }
  return false;
}

bool AppendTable(SelectQuery *query, const char *table) {
  QueryTable *t = CreateQueryTable(table, nullptr, query->pool);
  return t != nullptr && AppendQueryTable(query, t) != 0;
}

// A copy of the source unit `u` (of collection `from`) in the columns of `to`, in `pool`:
// values are matched by column name, and a column `from` lacks (or holds with another type)
// keeps the value of `base` (the target's unit of that key), or none. NULL when memory runs
// out.
RowUnit *UnitInColumnsOf(const RowUnit *u, const RowCollection *from, const RowCollection *to,
                         const RowUnit *base, MemPool *pool) {
  auto *copy = static_cast<RowUnit *>(PoolAlloc(pool, sizeof(RowUnit)));
  if (copy == nullptr) return nullptr;
  const int32_t columns = ColumnCount(to);
  copy->tableName = PoolStrDup(pool, u->tableName);
  copy->valueCount = columns;
  copy->rowState = u->rowState;
  copy->values = static_cast<void **>(PoolAlloc(pool, sizeof(void *) * (columns + 1)));
  copy->lengths = static_cast<int32_t *>(PoolAlloc(pool, sizeof(int32_t) * (columns + 1)));
  if (copy->tableName == nullptr || copy->values == nullptr || copy->lengths == nullptr)
    return nullptr;
  for (int32_t j = 0; j < columns; ++j) {
    const int32_t i = ColumnPosition(from, to->columnNames[j]);
    const bool fromSource = i >= 0 && i < u->valueCount && from->columnTypes[i] == to->columnTypes[j];
    const RowUnit *owner = fromSource ? u : base;
    const int32_t at = fromSource ? i : j;
    if (owner == nullptr || at >= owner->valueCount) continue;
    copy->lengths[j] = owner->lengths != nullptr ? owner->lengths[at] : 0;
    if (owner->values[at] == nullptr) continue;
    copy->values[j] = PoolCopyValue(pool, owner->values[at], copy->lengths[j], to->columnTypes[j]);
    if (copy->values[j] == nullptr) return nullptr;
  }
  return copy;
}

// Logs the columns of `from` that are not merged into `to`: those `to` lacks (DEBUG) and
// those of another type there (ERROR: values of one type never go into another).
void LogUnmergedColumns(const RowCollection *from, const RowCollection *to) {
  for (int32_t i = 0; i < ColumnCount(from); ++i) {
    const int32_t j = ColumnPosition(to, from->columnNames[i]);
    if (j < 0)
      LogDebug("Column %s of %s is not in the target data object: not merged.\n",
               from->columnNames[i], from->tableName);
    else if (to->columnTypes[j] != from->columnTypes[i])
      LogError("Column %s of %s has type %d in the source and %d in the target: not merged.\n",
               from->columnNames[i], from->tableName, from->columnTypes[i], to->columnTypes[j]);
  }
}

// One reference between two tables: the column pairs of a foreign key (a key of several
// columns has one ForeignKeyDefn per pair, listed together).
struct Hop {
  std::string from, to;                                    // referring and referenced table
  std::vector<std::pair<std::string, std::string>> pairs;  // local column, referenced column
};
using Path = std::vector<Hop>;

// The foreign keys of a table as hops: consecutive pairs to one table form one key until a
// referenced column repeats (two keys to one column, such as a sender and a receiver).
std::vector<Hop> HopsOf(const char *table) {
  std::vector<Hop> hops;
  const TableDefn *defn = GetTableDefn(table);
  Vector *keys =
      defn != nullptr && defn->constraints != nullptr ? defn->constraints->foreignKeys : nullptr;
  for (VectorNode *k = keys != nullptr ? ElementAt(keys, 0) : nullptr; k != nullptr; k = k->next) {
    auto *fk = static_cast<ForeignKeyDefn *>(k->element);
    if (fk->referenceTableName == nullptr || fk->fkLocalColumn == nullptr ||
        fk->fkReferenceColumn == nullptr)
      continue;
    bool joins = !hops.empty() && hops.back().to == fk->referenceTableName;
    for (size_t i = 0; joins && i < hops.back().pairs.size(); ++i)
      joins = hops.back().pairs[i].second != fk->fkReferenceColumn;
    if (!joins) hops.push_back({table, fk->referenceTableName, {}});
    hops.back().pairs.emplace_back(fk->fkLocalColumn, fk->fkReferenceColumn);
  }
  return hops;
}

// The rows related to a unit, gathered into one data object: a query per chain of foreign
// keys from a table to the root's key, each table of the chain under an alias of its own
// (t0 the table fetched, t1 the table it refers to, ...). A row is kept once, whichever
// chains reach it.
class RelatedRows {
 public:
  RelatedRows(const char *root, const TableDefn *rootDefn, const RowUnit *unit)
      : root_(root), rootDefn_(rootDefn), unit_(unit) {}
  RelatedRows(const RelatedRows &) = delete;
  RelatedRows &operator=(const RelatedRows &) = delete;
  ~RelatedRows() { FreeDataObject(result_); }

  bool Start() {
    result_ = CreateDataObject();
    return result_ != nullptr;
  }

  // The chains of foreign keys from `table` that end at the root's key columns.
  std::vector<Path> PathsFrom(const char *table) const {
    std::vector<Path> paths;
    Path path;
    std::vector<std::string> visited{table};
    Walk(table, path, visited, paths);
    return paths;
  }

  // Runs the query of `table` through `path` (empty: the root by its key) and adds its rows.
  bool Fetch(const char *table, const Path &path) {
    if (FindCollection(result_, table) == nullptr && !AddTableToDO(result_, table, nullptr))
      return false;
    SelectQuery *query = QueryFor(table, path);
    ResultSet *set = query != nullptr ? corbel::persistence::RunSelect(query, table) : nullptr;
    bool ok = set != nullptr && Take(table, set, query);
    if (set == nullptr) LogError("Cannot create DataObject.  No entries returned for SelectQuery\n");
    FreeResultSet(set);
    FreeSelectQuery(query);
    return ok;
  }

  DataObject *Fail() {
    LogError("Cannot fetch the rows related to a row of %s.\n", root_);
    return nullptr;
  }

  DataObject *Finish() {
    Vector *sorted = SortTableByFK(result_->tableList, result_->pool);
    if (sorted != nullptr) result_->tableList = sorted;
    result_->tableCount = result_->tableList->count;
    DataObject *done = result_;
    result_ = nullptr;
    return done;
  }

 private:
  static constexpr size_t kLongestPath = 8;

  void Walk(const char *table, Path &path, std::vector<std::string> &visited,
            std::vector<Path> &paths) const {
    for (Hop &hop : HopsOf(table)) {
      if (hop.to == root_) {
        if (LeadsToKey(hop)) {
          path.push_back(hop);
          paths.push_back(path);
          path.pop_back();
        }
        continue;
      }
      if (path.size() + 1 >= kLongestPath ||
          std::find(visited.begin(), visited.end(), hop.to) != visited.end())
        continue;
      visited.push_back(hop.to);
      path.push_back(hop);
      Walk(hop.to.c_str(), path, visited, paths);
      path.pop_back();
      visited.pop_back();
    }
  }

  // Whether every column the hop refers to is a key column of the root.
  bool LeadsToKey(const Hop &hop) const {
    for (const auto &pair : hop.pairs) {
      bool key = false;
      for (int32_t k = 0; k < rootDefn_->constraints->primaryKeyCount && !key; ++k)
        key = pair.second == rootDefn_->constraints->primaryKeyColumns[k];
      if (!key) return false;
    }
    return true;
  }

  // The unit's value of a root column, at the column's definition position.
  void RootValue(const std::string &column, const void **value, int32_t *length) const {
    int32_t at = 0;
    for (VectorNode *c = ElementAt(rootDefn_->columns, 0); c != nullptr; c = c->next, ++at)
      if (column == static_cast<ColumnDefn *>(c->element)->name) break;
    *value = at < unit_->valueCount ? unit_->values[at] : nullptr;
    *length = at < unit_->valueCount && unit_->lengths != nullptr ? unit_->lengths[at] : 0;
  }

  static std::string Alias(size_t i) { return "t" + std::to_string(i); }

  // The type a query column is given: a long text (TEXT) is text like VARCHAR for the query
  // model, which takes no TEXT column. The fetched units take their types from the dictionary.
  static uint8_t QueryType(uint8_t type) {
    return type == ZEL_SQL_TEXT ? static_cast<uint8_t>(ZEL_SQL_VARCHAR) : type;
  }

  SelectQuery *QueryFor(const char *table, const Path &path) const {
    SelectQuery *query = CreateSelectQuery();
    if (query == nullptr) return nullptr;
    MemPool *pool = query->pool;
    const TableDefn *defn = GetTableDefn(table);
    bool ok = defn != nullptr;
    for (VectorNode *c = ok ? ElementAt(defn->columns, 0) : nullptr; c != nullptr; c = c->next) {
      auto *column = static_cast<ColumnDefn *>(c->element);
      ok = ok && AppendQueryColumn(query, CreateQueryColumn(table, Alias(0).c_str(), column->name,
                                                            nullptr, 0, QueryType(column->type),
                                                            0, pool));
    }
    // Every hop but the last joins the table it reaches; the last one's columns are compared
    // with the root's key values.
    if (path.size() <= 1) {
      ok = ok && AppendQueryTable(query, CreateQueryTable(table, Alias(0).c_str(), pool));
    }
    for (size_t i = 0; ok && i + 1 < path.size(); ++i) {
      const Hop &hop = path[i];
      Vector *base = CreatePoolVector(pool);
      Vector *ref = CreatePoolVector(pool);
      ok = base != nullptr && ref != nullptr;
      for (const auto &[local, referenced] : hop.pairs) {
        ok = ok &&
             AddVectorColumn(pool,
                             CreateJoinColumn(hop.from.c_str(), Alias(i).c_str(), local.c_str(),
                                              nullptr, 0, 0, 0, pool),
                             base) &&
             AddVectorColumn(pool,
                             CreateJoinColumn(hop.to.c_str(), Alias(i + 1).c_str(),
                                              referenced.c_str(), nullptr, 0, 0, 0, pool),
                             ref);
      }
      ok = ok && AppendQueryJoin(query, CreateQueryJoin(hop.from.c_str(), Alias(i).c_str(),
                                                        hop.to.c_str(), Alias(i + 1).c_str(),
                                                        INNER_JOIN, base, ref, pool));
    }
    std::vector<std::pair<std::string, std::string>> compared;  // column of the last alias, root column
    const size_t last = path.empty() ? 0 : path.size() - 1;
    if (path.empty()) {
      for (int32_t k = 0; k < rootDefn_->constraints->primaryKeyCount; ++k)
        compared.emplace_back(rootDefn_->constraints->primaryKeyColumns[k],
                              rootDefn_->constraints->primaryKeyColumns[k]);
    } else {
      compared = path.back().pairs;
    }
    const char *owner = path.empty() ? table : path.back().from.c_str();
    QueryCriteria *all = nullptr;
    for (const auto &[column, rootColumn] : compared) {
      const void *value = nullptr;
      int32_t length = 0;
      RootValue(rootColumn, &value, &length);
      QueryColumn *c =
          CreateQueryColumn(owner, Alias(last).c_str(), column.c_str(), nullptr, 0,
                            QueryType(GetColumnTypeFromDefn(owner, column.c_str())), 0, pool);
      QueryCriteria *leaf =
          c != nullptr ? CreateCriteria(c, value, length, QUERY_OP_EQ, pool) : nullptr;
      ok = ok && leaf != nullptr;
      if (leaf != nullptr) all = all == nullptr ? leaf : CreateCriteriaAnd(all, leaf, pool);
    }
    if (ok) SetQueryCriteria(query, all);
    if (!ok) {
      FreeSelectQuery(query);
      return nullptr;
    }
    return query;
  }

  // Adds the rows of `set` to the table's collection, each key once.
  bool Take(const char *table, ResultSet *set, SelectQuery *query) {
    DataObject *scratch = CreateDataObject();
    RowCollection *fetched =
        scratch != nullptr ? CreateRowCollectionFromResultSet(table, set, query, scratch) : nullptr;
    RowCollection *into = FindCollection(result_, table);
    bool ok = fetched != nullptr && into != nullptr;
    std::string key;
    for (RowUnit *u = ok ? fetched->firstRowUnit : nullptr; u != nullptr && ok; u = u->nextRowUnit) {
      RowUnit *copy = CopyUnit(u, fetched, result_->pool);
      ok = copy != nullptr && MakeKey(copy, into->columnNames, key);
      if (ok && corbel::persistence::RegisterKey(result_, key.c_str(), copy))
        AddRowUnitToRowCollection(copy, into);
    }
    FreeDataObject(scratch);
    return ok;
  }

  const char *root_;
  const TableDefn *rootDefn_;
  const RowUnit *unit_;
  DataObject *result_ = nullptr;
};

// GetDataObject of a query made here; the query goes right after the fetch, so the data
// object keeps none (its keys come from its collections' columns).
DataObject *FetchWithOwnQuery(SelectQuery *query) {
  DataObject *dataObject = GetDataObject(query);
  if (dataObject != nullptr) dataObject->selectQuery = nullptr;
  FreeSelectQuery(query);
  return dataObject;
}

}  // namespace

extern "C" {

Vector *SortTableByFK(Vector *tableNames, MemPool *pool) {
  LogTrace("@@@ Inside SortTableByFK @@@\n");
  Vector *remaining = CloneVector(tableNames);
  if (remaining == nullptr) {
    LogError("CloneVector Failed.\n");
    return nullptr;
  }
  // The copy goes on every path, also when a step runs out of memory.
  struct Copy {
    Vector *names;
    ~Copy() {
      for (VectorNode *n = ElementAt(names, 0); n != nullptr; n = n->next) std::free(n->element);
      FreeVector(names);
      std::free(names);
    }
  } copy{remaining};
  Vector *output = CreatePoolVector(pool);
  while (output != nullptr && remaining->count > 0) {
    std::vector<std::string> path;
    SortStep(ElementAt(remaining, 0), remaining, output, pool, path);
  }
  return output;
}

bool SortTablesForDO(const char *tableName, Vector *remaining, Vector *output, MemPool *pool) {
  LogTrace("@@@ Inside SortTablesForDO @@@\n");
  if (tableName == nullptr || remaining == nullptr || output == nullptr) return false;
  for (VectorNode *n = ElementAt(remaining, 0); n != nullptr; n = n->next)
    if (std::strcmp(static_cast<const char *>(n->element), tableName) == 0) {
      std::vector<std::string> path;
      SortStep(n, remaining, output, pool, path);
      return true;
    }
  return false;
}

bool CompareRootRefTable(const char *refTable, const char *refColumn, const char *rootTable,
                         const char *rootColumn, bool *found) {
  LogTrace("@@@ Inside CompareRootRefTable @@@\n");
  if (rootTable == nullptr || rootColumn == nullptr || found == nullptr) return false;
  std::set<std::pair<std::string, std::string>> seen;
  return LeadsToRoot(refTable, refColumn, rootTable, rootColumn, found, seen);
}

DataObject *GetDataObjectByCriteria(Vector *tableNames, QueryCriteria *criteria) {
  LogTrace("@@@ Inside GetDataObjectByCriteria @@@\n");
  SelectQuery *query = CreateSelectQuery();
  if (query == nullptr || tableNames == nullptr) {
    LogError("Cannot create DataObject.\n");
    FreeSelectQuery(query);
    return nullptr;
  }
  for (VectorNode *n = ElementAt(tableNames, 0); n != nullptr; n = n->next)
    AppendTable(query, static_cast<const char *>(n->element));
  SetQueryCriteria(query, criteria);
  DataObject *dataObject = FetchWithOwnQuery(query);
  if (dataObject == nullptr) LogError("Cannot create DataObject.\n");
  return dataObject;
}

DataObject *GetDataObjectByRowUnit(Vector *tableNames, const RowUnit *unit) {
  LogTrace("@@@ Inside GetDataObjectByRowUnit @@@\n");
  if (tableNames == nullptr || unit == nullptr || unit->tableName == nullptr) return nullptr;
  const char *root = unit->tableName;
  bool listed = false;
  for (VectorNode *n = ElementAt(tableNames, 0); n != nullptr && !listed; n = n->next)
    listed = std::strcmp(static_cast<const char *>(n->element), root) == 0;
  if (!listed) {
    LogError("RowUnit belongs to table %s, which is not present in the tableList.\n", root);
    return nullptr;
  }
  const TableDefn *rootDefn = GetTableDefn(root);
  if (rootDefn == nullptr || rootDefn->constraints == nullptr ||
      rootDefn->constraints->primaryKeyCount < 1) {
    LogError("No Primary Keys mentioned for table %s. \n", root);
    return nullptr;
  }
  // The root's key values are read at their definition positions: a unit of a collection
  // fetched with only some of the columns holds other values there.
  const int32_t columns = rootDefn->columns != nullptr ? rootDefn->columns->count : 0;
  if (unit->valueCount != columns) {
    LogError("RowUnit of table %s holds %d values, the table has %d columns: fetch it with every "
             "column to retrieve the rows related to it.\n",
             root, unit->valueCount, columns);
    return nullptr;
  }
  RelatedRows related(root, rootDefn, unit);
  if (!related.Start()) return nullptr;
  // The root's row always, then each listed table through every chain of its foreign keys
  // that ends at the root's key.
  if (!related.Fetch(root, {})) return related.Fail();
  std::set<std::string> done{root};
  for (VectorNode *n = ElementAt(tableNames, 0); n != nullptr; n = n->next) {
    const char *table = static_cast<const char *>(n->element);
    if (!done.insert(table).second) continue;
    const TableDefn *defn = GetTableDefn(table);
    if (defn == nullptr || defn->constraints == nullptr ||
        defn->constraints->foreignKeys == nullptr || defn->constraints->foreignKeys->count == 0) {
      LogError("No constraints for table %s.\n", table);
      continue;
    }
    const std::vector<Path> paths = related.PathsFrom(table);
    for (const Path &path : paths)
      if (!related.Fetch(table, path)) return related.Fail();
  }
  return related.Finish();
}

RowUnit *CloneRowUnit(const RowUnit *unit, DataObject *target, DataObject *source) {
  LogTrace("@@@ Inside CloneRowUnit @@@\n");
  if (unit == nullptr || target == nullptr) return nullptr;
  const RowCollection *from = corbel::persistence::FindCollection(source, unit->tableName);
  RowUnit *copy = CopyUnit(unit, from, target->pool);
  std::string key;
  const RowCollection *columns =
      corbel::persistence::FindCollection(target, unit->tableName) != nullptr
          ? corbel::persistence::FindCollection(target, unit->tableName)
          : from;
  if (copy == nullptr || columns == nullptr || !MakeKey(copy, columns->columnNames, key) ||
      !CheckForPKEntry(key.c_str(), copy, target)) {
    LogError("Cannot add the newRowUnit into hash table.\n");
    return nullptr;
  }
  return copy;
}

RowCollection *CloneRowCollection(RowCollection *collection, DataObject *target,
                                  DataObject *source) {
  LogTrace("@@@ Inside CloneRowCollection @@@\n");
  if (collection == nullptr || target == nullptr) return nullptr;
  MemPool *pool = target->pool;
  auto *copy = static_cast<RowCollection *>(PoolAlloc(pool, sizeof(RowCollection)));
  if (copy == nullptr) {
    LogError("MEMEORY_ALLOCATION_FAILURE.\n");
    return nullptr;
  }
  copy->tableName = PoolStrDup(pool, collection->tableName);
  copy->tableDefn = GetTableDefn(collection->tableName);
  if (copy->tableDefn == nullptr) {
    LogError("No Table Definition found for table %s.\n", collection->tableName);
    return nullptr;
  }
  const int32_t columns = ColumnCount(collection);
  copy->columnNames = static_cast<char **>(PoolAlloc(pool, sizeof(char *) * (columns + 1)));
  copy->columnTypes = static_cast<uint8_t *>(PoolAlloc(pool, columns + 1));
  if (copy->columnNames == nullptr || copy->columnTypes == nullptr) {
    LogError("MEMEORY_ALLOCATION_FAILURE.\n");
    return nullptr;
  }
  for (int32_t i = 0; i < columns; ++i) {
    copy->columnNames[i] = PoolStrDup(pool, collection->columnNames[i]);
    copy->columnTypes[i] = collection->columnTypes[i];
  }
  copy->columnNames[columns] = PoolStrDup(pool, "");
  RowUnit *last = nullptr;
  collection->currentRowUnit = nullptr;
  for (RowUnit *u = collection->firstRowUnit; u != nullptr; u = u->nextRowUnit) {
    RowUnit *unit = CloneRowUnit(u, target, source);
    if (unit == nullptr) continue;
    if (last == nullptr)
      copy->firstRowUnit = unit;
    else
      last->nextRowUnit = unit;
    last = unit;
    copy->lastRowUnit = unit;
  }
  return copy;
}

DataObject *CloneDataObject(DataObject *source) {
  LogTrace("@@@ Inside CloneDataObject @@@\n");
  if (source == nullptr) return nullptr;
  DataObject *clone = CreateDataObject();
  if (clone == nullptr) return nullptr;
  clone->tableCount = source->tableCount;
  clone->selectQuery = source->selectQuery;
  for (VectorNode *n = ElementAt(source->tableList, 0); n != nullptr; n = n->next)
    AddVectorElement(clone->pool, PoolStrDup(clone->pool, static_cast<const char *>(n->element)),
                     clone->tableList);
  RowCollection **link = &clone->firstRowCollection;
  for (RowCollection *c = source->firstRowCollection; c != nullptr; c = c->nextRowCollection) {
    RowCollection *copy = CloneRowCollection(c, clone, source);
    if (copy == nullptr) continue;
    *link = copy;
    link = &copy->nextRowCollection;
  }
  return clone;
}

DataObject *MergeDataObject(DataObject *target, DataObject *source) {
  LogTrace("@@@ Inside MergeDataObject @@@\n");
  if (target == nullptr || source == nullptr) return nullptr;
  MemPool *pool = target->pool;
  for (RowCollection *c = source->firstRowCollection; c != nullptr; c = c->nextRowCollection) {
    if (!ContainsTableInDO(c->tableName, target)) {
      const int32_t columns = ColumnCount(c);
      auto **names = static_cast<char **>(PoolAlloc(pool, sizeof(char *) * (columns + 1)));
      auto *types = static_cast<uint8_t *>(PoolAlloc(pool, columns + 1));
      RowCollection *added = nullptr;
      if (names != nullptr && types != nullptr) {
        for (int32_t i = 0; i < columns; ++i) {
          names[i] = PoolStrDup(pool, c->columnNames[i]);
          types[i] = c->columnTypes[i];
        }
        names[columns] = PoolStrDup(pool, "");
        added = CreateRowCollection(c->tableName, names, types, pool);
      }
      if (added == nullptr) {
        LogError("tempRowCollection is NULL\n");
        return nullptr;
      }
      AddRowCollectionToDO(target, added);
      for (RowUnit *u = c->firstRowUnit; u != nullptr; u = u->nextRowUnit) {
        if (u->rowState == (ROW_STATE_NEW | ROW_STATE_DELETED)) continue;
        RowUnit *copy = CopyUnit(u, c, pool);
        if (copy == nullptr || !InsertRowUnit(copy, target)) continue;
        if (u->rowState == (ROW_STATE_STORED | ROW_STATE_DELETED)) copy->rowState = u->rowState;
      }
      continue;
    }
    // The target's collection may hold other columns than the source's: values go by name.
    const RowCollection *into = corbel::persistence::FindCollection(target, c->tableName);
    if (into == nullptr) continue;
    LogUnmergedColumns(c, into);
    std::string key;
    for (RowUnit *u = c->firstRowUnit; u != nullptr; u = u->nextRowUnit) {
      if (!MakeKey(u, c->columnNames, key)) continue;
      auto *held = static_cast<RowUnit *>(HashGet(&target->keyTable, key.c_str()));
      const uint8_t state = u->rowState;
      if (state == (ROW_STATE_STORED | ROW_STATE_MODIFIED)) {
        RowUnit *copy = UnitInColumnsOf(u, c, into, held, pool);
        if (copy == nullptr) continue;
        if (held != nullptr)
          UpdateRowUnit(copy, target);
        else
          InsertRowUnit(copy, target);
      } else if (state == ROW_STATE_NEW || state == (ROW_STATE_NEW | ROW_STATE_MODIFIED)) {
        if (held != nullptr) {
          LogError("Cannot Insert Row with keystring %s.  Row already exists.", key.c_str());
          continue;
        }
        RowUnit *copy = UnitInColumnsOf(u, c, into, nullptr, pool);
        if (copy != nullptr) InsertRowUnit(copy, target);
      } else if (state == (ROW_STATE_STORED | ROW_STATE_DELETED)) {
        if (held != nullptr) {
          DeleteRowUnit(held, target);
          continue;
        }
        RowUnit *copy = UnitInColumnsOf(u, c, into, nullptr, pool);
        if (copy != nullptr && InsertRowUnit(copy, target)) copy->rowState = state;
      }
    }
  }
  return target;
}

}  // extern "C"
