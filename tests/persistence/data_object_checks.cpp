// Data objects on each engine (shared bodies; one program per engine): rows inserted into a
// data object and saved, fetched back, edited, saved again and fetched again, as an
// application does it; two threads fetching at the same time; and what a save writes when a
// data object holds some columns only, when a key column changes, after a merge, for the rows
// related to a row, for generated keys, and what the statement builders write.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/corbel.hpp>
#include <corbel/dataobject.h>
#include <corbel/dbprovider.h>
#include <corbel/persistence.h>
#include <corbel/sequence.h>
#include <corbel/store.h>

#include "tests/persistence/app_root.h"

namespace corbel::testing {
namespace {

class DataObjectEngineTest : public AppEngineTest {
 protected:
  void SetUp() override {
    AppEngineTest::SetUp();
    if (!Ready()) return;
    root_->Remove("loadtablelist.txt");
    ASSERT_TRUE(root_->Start()) << root_->Log();
  }
  // A query of every column of the item table, ordered by id.
  SelectQuery *ItemQuery() {
    SelectQuery *q = CreateSelectQuery();
    AppendQueryTable(q, CreateQueryTable(root_->item.c_str(), nullptr, q->pool));
    Vector *sort = CreatePoolVector(q->pool);
    AddVectorColumn(
        q->pool, CreateQueryColumn(root_->item.c_str(), nullptr, "id", nullptr, 0, 5, 0, q->pool),
        sort);
    SetQuerySort(q, CreateSort(sort, 1, q->pool));
    return q;
  }
  // (id, name, qty) of every unit of the item table.
  Rows Units(DataObject *d) {
    Rows rows;
    for (RowUnit *u = GetFirstRowUnit(root_->item.c_str(), d); u != nullptr; u = u->nextRowUnit)
      rows.push_back({std::to_string(*static_cast<int32_t *>(u->values[0])),
                      std::string(static_cast<char *>(u->values[1])),
                      std::to_string(*static_cast<int32_t *>(u->values[2]))});
    return rows;
  }
};

TEST_P(DataObjectEngineTest, FetchedEditedSavedAndFetchedAgain) {
  const char *item = root_->item.c_str();
  DataObject *d = CreateDataObject();
  ASSERT_TRUE(AddTableToDO(d, item, nullptr));
  for (const char *id : {"1", "2", "3"})
    ASSERT_TRUE(InsertStringRowIntoDO(d, item, id, (std::string("n") + id).c_str(), id));
  ASSERT_TRUE(SaveDataObject(d));
  SaveDataObject(d);  // nothing pending: no duplicate rows
  FreeDataObject(d);
  EXPECT_EQ(Query("SELECT id, name, qty FROM " + root_->item + " ORDER BY id"),
            (Rows{{"1", "n1", "1"}, {"2", "n2", "2"}, {"3", "n3", "3"}}));

  SelectQuery *q = ItemQuery();
  d = GetDataObject(q);
  ASSERT_NE(d, nullptr) << root_->Log();
  EXPECT_EQ(Units(d), (Rows{{"1", "n1", "1"}, {"2", "n2", "2"}, {"3", "n3", "3"}}));
  const int32_t qty = 42;
  GetRowCollection(item, d)->currentRowUnit = GetFirstRowUnit(item, d);  // from the first on
  ASSERT_TRUE(SetValueForAllRowUnits("qty", item, &qty, 4, d));          // units 2 and 3
  ASSERT_TRUE(DeleteRowUnitOnCriteria(item, d, "id = 3"));
  ASSERT_TRUE(InsertStringRowIntoDO(d, item, "4", "it's", "4"));
  SaveDataObject(d);
  SaveDataObject(d);
  FreeDataObject(d);

  d = GetDataObject(q);
  ASSERT_NE(d, nullptr) << root_->Log();
  EXPECT_EQ(Units(d), (Rows{{"1", "n1", "1"}, {"2", "n2", "42"}, {"4", "it's", "4"}}));
  FreeDataObject(d);
  FreeSelectQuery(q);
}

TEST_P(DataObjectEngineTest, TwoThreadsFetchAtOnce) {
  const char *item = root_->item.c_str();
  DataObject *d = CreateDataObject();
  ASSERT_TRUE(AddTableToDO(d, item, nullptr));
  for (int i = 1; i <= 20; ++i) {
    const std::string id = std::to_string(i);
    ASSERT_TRUE(InsertStringRowIntoDO(d, item, id.c_str(), "n", id.c_str()));
  }
  SaveDataObject(d);
  FreeDataObject(d);
  auto fetch = [this](bool *ok) {
    SelectQuery *q = ItemQuery();
    for (int round = 0; round < 10; ++round) {
      DataObject *f = GetDataObject(q);
      ColumnValues *v =
          f != nullptr ? GetColumnValuesFromDO("qty", root_->item.c_str(), f) : nullptr;
      *ok = *ok && v != nullptr && v->count == 20 && *static_cast<int32_t *>(v->values[19]) == 20;
      FreeDataObject(f);
    }
    FreeSelectQuery(q);
  };
  bool ok1 = true, ok2 = true;
  std::thread t1(fetch, &ok1), t2(fetch, &ok2);
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1) << root_->Log();
  EXPECT_TRUE(ok2);
}

INSTANTIATE_TEST_SUITE_P(Engine, DataObjectEngineTest, ::testing::Values(TheEngine()), EngineName);

// A root whose dictionary holds only the tables a test names, from this set:
//   keep (id INT key, name CHAR(40), price DOUBLE default 0.12, note CHAR(20) default dflt)
//   cust (id key, name) <- addr (id, cust), ord (id, cust) <- line (id, ord, note: TEXT);
//   xfer (id, src, dst) with two foreign keys to cust
//   big (id BIGINT key drawn from a generator, a INT, b INT)
class DataSavingEngineTest : public AppEngineTest {
 protected:
  void Start(const std::vector<std::string> &tables) {
    std::string dictionary = "<?xml version=\"1.0\"?><data-dictionary>";
    std::string map;
    for (const std::string &t : tables) {
      dictionary += Definition(t);
      map += Name(t) + " db\n";
      used_.push_back(Name(t));
    }
    root_->Write("app.xml", dictionary + "</data-dictionary>");
    root_->Write("dsn_table_map.txt", map);
    root_->Remove("loadtablelist.txt");
    ASSERT_TRUE(root_->Start()) << root_->Log();
  }
  std::string Name(const std::string &stem) const { return names_.at(stem); }
  std::vector<std::string> Tables() const override {
    return std::vector<std::string>(used_.rbegin(), used_.rend());  // referring tables first
  }
  void DropTables() override {
    if (GetParam().kind != EngineKind::kFirebird || GetParam().in_process)
      return AppEngineTest::DropTables();
    std::string script;  // one isql run (it goes on past a table that is not there)
    for (const std::string &table : Tables())
      script += (script.empty() ? "" : ";\n") + ("DROP TABLE " + table);
    if (!script.empty()) db_.Execute(script);
  }
  // Runs the statements in order; on a Firebird server in one isql run.
  void Exec(const std::vector<std::string> &statements) {
    if (GetParam().kind == EngineKind::kFirebird && !GetParam().in_process) {
      std::string script;
      for (const std::string &sql : statements) script += (script.empty() ? "" : ";\n") + sql;
      ASSERT_EQ(db_.Execute(script), "");
      return;
    }
    for (const std::string &sql : statements) ASSERT_EQ(db_.Execute(sql), "") << sql;
  }

