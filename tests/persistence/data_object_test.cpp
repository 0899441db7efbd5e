// Data objects on a provider that records its statements: building from results (join
// repeats, result positions, keys), editing and reading, saving in foreign-key order and
// saving twice, the sort on cycles, clones, merges and the related-row query.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <corbel/connpool.h>
#include <corbel/corbel.hpp>
#include <corbel/dataobject.h>
#include <corbel/dbprovider.h>
#include <corbel/dialect.h>
#include <corbel/dictionary.h>
#include <corbel/mempool.h>

#include "tests/db/db_fixture.h"
#include "tests/persistence/recording_provider.h"

namespace corbel::testing {
namespace {

using Cell = std::variant<std::monostate, int32_t, std::string>;

ColumnDefn *IntColumn(const char *name) {
  return CreateColumnDefn(name, ZEL_SQL_INT, nullptr, 0, 0, nullptr, nullptr, 0, 1, nullptr);
}
ColumnDefn *TextColumn(const char *name) {
  return CreateColumnDefn(name, ZEL_SQL_VARCHAR, nullptr, 0, 0, nullptr, nullptr, 40, 1, nullptr);
}

// A result set of the named columns and rows.
ResultSet *MakeSet(const std::vector<std::pair<std::string, uint8_t>> &columns,
                   const std::vector<std::vector<Cell>> &rows) {
  // One zero-filled ResultColumn per requested column, each holding its own heap copy of the name
  // and the type code given with it, in the order the columns are listed.
  auto *cols = static_cast<ResultColumn *>(std::calloc(columns.size(), sizeof(ResultColumn)));
  for (size_t i = 0; i < columns.size(); ++i)
    cols[i] = {strdup(columns[i].first.c_str()), columns[i].second};
  // Head of the row list. It starts null, so the first AppendResultRow starts the list, and each
  // later call's return value is kept as the head.
  ResultRow *first = nullptr;
  for (const auto &row : rows) {
    // Cells of one row, appended in the row's order. An int32 cell is passed with length 4 and a
    // pointer to the int, a string with its byte size and characters. An empty Cell is passed with
    // length 0 and a null pointer, which is how the outer-join rows in the next tests spell NULL
    // columns.
    ResultCell *cells = nullptr;
    for (const Cell &c : row) {
      if (const auto *i = std::get_if<int32_t>(&c))
        cells = AppendResultCell(cells, 4, i);
      else if (const auto *s = std::get_if<std::string>(&c))
        cells = AppendResultCell(cells, static_cast<int32_t>(s->size()), s->c_str());
      else
        cells = AppendResultCell(cells, 0, nullptr);
    }
    first = AppendResultRow(first, cells);
  }
  // The column count goes in as int32_t to match CreateResultSet's parameter.
  return CreateResultSet(first, cols, static_cast<int32_t>(columns.size()));
}

// Walks the Vector from its first node along the next links, reading each element as a C string.
// Tests use it to compare a table list in order.
std::vector<std::string> Names(Vector *v) {
  std::vector<std::string> out;
  for (VectorNode *n = ElementAt(v, 0); n != nullptr; n = n->next)
    out.emplace_back(static_cast<const char *>(n->element));
  return out;
}

// Reads value i of a unit as an int32_t. The caller must know the column holds an int and that the
// value pointer is not null.
int32_t IntAt(const RowUnit *u, int i) {
  return *static_cast<const int32_t *>(u->values[i]);
}

// Each test starts with four tables on the recording provider. Orders.customer refers to
// Customer.id, and Pair is keyed by two columns (a, b), which the key-string tests rely on.
class DataObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The provider has to be started before AddTable registers the definitions the tests fetch and
    // save against.
    StartOnRecordingProvider();
    AddTable("Customer", {IntColumn("id"), TextColumn("name")}, {"id"});
    AddTable("Orders", {IntColumn("id"), IntColumn("customer"), IntColumn("amount")}, {"id"},
             {{"customer", "Customer", "id"}});
    AddTable("Product", {IntColumn("id"), TextColumn("label")}, {"id"});
    AddTable("Pair", {IntColumn("a"), IntColumn("b"), TextColumn("note")}, {"a", "b"});
    // A fresh, empty query per test. AddPlain and the join and column calls fill it before
    // CreateDataObjectFromResultSet reads it.
    query_ = CreateSelectQuery();
  }
  void TearDown() override {
    // The fixture's query is freed while the pool system is still running, then dialects, then the
    // pool system stops.
    FreeSelectQuery(query_);
    FreeDialects();
    ShutdownMemPool();
  }
  // Adds a table without naming columns, so every column of its definition is selected in
  // definition order. The result positions in the join tests follow from this.
  void AddPlain(const char *table) {
    AppendQueryTable(query_, CreateQueryTable(table, nullptr, query_->pool));
  }
  // The statements run, without transaction and savepoint bookkeeping.
  static std::vector<std::string> Statements() {
    // The provider records every statement. Dropping BEGIN, COMMIT and any SAVEPOINT line leaves
    // only the data statements, so counts and order checks see inserts, updates and deletes alone.
    std::vector<std::string> out;
    for (const std::string &s : Recorded().statements)
      if (s != "BEGIN" && s != "COMMIT" && s.find("SAVEPOINT") == std::string::npos)
        out.push_back(s);
    return out;
  }
  // A data object with an empty collection of every column of each table.
  DataObject *Empty(std::vector<const char *> tables) {
    // EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT. A failed
    // AddTableToDO is reported and the object is still returned.
    DataObject *d = CreateDataObject();
    for (const char *t : tables) EXPECT_TRUE(AddTableToDO(d, t, nullptr));
    return d;
  }

