// The framework as an application runs it, on each engine (shared bodies; one program per
// engine): start-up on a fresh database and again in a new process, saving every row state,
// the column-count refusal, the load-list cases, and start-ups that fail at each step.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/lasterror.h>
#include <corbel/mempool.h>
#include <corbel/persistence.h>
#include <corbel/store.h>

#include "tests/persistence/app_root.h"

namespace corbel::testing {
namespace {

class AppCycleTest : public AppEngineTest {
 protected:
  // States of the store table's rows in chain order, keyed by id.
  std::vector<std::pair<int, int>> Store(const std::string &table) {
    std::vector<std::pair<int, int>> out;
    TableData *t = GetTableDataByName(table.c_str());
    for (RowObject *r = t != nullptr ? t->firstRow : nullptr; r != nullptr; r = r->nextRow)
      out.emplace_back(*static_cast<int32_t *>(r->values[0]), r->state);
    return out;
  }
  RowObject *AddItem(int32_t id, const std::string &name, uint8_t state) {
    const int32_t qty = id * 10;
    const void *values[] = {&id, name.c_str(), &qty};
    const int32_t lengths[] = {4, static_cast<int32_t>(name.size()), 4};
    RowObject *row = CreateTableRowObject(root_->item.c_str(), values, lengths);
    row->state = state;
    EXPECT_TRUE(AddNewRow(root_->item.c_str(), row));
    return row;
  }
  // Runs `body` as a second run of the application, in a child process; its failures fail
  // the test. An engine in the test's process is never forked with it (its threads do not
  // follow, and the child could not open the database the parent holds): there the second
  // run is a new start in this process after the first one stopped.
  static void SecondRun(const std::function<void()> &body) {
    if (GetParam().in_process) {
      body();
      return;
    }
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      body();
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second run failed";
  }
};

const char kInjected[] = "x'); DROP TABLE t; --";

TEST_P(AppCycleTest, FreshDatabaseThenASecondRun) {
  const AppRoot &app = *root_;
  app.Write("defaultdata.txt", "defaults.xml\n");
  app.Write("defaults.xml", "<defaults><" + app.item +
                                " id=\"1\" name=\"x'); DROP TABLE t; --\" qty=\"5\"/>" + "<" +
                                app.note + " id=\"1\" body=\"a\"/><" + app.item +
                                " id=\"2\" name=\"plain\" qty=\"6\"/><" + app.note +
                                " id=\"2\" body=\"b\"/></defaults>");

  ASSERT_TRUE(app.Start()) << app.Log();
  EXPECT_TRUE(app.Logged("Generated Create Table Query: "));
  EXPECT_TRUE(app.Logged("Welcome to Corbel."));
  EXPECT_EQ(Query("SELECT id, name, qty FROM " + app.item + " ORDER BY id"),
            (Rows{{"1", kInjected, "5"}, {"2", "plain", "6"}}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + app.note), (Rows{{"2"}}));
  // The listed tables were loaded before the default data went into them.
  EXPECT_EQ(Store(app.item), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}}));
  DeInitCorbel();

  const size_t firstRun = app.Log().size();
  SecondRun([&] {
    ASSERT_TRUE(app.Start()) << app.Log();
    EXPECT_EQ(Store(app.item), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}}));
    EXPECT_EQ(Store(app.note), (std::vector<std::pair<int, int>>{{2, 1}}));  // through its query
    DeInitCorbel();
  });
  const std::string second = app.Log().substr(firstRun);
  EXPECT_EQ(second.find("Generated Insert Query"), std::string::npos) << second;
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + app.item), (Rows{{"2"}}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + app.note), (Rows{{"2"}}));
}

TEST_P(AppCycleTest, SavingTakesEveryRowStateToTheDatabase) {
  const AppRoot &app = *root_;
  ASSERT_TRUE(app.Start()) << app.Log();
  const char *item = app.item.c_str();
  RowObject *rows[5];
  for (int32_t id = 1; id <= 4; ++id)
    rows[id] = AddItem(id, "n" + std::to_string(id), ROW_STATE_NEW);
  ASSERT_TRUE(SaveTable(item));
  ASSERT_EQ(Store(app.item), (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {3, 1}, {4, 1}}))
      << app.Log();

  ASSERT_TRUE(UpdateRowObject(item, rows[2], "name", "changed", 7));  // 5
  ASSERT_EQ(DeleteRowObject(item, rows[3]), 1);                       // 9
  AddItem(1, "duplicate key", ROW_STATE_NEW);                         // fails
  AddItem(5, "new", ROW_STATE_NEW);                                   // after the failure
  AddItem(6, "new and deleted", ROW_STATE_NEW | ROW_STATE_DELETED);   // 10
  // The other rows are saved; the save says that one was not.
  EXPECT_FALSE(SaveTable(item)) << app.Log();

  EXPECT_EQ(Query("SELECT id, name FROM " + app.item + " ORDER BY id"),
            (Rows{{"1", "n1"}, {"2", "changed"}, {"4", "n4"}, {"5", "new"}}));
  EXPECT_EQ(Store(app.item),
            (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {4, 1}, {1, 2}, {5, 1}, {6, 10}}));
  EXPECT_TRUE(app.Logged("[ERROR] Error in executing update query \n"));

  // The failed row is tried again by the next save, and fails again.
  EXPECT_FALSE(SaveTable(item));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + app.item), (Rows{{"4"}}));
  ASSERT_TRUE(ReloadTableData());
  auto reloaded = Store(app.item);  // in the database's order
  std::sort(reloaded.begin(), reloaded.end());
  EXPECT_EQ(reloaded, (std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {4, 1}, {5, 1}}));
}

