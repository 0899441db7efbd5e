// Tables and rows of the in-memory store: creation, completion of added rows, selection by
// criteria, updates, deletions and the result cursor.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "tests/store/store_fixture.h"

namespace corbel_test {
namespace {

using Texts = std::vector<std::optional<std::string>>;
constexpr auto null = std::nullopt;

class TableStoreTest : public StoreTest {
 protected:
  // Five orders with varied values (ORDER_ID and code come from the sequences).
  void LoadOrders() {
    ASSERT_TRUE(CreateTable("Orders"));
    const Texts rows[] = {
        {null, "abc", "10", "1.5", "-1", "true", "2026-01-02 03:04:05", "-5"},
        {null, "a b", "500", "2.25", "0", "false", null, "100"},
        {null, "xyz", "999", "1.5", "9000000000", "true", null, null},
        {null, null, null, null, null, null, null, null},
        {null, "it's", "500", "-3", "5", "false", null, "127"},
        {null, "none", "0"},  // what a criteria value that does not convert must not match
    };
    for (const Texts &t : rows) ASSERT_TRUE(AddNewRow("Orders", Row("Orders", t)));
  }
};

TEST_F(TableStoreTest, CreateTableNeedsAnUnusedDefinedName) {
  EXPECT_FALSE(CreateTable("Nowhere"));
  EXPECT_FALSE(CreateTable(nullptr));
  EXPECT_TRUE(CreateTable("Orders"));
  EXPECT_FALSE(CreateTable("ORDERS"));
  TableData *table = GetTableDataByName("oRdErS");
  ASSERT_NE(table, nullptr);
  EXPECT_STREQ(table->name, "Orders");
  EXPECT_EQ(table->kind, STORE_KIND_TABLE);
  EXPECT_EQ(table->columnCount, 9);
  EXPECT_EQ(table->rowCount, 0);
  EXPECT_EQ(GetTableDataByName(nullptr), nullptr);
  EXPECT_EQ(GetStoreTableList()->count, 1);
  EXPECT_NE(Log().find("@@@ Inside CreateTable @@@\n"), std::string::npos);
}

TEST_F(TableStoreTest, AddedRowsGetGeneratedKeysAndDefaults) {
  LoadOrders();
  // ORDER_ID from its sequence; qty's default where it was null; code has a generator and
  // a default: the generated number wins.
  EXPECT_EQ(Select("Orders", nullptr, "ORDER_ID"), "1 2 3 4 5 6");
  EXPECT_EQ(Select("Orders", nullptr, "qty"), "10 500 999 7 500 0");
  EXPECT_EQ(Select("Orders", nullptr, "code"), "1 2 3 4 5 6");
  EXPECT_EQ(GetTableDataByName("Orders")->rowCount, 6);

  // A sequence without values leaves the default in place.
  BlockedSequences().insert("CODE_SEQ");
  ASSERT_TRUE(AddNewRow("Orders", Row("Orders", {"77"})));
  EXPECT_EQ(Select("Orders", "ORDER_ID = 77", "code"), "5");
  EXPECT_EQ(Select("Orders", "ORDER_ID = 77", "qty"), "7");

  RowObject *row = Row("Orders", {});
  EXPECT_FALSE(AddNewRow("Items", row));  // Items is not in the store
  EXPECT_FALSE(AddNewRow("Nowhere", row));
  FreeRowObject(row, 9);
  EXPECT_FALSE(AddNewRow("Orders", nullptr));
}

struct Selection {
  const char *criteria;
  const char *names;  // names of the matching rows in chain order, or "null"
};

TEST_F(TableStoreTest, SelectRowsByCriteria) {
  LoadOrders();
  const Selection cases[] = {
      {"name = 'abc'", "abc"},
      {"name = 'a b'", "a b"},
      {"'abc' = name", "abc"},
      {"name != 'abc'", "a b xyz it's none"},  // the null name matches nothing, not even !=
      {"name < 'b'", "abc a b"},
      {"name >= 'x'", "xyz"},
      {"qty >= 500 and name = 'xyz'", "xyz"},
      {"qty = 500 or qty = 10", "abc a b it's"},
      {"qty = 500 or qty = 10 and name = 'abc'", "abc a b it's"},
      {"(qty = 500 or qty = 10) and name = 'abc'", "abc"},
      // Short-circuits through leaves that match nothing (no such column, no number) and
      // through nested groups on either side.
      {"qty = 'abc' or name = 'abc'", "abc"},
      {"name = 'xyz' or missing = 1", "xyz"},
      {"missing = 1 and name = 'abc'", ""},
      {"name = 'abc' or name = 'xyz' or qty = 0", "abc xyz none"},
      {"qty != 500 and qty != 10 or name = 'a b'", "a b xyz NULL none"},
      {"(qty = 10 or qty = 999) and (name = 'xyz' or qty = 'x')", "xyz"},
      {"(qty = 'x' or qty = 999) and name = 'xyz' or name = 'abc'", "abc xyz"},
      {"500 <= qty", "a b xyz it's"},
      {"QTY > 998", "xyz"},
      {"price = 1.5", "abc xyz"},
      {"price < 0", "it's"},
      {"big < 0", "abc"},
      {"big > 4294967296", "xyz"},
      {"big >= 0", "a b xyz it's"},
      {"tiny = 127", "it's"},
      {"tiny < 0", "abc"},
      {"tiny < 500", "abc a b it's"},  // compared as a number, not cut to a byte
      {"missing = 1", ""},
      {"missing != 1", ""},
      {"name = 'nobody'", ""},
      {"qty = 'abc'", ""},
      {"qty = 'x5'", ""},
      {"qty != '5x'", ""},
      {"qty = 0", "none"},
      {"qty = '500'", "a b it's"},  // a quoted number reads as the number, as in SQL
      {"qty < '+11'", "abc NULL none"},
      {"price = '1.5'", "abc xyz"},
      {"price > '1.5.0'", ""},
      {"tiny = 'abc'", ""},
      {"big = '9000000000'", "xyz"},
      {"big = 'nine'", ""},
      {"name = b", "null"},
      {"name = 'abc'\r", "null"},
      {"", "null"},
      {"qty = 1e3", "null"},
  };
  for (const Selection &c : cases) EXPECT_EQ(Select("Orders", c.criteria), c.names) << c.criteria;
  EXPECT_EQ(Select("Orders", nullptr), "abc a b xyz NULL it's none");
  EXPECT_EQ(Select("Nowhere", nullptr), "null");
}

// Every number type is compared at its own width and signedness, with every operator, and a
// negative value under an unsigned column lies below all of the column's values.
TEST_F(TableStoreTest, SelectRowsByCriteriaOnEveryNumberType) {
  DefineTable("Numbers", {{"name", ZEL_SQL_VARCHAR},
                          {"ti", ZEL_SQL_TINYINT},
                          {"ut", ZEL_SQL_UNSIGNED_TINYINT},
                          {"sm", ZEL_SQL_SMALLINT},
                          {"us", ZEL_SQL_UNSIGNED_SMALLINT},
                          {"i", ZEL_SQL_INT},
                          {"ui", ZEL_SQL_UNSIGNED_INT},
                          {"bi", ZEL_SQL_BIGINT},
                          {"ub", ZEL_SQL_UNSIGNED_LONG_INT},
                          {"f", ZEL_SQL_FLOAT},
                          {"d", ZEL_SQL_DOUBLE}});
  ASSERT_TRUE(CreateTable("Numbers"));
  const Texts rows[] = {
      {"a", "-5", "250", "-300", "60000", "-70000", "4000000000", "-9000000000",
       "18000000000000000000", "1.5", "2.25"},
      {"b", "100", "3", "300", "7", "70000", "5", "9000000000", "1", "-0.5", "-3.75"},
      {"n"},
  };
  for (const Texts &t : rows) ASSERT_TRUE(AddNewRow("Numbers", Row("Numbers", t)));
  const Selection cases[] = {
      {"ti < 0", "a"},
      {"ti >= 100", "b"},
      {"ut > 200", "a"},
      {"ut = 3", "b"},
      {"sm <= '-300'", "a"},
      {"sm > '-300'", "b"},
      {"us > 1000", "a"},
      {"i != '-70000'", "b"},
      {"ui > 3999999999", "a"},
      {"ui < 6", "b"},
      {"bi < '-8999999999'", "a"},
      {"bi >= 9000000000", "b"},
      {"ub > 9223372036854775807", "a"},
      {"ub = 1", "b"},
      {"ut > '-1'", "a b"},
      {"ut >= '-1'", "a b"},
      {"ut != '-1'", "a b"},
      {"ut < '-1'", ""},
      {"ut <= '-1'", ""},
      {"ut = '-1'", ""},
      {"ut >= '-0'", "a b"},
      {"f < 0", "b"},
      {"f = 1.5", "a"},
      {"d > 2.2", "a"},
      {"d <= '-3.75'", "b"},
      {"d != 2.25", "b"},
      {"name > 'a'", "b n"},
      {"name <= 'a'", "a"},
      {"name != 'a'", "b n"},
  };
  for (const Selection &c : cases) EXPECT_EQ(Select("Numbers", c.criteria), c.names) << c.criteria;
}

// DECIMAL and NUMERIC values are kept as the texts the database gave; a criteria compares them
// as numbers, exactly (no double in between): trailing zeros, signs and exponents do not
// matter, a text that is no number matches nothing.
TEST_F(TableStoreTest, DecimalsCompareAsNumbers) {
  DefineTable("Money", {{"name", ZEL_SQL_VARCHAR}, {"total", ZEL_SQL_NUMERIC}, {"price", ZEL_SQL_DECIMAL}},
              {"price"});
  ASSERT_TRUE(CreateTable("Money"));
  const Texts rows[] = {
      {"small", "1.98", "0.1"},     {"large", "21.86", "0.10"},  {"neg", "-1.5", "-1.5"},
      {"one", "1", "1.000"},        {"exp", "1e2", "2.5E-1"},    {"hundred", "100.00", "+.25"},
      {"zero", "-0", "0"},          {"zeros", "0.000", "-0.0"},  {"word", "abc", "1.2.3"},
      {"none", null, null},         {"long", "123456789012345678901234567890.000000000000000000001", " 7 "},
  };
  for (const Texts &t : rows) ASSERT_TRUE(AddNewRow("Money", Row("Money", t)));
  const Selection cases[] = {
      {"total > 20", "large exp hundred long"},
      {"total < 1", "neg zero zeros"},
      {"total <= 1", "neg one zero zeros"},
      {"total = 100", "exp hundred"},
      {"total = 0", "zero zeros"},
      {"total != 0", "small large neg one exp hundred long"},
      {"total = '-1.5'", "neg"},
      {"total < '-1'", "neg"},
      {"total >= 1.98", "small large exp hundred long"},
      {"total > 1.979999999999999999999999", "small large exp hundred long"},
      {"total < 1.980000000000000000000001", "small neg one zero zeros"},
      {"total = 123456789012345678901234567890", ""},
      {"total > 123456789012345678901234567890", "long"},
      {"total = 'abc'", ""},
      {"total != 'abc'", ""},
      {"21.86 = total", "large"},
      // The key column: the same comparisons through the key index.
      {"price = 0.1", "small large"},
      {"price = '0.100'", "small large"},
      {"price = 0.25", "exp hundred"},
      {"price = 0", "zero zeros"},
      {"price = '-0'", "zero zeros"},
      {"price = 1", "one"},
      {"price = 7", "long"},
      {"price = '1.2.3'", ""},
      {"price < 0", "neg"},
  };
  for (const Selection &c : cases) EXPECT_EQ(Select("Money", c.criteria), c.names) << c.criteria;
}

// Over a table of a few hundred rows, nulls here and there, every selection gives the rows, in
// chain order, that the same tree gives evaluated on each row alone, however the leaves of the
// tree lead to one another; deleting by criteria takes exactly those rows.
TEST_F(TableStoreTest, SelectionsOverManyRowsAnswerAsEachRowAlone) {
  DefineTable("Many", {{"name", ZEL_SQL_VARCHAR},
                       {"qty", ZEL_SQL_INT},
                       {"price", ZEL_SQL_FLOAT},
                       {"big", ZEL_SQL_BIGINT}});
  ASSERT_TRUE(CreateTable("Many"));
  constexpr int kRows = 203;  // three full batches and a part of one
  for (int i = 0; i < kRows; ++i) {
    Texts t = {"r" + std::to_string(i), std::to_string((i * 37) % 100),
               std::to_string(i % 7) + ".5", std::to_string(i - 100)};
    if (i % 13 == 5) t[0] = null;
    if (i % 11 == 3) t[1] = null;
    if (i % 17 == 0) t[2] = null;
    ASSERT_TRUE(AddNewRow("Many", Row("Many", t)));
  }
  // The names of the rows that `criteria` selects one row at a time.
  auto rowByRow = [](const std::string &criteria, bool matching) {
    CriteriaNode *tree = RunCriteriaParser((criteria + "\n").c_str());
    EXPECT_NE(tree, nullptr) << criteria;
    ResolveCriteriaColumns(GetTableDefn("Many")->columns, tree);
    std::string out;
    for (RowObject *row = GetTableDataByName("Many")->firstRow; row != nullptr; row = row->nextRow) {
      if (EvaluateCriteria(row, tree) != matching) continue;
      if (!out.empty()) out += ' ';
      out += row->values[0] != nullptr ? static_cast<const char *>(row->values[0]) : "NULL";
    }
    FreeCriteriaTree(tree);
    return out;
  };
  const char *const criteria[] = {
      "qty >= 50",
      "qty >= 50 and name != 'r40'",
      "qty < 10 or big > 90",
      "qty < 10 or big > 90 and price = 2.5",
      "(qty < 10 or big > 90) and price = 2.5",
      "name = 'r64' or name = 'r127' or name = 'r128' or name = 'r202' or name = 'r0'",
      "(qty = 'x' or qty > 80) and (name > 'r5' or big < '-90') or price < 1",
      "qty != 20 and (price >= 3 or (big <= 0 and name < 'r3')) or missing = 1",
      "missing = 1 or qty = 'nine'",
      "big >= '-100'",
  };
  for (const char *c : criteria) {
    const std::string expected = rowByRow(c, true);
    EXPECT_EQ(Select("Many", c), expected) << c;
  }
  // Not an empty agreement: every row has a big value, about half a qty of 50 or more.
  const std::string all = rowByRow("big >= '-100'", true);
  EXPECT_EQ(std::count(all.begin(), all.end(), ' '), kRows - 1);
  EXPECT_GT(rowByRow("qty >= 50", true).size(), 300u);

  // Deleting by criteria takes the same rows away, across the batches.
  const char *const doomed = "qty < 30 or name = 'r150'";
  const std::string kept = rowByRow(doomed, false);
  ASSERT_TRUE(DeleteRowObjectByCriteria("Many", doomed));
  EXPECT_EQ(Select("Many", nullptr), kept);
  EXPECT_EQ(Select("Many", doomed), "");
}

TEST_F(TableStoreTest, CriteriaTextsOfAnySize) {
  LoadOrders();
  // A NUL ends the text; what follows is never read.
  const char withNul[] = "name = 'abc'\0 or junk";
  EXPECT_EQ(Select("Orders", withNul), "abc");
  // Too deep for the parser stack: no result, and the store keeps working.
  std::string deep = std::string(10000, '(') + "qty = 10" + std::string(10000, ')');
  EXPECT_EQ(Select("Orders", deep.c_str()), "null");
  std::string megabyte = "name = '" + std::string(1 << 20, 'x') + "' or qty = 10";
  EXPECT_EQ(Select("Orders", megabyte.c_str()), "abc");
  EXPECT_EQ(Select("Orders", "qty = 10"), "abc");
}

TEST_F(TableStoreTest, SelectRowByPosition) {
  ASSERT_TRUE(CreateTable("Orders"));
  ResultData *empty = SelectRowByRowIdx("Orders", 1);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->rowCount, 0);
  FreeResultData(empty);
  for (const char *name : {"abc", "a b", "xyz", "q", "it's"})
    ASSERT_TRUE(AddNewRow("Orders", Row("Orders", {null, name})));
  struct {
    int32_t index;
    const char *name;
  } cases[] = {{0, "abc"}, {1, "abc"}, {2, "a b"}, {5, "it's"}, {6, "null"}, {-1, "null"}};
  for (auto &c : cases) {
    ResultData *result = SelectRowByRowIdx("Orders", c.index);
    std::string got = result != nullptr ? Column(result, "name") : "null";
    FreeResultData(result);
    EXPECT_EQ(got, c.name) << c.index;
  }
}

TEST_F(TableStoreTest, UpdateReplacesOneValue) {
  LoadOrders();
  RowObject *row = GetTableDataByName("Orders")->firstRow;
  const char *text = "renamed";
  ASSERT_TRUE(UpdateRowObject("Orders", row, "NAME", text, 7));
  EXPECT_EQ(row->state, ROW_STATE_NEW | ROW_STATE_MODIFIED);
  EXPECT_EQ(row->lengths[1], 7);
  EXPECT_EQ(Select("Orders", "name = 'renamed'"), "renamed");

  int32_t qty = 42;
  ASSERT_TRUE(UpdateRowObject("Orders", row, "qty", &qty, 4));
  EXPECT_EQ(Select("Orders", "qty = 42", "ORDER_ID"), "1");
  ASSERT_TRUE(UpdateRowObject("Orders", row, "qty", nullptr, 0));
  EXPECT_EQ(row->values[2], nullptr);

  // The primary key never changes in place.
  int32_t id = 99;
  EXPECT_FALSE(UpdateRowObject("Orders", row, "order_id", &id, 4));
  EXPECT_NE(Log().find("@@@ UpdateRowObject Failed as PrimaryKey is being updated @@@\n"),
            std::string::npos);
  EXPECT_EQ(Select("Orders", "ORDER_ID = 1", "ORDER_ID"), "1");

  EXPECT_FALSE(UpdateRowObject("Orders", row, "nothing", &id, 4));
  EXPECT_FALSE(UpdateRowObject("Nowhere", row, "qty", &id, 4));
  EXPECT_FALSE(UpdateRowObject("Orders", nullptr, "qty", &id, 4));
  EXPECT_NE(Log().find("\t@@@@@ rowPtr passed as parameter in NULL @@@@@ \n"), std::string::npos);
}

TEST_F(TableStoreTest, DeletingStoredRowsMarksThemAndNewRowsGo) {
  LoadOrders();
  TableData *table = GetTableDataByName("Orders");
  RowObject *first = table->firstRow;
  first->state = ROW_STATE_STORED;
  EXPECT_EQ(DeleteRowObject("Orders", first), 1);
  EXPECT_EQ(first->state, ROW_STATE_STORED | ROW_STATE_DELETED);
  EXPECT_EQ(table->rowCount, 6);

  RowObject *second = first->nextRow;
  EXPECT_EQ(DeleteRowObject("Orders", second), 1);
  EXPECT_EQ(table->rowCount, 5);
  EXPECT_EQ(Select("Orders", nullptr), "abc xyz NULL it's none");

  RowObject *stranger = Row("Orders", {"1"});
  EXPECT_EQ(DeleteRowObject("Orders", stranger), 0);
  EXPECT_EQ(DeleteRowObject("Nowhere", first), 0);
  FreeRowObject(stranger, 9);

  // The last row goes, and rows appended afterwards still land at the end.
  EXPECT_EQ(DeleteRowObject("Orders", table->lastRow), 1);
  ASSERT_TRUE(AddNewRow("Orders", Row("Orders", {null, "tail"})));
  EXPECT_EQ(Select("Orders", nullptr), "abc xyz NULL it's tail");
}

// Rows of one size come from one block store, and a deleted row's block serves the next row
// added: the chain's order then differs from the order of the rows in memory, and a criteria
// walk still gives the rows in chain order.
TEST_F(TableStoreTest, CriteriaFollowTheChainWhereverRowsLie) {
  ASSERT_TRUE(CreateTable("Orders"));
  auto add = [](const std::string &name, int32_t qty) {
    const void *values[9] = {nullptr, name.c_str(), &qty};
    const int32_t lengths[9] = {0, static_cast<int32_t>(name.size()), 4};
    return AddNewRow("Orders", CreateTableRowObject("Orders", values, lengths));
  };
  std::vector<std::string> chain;
  for (int i = 0; i < 40; ++i) {
    chain.push_back("r" + std::to_string(10 + i));
    ASSERT_TRUE(add(chain.back(), i));
  }
  // Rows from the middle go; as many come back into the freed blocks, the last freed first.
  ASSERT_TRUE(DeleteRowObjectByCriteria("Orders", "qty = 3 or qty = 17 or qty = 18 or qty = 31"));
  std::string expected;
  for (int i = 0; i < 40; ++i)
    if (i != 3 && i != 17 && i != 18 && i != 31) expected += chain[static_cast<std::size_t>(i)] + " ";
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(add("n0" + std::to_string(i), 100 + i));
    expected += "n0" + std::to_string(i) + " ";
  }
  expected.pop_back();
  EXPECT_EQ(Select("Orders", "qty >= 0"), expected);
  EXPECT_EQ(Select("Orders", "qty >= 0 and name != 'r20'"),
            expected.substr(0, expected.find("r20 ")) + expected.substr(expected.find("r20 ") + 4));
  EXPECT_EQ(Select("Orders", "qty > 99 or name = 'r10'"), "r10 n00 n01 n02 n03");
}