  // Captures log output so tests can check the messages with Contains.
  CapturedLog log_;
  DbState db_;
  SelectQuery *query_ = nullptr;
};

TEST_F(DataObjectTest, JoinRepeatsAreKeptOnceAndPositionsFollowTheTableList) {
  // Orders then Customer, no named columns: Customer's columns start at Orders' count (3).
  AddPlain("Orders");
  AddPlain("Customer");
  // Customer 1 appears in two joined rows. Its columns sit at result positions 3 and 4, after
  // Orders' three.
  ResultSet *set = MakeSet({{"id", 5}, {"customer", 5}, {"amount", 5}, {"id", 5}, {"name", 15}},
                           {{10, 1, 100, 1, std::string("Ann")},
                            {11, 1, 200, 1, std::string("Ann")},
                            {12, 2, 300, 2, std::string("Bob")}});
  DataObject *d = CreateDataObjectFromResultSet(set, query_);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Names(GetTableList(d)), (std::vector<std::string>{"Customer", "Orders"}));
  RowCollection *customers = GetRowCollection("Customer", d);
  ASSERT_NE(customers, nullptr);
  ASSERT_NE(customers->firstRowUnit, nullptr);
  EXPECT_EQ(IntAt(customers->firstRowUnit, 0), 1);
  EXPECT_STREQ(static_cast<const char *>(customers->firstRowUnit->values[1]), "Ann");
  ColumnValues *ids = GetColumnValuesFromDO("id", "Customer", d);
  ASSERT_NE(ids, nullptr);
  // Two Customer units, not three: the repeat of customer 1 was refused by key, while each of the
  // three orders is kept.
  EXPECT_EQ(ids->count, 2);
  EXPECT_EQ(*static_cast<int32_t *>(ids->values[1]), 2);
  EXPECT_EQ(GetColumnValuesFromDO("id", "Orders", d)->count, 3);
  // A key string is the table name followed by "|length:value" for each key column. Customer 1
  // gives "Customer|1:1", and its second occurrence is logged as not inserted.
  EXPECT_TRUE(log_.Contains("HashKey Customer|1:1 Not Inserted"));
  // Units built from a result set count as already stored, so saving them writes nothing unless
  // they are changed.
  EXPECT_EQ(customers->firstRowUnit->rowState, ROW_STATE_STORED);
  FreeDataObject(d);
}

TEST_F(DataObjectTest, AnOuterJoinWithoutAChildRowAddsNoUnitForIt) {
  // Customer left join Orders: customer 2 has no order, its Orders columns are null.
  AppendQueryJoin(query_, CreateQueryJoin("Customer", nullptr, "Orders", nullptr, LEFT_JOIN,
                                          nullptr, nullptr, query_->pool));
  // Bob and Cy have all-null Orders columns. The expectations show that an all-null part of a
  // joined row yields no Orders unit.
  ResultSet *set = MakeSet({{"id", 5}, {"name", 15}, {"id", 5}, {"customer", 5}, {"amount", 5}},
                           {{1, std::string("Ann"), 10, 1, 100},
                            {2, std::string("Bob"), {}, {}, {}},
                            {3, std::string("Cy"), {}, {}, {}}});
  DataObject *d = CreateDataObjectFromResultSet(set, query_);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(GetColumnValuesFromDO("id", "Customer", d)->count, 3);
  ColumnValues *orders = GetColumnValuesFromDO("id", "Orders", d);
  ASSERT_NE(orders, nullptr);
  ASSERT_EQ(orders->count, 1);
  EXPECT_EQ(*static_cast<int32_t *>(orders->values[0]), 10);
  FreeDataObject(d);
}

TEST_F(DataObjectTest, KeysOfSeveralColumnsDoNotCollide) {
  AddPlain("Pair");
  // Without lengths, both rows, (1, 23) and (12, 3), would give "Pair123". With lengths they give
  // "Pair|1:1|2:23" and "Pair|2:12|1:3", so both units are kept.
  ResultSet *set = MakeSet({{"a", 5}, {"b", 5}, {"note", 15}},
                           {{1, 23, std::string("x")}, {12, 3, std::string("y")}});
  DataObject *d = CreateDataObjectFromResultSet(set, query_);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(GetColumnValuesFromDO("a", "Pair", d)->count, 2);
  // Second unit, a=12 and b=3: each value is prefixed by its digit count, giving 2:12 and 1:3.
  // Here the key columns come from the query; the column-list argument is null.
  char *key = GenerateKeyString(GetNthRowUnit(2, "Pair", d), query_, nullptr, d->pool);
  EXPECT_STREQ(key, "Pair|2:12|1:3");
  FreeDataObject(d);

  // A key of one column has the same form; long keys are whole.
  DataObject *c = Empty({"Customer"});
  const std::string longName(300, 'n');
  EXPECT_TRUE(InsertStringRowIntoDO(c, "Customer", "12", longName.c_str()));
  // This time the columns come from the data object's column list instead of a query. The
  // 300-character name is not a key column, so the key stays "Customer|2:12".
  EXPECT_STREQ(GenerateKeyString(GetFirstRowUnit("Customer", c), nullptr,
                                 GetColumnListFromDO("Customer", c), c->pool),
               "Customer|2:12");
  FreeDataObject(c);
}

