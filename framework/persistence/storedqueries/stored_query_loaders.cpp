// Stored query definitions into query models: the six loaders (columns, tables, joins,
// group-by, sort, criteria), the criteria expression trees and their text for the log.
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

using corbel::persistence::storedq::ColumnInteger;
using corbel::persistence::storedq::ColumnText;
using corbel::persistence::storedq::CStr;
using corbel::persistence::storedq::Lease;
using corbel::persistence::storedq::NameCheck;
using corbel::persistence::storedq::ReadDetail;
using corbel::persistence::storedq::ReadQueryParts;
using Text = std::optional<std::string>;

// Position of `word` in one of the query model's word tables (compared with regard to case);
// 0 when it is none of them.
uint8_t WordCode(const char *(*wordOf)(uint8_t), const Text &word) {
  if (!word) return 0;
  for (uint8_t code = 0; wordOf(code) != nullptr; ++code)
    if (std::strcmp(wordOf(code), word->c_str()) == 0) return code;
  return 0;
}

// The dictionary's type of the column: table and column names compared with regard to case;
// CHAR when the dictionary has no such column.
uint8_t DictionaryType(const Text &table, const Text &column) {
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

// Builds the criteria tree of one stored query. An expression that contains itself is
// refused instead of being followed for ever; so is a name the dictionary does not know.
class ExpressionBuild {
 public:
  ExpressionBuild(int32_t queryId, MemPool *pool) : check_{queryId}, pool_(pool) {}

  QueryCriteria *Boolean(int32_t id, ConnectionHandle *connection) {
    if (!Enter(id)) return nullptr;
    const std::string statement = "SELECT * FROM BooleanExp WHERE B_ID = " + std::to_string(id);
    ResultSet *set = connection != nullptr ? ExecuteQuery(connection, statement.c_str()) : nullptr;
    ResetResultSetCursor(set);
    if (set == nullptr || GotoNextResultRow(set) == nullptr) {
      FreeResultSet(set);
      QueryCriteria *leaf = Relational(id);
      path_.pop_back();
      return leaf;
    }
    const auto leftId = ColumnInteger(set, "LEXPRESSION");
    const auto rightId = ColumnInteger(set, "REXPRESSION");
    const Text op = ColumnText(set, "OPERATOR");
    FreeResultSet(set);
    QueryCriteria *left = Operand(leftId, connection);
    QueryCriteria *right = Operand(rightId, connection);
    path_.pop_back();
    if (refused_) return nullptr;
    return op && *op == "AND" ? CreateCriteriaAnd(left, right, pool_)
                              : CreateCriteriaOr(left, right, pool_);
  }

  QueryCriteria *Relational(int32_t id) {
    Lease lease("RelationalExp");
    const std::string statement = "SELECT * FROM RelationalExp WHERE R_ID = " + std::to_string(id);
    ResultSet *set =
        lease.get() != nullptr ? ExecuteQuery(lease.get(), statement.c_str()) : nullptr;
    ResetResultSetCursor(set);
    if (set == nullptr || GotoNextResultRow(set) == nullptr) {
      FreeResultSet(set);
      LogDebug("\nInvalid ID\n");
      return nullptr;
    }
    const Text identifier = ColumnText(set, "LIDENTIFIER");
    const Text op = ColumnText(set, "OPERATOR");
    const Text value = ColumnText(set, "RIDENTIFIER");
    FreeResultSet(set);
    if (!check_.Column(std::nullopt, identifier)) {
      refused_ = true;
      return nullptr;
    }
    QueryColumn *column = CreateQueryColumn(nullptr, nullptr, CStr(identifier), nullptr, 0,
                                            ZEL_SQL_VARCHAR, 0, pool_);
    return CreateCriteria(column, CStr(value), value ? static_cast<int32_t>(value->size()) : 0,
                          WordCode(GetQueryOperatorWord, op), pool_);
  }

  bool refused() const { return refused_; }

 private:
  bool Enter(int32_t id) {
    if (std::find(path_.begin(), path_.end(), id) != path_.end()) {
      LogError("Stored query %d: expression %d contains itself; the query is not built.\n",
               check_.queryId, id);
      refused_ = true;
      return false;
    }
    path_.push_back(id);
    return true;
  }
  QueryCriteria *Operand(const std::optional<int32_t> &id, ConnectionHandle *connection) {
    if (!id) {
      LogDebug("\nInvalid ID\n");
      return nullptr;
    }
    return Boolean(*id, connection);
  }

  NameCheck check_;
  MemPool *pool_;
  std::vector<int32_t> path_;
  bool refused_ = false;
};

// The criteria of a stored query as one text without blanks, for the log.
class CriteriaText {
 public:
  std::string Of(int32_t id) {
    if (std::find(path_.begin(), path_.end(), id) != path_.end()) return "";
    path_.push_back(id);
    std::string text;
    if (ReadDetail("BooleanExp", "B_ID", "B_ID", id)) {
      text = Operand(ReadDetail("BooleanExp", "LEXPRESSION", "B_ID", id)) +
             ReadDetail("BooleanExp", "OPERATOR", "B_ID", id).value_or("") +
             Operand(ReadDetail("BooleanExp", "REXPRESSION", "B_ID", id));
    } else {
      text = ReadDetail("RelationalExp", "LIDENTIFIER", "R_ID", id).value_or("") +
             ReadDetail("RelationalExp", "OPERATOR", "R_ID", id).value_or("") +
             ReadDetail("RelationalExp", "RIDENTIFIER", "R_ID", id).value_or("");
    }
    path_.pop_back();
    return text;
  }

 private:
  std::string Operand(const Text &id) {
    if (!id) return "";
    char *end = nullptr;
    const long value = std::strtol(id->c_str(), &end, 10);
    return *end == '\0' ? Of(static_cast<int32_t>(value)) : "";
  }
  std::vector<int32_t> path_;
};

}  // namespace

