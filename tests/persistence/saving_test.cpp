// Saving on a provider that records its statements: which statement each row state calls
// for, one transaction with a savepoint per row, what a refused statement or commit leaves,
// and the default-data and save lists.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/dialect.h>
#include <corbel/dictionary.h>
#include <corbel/persistence.h>
#include <corbel/root.h>
#include <corbel/store.h>

#include "tests/common/temp_dir.h"
#include "tests/db/db_fixture.h"
#include "tests/persistence/recording_provider.h"

namespace corbel::testing {
namespace {

// A table "name" (id INTEGER key, label VARCHAR(40)) kept in the data source "rec".
void AddRecordedTable(const std::string &name) {
  Vector *columns = CreateVector();
  AddElementValue(
      columns, CreateColumnDefn("id", ZEL_SQL_INT, nullptr, 0, 1, nullptr, nullptr, 0, 0, nullptr));
  AddElementValue(columns, CreateColumnDefn("label", ZEL_SQL_VARCHAR, nullptr, 0, 0, nullptr,
                                            nullptr, 40, 1, nullptr));
  const char *key[] = {"id"};
  ASSERT_TRUE(
      AddTableDefn(CreateTableDefn(name.c_str(), nullptr, columns, CreateConstraintDefn(key, 1))));
  AddDataSourceMapEntry(CreateDataSourceMapEntry(name.c_str(), "rec"));
}

// The text of a generated statement, freed.
std::string Owned(char *text) {
  std::string out = text != nullptr ? text : "(null)";
  std::free(text);
  return out;
}

class SavingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::create_directories(dir_.path() / "work");
    std::filesystem::create_directories(dir_.path() / "root" / "data");
    std::filesystem::current_path(dir_.path() / "work");
    SetCorbelRoot((dir_ / "root").c_str());
    Recorded() = Recording{};
    InitDataDictionary();
    InitDialects();
    InitTableList();
    SetDSNMapValid(1, 0);
    ASSERT_TRUE(LoadRecordingProvider());
    ASSERT_TRUE(EstablishDBConnections());
    AddRecordedTable("item");
    ASSERT_TRUE(CreateTable("item"));
  }
  void TearDown() override {
    FreeAllTableData();
    FreeDialects();
    std::filesystem::current_path(previous_);
  }

  // Adds a row (id, label) in `state` to "item".
  RowObject *AddRow(int32_t id, const std::string &label, uint8_t state) {
    const void *values[] = {&id, label.c_str()};
    const int32_t lengths[] = {4, static_cast<int32_t>(label.size())};
    RowObject *row = CreateTableRowObject("item", values, lengths);
    row->state = state;
    EXPECT_TRUE(AddNewRow("item", row));
    return row;
  }

  static std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    for (RowObject *r = GetTableDataByName("item")->firstRow; r != nullptr; r = r->nextRow)
      ids.push_back(*static_cast<int32_t *>(r->values[0]));
    return ids;
  }

  // The recorded statements with the savepoint bookkeeping left out.
  static std::vector<std::string> Changes() {
    std::vector<std::string> out;
    for (const std::string &s : Recorded().statements)
      if (s.find("SAVEPOINT") == std::string::npos) out.push_back(s);
    return out;
  }

  std::filesystem::path previous_;
  ovr::testing::TempDir dir_;
  CapturedLog log_;
  DbState db_;
};

TEST_F(SavingTest, EachRowStateGetsItsStatementAndItsStateAfterTheCommit) {
  // The row's id is its state, so the statement texts tell which row they belong to.
  std::vector<RowObject *> rows;
  for (uint8_t state = 0; state < 16; ++state)
    rows.push_back(AddRow(state, "s" + std::to_string(state), state));
  Recorded().statements.clear();

  // Written before the save, which frees the deleted rows.
  const std::vector<std::string> expected = {"BEGIN",
                                             Owned(GenerateInsertQuery("item", rows[2])),
                                             Owned(GenerateUpdateQuery("item", rows[5])),
                                             Owned(GenerateInsertQuery("item", rows[6])),
                                             Owned(GenerateDeleteQuery("item", rows[9])),
                                             Owned(GenerateDeleteQuery("item", rows[11])),
                                             Owned(GenerateDeleteQuery("item", rows[13])),
                                             Owned(GenerateDeleteQuery("item", rows[15])),
                                             "COMMIT"};

  ASSERT_TRUE(SaveTable("item"));
  std::vector<std::string> changes = Changes();
  ASSERT_EQ(changes.size(), expected.size()) << log_.Text();
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(changes[i], expected[i]);
  // The rows ran together under one savepoint, released after them; none failed, so no row
  // needed one of its own.
  const std::vector<std::string> &all = Recorded().statements;
  EXPECT_EQ(std::count(all.begin(), all.end(), "SAVEPOINT corbel_rows"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "RELEASE SAVEPOINT corbel_rows"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "SAVEPOINT corbel_row"), 0);

  EXPECT_EQ(Ids(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14}));
  const uint8_t after[] = {0, 1, 1, 3, 4, 1, 1, 7, 8, 10, 12, 14};
  int i = 0;
  for (RowObject *r = GetTableDataByName("item")->firstRow; r != nullptr; r = r->nextRow, ++i)
    EXPECT_EQ(r->state, after[i]) << "row " << Ids()[i];
}