TEST_F(DataObjectTest, KeysOfOneColumnDoNotCollideAcrossTables) {
  // Host 12 and Host1 2 were both "Host12": the second table lost every row.
  AddTable("Host", {IntColumn("id")}, {"id"});
  AddTable("Host1", {IntColumn("id")}, {"id"});
  AddPlain("Host");
  AddPlain("Host1");
  // Host's two rows both have id 12, so only one is kept. Host1 has ids 2 and 3. The length prefix
  // keeps "Host|2:12" apart from "Host1|1:2".
  DataObject *d =
      CreateDataObjectFromResultSet(MakeSet({{"id", 5}, {"id", 5}}, {{12, 2}, {12, 3}}), query_);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(GetColumnValuesFromDO("id", "Host", d)->count, 1);
  EXPECT_EQ(GetColumnValuesFromDO("id", "Host1", d)->count, 2);

  // A caller's key in the joined form of old still registers the unit, in the new form.
  DataObject *e = Empty({"Customer"});
  int32_t id = 7;
  // A unit built by hand: value 0 starts null and is then pointed at a local int, value 1 is
  // "Ann", with lengths 4 and 3.
  RowUnit *unit = CreateRowUnit("Customer", MakeStringColumnValuesList(e, 2, nullptr, "Ann"),
                                MakeLengthList(e, 2, 4, 3), e->pool);
  unit->values[0] = &id;
  unit->valueCount = 2;
  // A key given as "Customer7" is accepted, and the HashGet below shows the unit was registered
  // under "Customer|1:7".
  EXPECT_TRUE(CheckForPKEntry("Customer7", unit, e));
  EXPECT_EQ(HashGet(&e->keyTable, "Customer|1:7"), unit);
  EXPECT_FALSE(CheckForPKEntry("Customer|1:7", unit, e));  // taken, in either form
  EXPECT_FALSE(CheckForPKEntry("Customer7", unit, e));
  FreeDataObject(d);
  FreeDataObject(e);
}

TEST_F(DataObjectTest, AFetchWithoutTheKeyColumnsRefusesRowsWithoutCrashing) {
  // Only Pair's note column is selected. Neither key column, a or b, is in the collection, so no
  // row can be keyed.
  AppendQueryColumn(query_,
                    CreateQueryColumn("Pair", nullptr, "note", nullptr, 0, 15, 0, query_->pool));
  AddPlain("Pair");
  DataObject *d =
      CreateDataObjectFromResultSet(MakeSet({{"note", 15}}, {{std::string("x")}}), query_);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(GetRowCollection("Pair", d), nullptr);
  EXPECT_FALSE(InsertStringRowIntoDO(d, "Pair", "1", "2", "y"));
  int32_t one = 1;
  // Three values: a and b both point at the same int 1, and the null list entries are replaced
  // before use.
  void **values = MakeStringColumnValuesList(d, 3, nullptr, nullptr, "z");
  values[0] = values[1] = &one;
  EXPECT_FALSE(InsertRowIntoDO(d, "Pair", values, MakeLengthList(d, 3, 4, 4, 1)));
  // Zero-initialised probe. Only the table name, values and count are set, which is what
  // FindRowUnit is given here.
  RowUnit probe{};
  probe.tableName = const_cast<char *>("Pair");
  probe.values = values;
  probe.valueCount = 3;
  EXPECT_EQ(FindRowUnit(&probe, d), nullptr);
  // One log line names the first missing key column. Both inserts and the lookup refuse, and no
  // unit is added.
  EXPECT_TRUE(log_.Contains("The rows of Pair in this data object lack the key column a"));
  EXPECT_EQ(GetFirstRowUnit("Pair", d), nullptr);
  FreeDataObject(d);
}

TEST_F(DataObjectTest, DataObjectsAndQueriesMayBeFreedAfterThePoolSystemStopped) {
  // The fixture holds one user of the pool system; a second start and stop is the
  // application's InitCorbel/DeInitCorbel around objects it frees late.
  ShutdownMemPool();
  ASSERT_TRUE(InitializeMemPool());
  DataObject *d = Empty({"Customer"});
  ASSERT_TRUE(InsertStringRowIntoDO(d, "Customer", "1", "Ann"));
  corbel::DataObjectPtr owned(CloneDataObject(d));
  corbel::SelectQueryPtr query(CreateSelectQuery());
  ASSERT_NE(owned, nullptr);
  ASSERT_NE(query, nullptr);
  // The clone, the query and d are all still alive when the pool system stops, and the zero user
  // count confirms it is fully stopped.
  ShutdownMemPool();
  EXPECT_EQ(GetMemPoolUsers(), 0);
  // All three objects are freed after the stop, raw and through the owning pointers.
  FreeDataObject(d);
  owned.reset();
  query.reset();
  // TearDown calls ShutdownMemPool again, so the start and stop count must be balanced before the
  // test ends.
  ASSERT_TRUE(InitializeMemPool());  // for the fixture's own stop
  DataObject *again = Empty({"Customer"});  // the pool system works as before
  EXPECT_TRUE(InsertStringRowIntoDO(again, "Customer", "1", "Ann"));
  FreeDataObject(again);
}