TEST_F(TableStoreTest, DeleteByCriteriaAndAll) {
  LoadOrders();
  EXPECT_TRUE(DeleteRowObjectByCriteria("Orders", "qty = 500 or name = 'abc'"));
  EXPECT_EQ(Select("Orders", nullptr), "xyz NULL none");
  EXPECT_EQ(GetTableDataByName("Orders")->rowCount, 3);
  // A mistyped value deletes nothing (the row whose qty is 0 stays).
  EXPECT_TRUE(DeleteRowObjectByCriteria("Orders", "qty = 'abc'"));
  EXPECT_FALSE(DeleteRowObjectByCriteria("Orders", nullptr));
  EXPECT_FALSE(DeleteRowObjectByCriteria("Orders", "qty ="));
  EXPECT_FALSE(DeleteRowObjectByCriteria("Nowhere", "qty = 1"));
  EXPECT_EQ(Select("Orders", nullptr), "xyz NULL none");

  EXPECT_TRUE(DeleteAllTableRowObjects("Orders"));
  EXPECT_EQ(GetTableDataByName("Orders")->rowCount, 0);
  EXPECT_EQ(GetTableDataByName("Orders")->firstRow, nullptr);
  EXPECT_FALSE(DeleteAllTableRowObjects(nullptr));
  EXPECT_FALSE(DeleteAllTableRowObjects("Nowhere"));
  std::string log = Log();
  EXPECT_NE(log.find("\t tableName NULL \n"), std::string::npos);
  EXPECT_NE(log.find("\t GetTableDataByName returned NULL \n"), std::string::npos);
}