TEST_F(SavingTest, ARefusedRowIsRolledBackAloneAndKeepsItsState) {
  AddRow(1, "good", ROW_STATE_NEW);
  RowObject *bad = AddRow(2, "bad", ROW_STATE_NEW);
  RowObject *modified = AddRow(3, "later", ROW_STATE_STORED | ROW_STATE_MODIFIED);
  Recorded().refuseContaining = "'bad'";

  // The other rows are saved; the save says that one was not.
  EXPECT_FALSE(SaveTable("item"));

  const std::string refused = Owned(GenerateInsertQuery("item", bad));
  // The chunk is rolled back and run again with a savepoint per row.
  const std::vector<std::string> &all = Recorded().statements;
  EXPECT_EQ(std::count(all.begin(), all.end(), "ROLLBACK TO SAVEPOINT corbel_rows"), 1);
  auto at = std::find(all.rbegin(), all.rend(), refused).base() - 1;
  ASSERT_GE(at - all.begin(), 1);
  EXPECT_EQ(*(at - 1), "SAVEPOINT corbel_row");
  EXPECT_EQ(*(at + 1), "ROLLBACK TO SAVEPOINT corbel_row");
  EXPECT_EQ(*(at + 2), "RELEASE SAVEPOINT corbel_row");
  EXPECT_EQ(all.back(), "COMMIT");
  EXPECT_EQ(bad->state, ROW_STATE_NEW);
  EXPECT_EQ(modified->state, ROW_STATE_STORED);
  EXPECT_EQ(GetTableDataByName("item")->firstRow->state, ROW_STATE_STORED);
  EXPECT_TRUE(log_.Contains("[ERROR] Error in executing update query \n"));
  EXPECT_TRUE(log_.Contains(std::string("[ERROR] QUERY : ") + refused + "\n"));
}

TEST_F(SavingTest, ARefusedRowInALaterChunkLeavesOutOnlyItself) {
  for (int32_t id = 1; id <= 1200; ++id) AddRow(id, id == 777 ? "bad" : "ok", ROW_STATE_NEW);
  Recorded().refuseContaining = "'bad'";

  EXPECT_FALSE(SaveTable("item"));

  int stored = 0;
  for (RowObject *r = GetTableDataByName("item")->firstRow; r != nullptr; r = r->nextRow) {
    const int32_t id = *static_cast<int32_t *>(r->values[0]);
    EXPECT_EQ(r->state, id == 777 ? ROW_STATE_NEW : ROW_STATE_STORED) << id;
    stored += r->state == ROW_STATE_STORED;
  }
  EXPECT_EQ(stored, 1199);
  // Only the chunk holding the refused row ran twice.
  EXPECT_EQ(std::count(Recorded().statements.begin(), Recorded().statements.end(),
                       "SAVEPOINT corbel_row"),
            500);
}

TEST_F(SavingTest, AFailedCommitLeavesEveryRowAsItWas) {
  AddRow(1, "new", ROW_STATE_NEW);
  AddRow(2, "gone", ROW_STATE_STORED | ROW_STATE_DELETED);
  AddRow(3, "changed", ROW_STATE_STORED | ROW_STATE_MODIFIED);
  Recorded().refuseCommit = true;

  EXPECT_FALSE(SaveTable("item"));

  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3}));
  const uint8_t states[] = {ROW_STATE_NEW, ROW_STATE_STORED | ROW_STATE_DELETED,
                            ROW_STATE_STORED | ROW_STATE_MODIFIED};
  int i = 0;
  for (RowObject *r = GetTableDataByName("item")->firstRow; r != nullptr; r = r->nextRow)
    EXPECT_EQ(r->state, states[i++]);
  EXPECT_EQ(Recorded().statements.back(), "COMMIT");
  EXPECT_TRUE(log_.Contains("[ERROR] Cannot commit the changes of item"));
}

TEST_F(SavingTest, ATableThatCannotBeSavedIsRefused) {
  AddRecordedTable("unmapped");
  DeleteDataSourceMapEntry("unmapped");
  ASSERT_TRUE(CreateTable("unmapped"));
  EXPECT_FALSE(SaveTable("nosuchtable"));
  EXPECT_FALSE(SaveTable("unmapped"));
  EXPECT_TRUE(Recorded().statements.empty());
}