TEST_F(DataObjectTest, AKeyThatCannotBeGeneratedRefusesTheRow) {
  // A generated BIGINT key: its sequence was never reserved here, so no key can be had.
  AddTable("Big",
           {CreateColumnDefn("id", ZEL_SQL_BIGINT, nullptr, 0, 1, "big_seq", nullptr, 0, 0,
                             nullptr),
            IntColumn("a")},
           {"id"});
  DataObject *d = Empty({"Big"});
  EXPECT_FALSE(InsertStringRowIntoDO(d, "Big", nullptr, "5"));
  EXPECT_TRUE(log_.Contains("Cannot generate a value for column id of Big: the row is not "
                            "inserted."));
  EXPECT_EQ(GetFirstRowUnit("Big", d), nullptr);
  SaveDataObject(d);
  // The check passes when nothing was recorded at all or when no recorded statement begins with
  // "insert".
  EXPECT_TRUE(Recorded().statements.empty() ||
              std::none_of(Recorded().statements.begin(), Recorded().statements.end(),
                           [](const std::string &s) { return s.find("insert") == 0; }));
  FreeDataObject(d);
}

TEST_F(DataObjectTest, AllKeyColumnsMustBeSelected) {
  // Only a of Pair's key (a, b) is selected alongside note. The collection is created but holds no
  // unit, and the missing key is logged.
  AppendQueryColumn(query_,
                    CreateQueryColumn("Pair", nullptr, "a", nullptr, 0, 5, 0, query_->pool));
  AppendQueryColumn(query_,
                    CreateQueryColumn("Pair", nullptr, "note", nullptr, 0, 15, 0, query_->pool));
  AddPlain("Pair");
  DataObject *d = CreateDataObjectFromResultSet(
      MakeSet({{"a", 5}, {"note", 15}}, {{1, std::string("x")}}), query_);
  ASSERT_NE(d, nullptr);
  RowCollection *c = GetRowCollection("Pair", d);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->firstRowUnit, nullptr);
  EXPECT_TRUE(log_.Contains("ALL PRIMARY KEY COLUMNS SHOULD BE SELECTED FOR Pair"));
  FreeDataObject(d);
}

TEST_F(DataObjectTest, EditingAndReading) {
  DataObject *d = Empty({"Customer"});
  EXPECT_TRUE(InsertStringRowIntoDO(d, "Customer", "1", "Ann"));
  EXPECT_TRUE(InsertStringRowIntoDO(d, "Customer", "2", "Bob"));
  // The key of id 2 is already taken, so the second insert is refused and logged with its key
  // string "Customer|1:2".
  EXPECT_FALSE(InsertStringRowIntoDO(d, "Customer", "2", "Again"));
  EXPECT_TRUE(log_.Contains("Row with keyStr Customer|1:2 already exists."));
  RowCollection *c = GetRowCollection("Customer", d);
  // The cursor: first, second, end, and over again.
  EXPECT_EQ(IntAt(GotoNextRowUnit(c), 0), 1);
  EXPECT_EQ(IntAt(GotoNextRowUnit(c), 0), 2);
  EXPECT_EQ(GotoNextRowUnit(c), nullptr);
  EXPECT_EQ(IntAt(GotoNextRowUnit(c), 0), 1);
  // Only two units exist, so asking for the fifth gives null and a log line.
  EXPECT_EQ(GetNthRowUnit(5, "Customer", d), nullptr);
  EXPECT_TRUE(log_.Contains("Cannot get 5 row. "));
  EXPECT_TRUE(SetValueForRowUnit("name", "Customer", "Zed", 3, d));
  EXPECT_STREQ(static_cast<char *>(GetColumnValueFromDO(d, "Customer", "name", 2)), "Zed");
  // The expectations show the second unit now holds "Zed" and carries MODIFIED on top of NEW,
  // since it has not been saved yet.
  EXPECT_EQ(GetLastRowUnit("Customer", d)->rowState, ROW_STATE_NEW | ROW_STATE_MODIFIED);
  RowUnit *ann = GetRowUnitOnCriteria("Customer", d, "name = 'Ann'");
  ASSERT_NE(ann, nullptr);
  EXPECT_EQ(IntAt(ann, 0), 1);
  // Deleting marks the unit DELETED but leaves it in the list, so GetLastRowUnit still finds it.
  EXPECT_TRUE(DeleteRowUnitOnCriteria("Customer", d, "id = 2"));
  EXPECT_NE(GetLastRowUnit("Customer", d)->rowState & ROW_STATE_DELETED, 0);
  EXPECT_EQ(FindRowUnit(ann, d), ann);
  EXPECT_EQ(GetFirstValue("nope", "Customer", d), nullptr);
  EXPECT_TRUE(PrintDataObject(d));
  EXPECT_TRUE(log_.Contains("Table Name: Customer\n id\t name\tRowState\n 1\t Ann\t2\n"));
  FreeDataObject(d);
}