extern "C" {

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
    if (!check.Table(table) || !check.Alias(tableAlias) || !check.Alias(alias) ||
        !check.Column(table, name))
      return false;
    QueryColumn *column = CreateQueryColumn(CStr(table), CStr(tableAlias), CStr(name), CStr(alias),
                                            0, DictionaryType(table, name),
                                            WordCode(GetQueryFunctionWord, function), pool);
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
    const Text name = ReadDetail("TableDetails", "TABLENAME", "TABLE_ID", id);
    const Text alias = ReadDetail("TableDetails", "TABLEALIAS", "TABLE_ID", id);
    if (!check.Table(name) || !check.Alias(alias)) return false;
    // A library writes to its log, never into its program's standard output.
    if (alias) LogDebug("\nTable Alias = %s\n", alias->c_str());
    QueryTable *table = CreateQueryTable(CStr(name), CStr(alias), pool);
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
  if (ids->empty()) return true;
  const NameCheck check{queryId};
  Vector *columns = CreatePoolVector(pool);
  if (columns == nullptr) return false;
  for (const int32_t id : *ids) {
    const Text table = ReadDetail("GroupByDetails", "TABLENAME", "GB_ID", id);
    const Text name = ReadDetail("GroupByDetails", "COLUMNNAME", "GB_ID", id);
    if (!check.Table(table) || !check.Column(table, name)) return false;
    if (QueryColumn *c =
            CreateQueryColumn(CStr(table), nullptr, CStr(name), nullptr, 0, 0, 0, pool))
      AddVectorColumn(pool, c, columns);
  }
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
  if (ids->empty()) return true;
  const NameCheck check{queryId};
  Vector *columns = CreatePoolVector(pool);
  if (columns == nullptr) return false;
  uint8_t flag = 0;
  for (const int32_t id : *ids) {
    const Text table = ReadDetail("SortDetails", "TABLENAME", "SORT_ID", id);
    const Text name = ReadDetail("SortDetails", "COLUMNNAME", "SORT_ID", id);
    const Text sortType = ReadDetail("SortDetails", "SORTTYPE", "SORT_ID", id);
    if (!check.Table(table) || !check.Column(table, name)) return false;
    if (QueryColumn *c =
            CreateQueryColumn(CStr(table), nullptr, CStr(name), nullptr, 0, 0, 0, pool))
      AddVectorColumn(pool, c, columns);
    if (sortType) flag = static_cast<uint8_t>(sortType->front());
  }
  SortClause *sort = CreateSort(columns, flag, pool);
  return sort != nullptr && SetQuerySort(query, sort) != 0;
}

bool LoadQueryCriteria(int32_t queryId, SelectQuery *query, MemPool *pool) {
  LogTrace("@@ Inside LoadQueryCriteria @@\n");
  if (query == nullptr) return false;
  const auto ids = ReadQueryParts("QueryvsCriteria", "B_ID", queryId);
  if (!ids || ids->empty()) return true;
  Lease lease("BooleanExp");
  ExpressionBuild build(queryId, pool);
  QueryCriteria *root = build.Boolean(ids->front(), lease.get());
  if (build.refused()) return false;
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

QueryCriteria *BuildBooleanExp(int32_t expressionId, MemPool *pool, ConnectionHandle *connection) {
  LogTrace("@@ Inside BuildBooleanExp @@\n");
  ExpressionBuild build(0, pool);
  QueryCriteria *root = build.Boolean(expressionId, connection);
  return build.refused() ? nullptr : root;
}

QueryCriteria *BuildRelationalExp(int32_t expressionId, MemPool *pool) {
  LogTrace("@@ Inside BuildRelationalExp @@\n");
  ExpressionBuild build(0, pool);
  return build.Relational(expressionId);
}

bool PrintQueryCriteria(int32_t queryId, void * /*unused*/, MemPool * /*pool*/) {
  LogTrace("@@ Inside PrintQueryCriteria @@\n");
  const auto ids = ReadQueryParts("QueryvsCriteria", "B_ID", queryId);
  const std::string text = ids && !ids->empty() ? CriteriaText().Of(ids->front()) : "";
  LogDebug("\n%s\n", text.c_str());
  return true;
}

SelectQuery *LoadStoredQuery(int32_t queryId) {
  LogTrace("@@ Inside LoadStoredQuery @@\n");
  SelectQuery *query = CreateSelectQuery();
  if (query == nullptr) return nullptr;
  MemPool *pool = query->pool;
  if (!LoadQueryColumns(queryId, query, pool) || !LoadQueryTables(queryId, query, pool) ||
      !LoadQueryJoins(queryId, query, pool) || !LoadQueryGroupBy(queryId, query, pool) ||
      !LoadQuerySort(queryId, query, pool) || !LoadQueryCriteria(queryId, query, pool)) {
    FreeSelectQuery(query);
    return nullptr;
  }
  return query;
}

}  // extern "C"
