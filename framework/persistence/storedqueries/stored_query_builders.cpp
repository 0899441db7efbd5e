// Conveniences for assembling query models in code: column lists, joins on column pairs
// and select-list columns in one call each.
#include <corbel/storedquery.h>

#include <cstdarg>

#include <corbel/dictionary.h>
#include <corbel/log.h>

namespace {

// A pool list of the `count` names in `names`, each made into an element by `make`; NULL
// when an element or a node cannot be made.
template <typename Make>
Vector *ListOf(MemPool *pool, int32_t count, va_list names, Make make) {
  // Elements and the list all come from `pool`; a count of 0 or less gives an empty list, not
  // NULL.
  Vector *list = CreatePoolVector(pool);
  if (list == nullptr) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    // Each turn takes one argument from `names` in order, so the caller must have passed at least
    // `count` names after the count.
    void *element = make(va_arg(names, const char *));
    // The first element that cannot be made, or that AddVectorElement reports 0 for, makes the
    // whole result NULL: callers never get a shorter list.
    if (element == nullptr || AddVectorElement(pool, element, list) == 0) return nullptr;
  }
  return list;
}

// Columns of `tableName` (NULL: of no table) for a join's column lists.
Vector *JoinColumns(MemPool *pool, const char *tableName, int32_t count, va_list names) {
  return ListOf(pool, count, names, [&](const char *name) -> void * {
    // A NULL name fails the whole list instead of making a nameless column.
    if (name == nullptr) return nullptr;
    // Join columns carry only a table and a name: type ZEL_SQL_INT, no alias and no function,
    // whatever the column really holds.
    return CreateQueryColumn(tableName, nullptr, name, nullptr, 0, ZEL_SQL_INT, 0, pool);
  });
}

}  // namespace

extern "C" {

Vector *MakeColumnVector(MemPool *pool, int32_t count, ...) {
  LogTrace("@@ Inside MakeColumnVector @@\n");
  // With no pool, nothing is read from the arguments.
  if (pool == nullptr) return nullptr;
  va_list names;
  va_start(names, count);
  Vector *list = ListOf(pool, count, names,
                        [&](const char *name) -> void * { return PoolStrDup(pool, name); });
  va_end(names);
  return list;
}

Vector *MakeColumnVectorForJoin(MemPool *pool, const char *tableName, int32_t count, ...) {
  LogTrace("@@ Inside MakeColumnVectorForJoin @@\n");
  if (pool == nullptr) return nullptr;
  va_list names;
  va_start(names, count);
  Vector *list = JoinColumns(pool, tableName, count, names);
  va_end(names);
  return list;
}

bool AddJoinToQuery(SelectQuery *query, const char *baseTable, const char *baseAlias,
                    const char *refTable, const char *refAlias, uint8_t joinType,
                    Vector *baseColumns, Vector *refColumns) {
  LogTrace("@@ Inside AddJoinToQuery @@\n");
  if (query == nullptr) return false;
  QueryJoin *join = CreateQueryJoin(baseTable, baseAlias, refTable, refAlias, joinType, baseColumns,
                                    refColumns, query->pool);
  // False both when the join cannot be made and when appending it fails.
  return join != nullptr && AppendQueryJoin(query, join) != 0;
}

bool AddJoinOnColumns(SelectQuery *query, const char *baseTable, const char *baseAlias,
                      const char *refTable, const char *refAlias, uint8_t joinType, int32_t count,
                      ...) {
  LogTrace("@@ Inside AddJoinOnColumns @@\n");
  if (query == nullptr) return false;
  va_list names;
  va_start(names, count);
  // These columns name no table, unlike those of MakeColumnVectorForJoin.
  Vector *columns = JoinColumns(query->pool, nullptr, count, names);
  va_end(names);
  if (columns == nullptr) return false;
  // One list is passed as both the base and the referenced columns, so both sides join on the same
  // column names; for example, names ID and CODE are used for both tables.
  return AddJoinToQuery(query, baseTable, baseAlias, refTable, refAlias, joinType, columns,
                        columns);
}

bool AddQueryColumn(SelectQuery *query, const char *tableName, const char *tableAlias,
                    const char *columnName, const char *columnAlias, uint32_t auxValue,
                    uint8_t dataType, uint8_t function) {
  LogTrace("@@ Inside AddQueryColumn @@\n");
  if (query == nullptr) return false;
  QueryColumn *column = CreateQueryColumn(tableName, tableAlias, columnName, columnAlias, auxValue,
                                          dataType, function, query->pool);
  // Like AddJoinToQuery, false covers both a column that cannot be made and a failed append.
  return column != nullptr && AppendQueryColumn(query, column) != 0;
}

}  // extern "C"