TEST_F(DataObjectTest, SavingTwiceRunsEachStatementOnce) {
  AddPlain("Customer");
  DataObject *d = CreateDataObjectFromResultSet(
      MakeSet({{"id", 5}, {"name", 15}},
              {{1, std::string("Ann")}, {2, std::string("Bob")}, {3, std::string("Cy")}}),
      query_);
  ASSERT_NE(d, nullptr);
  // Units from a result set start as STORED. Adding MODIFIED gives state 5, which the save turns
  // into an update.
  GetFirstRowUnit("Customer", d)->rowState |= ROW_STATE_MODIFIED;  // 5: update
  DeleteRowUnit(GetNthRowUnit(2, "Customer", d), d);               // 9: delete
  EXPECT_TRUE(InsertStringRowIntoDO(d, "Customer", "4", "Dee"));   // 2: insert
  SaveDataObject(d);
  const std::vector<std::string> first = Statements();
  // Three statements: one update, one insert and one delete. Unit 3 is unchanged and writes
  // nothing.
  ASSERT_EQ(first.size(), 3u) << first[0];
  // Inserts and updates in chain order, deletes after them.
  EXPECT_EQ(first[0].rfind("update Customer", 0), 0u) << first[0];
  EXPECT_EQ(first[1].rfind("insert into", 0), 0u) << first[1];
  EXPECT_EQ(first[2].rfind("delete from Customer", 0), 0u) << first[2];
  // After the save the deleted unit is gone, leaving 1, 3 and 4.
  EXPECT_EQ(GetColumnValuesFromDO("id", "Customer", d)->count, 3);
  // A copy of a live unit with its values replaced by key 2. FindRowUnit no longer finds id 2, so
  // the deleted unit's key entry is gone too.
  RowUnit probe = *GetFirstRowUnit("Customer", d);
  int32_t two = 2;
  void *values[] = {&two, nullptr};
  probe.values = values;
  EXPECT_EQ(FindRowUnit(&probe, d), nullptr);
  for (RowUnit *u = GetFirstRowUnit("Customer", d); u != nullptr; u = u->nextRowUnit)
    EXPECT_EQ(u->rowState, ROW_STATE_STORED);
  // Every unit is now STORED, so the second save adds no statement and the count stays at 3.
  SaveDataObject(d);
  EXPECT_EQ(Statements().size(), 3u);
  FreeDataObject(d);
}

TEST_F(DataObjectTest, AFailedCommitKeepsEveryState) {
  DataObject *d = Empty({"Customer"});
  ASSERT_TRUE(InsertStringRowIntoDO(d, "Customer", "1", "Ann"));
  // The provider refuses the COMMIT, so the unit must stay NEW and be written again by the next
  // save.
  Recorded().refuseCommit = true;
  SaveDataObject(d);
  EXPECT_EQ(GetFirstRowUnit("Customer", d)->rowState, ROW_STATE_NEW);
  Recorded().refuseCommit = false;
  SaveDataObject(d);
  EXPECT_EQ(GetFirstRowUnit("Customer", d)->rowState, ROW_STATE_STORED);
  FreeDataObject(d);
}

TEST_F(DataObjectTest, UnitsAreSavedInChunksAndARefusedUnitLeavesOutOnlyItself) {
  DataObject *d = Empty({"Customer"});
  // 1200 new units, with unit 777 the only one whose name is 'bad'.
  for (int id = 1; id <= 1200; ++id)
    ASSERT_TRUE(
        InsertStringRowIntoDO(d, "Customer", std::to_string(id).c_str(), id == 777 ? "bad" : "ok"));
  // The provider refuses any statement containing 'bad', so only unit 777's insert fails.
  Recorded().refuseContaining = "'bad'";
  SaveDataObject(d);

  int stored = 0;
  for (RowUnit *u = GetFirstRowUnit("Customer", d); u != nullptr; u = u->nextRowUnit) {
    EXPECT_EQ(u->rowState, IntAt(u, 0) == 777 ? ROW_STATE_NEW : ROW_STATE_STORED) << IntAt(u, 0);
    stored += u->rowState == ROW_STATE_STORED;
  }
  EXPECT_EQ(stored, 1199);
  // A savepoint per chunk of 500; only the chunk holding the refused unit ran again unit by
  // unit.
  const std::vector<std::string> &all = Recorded().statements;
  // 1200 units in chunks of 500 gives 3 chunks (500, 500, 200). Unit 777 falls in the second
  // chunk, ids 501 to 1000, which alone is redone with a savepoint per unit: 500 of them.
  EXPECT_EQ(std::count(all.begin(), all.end(), "SAVEPOINT corbel_rows"), 3);
  EXPECT_EQ(std::count(all.begin(), all.end(), "SAVEPOINT corbel_row"), 500);
  // All chunks share one transaction, so the commit count stays at one.
  EXPECT_EQ(std::count(all.begin(), all.end(), "COMMIT"), 1);
  FreeDataObject(d);
}

TEST_F(DataObjectTest, ReferencedTablesAreSavedFirst) {
  DataObject *d = Empty({"Orders", "Customer"});
  // Orders is inserted into the data object first, yet its row refers to Customer 1, so the save
  // must write Customer's insert before Orders'.
  ASSERT_TRUE(InsertStringRowIntoDO(d, "Orders", "10", "1", "5"));
  ASSERT_TRUE(InsertStringRowIntoDO(d, "Customer", "1", "Ann"));
  SaveDataObject(d);
  const std::vector<std::string> s = Statements();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NE(s[0].find("Customer"), std::string::npos);
  EXPECT_NE(s[1].find("Orders"), std::string::npos);
  FreeDataObject(d);
}