int g_storedHeard = 0;
void CountStored(IMDSNotification *, const char *) { ++g_storedHeard; }

// A table of more rows than the query hands over at a time loads whole: every row once, as
// stored, with its values, and the listeners hear of every row.
TEST_P(AppCycleTest, ATableOfManyRowsLoadsWhole) {
  const AppRoot &app = *root_;
  ASSERT_TRUE(app.Start()) << app.Log();
  constexpr int32_t kRows = 700;
  for (int32_t id = 1; id <= kRows; ++id) AddItem(id, "n" + std::to_string(id), ROW_STATE_NEW);
  ASSERT_TRUE(SaveTable(app.item.c_str())) << app.Log();
  ASSERT_TRUE(UnLoadTable(app.item.c_str()));
  char *tables[] = {const_cast<char *>(app.item.c_str()), nullptr};
  ASSERT_TRUE(AddNotificationListener(strdup("loaded"), ROW_STATE_STORED, CountStored, 1, tables));
  g_storedHeard = 0;
  ASSERT_TRUE(LoadTable(app.item.c_str())) << app.Log();
  EXPECT_TRUE(RemoveNotification("loaded"));
  EXPECT_EQ(g_storedHeard, kRows);
  TableData *t = GetTableDataByName(app.item.c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->rowCount, kRows);
  std::vector<std::string> seen(kRows + 1);
  for (RowObject *r = t->firstRow; r != nullptr; r = r->nextRow) {
    const int32_t id = *static_cast<int32_t *>(r->values[0]);
    ASSERT_TRUE(id >= 1 && id <= kRows && seen[static_cast<size_t>(id)].empty()) << id;
    EXPECT_EQ(r->state, ROW_STATE_STORED);
    EXPECT_EQ(*static_cast<int32_t *>(r->values[2]), id * 10);
    seen[static_cast<size_t>(id)] = static_cast<const char *>(r->values[1]);
  }
  for (int32_t id = 1; id <= kRows; ++id)
    ASSERT_EQ(seen[static_cast<size_t>(id)], "n" + std::to_string(id));
}

TEST_P(AppCycleTest, ATableWithAnotherColumnCountIsNotLoaded) {
  const AppRoot &app = *root_;
  const EngineContext &ctx = GetParam();
  ASSERT_EQ(db_.Execute("CREATE TABLE " + app.item + " (id " + ctx.int_type +
                        " PRIMARY KEY, name " + ctx.text_type + ", qty " + ctx.int_type +
                        ", extra " + ctx.int_type + ")" + ctx.create_table_suffix),
            "");
  ASSERT_EQ(db_.Execute("INSERT INTO " + app.item + " VALUES (1, 'a', 1, 1)"), "");

  ASSERT_TRUE(app.Start()) << app.Log();  // the listed table is refused, the start goes on
  EXPECT_TRUE(app.Logged("[ERROR] \nLoadTable Failed for " + app.item +
                         " table as there is mismatch between table definition in datadictionary "
                         "and actual table in database\n"));
  EXPECT_EQ(GetTableDataByName(app.item.c_str()), nullptr);
  EXPECT_FALSE(LoadTable(app.item.c_str()));
  EXPECT_EQ(GetTableDataByName(app.item.c_str()), nullptr);
  EXPECT_NE(GetTableDataByName(app.note.c_str()), nullptr);
  EXPECT_TRUE(UnLoadTable(app.note.c_str()));
  EXPECT_FALSE(UnLoadTable(app.note.c_str()));
}