TEST_F(SavingTest, DefaultDataOfEveryListedFileIsSavedInOrder) {
  AddRecordedTable("other");
  const auto data = dir_.path() / "root" / "data";
  ovr::testing::WriteFile(data / "defaultdata.txt", "first.xml\n  second.xml\n");
  ovr::testing::WriteFile(data / "first.xml",
                          R"(<rows><item id="1" label="one"/><other id="7" label="x"/></rows>)");
  ovr::testing::WriteFile(data / "second.xml", R"(<rows><item id="2" label="two"/></rows>)");

  ASSERT_TRUE(SaveDefaultData()) << log_.Text();

  std::vector<std::string> inserts;
  for (const std::string &s : Changes())
    if (s != "BEGIN" && s != "COMMIT") inserts.push_back(s);
  ASSERT_EQ(inserts.size(), 3u) << log_.Text();
  EXPECT_NE(inserts[0].find("'one'"), std::string::npos);
  EXPECT_NE(inserts[1].find("'x'"), std::string::npos);
  EXPECT_NE(inserts[2].find("'two'"), std::string::npos);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2}));
}

TEST_F(SavingTest, DefaultDataListsThatNameNothingSucceed) {
  struct Case {
    const char *list;  // nullptr: no list file
    const char *logged;
  };
  const Case cases[] = {
      {nullptr, "[ERROR] No default data to be prepopulated.\n"},
      {" \n\n", "[DEBUG] defaultdata.txt names no file"},
  };
  const auto list = dir_.path() / "root" / "data" / "defaultdata.txt";
  for (const Case &c : cases) {
    std::filesystem::remove(list);
    if (c.list != nullptr) ovr::testing::WriteFile(list, c.list);
    EXPECT_TRUE(SaveDefaultData());
    EXPECT_TRUE(log_.Contains(c.logged)) << c.logged;
  }
  EXPECT_TRUE(Recorded().statements.empty());
}

TEST_F(SavingTest, DefaultDataThatCannotBeReadFails) {
  const auto data = dir_.path() / "root" / "data";
  ovr::testing::WriteFile(data / "defaultdata.txt", "broken.xml");
  ovr::testing::WriteFile(data / "broken.xml", "<rows><item id=\"1\"");
  EXPECT_FALSE(SaveDefaultData());
  EXPECT_TRUE(log_.Contains("Cannot create DO from " + (data / "broken.xml").string() + ".\n"));
}

TEST_F(SavingTest, ANameCollectedAgainAfterAFullBatchIsSavedAgain) {
  // 50 distinct tables fill a batch; "t0" after it starts the next batch with "t50".
  std::string xml = "<rows>";
  for (int t = 0; t <= 50; ++t) AddRecordedTable("t" + std::to_string(t));
  for (int t = 0; t < 50; ++t) xml += "<t" + std::to_string(t) + " id=\"1\" label=\"a\"/>";
  xml += "<t0 id=\"2\" label=\"b\"/><t50 id=\"1\" label=\"c\"/><t0 id=\"3\" label=\"d\"/></rows>";
  const auto file = dir_.path() / "root" / "data" / "batch.xml";
  ovr::testing::WriteFile(file, xml);

  ASSERT_TRUE(SaveDataInXML(file.c_str())) << log_.Text();

  // One transaction per save with rows to save: t0 .. t49, then t50 (t0's two later rows
  // went with its first save, so its second one has nothing to run).
  EXPECT_EQ(std::count(Recorded().statements.begin(), Recorded().statements.end(), "BEGIN"), 51);
  std::vector<std::string> inserts;
  for (const std::string &s : Changes())
    if (s != "BEGIN" && s != "COMMIT") inserts.push_back(s);
  // The file's rows are all in the store before the first save: t0's first save has all three.
  ASSERT_EQ(inserts.size(), 53u);
  EXPECT_NE(inserts[1].find("'b'"), std::string::npos);
  EXPECT_NE(inserts[2].find("'d'"), std::string::npos);
  EXPECT_NE(inserts[52].find("'c'"), std::string::npos);
}

// Another thread found the shared connection broken and renewed it under a save: nothing more
// of the save runs (a statement on the new connection would be committed by itself), and no
// row changes state.
TEST_F(SavingTest, AConnectionRenewedUnderASaveStopsIt) {
  for (int32_t id = 1; id <= 3; ++id) AddRow(id, "r" + std::to_string(id), ROW_STATE_NEW);
  Recorded().renewContaining = "'r2'";

  EXPECT_FALSE(SaveTable("item"));

  const std::vector<std::string> &all = Recorded().statements;
  EXPECT_EQ(std::count_if(all.begin(), all.end(),
                          [](const std::string &s) { return s.find("'r3'") != std::string::npos; }),
            0);
  EXPECT_EQ(all.back(), "ROLLBACK");
  for (RowObject *r = GetTableDataByName("item")->firstRow; r != nullptr; r = r->nextRow)
    EXPECT_EQ(r->state, ROW_STATE_NEW);
  ConnectionHandle *c = GetConnectionHandle("rec");
  c->handle = c;  // as the provider opened it, for the pool to close
  ReleaseConnectionHandle("rec");
}