  // A query of the table's named columns (every column when none are named).
  SelectQuery *QueryOf(const std::string &stem, const std::vector<const char *> &columns = {}) {
    SelectQuery *q = CreateSelectQuery();
    const std::string table = Name(stem);
    for (const char *c : columns)
      AppendQueryColumn(q, CreateQueryColumn(table.c_str(), nullptr, c, nullptr, 0,
                                             GetColumnTypeFromDefn(table.c_str(), c), 0, q->pool));
    AppendQueryTable(q, CreateQueryTable(table.c_str(), nullptr, q->pool));
    return q;
  }
  // The unit of the table whose first (key) column holds `id`.
  static RowUnit *UnitOf(DataObject *d, const std::string &table, int32_t id) {
    for (RowUnit *u = GetFirstRowUnit(table.c_str(), d); u != nullptr; u = u->nextRowUnit)
      if (u->values[0] != nullptr && *static_cast<int32_t *>(u->values[0]) == id) return u;
    return nullptr;
  }
  // The first-column values of the table's units, sorted.
  static std::vector<int32_t> Ids(DataObject *d, const std::string &table) {
    std::vector<int32_t> ids;
    if (!ContainsTableInDO(table.c_str(), d)) return {-1};  // no collection at all
    for (RowUnit *u = GetFirstRowUnit(table.c_str(), d); u != nullptr; u = u->nextRowUnit)
      ids.push_back(*static_cast<int32_t *>(u->values[0]));
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Runs a statement on a pooled connection of the data source, as an application does.
  bool Run(char *statement) {
    if (statement == nullptr) return false;
    ConnectionHandle *c = GetConnectionHandle("db");
    const bool ok = c != nullptr && ExecuteUpdate(c, statement) == 1;
    if (c != nullptr) ReleaseConnectionHandle("db");
    std::free(statement);
    return ok;
  }

 private:
  std::string Definition(const std::string &stem) const {
    auto column = [](const char *name, const char *type, const std::string &extra = "") {
      return std::string("<column name=\"") + name + "\"><data-type>" + type + "</data-type>" +
             extra + "</column>";
    };
    auto size = [](int n) { return "<max-size>" + std::to_string(n) + "</max-size>"; };
    auto fk = [this](const char *local, const std::string &to) {
      return "<foreign-key reference-table-name=\"" + Name(to) +
             "\"><fk-columns><fk-column><fk-local-column>" + local +
             "</fk-local-column><fk-reference-column>id</fk-reference-column></fk-column>"
             "</fk-columns></foreign-key>";
    };
    std::string columns, keys;
    const std::string id = column("id", "ZEL_SQL_INT");
    if (stem == "keep") {
      columns = id + column("name", "CHAR", size(40)) +
                column("price", "ZEL_SQL_DOUBLE", "<default-value>0.12</default-value>") +
                column("note", "CHAR", size(20) + "<default-value>dflt</default-value>");
    } else if (stem == "cust") {
      columns = id + column("name", "CHAR", size(20));
    } else if (stem == "addr" || stem == "ord") {
      columns = id + column("cust", "ZEL_SQL_INT");
      keys = fk("cust", "cust");
    } else if (stem == "line") {
      // A long text (TEXT in the dictionary) among the columns fetched with the related rows.
      columns = id + column("ord", "ZEL_SQL_INT") + column("note", "CHAR", size(300));
      keys = fk("ord", "ord");
    } else if (stem == "xfer") {
      columns = id + column("src", "ZEL_SQL_INT") + column("dst", "ZEL_SQL_INT");
      keys = fk("src", "cust") + fk("dst", "cust");
    } else if (stem == "big") {
      columns = column("id", "BIGINT",
                       "<uniquevalue-generation><generator-name>" + Name("big") +
                           "_seq</generator-name></uniquevalue-generation>") +
                column("a", "ZEL_SQL_INT") + column("b", "ZEL_SQL_INT");
    }
    return "<table name=\"" + Name(stem) + "\"><columns>" + columns +
           "</columns><primary-key><primary-key-column>id</primary-key-column></primary-key>" +
           (keys.empty() ? "" : "<foreign-keys>" + keys + "</foreign-keys>") + "</table>";
  }

  std::map<std::string, std::string> names_ = [] {
    std::map<std::string, std::string> n;
    for (const char *t : {"keep", "cust", "addr", "ord", "line", "xfer", "big"})
      n[t] = UniqueName(std::string("d") + t);
    return n;
  }();
  std::vector<std::string> used_;
};

TEST_P(DataSavingEngineTest, AnUpdateWritesOnlyWhatTheUnitHoldsAndNeverItsKey) {
  Start({"keep"});
  const std::string keep = Name("keep");
  const char *t = keep.c_str();
  Exec({"INSERT INTO " + keep + " VALUES (1, 'uno', 1.5, 'keep-me')",
        "INSERT INTO " + keep + " VALUES (2, 'dos', NULL, NULL)"});
  auto names = [&] { return Query("SELECT id, name, note FROM " + keep + " ORDER BY id"); };
  auto nullPrices = [&] { return Query("SELECT id FROM " + keep + " WHERE price IS NULL"); };

  // Fetched without price and note: an update leaves them as they are; a new unit of the
  // same collection takes the defaults of the columns it lacks.
  SelectQuery *partial = QueryOf("keep", {"id", "name"});
  DataObject *d = GetDataObject(partial);
  ASSERT_NE(d, nullptr) << root_->Log();
  ASSERT_TRUE(SetValueForAllRowUnits("name", t, "UNO", 3, d));
  ASSERT_TRUE(InsertStringRowIntoDO(d, t, "3", "tres"));
  SaveDataObject(d);
  FreeDataObject(d);
  EXPECT_EQ(names(), (Rows{{"1", "UNO", "keep-me"}, {"2", "UNO", std::nullopt},
                           {"3", "tres", "dflt"}}));
  EXPECT_EQ(nullPrices(), (Rows{{"2"}}));
  // The default 0.12 reaches the database as the double nearest to 0.12.
  EXPECT_EQ(Query("SELECT id FROM " + keep + " WHERE price = 0.12"), (Rows{{"3"}}));

  // Fetched whole: a NULL the unit holds stays NULL (no default on an update).
  SelectQuery *whole = QueryOf("keep");
  d = GetDataObject(whole);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(SetValueForAllRowUnits("name", t, "dos", 3, d));
  // A key column is not changed through the data object, and a key changed in the unit
  // itself is not saved over the row that holds that key.
  const int32_t one = 1;
  EXPECT_FALSE(SetValueForRowUnit("id", t, &one, 4, d));
  EXPECT_FALSE(SetValueForAllRowUnits("id", t, &one, 4, d));
  EXPECT_TRUE(root_->Logged("column id is part of the primary key of " + keep));
  EXPECT_EQ(*static_cast<int32_t *>(GetLastRowUnit(t, d)->values[0]), 3);
  RowUnit *third = UnitOf(d, keep, 3);
  ASSERT_NE(third, nullptr);
  *static_cast<int32_t *>(third->values[0]) = 1;
  SaveDataObject(d);
  FreeDataObject(d);
  EXPECT_EQ(names(), (Rows{{"1", "dos", "keep-me"}, {"2", "dos", std::nullopt},
                           {"3", "tres", "dflt"}}));
  EXPECT_EQ(nullPrices(), (Rows{{"2"}}));

  // A merge of units that hold fewer columns fills the target's columns by name.
  DataObject *target = GetDataObject(whole);
  DataObject *source = GetDataObject(partial);
  ASSERT_NE(target, nullptr);
  ASSERT_NE(source, nullptr);
  RowUnit *changed = UnitOf(source, keep, 1);
  ASSERT_NE(changed, nullptr);
  changed->values[1] = PoolStrDup(source->pool, "merged");
  changed->lengths[1] = 6;
  changed->rowState |= ROW_STATE_MODIFIED;
  ASSERT_EQ(MergeDataObject(target, source), target);
  FreeDataObject(source);
  SaveDataObject(target);
  FreeDataObject(target);
  EXPECT_EQ(names(), (Rows{{"1", "merged", "keep-me"}, {"2", "dos", std::nullopt},
                           {"3", "tres", "dflt"}}));
  EXPECT_EQ(Query("SELECT id FROM " + keep + " WHERE price = 1.5"), (Rows{{"1"}}));
  FreeSelectQuery(partial);
  FreeSelectQuery(whole);

  // The store the same way: a loaded row keeps its NULLs, and an update writes them back.
  ASSERT_TRUE(LoadTable(t)) << root_->Log();
  TableData *table = GetTableDataByName(t);
  RowObject *second = table->firstRow;
  while (second != nullptr && *static_cast<int32_t *>(second->values[0]) != 2)
    second = second->nextRow;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->values[3], nullptr);
  ASSERT_TRUE(UpdateRowObject(t, second, "name", "deux", 4));
  EXPECT_TRUE(SaveTable(t));
  EXPECT_EQ(names(), (Rows{{"1", "merged", "keep-me"}, {"2", "deux", std::nullopt},
                           {"3", "tres", "dflt"}}));
  EXPECT_EQ(nullPrices(), (Rows{{"2"}}));
}


TEST_P(DataSavingEngineTest, TheStatementBuildersWriteValuesAsTheEngineReadsThem) {
  Start({"keep"});
  const std::string keep = Name("keep");
  Exec({"INSERT INTO " + keep + " VALUES (1, 'uno', 1.5, 'a')",
        "INSERT INTO " + keep + " VALUES (2, 'dos', 2.5, 'b')"});
  const TableDefn *defn = GetTableDefn(keep.c_str());
  ASSERT_NE(defn, nullptr);
  int32_t id = 3;
  double price = 0.12;
  std::string name = "x\\' OR 1=1 -- z";
  std::string note = "\\";
  void *values[] = {&id, name.data(), &price, note.data()};
  int32_t lengths[] = {4, static_cast<int32_t>(name.size()), 8, 1};
  RowObject row{values, lengths, ROW_STATE_NEW, nullptr};
  auto rows = [&] { return Query("SELECT id, name, note FROM " + keep + " ORDER BY id"); };

  EXPECT_TRUE(Run(BuildInsertText(keep.c_str(), &row, defn)));
  EXPECT_EQ(rows(), (Rows{{"1", "uno", "a"}, {"2", "dos", "b"}, {"3", name, "\\"}}));
  name = "y\\'' OR id=1 -- z";
  values[1] = name.data();
  lengths[1] = static_cast<int32_t>(name.size());
  EXPECT_TRUE(Run(BuildUpdateText(keep.c_str(), &row, defn)));
  EXPECT_EQ(rows(), (Rows{{"1", "uno", "a"}, {"2", "dos", "b"}, {"3", name, "\\"}}));
  EXPECT_EQ(Query("SELECT id FROM " + keep + " WHERE price = 0.12"), (Rows{{"3"}}));
  EXPECT_TRUE(Run(BuildDeleteText(keep.c_str(), &row, defn)));
  EXPECT_EQ(rows(), (Rows{{"1", "uno", "a"}, {"2", "dos", "b"}}));
}

TEST_P(DataSavingEngineTest, ARowComesWithTheRowsThatReferToItAndNoOthers) {
  Start({"cust", "addr", "ord", "line", "xfer"});
  const std::string cust = Name("cust"), addr = Name("addr"), ord = Name("ord"),
                    line = Name("line"), xfer = Name("xfer");
  Exec({"INSERT INTO " + cust + " VALUES (1, 'one')", "INSERT INTO " + cust + " VALUES (2, 'two')",
        "INSERT INTO " + cust + " VALUES (3, 'three')", "INSERT INTO " + addr + " VALUES (5, 1)",
        "INSERT INTO " + ord + " VALUES (1, 2)",    // order 1 is customer 2's
        "INSERT INTO " + ord + " VALUES (2, 1)",    //
        "INSERT INTO " + line + " VALUES (10, 1, 'ten')",     // a line of customer 2
        "INSERT INTO " + line + " VALUES (11, 2, 'eleven')",  // a line of customer 1
        "INSERT INTO " + xfer + " VALUES (7, 1, 2)", "INSERT INTO " + xfer + " VALUES (8, 2, 2)"});

  SelectQuery *all = QueryOf("cust");
  corbel::DataObjectPtr customers(GetDataObject(all));
  ASSERT_NE(customers, nullptr) << root_->Log();
  MemPool *pool = CreateSubPool();
  Vector *tables = CreatePoolVector(pool);
  for (const std::string *t : {&cust, &addr, &ord, &line, &xfer})
    AddVectorElement(pool, const_cast<char *>(t->c_str()), tables);
  struct Case {
    int32_t customer;
    std::vector<int32_t> addresses, orders, lines, transfers;
  } cases[] = {
      {1, {5}, {2}, {11}, {7}},
      {2, {}, {1}, {10}, {7, 8}},
      {3, {}, {}, {}, {}},
  };
  for (const Case &c : cases) {
    RowUnit *unit = UnitOf(customers.get(), cust, c.customer);
    ASSERT_NE(unit, nullptr);
    corbel::DataObjectPtr related(GetDataObjectByRowUnit(tables, unit));
    ASSERT_NE(related, nullptr) << root_->Log();
    DataObject *d = related.get();
    EXPECT_EQ(Ids(d, cust), std::vector<int32_t>{c.customer});
    EXPECT_EQ(Ids(d, addr), c.addresses) << c.customer;
    EXPECT_EQ(Ids(d, ord), c.orders) << c.customer;
    EXPECT_EQ(Ids(d, line), c.lines) << c.customer;
    EXPECT_EQ(Ids(d, xfer), c.transfers) << c.customer;
  }
  // The long text comes with its line.
  {
    corbel::DataObjectPtr related(GetDataObjectByRowUnit(tables, UnitOf(customers.get(), cust, 1)));
    ASSERT_NE(related, nullptr) << root_->Log();
    RowCollection *lines = GetRowCollection(line.c_str(), related.get());
    ASSERT_NE(lines, nullptr);
    ASSERT_NE(lines->firstRowUnit, nullptr);
    EXPECT_STREQ(static_cast<const char *>(lines->firstRowUnit->values[2]), "eleven");
  }
  // A unit of a collection fetched with some of the columns is refused: its values do not
  // stand at the definition's positions.
  {
    SelectQuery *some = QueryOf("cust", {"id"});
    corbel::DataObjectPtr named(GetDataObject(some));
    FreeSelectQuery(some);
    ASSERT_NE(named, nullptr) << root_->Log();
    RowCollection *c = GetRowCollection(cust.c_str(), named.get());
    ASSERT_NE(c, nullptr);
    ASSERT_NE(c->firstRowUnit, nullptr);
    EXPECT_EQ(GetDataObjectByRowUnit(tables, c->firstRowUnit), nullptr);
    EXPECT_TRUE(root_->Logged("holds 1 values, the table has 2 columns")) << root_->Log();
  }
  DestroySubPool(pool);
  FreeSelectQuery(all);

  // Data objects and queries outliving the framework are freed safely.
  corbel::SelectQueryPtr query(QueryOf("cust"));
  DataObject *kept = GetDataObject(query.get());
  ASSERT_NE(kept, nullptr);
  DeInitCorbel();
  customers.reset();
  FreeDataObject(kept);
  query.reset();
}


TEST_P(DataSavingEngineTest, GeneratedKeysHaveTheirColumnsWidthAndAFailedOneIsRefused) {
  Start({"big"});
  const std::string big = Name("big");
  const char *t = big.c_str();
  // The application's SeqGenState (shared by the engine's test programs), and a first batch.
  ConnectionHandle *c = GetConnectionHandle("db");
  ASSERT_NE(c, nullptr);
  PrepareSequenceTable(c);
  ReleaseConnectionHandle("db");
  ASSERT_TRUE(UpdateSeqGen(t, (big + "_seq").c_str())) << root_->Log();
  DataObject *d = CreateDataObject();
  ASSERT_TRUE(AddTableToDO(d, t, nullptr));
  ASSERT_TRUE(InsertStringRowIntoDO(d, t, nullptr, "5", "7")) << root_->Log();
  RowUnit *first = GetFirstRowUnit(t, d);
  ASSERT_EQ(first->lengths[0], 8);
  const int64_t generated = *static_cast<int64_t *>(first->values[0]);
  EXPECT_GT(generated, 0);
  // The sequence used up in the database: once the reserved keys run out no key can be had.
  Exec({"UPDATE SeqGenState SET CURRENTBATCHEND = 2147483647 WHERE SEQNAME = '" + big + "_seq'"});
  int refused = 0;
  for (int i = 0; i < 400 && refused == 0; ++i)
    if (!InsertStringRowIntoDO(d, t, nullptr, "6", "8")) ++refused;
  EXPECT_EQ(refused, 1);
  EXPECT_TRUE(root_->Logged("Cannot generate a value for column id of " + big));
  // The first unit and the last one accepted are saved (one statement each, to keep it short).
  RowUnit *last = GetLastRowUnit(t, d);
  ASSERT_NE(last, first);
  EXPECT_GT(*static_cast<int64_t *>(last->values[0]), generated);
  EXPECT_TRUE(SaveRowUnit(first, d));
  EXPECT_TRUE(SaveRowUnit(last, d));
  FreeDataObject(d);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + big + " WHERE id > 0"), (Rows{{"2"}}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + big + " WHERE id <= 0"), (Rows{{"0"}}));
  EXPECT_EQ(Query("SELECT a, b FROM " + big + " WHERE id = " + std::to_string(generated)),
            (Rows{{"5", "7"}}));
}

INSTANTIATE_TEST_SUITE_P(Engine, DataSavingEngineTest, ::testing::Values(TheEngine()),
                         EngineName);

}  // namespace
}  // namespace corbel::testing