// A query that gives another number of columns than the table's definition loads nothing:
// its rows would not fit the table's rows. The count is the statement's own, so a table changed
// in the database after the framework started is caught too.
TEST_P(AppCycleTest, AQueryWhoseColumnsDifferFromTheDefinitionLoadsNothing) {
  const AppRoot &app = *root_;
  const EngineContext &ctx = GetParam();
  ASSERT_TRUE(app.Start()) << app.Log();
  const std::string &t = app.item;
  ASSERT_EQ(db_.Execute("INSERT INTO " + t + " VALUES (1, 'a', 1)"), "");
  ASSERT_EQ(db_.Execute("INSERT INTO " + t + " VALUES (2, 'b', 2)"), "");
  struct Case {
    std::string query;
    int columns;
  };
  const Case cases[] = {
      {"select id, name from " + t, 2},
      {"select id, name, qty, qty, id, name from " + t, 6},
  };
  const std::string listFile = app.Dir() / "list.txt";
  for (const Case &c : cases) {
    UnLoadAllTable();
    const std::string counts = "the query gives " + std::to_string(c.columns) +
                               " columns, the definition has 3";
    EXPECT_FALSE(LoadTableByQuery(t.c_str(), c.query.c_str())) << c.query;
    EXPECT_EQ(GetTableDataByName(t.c_str()), nullptr) << c.query;
    EXPECT_TRUE(app.Logged("[ERROR] Cannot load " + t + ": " + counts)) << app.Log();
    EXPECT_FALSE(LoadViewByQuery("itemview", t.c_str(), c.query.c_str())) << c.query;
    EXPECT_EQ(GetTableDataByName("itemview"), nullptr) << c.query;
    EXPECT_TRUE(app.Logged("[ERROR] Cannot load itemview: " + counts)) << app.Log();
    ovr::testing::WriteFile(listFile, t + " " + c.query + "\n");
    EXPECT_TRUE(LoadAllTablesFromFile(listFile.c_str()));
    EXPECT_EQ(GetTableDataByName(t.c_str()), nullptr) << c.query;
  }
  // A query of the definition's columns still loads, and the tables shut down cleanly.
  ASSERT_TRUE(LoadTableByQuery(t.c_str(), ("select id, name, qty from " + t).c_str()));
  EXPECT_EQ(GetTableDataByName(t.c_str())->rowCount, 2);

  // The table gains a column in the database while the framework runs. (SQLite's ODBC driver
  // describes a statement before SQLite prepares it again for the changed table: through it
  // the first query after the change still gives the old columns, which fit the definition.)
  if (ctx.kind == EngineKind::kSqlite && ctx.native_env[0] == '\0') return;
  UnLoadAllTable();
  ASSERT_EQ(db_.Execute("ALTER TABLE " + t + " ADD extra " + ctx.int_type), "");
  EXPECT_FALSE(LoadTable(t.c_str()));
  EXPECT_EQ(GetTableDataByName(t.c_str()), nullptr);
  EXPECT_FALSE(LoadTableByQuery(t.c_str(), ("select * from " + t).c_str()));
  EXPECT_EQ(GetTableDataByName(t.c_str()), nullptr);
  EXPECT_TRUE(app.Logged("[ERROR] Cannot load " + t + ": the query gives 4 columns, the definition has 3"));
}

TEST_P(AppCycleTest, LoadListEntries) {
  const AppRoot &app = *root_;
  ASSERT_TRUE(app.Start()) << app.Log();
  const std::string &t = app.item;
  ASSERT_EQ(db_.Execute("INSERT INTO " + t + " VALUES (1, 'a', 1)"), "");
  ASSERT_EQ(db_.Execute("INSERT INTO " + t + " VALUES (2, 'b', 2)"), "");
  ASSERT_EQ(db_.Execute("INSERT INTO " + t + " VALUES (3, 'c', 3)"), "");
  const std::string query = "select * from " + t + " where id > 1";
  const std::string longQuery = query + " and name <> '" + std::string(300, 'z') + "'";
  struct Case {
    std::string list;
    int rows;            // rows of the table loaded
    std::string logged;  // a line the load writes
  };
  const Case cases[] = {
      {t + " " + query + "\n", 2, "[TRACE] LOADTABLE_QUERY : " + query + "\n"},
      // Only "select" and "SELECT" mark a query.
      {t + " Select * from " + t + " where id > 1\n", 3, "[TRACE] LOADTABLE : " + t + "\n"},
      {t, 3, "[TRACE] \nLoading Table : " + t + "\n"},
      {t + "\r\n" + t + "\n", 3, "[ERROR] CreateTable Failed \n"},
      // A line longer than any buffer stays one entry.
      {t + " " + longQuery + "\n", 2, "[TRACE] LOADTABLE_QUERY : " + longQuery + "\n"},
  };
  const std::string listFile = app.Dir() / "list.txt";
  for (const Case &c : cases) {
    UnLoadAllTable();
    ovr::testing::WriteFile(listFile, c.list);
    EXPECT_TRUE(LoadAllTablesFromFile(listFile.c_str()));
    EXPECT_EQ(static_cast<int>(Store(t).size()), c.rows) << c.list;
    EXPECT_EQ(GetStoreTableList()->count, 1) << c.list;
    EXPECT_TRUE(app.Logged(c.logged)) << c.logged;
  }
  EXPECT_FALSE(LoadAllTablesFromFile((app.Dir() / "none.txt").c_str()));

  // A failing query leaves the table loaded empty; a view takes the base table's columns.
  UnLoadAllTable();
  EXPECT_TRUE(LoadTableByQuery(t.c_str(), "select * from no_such_table_here"));
  EXPECT_TRUE(app.Logged("[ERROR] Error in executing select query \n"));
  ASSERT_NE(GetTableDataByName(t.c_str()), nullptr);
  EXPECT_EQ(GetTableDataByName(t.c_str())->rowCount, 0);
  ASSERT_TRUE(LoadViewByQuery("itemview", t.c_str(), query.c_str()));
  TableData *view = GetTableDataByName("itemview");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->kind, STORE_KIND_VIEW);
  EXPECT_EQ(view->columnCount, 3);
  EXPECT_EQ(view->rowCount, 2);
}

