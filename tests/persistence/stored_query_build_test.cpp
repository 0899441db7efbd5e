// The condition of a stored query read from a database that fails a statement midway: on a
// recording provider that answers the expression statements and fails the N-th, the builder
// gives the whole tree or none (with an ERROR line), never a tree with a part missing or a
// BooleanExp row taken for a comparison.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <corbel/mempool.h>
#include <corbel/storedquery.h>

#include "tests/db/db_fixture.h"
#include "tests/persistence/recording_provider.h"

namespace corbel::testing {
namespace {

ResultSet *Rows(const std::vector<std::string> &names, const std::vector<std::string> &row) {
  auto *columns = static_cast<ResultColumn *>(std::calloc(names.size(), sizeof(ResultColumn)));
  for (size_t i = 0; i < names.size(); ++i)
    columns[i] = {strdup(names[i].c_str()), static_cast<uint8_t>(ZEL_SQL_VARCHAR)};
  ResultCell *cells = nullptr;
  for (const std::string &value : row)
    cells = AppendResultCell(cells, static_cast<int32_t>(value.size()), value.c_str());
  return CreateResultSet(row.empty() ? nullptr : AppendResultRow(nullptr, cells), columns,
                         static_cast<int32_t>(names.size()));
}

// The text of a tree, in order with parentheses around every inner node.
std::string Shape(const QueryCriteria *node) {
  if (node == nullptr) return "?";
  if (node->op == QUERY_OP_AND || node->op == QUERY_OP_OR)
    return "(" + Shape(node->left) + (node->op == QUERY_OP_AND ? " AND " : " OR ") +
           Shape(node->right) + ")";
  return std::string(node->column->columnName) + GetQueryOperatorWord(node->op) +
         static_cast<const char *>(node->value);
}

TEST(StoredQueryBuild, AStatementThatFailsMidwayBuildsNothing) {
  CapturedLog log;
  DbState db;
  StartOnRecordingProvider();
  AddTable("Item", {CreateColumnDefn("qty", ZEL_SQL_INT, nullptr, 0, 0, nullptr, nullptr, 0, 1,
                                     nullptr)},
           {"qty"});
  // 1 = AND(2, 3), 2 = OR(4, 5); 3, 4, 5 compare qty.
  const std::map<int, std::vector<std::string>> booleans = {{1, {"1", "2", "3", "AND"}},
                                                            {2, {"2", "4", "5", "OR"}}};
  const std::map<int, std::vector<std::string>> relationals = {
      {3, {"3", "qty", ">", "1"}}, {4, {"4", "qty", "<", "5"}}, {5, {"5", "qty", "=", "7"}}};
  int failing = 0;  // the statement that fails (0: none)
  Recorded().answer = [&](const std::string &query) -> ResultSet * {
    if (static_cast<int>(Recorded().statements.size()) == failing) return nullptr;
    const int id = std::atoi(query.c_str() + query.rfind(' ') + 1);
    if (query.find("FROM BooleanExp") != std::string::npos) {
      const auto row = booleans.find(id);
      return Rows({"B_ID", "LEXPRESSION", "REXPRESSION", "OPERATOR"},
                  row != booleans.end() ? row->second : std::vector<std::string>{});
    }
    const auto row = relationals.find(id);
    return Rows({"R_ID", "LIDENTIFIER", "OPERATOR", "RIDENTIFIER"},
                row != relationals.end() ? row->second : std::vector<std::string>{});
  };
  ConnectionHandle *connection = GetConnectionHandle("rec");
  MemPool *pool = CreateSubPool();
  QueryCriteria *whole = BuildBooleanExp(1, pool, connection);
  EXPECT_EQ(Shape(whole), "((qty<5 OR qty=7) AND qty>1)");
  const size_t statements = Recorded().statements.size();
  EXPECT_EQ(statements, 8u) << "each row once, each id of a comparison also asked of BooleanExp";
  for (failing = 1; failing <= static_cast<int>(statements); ++failing) {
    Recorded().statements.clear();
    const size_t before = log.Text().size();
    EXPECT_EQ(BuildBooleanExp(1, pool, connection), nullptr) << "statement " << failing;
    EXPECT_NE(log.Text().find("[ERROR] Stored query 0: expression ", before), std::string::npos);
    EXPECT_NE(log.Text().find("could not be read; the query is not built.\n", before),
              std::string::npos)
        << "statement " << failing;
    EXPECT_EQ(Recorded().statements.size(), static_cast<size_t>(failing)) << "it stops there";
  }
  Recorded().statements.clear();
  failing = 1;
  EXPECT_EQ(BuildRelationalExp(3, pool), nullptr);
  EXPECT_TRUE(log.Contains("[ERROR] Stored query 0: expression 3 could not be read"));
  DestroySubPool(pool);
  ReleaseConnectionHandle("rec");
  Recorded() = Recording{};
  FreeDialects();
  ShutdownMemPool();
}

}  // namespace
}  // namespace corbel::testing
