// Result sets built in blocks of their own, as the database providers build them: values of
// every size across many blocks, NULL cells, dates that refer into themselves, and the set
// freed in one step (the sanitizer builds see an overrun, a misaligned value or a leak).
#include <gtest/gtest.h>

#include <corbel/dates.h>
#include <corbel/dictionary.h>
#include <corbel/resultset.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/dictionary/result_blocks.h"

namespace {

using corbel::dictionary::ResultBuilder;

// The text of row `i`: mostly short, now and then larger than a heap block or a page block.
std::string TextOf(int i) {
  size_t size = static_cast<size_t>(i % 23);
  if (i == 7001) size = 300 * 1024;
  if (i == 20011) size = 3 * 1024 * 1024;
  std::string text(size, ' ');
  for (size_t k = 0; k < size; ++k)
    text[k] = static_cast<char>('a' + (k + static_cast<size_t>(i)) % 26);
  return text;
}

TEST(ResultBlocks, RowsAcrossManyBlocksKeepEveryValue) {
  constexpr int kRows = 30000;
  ResultBuilder rows(4);
  for (int i = 0; i < kRows; ++i) {
    ASSERT_TRUE(rows.BeginRow());
    ASSERT_TRUE(rows.SetInteger(0, ZEL_SQL_INT, i));
    const std::string text = TextOf(i);
    if (i % 5 != 0) {
      ASSERT_TRUE(rows.Set(1, static_cast<int32_t>(text.size()), text.data()));
    }
    ASSERT_TRUE(rows.SetReal(2, ZEL_SQL_DOUBLE, i + 0.125));
    const ZelDate date{static_cast<uint16_t>(2000 + i % 30), 1, static_cast<uint8_t>(1 + i % 28)};
    if (i % 3 != 0) {
      ASSERT_TRUE(rows.SetDate(3, &date, nullptr));
    }
  }
  ResultSet *set = rows.Finish({"ID", "NAME", "RATIO", "DAY"},
                               {ZEL_SQL_INT, ZEL_SQL_VARCHAR, ZEL_SQL_DOUBLE, ZEL_SQL_DATE});
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->rowCount, kRows);
  EXPECT_EQ(GetResultColumnType("day", set), ZEL_SQL_DATE);
  for (int i = 0; i < kRows; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(GotoNextResultRow(set), nullptr);
    int32_t length = -1;
    const auto *id = static_cast<const int32_t *>(GetResultColumnValue("id", &length, set));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(*id, i);
    const void *name = GetResultColumnValue("NAME", &length, set);
    if (i % 5 == 0) {
      EXPECT_EQ(name, nullptr);
      EXPECT_EQ(length, 0);
    } else {
      const std::string text = TextOf(i);
      ASSERT_NE(name, nullptr);
      ASSERT_EQ(length, static_cast<int32_t>(text.size()));
      EXPECT_EQ(std::memcmp(name, text.data(), text.size()), 0);
      EXPECT_EQ(static_cast<const char *>(name)[length], '\0');  // the zero byte behind it
    }
    const auto *ratio = static_cast<const double *>(GetResultColumnValue("RATIO", &length, set));
    ASSERT_NE(ratio, nullptr);
    EXPECT_EQ(*ratio, i + 0.125);
    const auto *day = static_cast<const ZelDateTime *>(GetResultColumnValue("DAY", &length, set));
    if (i % 3 == 0) {
      EXPECT_EQ(day, nullptr);
      continue;
    }
    ASSERT_NE(day, nullptr);
    EXPECT_EQ(length, ZEL_DATETIME_VALUE_WIDTH);
    ASSERT_NE(day->date, nullptr);
    EXPECT_EQ(day->time, nullptr);
    EXPECT_EQ(day->date->year, 2000 + i % 30);
    EXPECT_EQ(day->date->day, 1 + i % 28);
  }
  EXPECT_EQ(GotoNextResultRow(set), nullptr);
  ResetResultSetCursor(set);
  ASSERT_NE(GotoNextResultRow(set), nullptr);
  FreeResultSet(set);
}

TEST(ResultBlocks, AnEmptyResultAndAnUnfinishedOneAreFreed) {
  ResultBuilder none(2);
  ResultSet *set = none.Finish({"A", "B"}, {ZEL_SQL_INT, ZEL_SQL_VARCHAR});
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->rowCount, 0);
  EXPECT_EQ(set->firstResultRow, nullptr);
  EXPECT_EQ(GotoNextResultRow(set), nullptr);
  EXPECT_STREQ(GetResultColumnName(1, set), "B");
  FreeResultSet(set);

  // A failed query drops its builder with the rows read so far.
  ResultBuilder dropped(1);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(dropped.BeginRow());
    ASSERT_TRUE(dropped.Set(0, 5, "hello"));
  }
}

// Large sets on several threads at once: their page blocks pass through the process-wide
// spare list from one thread's set to another's.
TEST(ResultBlocks, ThreadsBuildAndFreeLargeSetsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &good] {
      const std::string text(1000, static_cast<char>('a' + t));
      for (int round = 0; round < 5; ++round) {
        ResultBuilder rows(1);
        for (int i = 0; i < 5000; ++i) {
          if (!rows.BeginRow() || !rows.Set(0, static_cast<int32_t>(text.size()), text.data()))
            return;
        }
        ResultSet *set = rows.Finish({"T"}, {ZEL_SQL_VARCHAR});
        if (set == nullptr) return;
        int same = 0;
        for (ResultRow *r = set->firstResultRow; r != nullptr; r = r->nextResultRow)
          same += std::memcmp(r->firstCell->cellValue, text.data(), text.size()) == 0;
        good[static_cast<size_t>(t)] += same == 5000;
        FreeResultSet(set);
      }
    });
  }
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(4, 5));
}

}  // namespace
