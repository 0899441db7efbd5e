// Saving tells the truth, on each engine (shared bodies; one program per engine): what a save
// reports saved is what the database holds, when the database rolls a transaction back by
// itself, when another program removed a row first, with parents and children under foreign
// keys, with eight threads saving at once; a normal start logs no failure, and a failed commit
// leaves the database's own cause for the caller to read.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/dataobject.h>
#include <corbel/lasterror.h>
#include <corbel/persistence.h>
#include <corbel/store.h>

#include "tests/persistence/app_root.h"

namespace corbel::testing {
namespace {

class SaveTruthTest : public AppEngineTest {
 protected:
  void SetUp() override {
    AppEngineTest::SetUp();
    if (!Ready()) return;
    root_->Write("app.xml", root_->FamilyDictionary());
    root_->Write("loadtablelist.txt", root_->item + "\n");
  }
  // The child first: it refers to the item table.
  std::vector<std::string> Tables() const override { return {root_->note, root_->item}; }

  // SQLite checks foreign keys on a connection that asks for it.
  void EnforceForeignKeys() {
    if (GetParam().kind != EngineKind::kSqlite) return;
    ConnectionHandle *c = GetConnectionHandle("db");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(ExecuteUpdate(c, "PRAGMA foreign_keys = ON"), 1);
    ReleaseConnectionHandle("db");
  }