TEST_F(TableStoreTest, CursorWalksTheResult) {
  LoadOrders();
  ResultData *result = SelectRows("Orders", "qty = 500");
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->rowCount, 2);
  EXPECT_EQ(result->cursor, nullptr);
  int32_t length = -1;
  EXPECT_EQ(GetColumnValueByName("name", &length, result), nullptr);  // before the first row
  RowObject *first = GotoNextRowObject(result);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(static_cast<char *>(GetColumnValueByName("NAME", &length, result)), "a b");
  EXPECT_EQ(length, 3);
  EXPECT_EQ(GetColumnValueByName("nothing", &length, result), nullptr);
  EXPECT_NE(GotoNextRowObject(result), nullptr);
  EXPECT_EQ(GotoNextRowObject(result), nullptr);
  EXPECT_EQ(GotoNextRowObject(result), nullptr);
  ResetResultDataCursor(result);
  EXPECT_EQ(GotoNextRowObject(result), first);
  EXPECT_EQ(GetColumnTypeByName("price", result), ZEL_SQL_FLOAT);
  EXPECT_EQ(GetColumnTypeByName("nothing", result), 0);
  EXPECT_STREQ(GetColumnNameByIndex(1, result), "name");
  EXPECT_EQ(GetColumnNameByIndex(9, result), nullptr);
  EXPECT_STREQ(GetTableNameFromResultData(result), "Orders");
  // A row appended after reading started still goes to the end.
  ASSERT_TRUE(AddRowToResultData(first, result));
  EXPECT_EQ(result->rowCount, 3);
  EXPECT_EQ(Column(result, "name"), "a b it's a b");
  FreeResultData(result);
}