TEST_F(DataObjectTest, SortEndsOnEveryCycle) {
  // A and B refer to each other, Y and Z refer to each other with X pointing into that loop, and
  // Self refers to itself. Each sort must end and still return every input name.
  AddTable("A", {IntColumn("id"), IntColumn("b")}, {"id"}, {{"b", "B", "id"}});
  AddTable("B", {IntColumn("id"), IntColumn("a")}, {"id"}, {{"a", "A", "id"}});
  AddTable("X", {IntColumn("id"), IntColumn("y")}, {"id"}, {{"y", "Y", "id"}});
  AddTable("Y", {IntColumn("id"), IntColumn("z")}, {"id"}, {{"z", "Z", "id"}});
  AddTable("Z", {IntColumn("id"), IntColumn("y")}, {"id"}, {{"y", "Y", "id"}});
  AddTable("Self", {IntColumn("id"), IntColumn("up")}, {"id"}, {{"up", "Self", "id"}});
  struct Case {
    std::vector<const char *> in;
    std::vector<std::string> out;
  } cases[] = {
      {{"Orders", "Customer"}, {"Customer", "Orders"}},
      {{"A", "B"}, {"B", "A"}},
      {{"Product", "X", "Y", "Z"}, {"Product", "Z", "Y", "X"}},
      {{"Self", "Orders", "Self", "Customer"}, {"Self", "Customer", "Orders", "Self"}},
      {{"Unknown", "Customer"}, {"Unknown", "Customer"}},
  };
  MemPool *pool = CreateSubPool();
  for (const Case &c : cases) {
    Vector *in = CreatePoolVector(pool);
    for (const char *n : c.in) AddVectorElement(pool, const_cast<char *>(n), in);
    EXPECT_EQ(Names(SortTableByFK(in, pool)), c.out) << c.in[0];
  }
  DestroySubPool(pool);
  bool found = false;
  // No foreign key chain leads from Y.id to Customer.id, so the call returns false and found is
  // left false.
  EXPECT_FALSE(CompareRootRefTable("Y", "id", "Customer", "id", &found));
  EXPECT_FALSE(found);
}

TEST_F(DataObjectTest, CloneSavesTheSameStatementsAndOutlivesItsSource) {
  DataObject *d = Empty({"Customer", "Orders"});
  ASSERT_TRUE(InsertStringRowIntoDO(d, "Customer", "1", "Ann"));
  ASSERT_TRUE(InsertStringRowIntoDO(d, "Orders", "10", "1", "5"));
  // The clone is taken while every unit is still NEW. Saving the source first and then freeing it
  // shows the clone owns its own units.
  DataObject *clone = CloneDataObject(d);
  SaveDataObject(d);
  const std::vector<std::string> original = Statements();
  FreeDataObject(d);
  // Clears the record so the clone's statements can be compared on their own with the source's.
  Recorded().statements.clear();
  SaveDataObject(clone);
  EXPECT_EQ(Statements(), original);
  FreeDataObject(clone);
}

TEST_F(DataObjectTest, MergeCopiesByState) {
  DataObject *target = Empty({"Customer"});
  ASSERT_TRUE(InsertStringRowIntoDO(target, "Customer", "1", "Ann"));
  ASSERT_TRUE(InsertStringRowIntoDO(target, "Customer", "2", "Bob"));
  // Target: Ann is STORED and Bob is NEW. Source: Anna is STORED|MODIFIED, Bobby and Cy are NEW,
  // and Orders 10 is NEW.
  GetFirstRowUnit("Customer", target)->rowState = ROW_STATE_STORED;
  DataObject *source = Empty({"Customer", "Orders"});
  ASSERT_TRUE(InsertStringRowIntoDO(source, "Customer", "1", "Anna"));
  ASSERT_TRUE(InsertStringRowIntoDO(source, "Customer", "2", "Bobby"));
  ASSERT_TRUE(InsertStringRowIntoDO(source, "Customer", "3", "Cy"));
  ASSERT_TRUE(InsertStringRowIntoDO(source, "Orders", "10", "1", "5"));
  GetFirstRowUnit("Customer", source)->rowState = ROW_STATE_STORED | ROW_STATE_MODIFIED;
  ASSERT_EQ(MergeDataObject(target, source), target);
  FreeDataObject(source);  // the target must not depend on it
  EXPECT_TRUE(log_.Contains("Cannot Insert Row with keystring Customer|1:2.  Row already exists."));
  EXPECT_EQ(Names(GetTableList(target)), (std::vector<std::string>{"Customer", "Orders"}));
  RowUnit *first = GetFirstRowUnit("Customer", target);
  EXPECT_STREQ(static_cast<char *>(first->values[1]), "Anna");
  // A modified unit replaces the target's unit of the same key and takes its state. The new unit
  // Cy is appended as NEW.
  EXPECT_EQ(first->rowState, ROW_STATE_STORED | ROW_STATE_MODIFIED);
  EXPECT_STREQ(static_cast<char *>(GetColumnValueFromDO(target, "Customer", "name", 2)), "Bob");
  EXPECT_EQ(GetLastRowUnit("Customer", target)->rowState, ROW_STATE_NEW);
  EXPECT_EQ(IntAt(GetFirstRowUnit("Orders", target), 1), 1);
  FreeDataObject(target);
}

