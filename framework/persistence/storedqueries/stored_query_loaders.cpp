// Stored query definitions into query models: the six loaders (columns, tables, joins,
// group-by, sort, criteria) and the entry points of the condition trees and their text.
//
// Every identifier row is read afresh: a detail whose statement yields nothing is empty for
// that row, never a value left over from the row before.
#include <corbel/storedquery.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <corbel/dictionary.h>
#include <corbel/log.h>

#include "framework/persistence/storedqueries/stored_query_internal.h"

namespace {

using corbel::persistence::storedq::BuildComparison;
using corbel::persistence::storedq::BuildExpressionTree;
using corbel::persistence::storedq::CStr;
using corbel::persistence::storedq::ExpressionText;
using corbel::persistence::storedq::Lease;
using corbel::persistence::storedq::NameCheck;
using corbel::persistence::storedq::ReadDetail;
using corbel::persistence::storedq::ReadQueryParts;
using corbel::persistence::storedq::WordCode;
using Text = std::optional<std::string>;

// The dictionary's type of the column: table and column names compared with regard to case;
// CHAR when the dictionary has no such column.
uint8_t DictionaryType(const Text &table, const Text &column) {
  // Tables without a name or column list are passed over; the first table whose name matches, then
  // its first matching column, gives the type, so a column listed twice yields the earlier one's
  // type.
  if (!table || !column) return ZEL_SQL_CHAR;
  Vector *tables = GetTableDefnList();
  for (VectorNode *n = ElementAt(tables, 0); n != nullptr; n = n->next) {
    const auto *defn = static_cast<const TableDefn *>(n->element);
    if (defn->name == nullptr || *table != defn->name || defn->columns == nullptr) continue;
    for (VectorNode *c = ElementAt(defn->columns, 0); c != nullptr; c = c->next) {
      const auto *col = static_cast<const ColumnDefn *>(c->element);
      if (col->name != nullptr && *column == col->name) return col->type;
    }
  }
  return ZEL_SQL_CHAR;
}

// The sort flag of a SORTTYPE: 0 (descending) for one that begins with D or d, else its first
// character (ascending): "DESC" sorts descending, "ASC" ascending.
uint8_t SortFlag(const std::string &sortType) {
  // sortType is never empty here, because ReadDetail gives nullopt for an empty text and the
  // caller passes only a present value, so front() always has a character; "asc" gives 97, "desc"
  // gives 0.
  const char first = sortType.front();
  return first == 'D' || first == 'd' ? 0 : static_cast<uint8_t>(first);
}

}  // namespace

