// Table data from XML with keys renumbered by the real sequence generator: batches reserved
// in SeqGenState on the SQLite engine, references pointing at the new keys.
#include <string>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/resultset.h>
#include <corbel/sequence.h>
#include <corbel/store.h>
#include <corbel/tabledata.h>

#include "tests/db/db_engines.h"
#include "tests/db/db_fixture.h"
#include "tests/store/store_fixture.h"

namespace corbel::testing {
// Names kSqlite as the engine context that TheEngine returns in this test program.
const EngineContext &TheEngine() { return kSqlite; }
}  // namespace corbel::testing

namespace corbel_test {
namespace {

using namespace corbel::testing;

class TableDataSqliteTest : public ::testing::Test {
 protected:
  // The store's dictionary, table list and notifications are set up before the pool, and the
  // sequence rows before the tables that use them.
  void SetUp() override {
    CORBEL_REQUIRE_ENGINE(kSqlite);
    InitDataDictionary();
    InitTableList();
    InitNotification();
    StoreConnParamsEntry(DataSourceOf(kSqlite, "db"));
    ASSERT_TRUE(EstablishDBConnectionPool(2));
    ConnectionHandle *c = GetConnectionHandle("db");
    ASSERT_NE(c, nullptr) << log_.Text();
    PrepareSequenceTable(c);
    // Unique names per run; the DELETEs still clear any rows left under them, so the item sequence
    // starts with no row.
    orderSeq_ = UniqueName("ORDSEQ");
    itemSeq_ = UniqueName("ITMSEQ");
    for (const std::string &s : {orderSeq_, itemSeq_})
      ExecuteUpdate(c, ("DELETE FROM SeqGenState WHERE SEQNAME = '" + s + "'").c_str());
    // Seeds the order sequence at 900; the item sequence has no row and starts from the beginning.
    ASSERT_EQ(ExecuteUpdate(c, ("INSERT INTO SeqGenState VALUES ('" + orderSeq_ + "', 900)").c_str()), 1);
    ReleaseConnectionHandle("db");
    // The fourth field of a column names its generator, so ORDER_ID and ITEM_ID are drawn from
    // these sequences.
    DefineTable("Orders", {{"ORDER_ID", ZEL_SQL_INT, nullptr, orderSeq_.c_str()}, {"name", ZEL_SQL_VARCHAR}},
                {"ORDER_ID"});
    DefineTable("Items",
                {{"ITEM_ID", ZEL_SQL_INT, nullptr, itemSeq_.c_str()}, {"ORDER_ID", ZEL_SQL_INT},
                 {"label", ZEL_SQL_VARCHAR}},
                {"ITEM_ID"}, {{"ORDER_ID", "Orders", "ORDER_ID"}});
    // Runs after both tables are defined, so it sees every generator column.
    ASSERT_TRUE(SequenceGenerator()) << log_.Text();
  }
  void TearDown() override {
    FreeAllTableData();
    DeInitNotification();
  }
  // Reads every row of a table, converting the column as ZEL_SQL_INT, and joins the texts with
  // spaces; each converted string is allocated and freed here.
  static std::string Column(const char *table, const char *column) {
    ResultData *result = SelectRows(table, nullptr);
    std::string out;
    while (GotoNextRowObject(result) != nullptr) {
      int32_t length = 0;
      char *text = ConvertValueToString(GetColumnValueByName(column, &length, result), ZEL_SQL_INT);
      out += (out.empty() ? "" : " ") + std::string(text);
      std::free(text);
    }
    FreeResultData(result);
    return out;
  }
  CapturedLog log_;
  DbState state_;
  std::string orderSeq_, itemSeq_;
};

TEST_F(TableDataSqliteTest, ReferencesFollowKeysDrawnFromSeqGenState) {
  // Keys written as "Table:COLUMN:n" are placeholders that get renumbered; the nested Items row
  // takes its parent's ORDER_ID, and the last Items row gets a generated ITEM_ID.
  std::string xml = R"(<Data>
  <Orders ORDER_ID="Orders:ORDER_ID:1" name="a">
    <Items ITEM_ID="Items:ITEM_ID:1" label="nested"/>
  </Orders>
  <Orders ORDER_ID="Orders:ORDER_ID:2" name="b"/>
  <Items ITEM_ID="Items:ITEM_ID:2" ORDER_ID="Orders:ORDER_ID:2" label="by reference"/>
  <Items ORDER_ID="Orders:ORDER_ID:1" label="generated"/>
</Data>)";
  ASSERT_TRUE(ConstructTableDataFromXMLBuffer(xml.c_str(), static_cast<int32_t>(xml.size()))) << log_.Text();
  // The orders' sequence continues after its row's 900; the items' sequence was new.
  EXPECT_EQ(Column("Orders", "ORDER_ID"), "901 902");
  EXPECT_EQ(Column("Items", "ITEM_ID"), "1 2 3");
  // Placeholder 1 becomes 901 and 2 becomes 902, so the nested row, the referring row and the last
  // row read 901, 902 and 901.
  EXPECT_EQ(Column("Items", "ORDER_ID"), "901 902 901");

