// The C++ layer as an application uses it, on the SQLite test DSN: owners for what the
// framework hands out, the pooled-connection lease, the transaction guard and the last error.
// Includes nothing but the installed C++ header.
#include <corbel/corbel.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Each test runs on a fresh table of its own. The SQLite DSN comes from the environment, and
// without it the test is skipped.
class CppLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *dsn = std::getenv("CORBEL_SQLITE_DSN");
    if (dsn == nullptr) {
      const char *required = std::getenv("CORBEL_REQUIRE_ENGINES");
      // With CORBEL_REQUIRE_ENGINES set to exactly "1", a missing DSN is a failure rather than a
      // skip. FAIL returns from SetUp, so the skip below is not reached.
      if (required != nullptr && std::strcmp(required, "1") == 0) FAIL() << "no SQLite DSN";
      GTEST_SKIP() << "the engines are not set up";
    }
    // The mutex, memory pool and provider registry are set up before any map or list, and the
    // parameters are stored before connections are established.
    InitMutex();
    ASSERT_TRUE(InitializeMemPool());
    ASSERT_TRUE(InitDBProvider());
    InitDataSourceMap();
    InitDataDictionary();
    InitTableList();
    // One data source named "main" on the DSN, with the ODBC provider and the SQLITE type; the
    // password word "NULL" is the same one the parameter file spells for no password.
    ConnParamsEntry *params =
        CreateConnParamsEntry("c", 1, dsn, nullptr, "NULL", 0, "main", 0, nullptr, "ODBC", "SQLITE");
    ASSERT_TRUE(params != nullptr && StoreConnParamsEntry(params));
    // Status 0 with the SQLite type, so the framework's database type is SQLITE.
    SetDSNMapValid(0, CORBEL_DBTYPE_SQLITE);
    ASSERT_TRUE(EstablishDBConnections());
    // The process id in the name keeps test programs that share one DSN from using the same table.
    table_ = "cpp_layer_" + std::to_string(getpid());
    corbel::ConnectionLease lease("main");
    ASSERT_TRUE(lease);
    // A table left by an earlier run is dropped first; this statement's result is not checked,
    // since the table is usually absent.
    ExecuteUpdate(lease.get(), ("DROP TABLE IF EXISTS " + table_).c_str());
    ASSERT_EQ(ExecuteUpdate(lease.get(), ("CREATE TABLE " + table_ + " (id INTEGER)").c_str()), 1);
  }
  void TearDown() override {
    // An empty name means SetUp stopped before the table was named, so there is no table to drop.
    if (table_.empty()) return;
    {
      // The lease has its own scope so its connection is given back before FreeConnectionPool
      // runs.
      corbel::ConnectionLease lease("main");
      ExecuteUpdate(lease.get(), ("DROP TABLE " + table_).c_str());
    }
    // Released in roughly the reverse order of SetUp, with the memory pool shut down last.
    FreeAllTableData();
    FreeConnectionPool();
    FreeAllConnParamsEntries();
    FreeAllDataSourceMapEntries();
    FreeAllTableDefns();
    DeInitDBProvider();
    ShutdownMemPool();
  }
  // Returns the row count, or -1 when the query fails; the owner frees the result set either way.
  int64_t Count(ConnectionHandle *connection) {
    corbel::ResultSetPtr set(ExecuteQuery(connection, ("SELECT id FROM " + table_).c_str()));
    return set ? set->rowCount : -1;
  }
  std::string table_;
};

TEST_F(CppLayerTest, LeaseGivesTheThreadsConnectionBackWhenItEnds) {
  ConnectionHandle *first = nullptr;
  {
    corbel::ConnectionLease lease("main");
    ASSERT_TRUE(lease);
    first = lease.get();
    // Moving hands the connection to the new lease, so only `moved` gives it back when the scope
    // ends.
    corbel::ConnectionLease moved = std::move(lease);
    EXPECT_FALSE(lease) << "a moved-from lease holds nothing";
    EXPECT_EQ(moved.get(), first);
  }
  // Given back exactly once: the thread holds no connection of "main" any more.
  EXPECT_FALSE(ReleaseConnectionHandle("main"));
  // After the single give-back the pool hands out the same handle, so `first` still compares
  // equal.
  corbel::ConnectionLease again("main");
  EXPECT_EQ(again.get(), first) << "the pool hands the same connection out again";

  // An unknown data source gives a lease that tests false and holds null rather than throwing.
  corbel::ConnectionLease none("no_such_source");
  EXPECT_FALSE(none);
  EXPECT_EQ(none.get(), nullptr);
}