TEST_P(AppCycleTest, AStartFailsAtTheStepThatCannotBeDone) {
  const AppRoot &app = *root_;
  struct Case {
    const char *file;  // written (or removed when text is nullptr) before the start
    const char *text;
    const char *message;
  };
  // Each message names the step and its cause: where a file was looked for, the data source
  // and the driver's message, the default-data file that does not parse.
  const Case cases[] = {
      {"datadictionary.txt", nullptr,
       "[ERROR] LoadAllDataDictFiles failed: datadictionary.txt is neither in ../data/ of the "
       "working directory ("},
      {"dsn_table_map.txt", nullptr,
       "[ERROR] LoadDataSourceMapEntryFromFile failed: dsn_table_map.txt is neither in ../data/"},
      {"connparams.txt", nullptr,
       "[ERROR] LoadConnParamsEntryFromFile failed: connparams.txt is neither in ../data/"},
      {"connparams.txt", "",
       "[ERROR] No data source in connparams.txt: it lists none. InitCorbel failed.\n"},
      {"connparams.txt", "lbl 1 corbel_no_such_dsn u NULL x db ODBC SQLITE NO\n",
       "[ERROR] EstablishDBConnections failed: Cannot establish connection to data source db: "},
      {"defaults.xml", "<defaults><broken", "[ERROR] Cannot save default data: "},
  };
  const std::string good = AppRoot::ConnParamsLine(GetParam()) + "\n";
  app.Write("defaultdata.txt", "defaults.xml");
  for (const Case &c : cases) {
    const std::string saved = ovr::testing::ReadFile(app.Data() / c.file);
    if (c.text == nullptr)
      app.Remove(c.file);
    else
      app.Write(c.file, c.text);
    EXPECT_FALSE(app.Start()) << c.message;
    EXPECT_TRUE(app.Logged(c.message)) << c.message;
    // The failing step's message is the thread's last error too, without its tag and line end.
    std::string message = std::string(c.message).substr(8);
    if (message.back() == '\n') message.pop_back();
    EXPECT_EQ(std::string(CorbelLastError()).rfind(message, 0), 0u) << CorbelLastError();
    DeInitCorbel();
    app.Write(c.file, saved);
    DropTables();
  }
  app.Write("connparams.txt", good);
}

TEST_P(AppCycleTest, StartingTwiceIsRefusedUntilTheFrameworkIsStopped) {
  const AppRoot &app = *root_;
  app.Remove("loadtablelist.txt");  // a missing load list does not stop the start
  ASSERT_TRUE(app.Start()) << app.Log();
  EXPECT_TRUE(app.Logged("[ERROR] Cannot open LoadTableList Entry File.\n"));
  EXPECT_EQ(IsDSNMapValid(), 1);
  EXPECT_FALSE(InitCorbel(app.Root().c_str()));
  EXPECT_TRUE(app.Logged("[ERROR] InitCorbel refused: the framework is already started."));
  EXPECT_EQ(GetTableDefnList()->count, 2) << "the dictionary was not loaded twice";
  DeInitCorbel();
  EXPECT_EQ(IsDSNMapValid(), 0);
  EXPECT_EQ(GetMemPoolUsers(), 0);

  // A first data source opened by a full ODBC connection string leaves the map off.
  const std::string connection = AppRoot::CheckConnection(GetParam());
  if (connection.empty()) return;  // no ODBC driver for the engine
  app.Write("connparams.txt", "lbl 1 none none NULL x db ODBC " + std::string("sqlite") + " YES " +
                                  connection + "\n");
  ASSERT_TRUE(app.Start()) << app.Log();
  EXPECT_EQ(IsDSNMapValid(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engine, AppCycleTest, ::testing::Values(TheEngine()), EngineName);

}  // namespace
}  // namespace corbel::testing