  ConnectionHandle *c = GetConnectionHandle("db");
  ResultSet *set = ExecuteQuery(
      c, ("SELECT CURRENTBATCHEND FROM SeqGenState WHERE SEQNAME = '" + orderSeq_ + "'").c_str());
  ASSERT_NE(set, nullptr);
  ASSERT_NE(GotoNextResultRow(set), nullptr);
  int32_t length = 0;
  // Drawing from 900 reserved a batch whose end is 1200, i.e. 300 keys beyond the seed.
  EXPECT_EQ(*static_cast<const int32_t *>(GetResultColumnValue("CURRENTBATCHEND", &length, set)), 1200);
  FreeResultSet(set);
  ReleaseConnectionHandle("db");
}

// Generated keys take the width of their column's type: a BIGINT key is 8 bytes that criteria,
// sorting and listings read whole; a key that does not fit a narrow column, and a generator on
// a text column, leave the value null with an ERROR line.
TEST_F(TableDataSqliteTest, GeneratedKeysHaveTheColumnsWidth) {
  std::string bigSeq = UniqueName("BIGSEQ"), tinySeq = UniqueName("TINYSEQ");
  std::string smallSeq = UniqueName("SMALLSEQ"), textSeq = UniqueName("TEXTSEQ");
  ConnectionHandle *c = GetConnectionHandle("db");
  for (const std::string &s : {bigSeq, tinySeq, smallSeq, textSeq})
    ExecuteUpdate(c, ("DELETE FROM SeqGenState WHERE SEQNAME = '" + s + "'").c_str());
  // The narrow sequences start at the last key their column can hold.
  ASSERT_EQ(ExecuteUpdate(c, ("INSERT INTO SeqGenState VALUES ('" + tinySeq + "', 126)").c_str()),
            1);
  ASSERT_EQ(
      ExecuteUpdate(c, ("INSERT INTO SeqGenState VALUES ('" + smallSeq + "', 32766)").c_str()), 1);
  ReleaseConnectionHandle("db");
  DefineTable("Wide",
              {{"BIG_ID", ZEL_SQL_BIGINT, nullptr, bigSeq.c_str()},
               {"tiny", ZEL_SQL_TINYINT, nullptr, tinySeq.c_str()},
               {"small", ZEL_SQL_SMALLINT, nullptr, smallSeq.c_str()},
               {"label", ZEL_SQL_VARCHAR, nullptr, textSeq.c_str()}},
              {"BIG_ID"});
  ASSERT_TRUE(SequenceGenerator()) << log_.Text();
  ASSERT_TRUE(CreateTable("Wide"));
  for (int i = 0; i < 3; ++i) {
    // All values start null, so every generator column of each row is filled in by the store.
    auto **values = static_cast<void **>(std::calloc(4, sizeof(void *)));
    auto *lengths = static_cast<int32_t *>(std::calloc(4, sizeof(int32_t)));
    ASSERT_TRUE(AddNewRow("Wide", CreateNewRowObject(values, lengths)));
  }

  struct Case {
    const char *column;
    uint8_t type;
    int32_t width;
    std::vector<std::string> values;
  };
  // BIG_ID counts 1 to 3 at width 8; tiny and small get their last fitting key once, then stay
  // null; label, on a text column, is never filled.
  for (const Case &k : std::vector<Case>{{"BIG_ID", ZEL_SQL_BIGINT, 8, {"1", "2", "3"}},
                                         {"tiny", ZEL_SQL_TINYINT, 1, {"127", "NULL", "NULL"}},
                                         {"small", ZEL_SQL_SMALLINT, 2, {"32767", "NULL", "NULL"}},
                                         {"label", ZEL_SQL_VARCHAR, 0, {"NULL", "NULL", "NULL"}}}) {
    SCOPED_TRACE(k.column);
    ResultData *result = SelectRows("Wide", nullptr);
    for (const std::string &expected : k.values) {
      ASSERT_NE(GotoNextRowObject(result), nullptr);
      int32_t length = -1;
      void *value = GetColumnValueByName(k.column, &length, result);
      char *text = ConvertValueToString(value, k.type);
      EXPECT_EQ(text, expected);
      if (value != nullptr) {
        // Width is only checked for non-null values, since a null value carries no meaningful
        // length.
        EXPECT_EQ(length, k.width);
      }
      std::free(text);
    }
    FreeResultData(result);
  }
  EXPECT_TRUE(log_.Contains("Generated value 128 does not fit column tiny of Wide\n"));
  EXPECT_TRUE(log_.Contains("Generated value 32768 does not fit column small of Wide\n"));
  EXPECT_TRUE(
      log_.Contains("[ERROR] Generator " + textSeq +
                    " refused for column label of Wide: the column is not of an integer type\n"));

  // Criteria, sorting and listing read the 8-byte key.
  ResultData *above = SelectRows("Wide", "BIG_ID > 1");
  ASSERT_NE(above, nullptr);
  ASSERT_TRUE(SortResultSet(above, "BIG_ID", 0));
  std::string keys;
  while (GotoNextRowObject(above) != nullptr) {
    int32_t length = 0;
    char *text =
        ConvertValueToString(GetColumnValueByName("BIG_ID", &length, above), ZEL_SQL_BIGINT);
    keys += std::string(keys.empty() ? "" : " ") + text;
    std::free(text);
  }
  FreeResultData(above);
  EXPECT_EQ(keys, "3 2");
  // The full listing must show the one TINYINT key that fit, 127.
  char *listing = ToStringTableData("Wide");
  ASSERT_NE(listing, nullptr);
  EXPECT_NE(std::string(listing).find("127"), std::string::npos) << listing;
  std::free(listing);
}

}  // namespace
}  // namespace corbel_test
