// Query model builders. Everything a builder makes comes zero-filled from the model's pool;
// list nodes too, which is why the model's lists are never emptied with FreeVector.
#include <corbel/query.h>

#include <corbel/log.h>

#include "framework/foundation/owned_pool.h"

#include <cstdlib>
#include <iterator>
#include <strings.h>

namespace {

// Builds the select-query model and maps model codes to their words. CreateSelectQuery puts the
// query record on the heap with its own sub-pool and three empty lists. The other builders make
// columns, criteria, joins, tables, group-by and sort records in whichever pool they are given.
// The Append and Set calls attach those records to a query. List entries are linked through
// VectorNodes taken from a pool, so FreeSelectQuery drops every record built in the query's pool
// in one step.
constexpr const char *kFunctionWords[] = {"INVALID TYPE", "DISTINCT", "COUNT", "MIN",
                                          "MAX",          "SUM",      "AVG"};
constexpr const char *kOperatorWords[] = {"INVALID OPERATOR", "<", ">", "<=", ">=", "=",
                                          "!=", "AND", "OR", "LIKE", "BETWEEN"};
constexpr const char *kJoinWords[] = {"INNER_JOIN", "LEFT_JOIN"};
// MakeColumn accepts type codes 0 through 21; a higher code is logged and refused before anything
// is allocated.
constexpr uint8_t kHighestColumnType = 21;

template <typename T>
T *PoolNew(MemPool *pool) {
  // No constructor runs, so T is used only as plain storage as the pool hands it out.
  return static_cast<T *>(PoolAlloc(pool, sizeof(T)));
}

QueryColumn *MakeColumn(const char *tableName, const char *tableAlias, const char *columnName,
                        const char *columnAlias, uint32_t auxValue, uint8_t dataType,
                        uint8_t function, MemPool *pool) {
  if (dataType > kHighestColumnType) {
    LogError("\nInvalid Data Type\n");
    return nullptr;
  }
  auto *column = PoolNew<QueryColumn>(pool);
  if (column == nullptr) return nullptr;
  column->tableName = PoolStrDup(pool, tableName);
  column->tableAlias = PoolStrDup(pool, tableAlias);
  column->columnName = PoolStrDup(pool, columnName);
  column->columnAlias = PoolStrDup(pool, columnAlias);
  column->auxValue = auxValue;
  column->dataType = dataType;
  column->function = function;
  return column;
}

QueryCriteria *MakeLogicalNode(QueryCriteria *left, QueryCriteria *right, uint8_t op,
                               MemPool *pool) {
  auto *node = PoolNew<QueryCriteria>(pool);
  if (node == nullptr) return nullptr;
  node->op = op;
  node->left = left;
  node->right = right;
  // Each child gets a parent link so the criteria tree can be walked upward. A NULL side is kept
  // as NULL, so an AND or OR node may have a single operand.
  if (left != nullptr) left->parent = node;
  if (right != nullptr) right->parent = node;
  return node;
}

}  // namespace