TEST_F(DataObjectTest, MergeMatchesValuesByColumnNameAndNeverMixesTypes) {
  DataObject *target = Empty({});
  // The target's Orders collection holds only id and customer.
  ASSERT_TRUE(AddTableToDO(target, "Orders", MakeColumnList(target, 2, "id", "customer")));
  ASSERT_TRUE(InsertStringRowIntoDO(target, "Orders", "10", "1"));
  GetFirstRowUnit("Orders", target)->rowState = ROW_STATE_STORED;
  // The source's columns in another order, one the target lacks, one of another type.
  DataObject *source = CreateDataObject();
  // One type code per column, in the column list's order: amount is int, customer is text, id is
  // int.
  auto *types = static_cast<uint8_t *>(PoolAlloc(source->pool, 4));
  types[0] = ZEL_SQL_INT;
  types[1] = ZEL_SQL_VARCHAR;
  types[2] = ZEL_SQL_INT;
  ASSERT_TRUE(AddRowCollectionToDO(
      source, CreateRowCollection("Orders", MakeColumnList(source, 3, "amount", "customer", "id"),
                                  types, source->pool)));
  // Values in the source's column order: amount 7, customer "x", id 10. This unit matches the
  // target's unit with id 10.
  ASSERT_TRUE(InsertStringRowIntoDO(source, "Orders", "7", "x", "10"));
  GetFirstRowUnit("Orders", source)->rowState = ROW_STATE_STORED | ROW_STATE_MODIFIED;
  ASSERT_TRUE(InsertStringRowIntoDO(source, "Orders", "9", "y", "12"));
  ASSERT_EQ(MergeDataObject(target, source), target);
  FreeDataObject(source);
  EXPECT_TRUE(log_.Contains("Column amount of Orders is not in the target data object: not "
                            "merged."));
  // A column is merged only when the target has it under the same name and the same type. Amount
  // is missing and customer differs, so each gets one log line and only id is matched.
  EXPECT_TRUE(log_.Contains("Column customer of Orders has type 15 in the source and 5 in the "
                            "target: not merged."));
  RowUnit *first = GetFirstRowUnit("Orders", target);
  EXPECT_EQ(IntAt(first, 0), 10);
  EXPECT_EQ(IntAt(first, 1), 1);  // the target's own value, not the text "x"
  EXPECT_EQ(first->rowState, ROW_STATE_STORED | ROW_STATE_MODIFIED);
  SaveDataObject(target);
  // Only the columns the target holds are written, in their own types.
  EXPECT_EQ(Statements(), (std::vector<std::string>{"update Orders set customer=1 where id=10",
                                                    "insert into  Orders values(12,NULL,NULL);"}));
  FreeDataObject(target);
}

TEST_F(DataObjectTest, RelatedRowsAreFetchedAlongEachChainOfForeignKeys) {
  // Line refers to Orders' customer column, which refers to Customer's key; Transfer refers to
  // Customer twice. Product refers to nothing.
  AddTable("Line", {IntColumn("id"), IntColumn("ord")}, {"id"}, {{"ord", "Orders", "customer"}});
  AddTable("Transfer", {IntColumn("id"), IntColumn("src"), IntColumn("dst")}, {"id"},
           {{"src", "Customer", "id"}, {"dst", "Customer", "id"}});
  DataObject *d = Empty({"Customer"});
  ASSERT_TRUE(InsertStringRowIntoDO(d, "Customer", "7", "Ann"));
  MemPool *pool = CreateSubPool();
  Vector *tables = CreatePoolVector(pool);
  for (const char *t : {"Customer", "Orders", "Product", "Line", "Transfer"})
    AddVectorElement(pool, const_cast<char *>(t), tables);
  Recorded().emptyResults = true;
  corbel::DataObjectPtr related(GetDataObjectByRowUnit(tables, GetFirstRowUnit("Customer", d)));
  ASSERT_NE(related, nullptr);
  std::vector<std::string> queries = Recorded().statements;
  // Removing spaces and newlines makes the comparison independent of layout. rfind at position 0
  // below is a prefix check, so anything after the where clause is ignored.
  for (std::string &q : queries)
    q.erase(std::remove_if(q.begin(), q.end(), [](char c) { return c == ' ' || c == '\n'; }),
            q.end());
  // One query per chain, each table under its own alias; the root's row by its key.
  const std::vector<std::string> expected = {
      "selectt0.id,t0.namefromCustomerast0wheret0.id=7",
      "selectt0.id,t0.customer,t0.amountfromOrdersast0wheret0.customer=7",
      "selectt0.id,t0.ordfromLineast0innerjoinOrdersast1ont0.ord=t1.customerwheret1.customer=7",
      "selectt0.id,t0.src,t0.dstfromTransferast0wheret0.src=7",
      "selectt0.id,t0.src,t0.dstfromTransferast0wheret0.dst=7",
  };
  ASSERT_EQ(queries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(queries[i].rfind(expected[i], 0), 0u) << queries[i];
  EXPECT_TRUE(log_.Contains("No constraints for table Product."));
  // Product has no foreign key, so no query is run for it and it gets no collection.
  EXPECT_EQ(Names(GetTableList(related.get())),
            (std::vector<std::string>{"Customer", "Orders", "Line", "Transfer"}));
  EXPECT_FALSE(ContainsTableInDO("Product", related.get()));

  // A query that fails gives no data object rather than one that misses rows.
  Recorded().emptyResults = false;
  // One failing query is enough for null, even though other chains could succeed.
  EXPECT_EQ(GetDataObjectByRowUnit(tables, GetFirstRowUnit("Customer", d)), nullptr);

  Vector *others = CreatePoolVector(pool);
  AddVectorElement(pool, const_cast<char *>("Orders"), others);
  // The unit's own table must be in the list, because the related queries start from it.
  EXPECT_EQ(GetDataObjectByRowUnit(others, GetFirstRowUnit("Customer", d)), nullptr);
  EXPECT_TRUE(log_.Contains("RowUnit belongs to table Customer, which is not present"));
  related.reset();
  DestroySubPool(pool);
  FreeDataObject(d);
}

TEST_F(DataObjectTest, ATextThatIsNoValueOfItsColumnIsNotInserted) {
  DataObject *d = Empty({"Orders"});
  // The text for customer does not parse as an int, so the whole row is refused and logged.
  EXPECT_FALSE(InsertStringRowIntoDO(d, "Orders", "10", "notanumber", "5"));
  EXPECT_TRUE(log_.Contains("Value \"notanumber\" of column customer is not a value of type 5: "
                            "the row is not inserted."));
  // 99999999999 exceeds the int32 maximum of 2147483647, so this amount is refused too, and still
  // no unit exists.
  EXPECT_FALSE(InsertStringRowIntoDO(d, "Orders", "11", "1", "99999999999"));
  EXPECT_TRUE(log_.Contains("Value \"99999999999\" of column amount"));
  EXPECT_EQ(GetFirstRowUnit("Orders", d), nullptr);
  // NULL stands for a missing value; a sign is part of a number.
  EXPECT_TRUE(InsertStringRowIntoDO(d, "Orders", "12", nullptr, "+5"));
  RowUnit *u = GetFirstRowUnit("Orders", d);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->values[1], nullptr);
  EXPECT_EQ(IntAt(u, 2), 5);
  FreeDataObject(d);
}