// The guard rolls back in its destructor unless commit succeeded; once committed, neither a second
// commit nor a rollback succeeds.
TEST_F(CppLayerTest, TransactionRollsBackUnlessCommitted) {
  corbel::ConnectionLease lease("main");
  const std::string insert = "INSERT INTO " + table_ + " VALUES (1)";
  {
    corbel::Transaction txn(lease.get());
    ASSERT_TRUE(txn.active());
    ASSERT_EQ(ExecuteUpdate(lease.get(), insert.c_str()), 1);
  }
  EXPECT_EQ(Count(lease.get()), 0) << "ended without commit: rolled back";
  {
    corbel::Transaction txn(lease.get());
    ASSERT_EQ(ExecuteUpdate(lease.get(), insert.c_str()), 1);
    EXPECT_TRUE(txn.commit());
    EXPECT_FALSE(txn.commit()) << "committed once";
    EXPECT_FALSE(txn.rollback());
  }
  EXPECT_EQ(Count(lease.get()), 1);
}

TEST_F(CppLayerTest, OwnersFreeWhatTheFrameworkHandsOut) {
  // A query model and its SQLite text, run through a lease into an owned result set.
  corbel::SelectQueryPtr query(CreateSelectQuery());
  ASSERT_TRUE(query);
  // Columns and tables are made in the query's own pool, so the query owns them.
  MemPool *pool = query->pool;
  ASSERT_EQ(AppendQueryColumn(query.get(), CreateQueryColumn(nullptr, nullptr, "id", nullptr, 0,
                                                             ZEL_SQL_INT, QUERY_FN_NONE, pool)),
            1);
  ASSERT_EQ(AppendQueryTable(query.get(), CreateQueryTable(table_.c_str(), nullptr, pool)), 1);
  // TextPtr owns the SQLite text generated from the model; null means generation failed.
  corbel::TextPtr sql(SqliteGenSelectQuery(query.get()));
  ASSERT_TRUE(sql);
  corbel::ConnectionLease lease("main");
  ASSERT_EQ(ExecuteUpdate(lease.get(), ("INSERT INTO " + table_ + " VALUES (7)").c_str()), 1);
  corbel::ResultSetPtr set(ExecuteQuery(lease.get(), sql.get()));
  // On failure the generated SQL is printed with the assertion.
  ASSERT_TRUE(set) << sql.get();
  ASSERT_EQ(set->rowCount, 1);

  // A row object with its column count, and a store result over a table of rows.
  Vector *columns = CreateVector();
  AddElementValue(columns, CreateColumnDefn("id", ZEL_SQL_INT, nullptr, 0, 0, nullptr, nullptr, 0,
                                            1, nullptr));
  // The in-memory dictionary table "Item" with its single "id" column must be defined before
  // CreateTable can make it.
  ASSERT_TRUE(AddTableDefn(CreateTableDefn("Item", nullptr, columns, nullptr)));
  ASSERT_TRUE(CreateTable("Item"));
  const int32_t value = 7;
  const void *values[] = {&value};
  const int32_t lengths[] = {sizeof value};
  const uint8_t types[] = {ZEL_SQL_INT};
  // `spare` is never added to a table; its owner is given the column count 1 to free it with.
  corbel::RowObjectPtr spare(CreatePackedRowObject(1, values, lengths, types), {1});
  ASSERT_TRUE(spare);
  ASSERT_TRUE(AddNewRow("Item", CreatePackedRowObject(1, values, lengths, types)));
  // Selects from the in-memory "Item" table with the condition text "id = 7", which matches the
  // one added row.
  corbel::ResultDataPtr rows(SelectRows("Item", "id = 7"));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->rowCount, 1);
}

TEST_F(CppLayerTest, FailuresAreResultsWithTheLastError) {
  corbel::ConnectionLease lease("main");
  // Cleared first, so the error read below can only come from this query.
  CorbelClearLastError();
  corbel::ResultSetPtr set(ExecuteQuery(lease.get(), "SELECT id FROM no_such_table_here"));
  EXPECT_FALSE(set);
  const corbel::LastError error = corbel::GetLastError();
  EXPECT_NE(error.message.find("no_such_table_here"), std::string::npos) << error.message;
  // The SQL state is checked only for its length of five characters.
  EXPECT_EQ(error.sqlState.size(), 5u);
}

}  // namespace
