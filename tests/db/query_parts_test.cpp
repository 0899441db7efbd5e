// Queries read in parts on the native SQLite provider: every row once, in order, in parts of
// the size asked for; a stop, a failure after some parts, a result without rows, and columns
// without a known type (one part).
#include <cstring>
#include <string>
#include <vector>

#include <corbel/lasterror.h>

#include "framework/db/query_parts.h"
#include "tests/db/db_fixture.h"

namespace corbel::testing {
namespace {

using corbel::db::ExecuteQueryInParts;
using corbel::db::PartsOutcome;

class QueryPartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConnParamsEntry *e = CreateConnParamsEntry("l", 0, ":memory:", nullptr, nullptr, 0, "native",
                                               0, nullptr, "SQLITE", "SQLITE");
    c_ = OpenDBConnection(e);
    FreeConnParamsEntry(e);
    ASSERT_NE(c_, nullptr) << log_.Text();
    // 600 rows: ids 1..600, texts "r1".."r600".
    ASSERT_EQ(ExecuteUpdate(c_, "CREATE TABLE t (id INTEGER, v TEXT)"), 1);
    ASSERT_EQ(ExecuteUpdate(c_, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                                "WHERE i < 600) INSERT INTO t SELECT i, 'r' || i FROM n"),
              1);
  }
  void TearDown() override {
    if (c_ != nullptr) CloseDBConnection(c_);
  }

  // Runs `query` in parts of `size` rows; the row count of each part and the first column of
  // every row, as 64-bit integers, in the order handed over. `stopAfter` parts, then false.
  PartsOutcome Run(const char *query, int32_t size, std::vector<int32_t> &parts,
                   std::vector<int64_t> &ids, size_t stopAfter = 1000) {
    return ExecuteQueryInParts(c_, query, size, [&](ResultSet *part) {
      EXPECT_EQ(part->columnCount, 2);
      parts.push_back(part->rowCount);
      while (GotoNextResultRow(part) != nullptr) {
        const ResultCell *cell = part->currentResultRow->firstCell;
        int64_t id = -1;
        if (cell->cellValue != nullptr && cell->cellLength == 8) {
          std::memcpy(&id, cell->cellValue, 8);
        } else if (cell->cellValue != nullptr && cell->cellLength == 4) {
          int32_t narrow = 0;
          std::memcpy(&narrow, cell->cellValue, 4);
          id = narrow;
        }
        ids.push_back(id);
      }
      return parts.size() < stopAfter;
    });
  }

  CapturedLog log_;
  DbState state_;
  ConnectionHandle *c_ = nullptr;
};

TEST_F(QueryPartsTest, EveryRowOnceInOrderInPartsOfTheSizeAsked) {
  std::vector<int32_t> parts;
  std::vector<int64_t> ids;
  ASSERT_EQ(Run("SELECT id, v FROM t ORDER BY id", 256, parts, ids), PartsOutcome::kDone);
  EXPECT_EQ(parts, (std::vector<int32_t>{256, 256, 88}));
  ASSERT_EQ(ids.size(), 600u);
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], static_cast<int64_t>(i + 1));

  // A result that ends on a part's boundary has no empty part behind it; one without rows is
  // one empty part that still tells the columns.
  parts.clear();
  ids.clear();
  EXPECT_EQ(Run("SELECT id, v FROM t WHERE id <= 512", 256, parts, ids), PartsOutcome::kDone);
  EXPECT_EQ(parts, (std::vector<int32_t>{256, 256}));
  parts.clear();
  EXPECT_EQ(Run("SELECT id, v FROM t WHERE id < 0", 256, parts, ids), PartsOutcome::kDone);
  EXPECT_EQ(parts, (std::vector<int32_t>{0}));
}

TEST_F(QueryPartsTest, AStopEndsTheQueryAndAFailureAfterSomePartsIsReported) {
  std::vector<int32_t> parts;
  std::vector<int64_t> ids;
  EXPECT_EQ(Run("SELECT id, v FROM t ORDER BY id", 100, parts, ids, 2), PartsOutcome::kStopped);
  EXPECT_EQ(parts, (std::vector<int32_t>{100, 100}));

  // abs() of the smallest integer overflows when the query reaches id 300 (rows in the
  // table's order, no sort before the first row).
  parts.clear();
  ids.clear();
  CorbelClearLastError();
  EXPECT_EQ(Run("SELECT id, v FROM t WHERE abs(CASE WHEN id = 300 THEN -9223372036854775807 - 1 "
                "ELSE id END) > 0",
                128, parts, ids),
            PartsOutcome::kQueryFailed);
  EXPECT_EQ(parts, (std::vector<int32_t>{128, 128})) << "the part with the failing row is not given";
  EXPECT_TRUE(log_.Contains("integer overflow")) << log_.Text();
  EXPECT_NE(CorbelLastError(), nullptr);

  parts.clear();
  EXPECT_EQ(Run("SELECT id, v FROM no_such_table", 100, parts, ids), PartsOutcome::kQueryFailed);
  EXPECT_TRUE(parts.empty());
}

// A column SQLite cannot type before its first value (an expression) takes its type from the
// values, so the rows come as one part.
TEST_F(QueryPartsTest, ColumnsWithoutAKnownTypeComeAsOnePart) {
  std::vector<int32_t> parts;
  std::vector<int64_t> ids;
  ASSERT_EQ(Run("SELECT id + 0, v FROM t ORDER BY id", 100, parts, ids), PartsOutcome::kDone);
  EXPECT_EQ(parts, (std::vector<int32_t>{600}));
  ASSERT_EQ(ids.size(), 600u);
  EXPECT_EQ(ids.back(), 600);
}

}  // namespace
}  // namespace corbel::testing