// Saving several tables says so when one of them was not saved whole; the others are saved.
TEST_F(SavingTest, SavingManyTablesFailsWhenOneOfThemFails) {
  AddRecordedTable("other");
  ASSERT_TRUE(CreateTable("other"));
  AddRow(1, "refused", ROW_STATE_NEW);
  const int32_t id = 2;
  const void *values[] = {&id, "fine"};
  const int32_t lengths[] = {4, 4};
  RowObject *fine = CreateTableRowObject("other", values, lengths);
  ASSERT_TRUE(AddNewRow("other", fine));
  Recorded().refuseContaining = "'refused'";
  ovr::testing::WriteFile(dir_.path() / "root" / "data" / "savetableslist.txt", "item\nother\n");

  EXPECT_FALSE(SaveTablesFromList());
  EXPECT_EQ(fine->state, ROW_STATE_STORED);
  EXPECT_FALSE(SaveAllTables());
  EXPECT_EQ(GetTableDataByName("item")->firstRow->state, ROW_STATE_NEW);

  Recorded().refuseContaining.clear();
  EXPECT_TRUE(SaveAllTables());
  EXPECT_EQ(GetTableDataByName("item")->firstRow->state, ROW_STATE_STORED);
}

TEST_F(SavingTest, TheSaveListNamesTablesOnePerLine) {
  AddRecordedTable("other");
  ASSERT_TRUE(CreateTable("other"));
  AddRow(1, "one", ROW_STATE_NEW);
  EXPECT_TRUE(SaveTablesFromList());
  EXPECT_TRUE(log_.Contains("[ERROR] No tables to be saved.\n"));
  EXPECT_TRUE(Recorded().statements.empty());

  ovr::testing::WriteFile(dir_.path() / "root" / "data" / "savetableslist.txt",
                          "other\r\nitem and the rest is ignored");
  EXPECT_TRUE(SaveTablesFromList());
  // "other" has nothing to save: no transaction.
  EXPECT_EQ(std::count(Recorded().statements.begin(), Recorded().statements.end(), "BEGIN"), 1);
  EXPECT_EQ(GetTableDataByName("item")->firstRow->state, ROW_STATE_STORED);
}

TEST_F(SavingTest, ATableNameTheDictionaryDoesNotKnowNeverReachesTheDatabase) {
  // Without the data-source map every name would go to the framework-wide data source.
  SetDSNMapValid(0, 3);
  EXPECT_FALSE(LoadTable("item; DROP TABLE item"));
  EXPECT_TRUE(Recorded().statements.empty()) << Recorded().statements[0];
  EXPECT_TRUE(log_.Contains("Error in getting Table Definition for item; DROP TABLE item"));
  // A known name is written as the dictionary spells it.
  EXPECT_FALSE(LoadTable("ITEM"));  // loaded already (and the recording returns no rows)
  ASSERT_EQ(Recorded().statements.size(), 1u);
  EXPECT_EQ(Recorded().statements[0], "select * from item");
  SetDSNMapValid(1, 0);
}

// An encoding handler the application registered with libxml2 stands for the library's
// global state: libxml2's global clean-up would forget it (and free it under the application).
int CopyBytes(unsigned char *out, int *outLength, const unsigned char *in, int *inLength) {
  const int n = *inLength < *outLength ? *inLength : *outLength;
  std::memcpy(out, in, static_cast<size_t>(n));
  *inLength = *outLength = n;
  return n;
}

TEST_F(SavingTest, DefaultDataLeavesLibxml2sGlobalStateToTheApplication) {
  xmlInitParser();
  xmlCharEncodingHandlerPtr mine =
      xmlFindCharEncodingHandler("X-CORBEL-APPLICATION") != nullptr
          ? xmlFindCharEncodingHandler("X-CORBEL-APPLICATION")
          : xmlNewCharEncodingHandler("X-CORBEL-APPLICATION", CopyBytes, CopyBytes);
  ASSERT_NE(mine, nullptr);
  const auto data = dir_.path() / "root" / "data" / "rows.xml";
  ovr::testing::WriteFile(data, R"(<rows><item id="1" label="one"/></rows>)");
  ASSERT_TRUE(SaveDataInXML(data.c_str())) << log_.Text();
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1}));
  EXPECT_EQ(xmlFindCharEncodingHandler("X-CORBEL-APPLICATION"), mine);
}

}  // namespace
}  // namespace corbel::testing