extern "C" {

// Reads the query's COLUMN_ID list, then five ColumnDetails values per id, each by a statement of
// its own; a list that is nullopt (the statement gave no result) or empty means no columns and
// succeeds.
bool LoadQueryColumns(int32_t queryId, SelectQuery *query, MemPool *pool) {
  LogTrace("@@ Inside LoadQueryColumns @@\n");
  if (query == nullptr) return false;
  const auto ids = ReadQueryParts("QueryvsColumns", "COLUMN_ID", queryId);
  if (!ids) {
    LogDebug("\nNo Columns to be selected.\n");
    return true;
  }
  const NameCheck check{queryId};
  for (const int32_t id : *ids) {
    auto detail = [id](const char *column) {
      return ReadDetail("ColumnDetails", column, "COLUMN_ID", id);
    };
    const Text name = detail("COLUMNNAME");
    const Text alias = detail("COLUMNALIAS");
    const Text table = detail("TABLENAME");
    const Text tableAlias = detail("TABLEALIAS");
    const Text function = detail("FUNCTIONNAME");
    // Every name is checked before anything is created, so a refused name leaves no partial column
    // in the query; the column name is checked against its table, or against any table when none
    // is named.
    if (!check.Table(table) || !check.Alias(tableAlias) || !check.Alias(alias) ||
        !check.Column(table, name))
      return false;
    // The type comes from the dictionary (CHAR when unknown) and the function from the query
    // model's function words, code 0 when FUNCTIONNAME is absent or unknown.
    QueryColumn *column = CreateQueryColumn(CStr(table), CStr(tableAlias), CStr(name), CStr(alias),
                                            0, DictionaryType(table, name),
                                            WordCode(GetQueryFunctionWord, function), pool);
    // A column that could not be created is passed over, while one the query refuses to append
    // ends the load with false.
    if (column != nullptr && AppendQueryColumn(query, column) == 0) return false;
  }
  return true;
}

bool LoadQueryTables(int32_t queryId, SelectQuery *query, MemPool *pool) {
  LogTrace("@@ Inside LoadQueryTables @@\n");
  if (query == nullptr) return false;
  const auto ids = ReadQueryParts("QueryvsTables", "TABLE_ID", queryId);
  if (!ids) {
    LogDebug("\nNo Tables to be selected\n");
    return true;
  }
  const NameCheck check{queryId};
  for (const int32_t id : *ids) {
    // Name and alias come by two separate statements; an absent name passes the check and reaches
    // CreateQueryTable as NULL.
    const Text name = ReadDetail("TableDetails", "TABLENAME", "TABLE_ID", id);
    const Text alias = ReadDetail("TableDetails", "TABLEALIAS", "TABLE_ID", id);
    if (!check.Table(name) || !check.Alias(alias)) return false;
    // A library writes to its log, never into its program's standard output.
    if (alias) LogDebug("\nTable Alias = %s\n", alias->c_str());
    QueryTable *table = CreateQueryTable(CStr(name), CStr(alias), pool);
    // Unlike a column, a table that could not be created fails the load.
    if (table == nullptr || AppendQueryTable(query, table) == 0) return false;
  }
  return true;
}

bool LoadQueryJoins(int32_t queryId, SelectQuery *query, MemPool *pool) {
  LogTrace("@@ Inside LoadQueryJoins @@\n");
  if (query == nullptr) return false;
  const auto ids = ReadQueryParts("QueryvsJoins", "JOIN_ID", queryId);
  if (!ids) {
    LogDebug("\nNo Join details\n");
    return true;
  }
  const NameCheck check{queryId};
  for (const int32_t id : *ids) {
    auto detail = [id](const char *column) {
      return ReadDetail("JoinDetails", column, "JOIN_ID", id);
    };
    const Text base = detail("BASETABLENAME");
    const Text baseAlias = detail("BASETABLEALIAS");
    const Text ref = detail("REFTABLENAME");
    const Text refAlias = detail("REFTABLEALIAS");
    const Text baseColumn = detail("BASETABLECOLUMN");
    const Text refColumn = detail("REFTABLECOLUMN");
    const Text joinType = detail("JOINTYPE");
    // Both tables, both aliases and each column against its own table are checked before either
    // column vector is built.
    if (!check.Table(base) || !check.Table(ref) || !check.Alias(baseAlias) ||
        !check.Alias(refAlias) || !check.Column(base, baseColumn) || !check.Column(ref, refColumn))
      return false;
    Vector *baseColumns = CreatePoolVector(pool);
    Vector *refColumns = CreatePoolVector(pool);
    if (baseColumns == nullptr || refColumns == nullptr) return false;
    // The columns carry their table's alias too: a statement that names a table by its
    // alias knows it by no other name.
    if (QueryColumn *c =
            CreateJoinColumn(CStr(base), CStr(baseAlias), CStr(baseColumn), nullptr, 0, 0, 0, pool))
      AddVectorColumn(pool, c, baseColumns);
    if (QueryColumn *c =
            CreateJoinColumn(CStr(ref), CStr(refAlias), CStr(refColumn), nullptr, 0, 0, 0, pool))
      AddVectorColumn(pool, c, refColumns);
    // Each side's vector holds at most its one column; the join type is looked up among the
    // join-type words, 0 when absent or unknown.
    QueryJoin *join =
        CreateQueryJoin(CStr(base), CStr(baseAlias), CStr(ref), CStr(refAlias),
                        WordCode(GetQueryJoinTypeWord, joinType), baseColumns, refColumns, pool);
    if (join == nullptr || AppendQueryJoin(query, join) == 0) return false;
  }
  return true;
}

bool LoadQueryGroupBy(int32_t queryId, SelectQuery *query, MemPool *pool) {
  LogTrace("@@ Inside LoadQueryGroupBy @@\n");
  if (query == nullptr) return false;
  const auto ids = ReadQueryParts("QueryvsGB", "GB_ID", queryId);
  if (!ids) {
    LogDebug("\nNo GroupBy details\n");
    return true;
  }
  // An empty list returns before a vector is made, so a query without group-by rows gets no clause
  // at all.
  if (ids->empty()) return true;
  const NameCheck check{queryId};
  Vector *columns = CreatePoolVector(pool);
  if (columns == nullptr) return false;
  for (const int32_t id : *ids) {
    const Text table = ReadDetail("GroupByDetails", "TABLENAME", "GB_ID", id);
    const Text name = ReadDetail("GroupByDetails", "COLUMNNAME", "GB_ID", id);
    if (!check.Table(table) || !check.Column(table, name)) return false;
    // Group-by columns carry neither alias nor type; one that could not be created is left out of
    // the clause.
    if (QueryColumn *c =
            CreateQueryColumn(CStr(table), nullptr, CStr(name), nullptr, 0, 0, 0, pool))
      AddVectorColumn(pool, c, columns);
  }
  // One clause holds all the columns and is created and set only after every row has passed its
  // checks.
  GroupByClause *groupBy = CreateGroupBy(columns, nullptr, pool);
  return groupBy != nullptr && SetQueryGroupBy(query, groupBy) != 0;
}

bool LoadQuerySort(int32_t queryId, SelectQuery *query, MemPool *pool) {
  LogTrace("@@ Inside LoadQuerySort @@\n");
  if (query == nullptr) return false;
  const auto ids = ReadQueryParts("QueryvsSort", "SORT_ID", queryId);
  if (!ids) {
    LogDebug("\nNo Sort details\n");
    return true;
  }
  // As with group-by, no rows means no sort clause is set.
  if (ids->empty()) return true;
  const NameCheck check{queryId};
  Vector *columns = CreatePoolVector(pool);
  if (columns == nullptr) return false;
  // Starts at 0, the descending value: when no row gives a SORTTYPE, the whole sort is descending.
  uint8_t flag = 0;
  for (const int32_t id : *ids) {
    const Text table = ReadDetail("SortDetails", "TABLENAME", "SORT_ID", id);
    const Text name = ReadDetail("SortDetails", "COLUMNNAME", "SORT_ID", id);
    const Text sortType = ReadDetail("SortDetails", "SORTTYPE", "SORT_ID", id);
    if (!check.Table(table) || !check.Column(table, name)) return false;
    if (QueryColumn *c =
            CreateQueryColumn(CStr(table), nullptr, CStr(name), nullptr, 0, 0, 0, pool))
      AddVectorColumn(pool, c, columns);
    // The clause has one flag for all its columns, so the last row that gives a SORTTYPE decides
    // it; rows "ASC" then "DESC" sort every column descending.
    if (sortType) flag = SortFlag(*sortType);
  }
  SortClause *sort = CreateSort(columns, flag, pool);
  return sort != nullptr && SetQuerySort(query, sort) != 0;
}

bool LoadQueryCriteria(int32_t queryId, SelectQuery *query, MemPool *pool) {
  LogTrace("@@ Inside LoadQueryCriteria @@\n");
  if (query == nullptr) return false;
  // Only the first B_ID is used, as the root of the tree; a query without criteria rows stays
  // without a condition and succeeds.
  const auto ids = ReadQueryParts("QueryvsCriteria", "B_ID", queryId);
  if (!ids || ids->empty()) return true;
  // The BooleanExp lease is held across the whole build, so the reads of the tree on that data
  // source find the connection held and do not give it back between rows.
  Lease lease("BooleanExp");
  bool refused = false;
  QueryCriteria *root = BuildExpressionTree(queryId, ids->front(), pool, lease.get(), &refused);
  // The builder has already logged a refusal, so this returns without a second message.
  if (refused) return false;
  if (root == nullptr) {
    // Without it the query would select every row instead of the ones it describes.
    LogError(
        "Stored query %d: its condition %d is in neither BooleanExp nor RelationalExp; "
        "the query is not built.\n",
        queryId, ids->front());
    return false;
  }
  SetQueryCriteria(query, root);
  return true;
}

// Builds outside any stored query (query id 0) on the caller's connection; the refused flag is
// dropped, so a caller gets NULL both for a refused definition and for an unknown id.
QueryCriteria *BuildBooleanExp(int32_t expressionId, MemPool *pool, ConnectionHandle *connection) {
  LogTrace("@@ Inside BuildBooleanExp @@\n");
  bool refused = false;
  return BuildExpressionTree(0, expressionId, pool, connection, &refused);
}

// Like BuildBooleanExp, a refusal and an unknown id both give NULL here.
QueryCriteria *BuildRelationalExp(int32_t expressionId, MemPool *pool) {
  LogTrace("@@ Inside BuildRelationalExp @@\n");
  bool refused = false;
  return BuildComparison(0, expressionId, pool, &refused);
}

bool PrintQueryCriteria(int32_t queryId, void * /*unused*/, MemPool * /*pool*/) {
  LogTrace("@@ Inside PrintQueryCriteria @@\n");
  const auto ids = ReadQueryParts("QueryvsCriteria", "B_ID", queryId);
  // Starts as an empty text, so a query without criteria logs an empty line and succeeds; only a
  // failed ExpressionText (a row that contains itself, or a text too large) returns false.
  std::optional<std::string> text = std::string();
  if (ids && !ids->empty()) text = ExpressionText(queryId, ids->front());
  if (!text) return false;
  LogDebug("\n%s\n", text->c_str());
  return true;
}

SelectQuery *LoadStoredQuery(int32_t queryId) {
  LogTrace("@@ Inside LoadStoredQuery @@\n");
  SelectQuery *query = CreateSelectQuery();
  if (query == nullptr) return nullptr;
  // Every part is created in the query's own pool, which each loader receives.
  MemPool *pool = query->pool;
  // The loaders run in this order and stop at the first failure; the query is then freed and NULL
  // returned, so a caller never gets a query whose load failed part-way.
  if (!LoadQueryColumns(queryId, query, pool) || !LoadQueryTables(queryId, query, pool) ||
      !LoadQueryJoins(queryId, query, pool) || !LoadQueryGroupBy(queryId, query, pool) ||
      !LoadQuerySort(queryId, query, pool) || !LoadQueryCriteria(queryId, query, pool)) {
    FreeSelectQuery(query);
    return nullptr;
  }
  return query;
}

}  // extern "C"