TEST_F(TableStoreTest, GetColumnValueReadsTheFirstMatch) {
  LoadOrders();
  int32_t length = 0;
  void *value = GetColumnValue("Orders", "big", "name = 'xyz'", &length);
  ASSERT_NE(value, nullptr);
  int64_t big;
  std::memcpy(&big, value, 8);
  EXPECT_EQ(big, 9000000000);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(GetColumnValue("Orders", "name", "qty = 12345", &length), nullptr);
  EXPECT_EQ(GetColumnValue("Orders", "created", "name = 'xyz'", &length), nullptr);
  EXPECT_EQ(GetColumnValue("Orders", "name", "qty = ", &length), nullptr);
  std::string log = Log();
  EXPECT_NE(log.find("No such row available in the Orders for qty = 12345"), std::string::npos);
  EXPECT_NE(log.find("columnValue is NULL for :created\n"), std::string::npos);
  EXPECT_NE(log.find("Error in executing SelectRows(Orders,qty = )\n"), std::string::npos);
}

TEST_F(TableStoreTest, PackedRowsLiveInOneBlock) {
  ASSERT_TRUE(CreateTable("Orders"));
  int32_t id = 9, qty = 3;
  float price = 2.5f;
  int64_t big = -7;
  uint8_t flag = 1;
  ZelDateTime *when = CreateZelDateTime(2026, 12, 11, 8, 0, 0);
  int32_t whenLength = 0;
  void *whenValue = CreateDateTimeValue(when, &whenLength);
  FreeZelDateTime(when);
  const void *values[9] = {&id, "packed", &qty, &price, &big, &flag, whenValue, nullptr, nullptr};
  const int32_t lengths[9] = {4, 6, 4, 4, 8, 1, whenLength, 0, 0};
  RowObject *row = CreateTableRowObject("Orders", values, lengths);
  std::free(whenValue);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->state, ROW_STATE_NEW);
  ASSERT_TRUE(AddNewRow("Orders", row));  // code gets its generated number
  EXPECT_EQ(Select("Orders", "price = 2.5 and big < 0 and qty = 3 and ORDER_ID = 9"), "packed");
  EXPECT_EQ(Select("Orders", nullptr, "created"), "2026-12-11 08:00:00");
  EXPECT_EQ(Select("Orders", nullptr, "code"), "1");
  // Values replaced in a packed row are freed on their own; the block goes with the row.
  ASSERT_TRUE(UpdateRowObject("Orders", row, "name", "second", 6));
  ASSERT_TRUE(UpdateRowObject("Orders", row, "name", "third", 5));
  EXPECT_EQ(Select("Orders", nullptr), "third");
  EXPECT_EQ(DeleteRowObject("Orders", row), 1);
  EXPECT_EQ(CreateTableRowObject("Nowhere", values, lengths), nullptr);
}

}  // namespace
}  // namespace corbel_test
