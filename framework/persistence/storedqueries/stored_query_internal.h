// Pieces the stored-query sources share: a connection for a definition table, the reading of
// identifier lists and detail values, and the check of names before they reach a statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <corbel/dbprovider.h>
#include <corbel/query.h>

namespace corbel::persistence::storedq {

// The calling thread's connection of a definition table's data source (the table's map
// entry, else the default data source), given back when the last lease of that data source
// on this thread ends: a loader called while the runner holds the connection leaves it held.
class Lease {
 public:
  explicit Lease(const char *tableName);
  ~Lease();
  Lease(const Lease &) = delete;
  Lease &operator=(const Lease &) = delete;
  ConnectionHandle *get() const { return connection_; }

 private:
  std::string key_;
  const char *connectionName_ = nullptr;
  ConnectionHandle *connection_ = nullptr;
};

// The integer of the current row's first column; nullopt for NULL or a value that is not an
// integer of 32 bits.
std::optional<int32_t> FirstInteger(const ResultSet *set);

// The first column of every row of `statement` on `connection` as integers (rows without one
// are skipped); nullopt when the statement gave no result.
std::optional<std::vector<int32_t>> ReadIdList(ConnectionHandle *connection,
                                               const std::string &statement);

// "SELECT <idColumn> FROM <table> WHERE QUERY_ID = <queryId>" on the table's connection.
std::optional<std::vector<int32_t>> ReadQueryParts(const char *table, const char *idColumn,
                                                   int32_t queryId);

// "SELECT <column> FROM <table> WHERE <keyColumn> = <id>": the first column of the first row
// as text; nullopt when the statement yields nothing, NULL or an empty text.
std::optional<std::string> ReadDetail(const char *table, const char *column, const char *keyColumn,
                                      int32_t id);

// The position of a named column in the set (without regard to case), or -1.
int32_t ColumnIndex(const ResultSet *set, const char *column);
// The current row's value at a column position as text (nullopt: no such column, NULL or
// empty).
std::optional<std::string> CellText(const ResultSet *set, int32_t index);
// A named column of the current row as text (nullopt: absent, NULL or empty).
std::optional<std::string> ColumnText(const ResultSet *set, const char *column);
// A named column of the current row as an integer.
std::optional<int32_t> ColumnInteger(const ResultSet *set, const char *column);

// Checks of the names a definition gives before they reach a statement. Each logs the
// refusal with the query id and returns false for a name that may not be used.
struct NameCheck {
  int32_t queryId;
  bool Table(const std::optional<std::string> &table) const;
  bool Alias(const std::optional<std::string> &alias) const;
  // A column of `table` when one is named, else of any table of the dictionary; a column
  // may be qualified ("p.price") when no table is named.
  bool Column(const std::optional<std::string> &table,
              const std::optional<std::string> &column) const;
};

// The integer a detail text holds; nullopt for none or a text that is no 32-bit integer.
std::optional<int32_t> IntegerOf(const std::optional<std::string> &text);

// Position of `word` in one of the query model's word tables (compared with regard to case);
// 0 when it is none of them.
uint8_t WordCode(const char *(*wordOf)(uint8_t), const std::optional<std::string> &word);

// ---- conditions (stored_query_expressions.cpp) -------------------------------------------------
// Each expression row is read and built once; a row that two operands name is one node that
// both reference. *refused tells a definition that may not be built (logged with the query and
// the row: a row that contains itself, a missing or dangling operand, a comparison without
// column or with an operator that compares nothing, more than a million nodes when written)
// from an `id` that is in neither table (NULL, not refused, "Invalid ID" at DEBUG).

// The criteria tree of expression `id` of stored query `queryId` (0: of none), in `pool`;
// BooleanExp rows are read on `booleans`.
QueryCriteria *BuildExpressionTree(int32_t queryId, int32_t id, MemPool *pool,
                                   ConnectionHandle *booleans, bool *refused);
// The comparison of RelationalExp row `id`.
QueryCriteria *BuildComparison(int32_t queryId, int32_t id, MemPool *pool, bool *refused);
// The condition of expression `id` as one text without blanks, for the log; nullopt when a row
// contains itself or the text would be too large (logged).
std::optional<std::string> ExpressionText(int32_t queryId, int32_t id);

// NULL for nullopt, else the text (valid while the optional lives).
inline const char *CStr(const std::optional<std::string> &text) {
  return text ? text->c_str() : nullptr;
}

}  // namespace corbel::persistence::storedq