extern "C" {

const char *GetQueryFunctionWord(uint8_t function) {
  // The table has seven words and index 0 is the invalid placeholder, so for example code 2 gives
  // "COUNT" and code 7 gives NULL.
  return function < std::size(kFunctionWords) ? kFunctionWords[function] : nullptr;
}

const char *GetQueryOperatorWord(uint8_t op) {
  // Eleven words here, so codes 0 to 10 resolve and anything higher gives NULL.
  return op < std::size(kOperatorWords) ? kOperatorWords[op] : nullptr;
}

const char *GetQueryJoinTypeWord(uint8_t joinType) {
  // Only two words and no invalid placeholder: 0 is the inner join, 1 the left join, and any other
  // code gives NULL.
  return joinType < std::size(kJoinWords) ? kJoinWords[joinType] : nullptr;
}

SelectQuery *CreateSelectQuery(void) {
  // calloc leaves criteria, groupBy and sort NULL until their setters run.
  auto *query = static_cast<SelectQuery *>(std::calloc(1, sizeof(SelectQuery)));
  if (query == nullptr) return nullptr;
  // Owned through the record's slot: a query freed after the framework stopped finds its
  // pool gone with the pool system.
  if (corbel::foundation::CreateOwnedSubPool(&query->pool) == nullptr) {
    LogError("\nMEMORY ALLOCATION FOR SELECTQUERYPTR FAILED\n");
    std::free(query);
    return nullptr;
  }
  // The lists are set up only after the pool exists, so a failed pool returns before they are
  // touched.
  InitVector(&query->columns, nullptr);
  InitVector(&query->joins, nullptr);
  InitVector(&query->tables, nullptr);
  return query;
}

void FreeSelectQuery(SelectQuery *query) {
  if (query == nullptr) return;
  // The pool goes as a whole: a cleared pool left registered would keep its memory until
  // the pool system stops, which in a long-running program is never.
  corbel::foundation::DestroyOwnedSubPool(&query->pool);
  std::free(query);
}

QueryColumn *CreateQueryColumn(const char *tableName, const char *tableAlias,
                               const char *columnName, const char *columnAlias, uint32_t auxValue,
                               uint8_t dataType, uint8_t function, MemPool *pool) {
  // A column without a name is allowed when it carries a function, such as a bare COUNT;
  // CreateJoinColumn below refuses a missing name in every case.
  if (columnName == nullptr && function == QUERY_FN_NONE) {
    LogError("\nColumn Name is NULL\n");
    return nullptr;
  }
  return MakeColumn(tableName, tableAlias, columnName, columnAlias, auxValue, dataType, function,
                    pool);
}

QueryColumn *CreateJoinColumn(const char *tableName, const char *tableAlias,
                              const char *columnName, const char *columnAlias, uint32_t auxValue,
                              uint8_t dataType, uint8_t function, MemPool *pool) {
  if (columnName == nullptr) {
    LogError("\nColumn Name is NULL\n");
    return nullptr;
  }
  return MakeColumn(tableName, tableAlias, columnName, columnAlias, auxValue, dataType, function,
                    pool);
}

int AppendQueryColumn(SelectQuery *query, QueryColumn *column) {
  if (query == nullptr) return 0;
  // The list node is taken from the query's own pool, whichever pool the column came from.
  return AddVectorElement(query->pool, column, &query->columns);
}

int RemoveQueryColumn(SelectQuery *query, const char *columnName, const char *tableName) {
  if (query != nullptr && columnName != nullptr) {
    Vector *list = &query->columns;
    // The nodes belong to the pool, so the node is unlinked here instead of through the
    // list operations, which would free it.
    LockObject(list);
    VectorNode *previous = nullptr;
    for (VectorNode *node = list->head; node != nullptr; previous = node, node = node->next) {
      const auto *column = static_cast<const QueryColumn *>(node->element);
      if (column == nullptr || column->columnName == nullptr) continue;
      if (strcasecmp(column->columnName, columnName) != 0) continue;
      // A column with no table name matches whatever tableName is asked for. A column that has one
      // matches only an equal tableName, compared without regard to case. Only the first match is
      // removed.
      if (column->tableName != nullptr &&
          (tableName == nullptr || strcasecmp(column->tableName, tableName) != 0)) {
        continue;
      }
      if (previous == nullptr) {
        list->head = node->next;
      } else {
        previous->next = node->next;
      }
      // Removing the last node moves the tail back to the previous node, or to NULL when the list
      // becomes empty.
      if (list->tail == node) list->tail = previous;
      --list->count;
      UnlockObject(list);
      return 1;
    }
    UnlockObject(list);
  }
  // Reached for a NULL query, a NULL name, or no matching column; every one of these returns 0.
  LogError("Invalid Column Name");
  return 0;
}

QueryCriteria *CreateCriteria(QueryColumn *column, const void *value, int32_t valueLength,
                              uint8_t op, MemPool *pool) {
  if (column == nullptr) {
    LogError("\nEmpty Column Assigned\n");
    return nullptr;
  }
  auto *node = PoolNew<QueryCriteria>(pool);
  if (node == nullptr) return nullptr;
  node->column = column;
  if (value != nullptr) {
    // A negative length is treated as zero. When value is NULL, both value and length stay zero in
    // the new node.
    if (valueLength < 0) valueLength = 0;
    node->value = PoolMemDup(pool, value, static_cast<size_t>(valueLength));
    node->valueLength = valueLength;
  }
  node->op = op;
  return node;
}

QueryCriteria *CreateCriteriaAnd(QueryCriteria *left, QueryCriteria *right, MemPool *pool) {
  return MakeLogicalNode(left, right, QUERY_OP_AND, pool);
}

QueryCriteria *CreateCriteriaOr(QueryCriteria *left, QueryCriteria *right, MemPool *pool) {
  return MakeLogicalNode(left, right, QUERY_OP_OR, pool);
}

SelectQuery *SetQueryCriteria(SelectQuery *query, QueryCriteria *criteria) {
  // Returns the query so calls can be chained; a NULL query comes back as NULL and nothing is set.
  if (query != nullptr) query->criteria = criteria;
  return query;
}

QueryJoin *CreateQueryJoin(const char *baseTableName, const char *baseTableAlias,
                           const char *refTableName, const char *refTableAlias, uint8_t joinType,
                           Vector *baseColumns, Vector *refColumns, MemPool *pool) {
  auto *join = PoolNew<QueryJoin>(pool);
  if (join == nullptr) return nullptr;
  join->baseTableName = PoolStrDup(pool, baseTableName);
  join->baseTableAlias = PoolStrDup(pool, baseTableAlias);
  join->refTableName = PoolStrDup(pool, refTableName);
  join->refTableAlias = PoolStrDup(pool, refTableAlias);
  join->joinType = joinType;
  // The column lists are kept by pointer, so they must live at least as long as the join.
  join->baseColumns = baseColumns;
  join->refColumns = refColumns;
  return join;
}

int AppendQueryJoin(SelectQuery *query, QueryJoin *join) {
  if (query == nullptr) return 0;
  return AddVectorElement(query->pool, join, &query->joins);
}

GroupByClause *CreateGroupBy(Vector *columns, QueryCriteria *having, MemPool *pool) {
  auto *groupBy = PoolNew<GroupByClause>(pool);
  if (groupBy == nullptr) return nullptr;
  groupBy->columns = columns;
  groupBy->having = having;
  return groupBy;
}

int SetQueryGroupBy(SelectQuery *query, GroupByClause *groupBy) {
  if (query == nullptr) return 0;
  query->groupBy = groupBy;
  return 1;
}

SortClause *CreateSort(Vector *columns, uint8_t ascending, MemPool *pool) {
  auto *sort = PoolNew<SortClause>(pool);
  if (sort == nullptr) return nullptr;
  sort->columns = columns;
  sort->ascending = ascending;
  return sort;
}

int SetQuerySort(SelectQuery *query, SortClause *sort) {
  if (query == nullptr) return 0;
  query->sort = sort;
  return 1;
}

QueryTable *CreateQueryTable(const char *tableName, const char *tableAlias, MemPool *pool) {
  auto *table = PoolNew<QueryTable>(pool);
  if (table == nullptr) return nullptr;
  table->tableName = PoolStrDup(pool, tableName);
  table->tableAlias = PoolStrDup(pool, tableAlias);
  return table;
}

int AppendQueryTable(SelectQuery *query, QueryTable *table) {
  if (query == nullptr) return 0;
  return AddVectorElement(query->pool, table, &query->tables);
}

Vector *CreatePoolVector(MemPool *pool) {
  auto *list = PoolNew<Vector>(pool);
  // The list header is allocated in the pool just like its nodes.
  if (list != nullptr) InitVector(list, nullptr);
  return list;
}

int AddVectorColumn(MemPool *pool, QueryColumn *column, Vector *list) {
  return AddVectorElement(pool, column, list);
}

int AddVectorElement(MemPool *pool, void *element, Vector *list) {
  if (list == nullptr) return 0;
  auto *node = PoolNew<VectorNode>(pool);
  if (node == nullptr) return 0;
  node->element = element;
  // AddElement's result is reduced to 1 or 0. On failure the node is not released and stays in the
  // pool until the pool goes.
  return AddElement(list, node) ? 1 : 0;
}

}  // extern "C"