TEST_F(DataObjectTest, TwoThreadsFetchAtOnce) {
  AddPlain("Orders");
  AddPlain("Customer");
  // Each thread builds its own result sets from a different base, 1000 or 5000, and shares only
  // the fixture's query, which the build reads.
  auto fetch = [this](int32_t base, bool *ok) {
    for (int round = 0; round < 50; ++round) {
      std::vector<std::vector<Cell>> rows;
      for (int32_t i = 0; i < 20; ++i)
        rows.push_back({base + i, base + i, 1, base + i, std::string("n")});
      DataObject *d = CreateDataObjectFromResultSet(
          MakeSet({{"id", 5}, {"customer", 5}, {"amount", 5}, {"id", 5}, {"name", 15}}, rows),
          query_);
      ColumnValues *v = d != nullptr ? GetColumnValuesFromDO("id", "Customer", d) : nullptr;
      *ok = *ok && v != nullptr && v->count == 20 && *static_cast<int32_t *>(v->values[0]) == base;
      FreeDataObject(d);
    }
  };
  bool ok1 = true, ok2 = true;
  std::thread t1(fetch, 1000, &ok1), t2(fetch, 5000, &ok2);
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

// Threads saving data objects of their own on a data source's one connection: each save holds
// the connection for its whole transaction, so the transactions follow one another whole.
TEST_F(DataObjectTest, SavesOfThreadsOnOneConnectionDoNotInterleave) {
  constexpr int kThreads = 8, kSaves = 25;
  // Slows each BEGIN, so a save from another thread would have time to slip in between the BEGIN
  // and the inserts if saves could interleave.
  Recorded().beginTakes = std::chrono::microseconds(200);
  std::vector<std::thread> threads;
  // One counter per thread, each written only by its own thread and read after join.
  std::vector<int> saved(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &saved] {
      DataObject *d = Empty({"Product"});
      for (int i = 0; i < kSaves; ++i) {
        // Ids t*1000 + i cannot repeat across threads, since i stays below 25. Each save writes
        // only the unit added just before it, because the earlier ones are already stored.
        const std::string id = std::to_string(t * 1000 + i);
        if (InsertStringRowIntoDO(d, "Product", id.c_str(), "p") && SaveDataObject(d)) ++saved[t];
      }
      FreeDataObject(d);
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(saved, std::vector<int>(kThreads, kSaves));
  bool open = false;
  int inserts = 0;
  // Replays the recorded order: a BEGIN must never find a transaction open, every insert must fall
  // inside one, and the 200 inserts are exactly one per save.
  for (const std::string &s : Recorded().statements) {
    if (s == "BEGIN") {
      ASSERT_FALSE(open) << "a transaction began inside another";
      open = true;
    } else if (s == "COMMIT" || s == "ROLLBACK") {
      ASSERT_TRUE(open);
      open = false;
    } else if (s.rfind("insert", 0) == 0) {
      ASSERT_TRUE(open) << s;
      ++inserts;
    }
  }
  EXPECT_EQ(inserts, kThreads * kSaves);
}

}  // namespace
}  // namespace corbel::testing