  RowObject *AddItem(int32_t id, const std::string &name) {
    const int32_t qty = id;
    const void *values[] = {&id, name.c_str(), &qty};
    const int32_t lengths[] = {4, static_cast<int32_t>(name.size()), 4};
    RowObject *row = CreateTableRowObject(root_->item.c_str(), values, lengths);
    EXPECT_TRUE(AddNewRow(root_->item.c_str(), row));
    return row;
  }
  // The (id, state) pairs of the item table's rows in chain order.
  std::vector<std::pair<int, int>> States() {
    std::vector<std::pair<int, int>> out;
    TableData *t = GetTableDataByName(root_->item.c_str());
    for (RowObject *r = t != nullptr ? t->firstRow : nullptr; r != nullptr; r = r->nextRow)
      out.emplace_back(*static_cast<int32_t *>(r->values[0]), r->state);
    return out;
  }
  RowObject *Row(int32_t id) {
    TableData *t = GetTableDataByName(root_->item.c_str());
    for (RowObject *r = t != nullptr ? t->firstRow : nullptr; r != nullptr; r = r->nextRow)
      if (*static_cast<int32_t *>(r->values[0]) == id) return r;
    return nullptr;
  }
  std::string Count(const std::string &table, const std::string &where = "") {
    Rows rows = Query("SELECT COUNT(*) FROM " + table + where);
    return rows.size() == 1 && rows[0][0] ? *rows[0][0] : "?";
  }
  // A data object holding `tables` in that order, all columns.
  static DataObject *Empty(const std::vector<std::string> &tables) {
    DataObject *d = CreateDataObject();
    for (const std::string &t : tables) EXPECT_TRUE(AddTableToDO(d, t.c_str(), nullptr));
    return d;
  }
  static std::vector<int> UnitStates(DataObject *d, const std::string &table) {
    std::vector<int> out;
    for (RowUnit *u = GetFirstRowUnit(table.c_str(), d); u != nullptr; u = u->nextRowUnit)
      out.push_back(u->rowState);
    return out;
  }
};

// SQLite rolls the whole transaction back when a trigger says RAISE(ROLLBACK): the save stops
// there, nothing of it is in the database, and every row keeps its state for the next save.
TEST_P(SaveTruthTest, ATransactionTheDatabaseRollsBackLeavesEveryRowUnsaved) {
  if (GetParam().kind != EngineKind::kSqlite)
    GTEST_SKIP() << "no trigger ends a transaction here; the fault-injection runs cover it";
  const AppRoot &app = *root_;
  ASSERT_TRUE(app.Start()) << app.Log();
  const std::string &t = app.item;
  // Triggers are named in the whole database: after the table, which is the test's own.
  ASSERT_EQ(db_.Execute("CREATE TRIGGER " + t + "_701 BEFORE INSERT ON " + t +
                        " WHEN NEW.id = 701 BEGIN SELECT RAISE(ROLLBACK, 'row 701 refused'); END"),
            "");
  for (int32_t id = 1; id <= 1200; ++id) AddItem(id, "n" + std::to_string(id));

  CorbelClearLastError();
  EXPECT_FALSE(SaveTable(t.c_str()));
  EXPECT_EQ(Count(t), "0");
  for (const auto &[id, state] : States()) ASSERT_EQ(state, ROW_STATE_NEW) << id;
  EXPECT_TRUE(app.Logged("[ERROR] The transaction saving " + t + " ended without a commit"))
      << app.Log();
  EXPECT_NE(std::string(CorbelLastError()).find("row 701 refused"), std::string::npos)
      << CorbelLastError();

  // The next save, without the trigger, saves every row once.
  ASSERT_EQ(db_.Execute("DROP TRIGGER " + t + "_701"), "");
  EXPECT_TRUE(SaveTable(t.c_str())) << app.Log();
  EXPECT_EQ(Count(t), "1200");
  for (const auto &[id, state] : States()) ASSERT_EQ(state, ROW_STATE_STORED) << id;

  // A data object the same.
  ASSERT_EQ(db_.Execute("CREATE TRIGGER " + t + "_2030 BEFORE INSERT ON " + t +
                        " WHEN NEW.id = 2030 BEGIN SELECT RAISE(ROLLBACK, 'no'); END"),
            "");
  DataObject *d = Empty({t});
  for (int id = 2001; id <= 2060; ++id) {
    const std::string text = std::to_string(id);
    ASSERT_TRUE(InsertStringRowIntoDO(d, t.c_str(), text.c_str(), "u", "1"));
  }
  EXPECT_FALSE(SaveDataObject(d));
  EXPECT_EQ(Count(t, " WHERE id > 2000"), "0");
  EXPECT_EQ(UnitStates(d, t), std::vector<int>(60, ROW_STATE_NEW));
  ASSERT_EQ(db_.Execute("DROP TRIGGER " + t + "_2030"), "");
  EXPECT_TRUE(SaveDataObject(d)) << app.Log();
  EXPECT_EQ(Count(t, " WHERE id > 2000"), "60");
  EXPECT_EQ(UnitStates(d, t), std::vector<int>(60, ROW_STATE_STORED));
  FreeDataObject(d);
}

// Another program removed rows first: the update and the delete of those rows match nothing.
// They are conflicts (named in the log, states kept, the save false); the other rows are saved.
// An update that leaves a row as it was is no conflict (MySQL counts it as no row changed).
TEST_P(SaveTruthTest, AnUpdateOrDeleteThatMatchesNoRowIsAConflict) {
  const AppRoot &app = *root_;
  const std::string &t = app.item;
  ASSERT_TRUE(app.Start()) << app.Log();
  for (int32_t id = 1; id <= 3; ++id) AddItem(id, "n" + std::to_string(id));
  ASSERT_TRUE(SaveTable(t.c_str())) << app.Log();
  ASSERT_EQ(db_.Execute("DELETE FROM " + t + " WHERE id IN (2, 3)"), "");

  ASSERT_TRUE(UpdateRowObject(t.c_str(), Row(1), "name", "n1", 2));  // the same value
  ASSERT_TRUE(UpdateRowObject(t.c_str(), Row(2), "name", "gone", 4));
  ASSERT_EQ(DeleteRowObject(t.c_str(), Row(3)), 1);
  AddItem(4, "n4");
  EXPECT_FALSE(SaveTable(t.c_str()));
  EXPECT_TRUE(app.Logged("[ERROR] Conflict saving " + t +
                         ": the update of row (id=2) matched no "
                         "row in the database; the row keeps its state\n"))
      << app.Log();
  EXPECT_TRUE(app.Logged("[ERROR] Conflict saving " + t + ": the delete of row (id=3)"));
  EXPECT_EQ(States(), (std::vector<std::pair<int, int>>{{1, 1}, {2, 5}, {3, 9}, {4, 1}}));
  EXPECT_EQ(Query("SELECT id, name FROM " + t + " ORDER BY id"), (Rows{{"1", "n1"}, {"4", "n4"}}));

  // A data object's unit the same.
  SelectQuery *q = CreateSelectQuery();
  AppendQueryTable(q, CreateQueryTable(t.c_str(), nullptr, q->pool));
  DataObject *d = GetDataObject(q);
  ASSERT_NE(d, nullptr) << app.Log();
  ASSERT_EQ(db_.Execute("DELETE FROM " + t + " WHERE id = 4"), "");
  const int32_t qty = 99;
  GetRowCollection(t.c_str(), d)->currentRowUnit = nullptr;
  ASSERT_TRUE(SetValueForAllRowUnits("qty", t.c_str(), &qty, 4, d));
  EXPECT_FALSE(SaveDataObject(d));
  EXPECT_TRUE(app.Logged("[ERROR] Conflict saving " + t + ": the update of row (id=4)"));
  EXPECT_EQ(UnitStates(d, t), (std::vector<int>{ROW_STATE_STORED, 5}));
  EXPECT_EQ(Query("SELECT id, qty FROM " + t + " ORDER BY id"), (Rows{{"1", "99"}}));
  FreeDataObject(d);
  FreeSelectQuery(q);
}

// Parents are inserted before their children and deleted after them, whatever order the data
// object lists its tables in, so a family is added and removed in one save each.
TEST_P(SaveTruthTest, ParentsAndChildrenAreAddedAndRemovedInOneSave) {
  const AppRoot &app = *root_;
  ASSERT_TRUE(app.Start()) << app.Log();
  EnforceForeignKeys();
  const std::string &item = app.item, &note = app.note;
  DataObject *d = Empty({note, item});
  for (const char *id : {"1", "2"}) {
    ASSERT_TRUE(InsertStringRowIntoDO(d, note.c_str(), id, "child", id));
    ASSERT_TRUE(
        InsertStringRowIntoDO(d, note.c_str(), (std::string("1") + id).c_str(), "child", id));
    ASSERT_TRUE(InsertStringRowIntoDO(d, item.c_str(), id, "parent", "1"));
  }
  EXPECT_TRUE(SaveDataObject(d)) << app.Log();
  EXPECT_EQ(Count(item), "2");
  EXPECT_EQ(Count(note), "4");

  ASSERT_TRUE(DeleteRowUnitOnCriteria(item.c_str(), d, "id > 0"));
  ASSERT_TRUE(DeleteRowUnitOnCriteria(note.c_str(), d, "id > 0"));
  EXPECT_TRUE(SaveDataObject(d)) << app.Log();
  EXPECT_EQ(Count(note), "0");
  EXPECT_EQ(Count(item), "0");
  EXPECT_EQ(GetFirstRowUnit(item.c_str(), d), nullptr);
  FreeDataObject(d);

  // A child whose parent is missing is refused by the database alone.
  d = Empty({note});
  ASSERT_TRUE(InsertStringRowIntoDO(d, note.c_str(), "7", "orphan", "7"));
  EXPECT_FALSE(SaveDataObject(d));
  EXPECT_EQ(UnitStates(d, note), std::vector<int>{ROW_STATE_NEW});
  FreeDataObject(d);
}

// Threads save data objects of their own at the same time, on the framework's connections as
// start-up opens them (one per data source, shared by the threads): each save holds its
// connection for its whole transaction.
TEST_P(SaveTruthTest, EightThreadsSaveDataObjectsOfTheirOwn) {
  const AppRoot &app = *root_;
  ASSERT_TRUE(app.Start()) << app.Log();
  const std::string &t = app.item;
  constexpr int kThreads = 8, kSaves = 50;
  std::atomic<int> failed{0}, unsaved{0};
  auto work = [&](int thread) {
    DataObject *d = Empty({t});
    for (int i = 1; i <= kSaves; ++i) {
      const std::string id = std::to_string(thread * 1000 + i);
      if (!InsertStringRowIntoDO(d, t.c_str(), id.c_str(), "w", std::to_string(i).c_str())) {
        ++failed;
        continue;
      }
      if (i % 5 == 0) {  // and a change to a unit saved before
        const int32_t qty = -i;
        GetRowCollection(t.c_str(), d)->currentRowUnit = nullptr;
        SetValueForRowUnit("qty", t.c_str(), &qty, 4, d);
      }
      if (!SaveDataObject(d)) ++failed;
      for (RowUnit *u = GetFirstRowUnit(t.c_str(), d); u != nullptr; u = u->nextRowUnit)
        if (u->rowState != ROW_STATE_STORED) ++unsaved;
    }
    FreeDataObject(d);
  };
  std::vector<std::thread> threads;
  for (int i = 1; i <= kThreads; ++i) threads.emplace_back(work, i);
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(failed.load(), 0) << app.Log();
  EXPECT_EQ(unsaved.load(), 0);
  EXPECT_EQ(Count(t), std::to_string(kThreads * kSaves));
  EXPECT_EQ(Count(t, " WHERE qty < 0"), std::to_string(kThreads * kSaves / 5));
}

// A start on a database whose tables exist finds them in the engine's catalog: no failure is
// logged, and a successful start leaves no last error.
TEST_P(SaveTruthTest, AStartOnAnExistingDatabaseLogsNoFailure) {
  const AppRoot &app = *root_;
  ASSERT_TRUE(app.Start()) << app.Log();
  EXPECT_TRUE(app.Logged("Generated Create Table Query: "));
  DeInitCorbel();
  const size_t first = app.Log().size();
  CorbelClearLastError();
  ASSERT_TRUE(app.Start()) << app.Log();
  const std::string second = app.Log().substr(first);
  EXPECT_EQ(second.find("[ERROR]"), std::string::npos) << second;
  EXPECT_STREQ(CorbelLastError(), "");
  EXPECT_NE(GetTableDataByName(app.item.c_str()), nullptr);
}

// A commit that the database refuses (a deferred foreign key) fails the save with the
// database's own SQLSTATE or code and message under the save's line.
TEST_P(SaveTruthTest, AFailedCommitLeavesTheDatabaseCause) {
  const EngineContext &ctx = GetParam();
  if (ctx.kind != EngineKind::kSqlite && ctx.kind != EngineKind::kPostgresql)
    GTEST_SKIP() << "the engine checks no constraint at the commit";
  const AppRoot &app = *root_;
  const std::string &item = app.item, &note = app.note;
  ASSERT_EQ(db_.Execute("CREATE TABLE " + item +
                        " (id INTEGER PRIMARY KEY, name VARCHAR(60), "
                        "qty INTEGER)"),
            "");
  ASSERT_EQ(db_.Execute("CREATE TABLE " + note +
                        " (id INTEGER PRIMARY KEY, body VARCHAR(60), "
                        "item_id INTEGER REFERENCES " +
                        item + " (id) DEFERRABLE INITIALLY DEFERRED)"),
            "");
  root_->Write("loadtablelist.txt", note + "\n");
  ASSERT_TRUE(app.Start()) << app.Log();
  EnforceForeignKeys();
  const int32_t id = 1, parent = 42;
  const void *values[] = {&id, "orphan", &parent};
  const int32_t lengths[] = {4, 6, 4};
  ASSERT_TRUE(AddNewRow(note.c_str(), CreateTableRowObject(note.c_str(), values, lengths)));

  CorbelClearLastError();
  EXPECT_FALSE(SaveTable(note.c_str()));
  const std::string message = CorbelLastError();
  EXPECT_EQ(message.rfind("Cannot commit the changes of " + note + ": no row of it was saved: ", 0),
            0u)
      << message;
  EXPECT_TRUE(CorbelLastSqlState()[0] != '\0' || CorbelLastNativeError() != 0) << message;
  EXPECT_EQ(GetTableDataByName(note.c_str())->firstRow->state, ROW_STATE_NEW);
  EXPECT_EQ(Count(note), "0");
}

INSTANTIATE_TEST_SUITE_P(Engine, SaveTruthTest, ::testing::Values(TheEngine()), EngineName);

}  // namespace
}  // namespace corbel::testing
