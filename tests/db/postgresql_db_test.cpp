#include <chrono>
#include <string>
#include <thread>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/resultset.h>

#include "tests/db/db_engines.h"
#include "tests/db/db_fixture.h"

namespace corbel::testing {
const EngineContext &TheEngine() { return kPostgresql; }

namespace {

// What only PostgreSQL can show: a server session ended from outside, and statements whose
// effect must happen once.
class PostgresqlOnlyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CORBEL_REQUIRE_ENGINE(kPostgresql);
    StoreConnParamsEntry(DataSourceOf(kPostgresql, "pg"));
    ASSERT_TRUE(EstablishDBConnectionPool(2));
    connection_ = GetConnectionHandle("pg");
    ASSERT_NE(connection_, nullptr);
    table_ = UniqueName("pgonly");
    ASSERT_EQ(ExecuteUpdate(connection_,
                            ("CREATE TABLE " + table_ + " (id SERIAL, note VARCHAR)").c_str()),
              1);
  }
  void TearDown() override {
    if (connection_ == nullptr) return;
    ReleaseConnectionHandle("pg");
    ConnectionHandle *c = GetConnectionHandle("pg");
    if (c != nullptr) ExecuteUpdate(c, ("DROP TABLE " + table_).c_str());
    ReleaseConnectionHandle("pg");
  }
  // The first column of the first row of `query` as text, or "none".
  static std::string First(ConnectionHandle *c, const std::string &query) {
    ResultSet *set = ExecuteQuery(c, query.c_str());
    if (set == nullptr || GotoNextResultRow(set) == nullptr) {
      FreeResultSet(set);
      return "none";
    }
    int32_t length = 0;
    const void *value = GetResultColumnValue(set->resultColumns[0].columnName, &length, set);
    std::string text =
        value == nullptr ? "NULL"
        : set->resultColumns[0].columnType == ZEL_SQL_INT
            ? std::to_string(*static_cast<const int32_t *>(value))
        : set->resultColumns[0].columnType == ZEL_SQL_BIGINT
            ? std::to_string(*static_cast<const int64_t *>(value))
            : std::string(static_cast<const char *>(value), static_cast<size_t>(length));
    FreeResultSet(set);
    return text;
  }
  CapturedLog log_;
  DbState state_;
  ConnectionHandle *connection_ = nullptr;
  std::string table_;
};

// The server ends the session in the middle of a transaction: the rollback fails, and the
// work of the transaction must not be committed by what the provider does next. The
// connection is given up and the pool hands out a working one.
TEST_F(PostgresqlOnlyTest, FailedRollbackNeverCommits) {
  const std::string pid = First(connection_, "SELECT pg_backend_pid()");
  ASSERT_NE(pid, "none");
  ASSERT_EQ(BeginTransaction(connection_), 1);
  ASSERT_EQ(ExecuteUpdate(connection_,
                          ("INSERT INTO " + table_ + " (note) VALUES ('thrown away')").c_str()),
            1);

  ConnectionHandle *other = OpenDBConnection(GetConnParamsEntry("pg"));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(First(other, "SELECT pg_terminate_backend(" + pid + ")::int"), "1");
  for (int i = 0;
       i < 200 &&
       First(other, "SELECT count(*)::int FROM pg_stat_activity WHERE pid = " + pid) != "0";
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));

  EXPECT_EQ(RollbackTransaction(connection_), 0);
  EXPECT_TRUE(log_.Contains("Error in rollbacking transaction\n"));
  EXPECT_EQ(connection_->broken, 1) << "the pool must renew the connection";
  EXPECT_FALSE(log_.Contains("Error in setting SQL_AUTOCOMMIT_ON"))
      << "autocommit is never switched on after a failed rollback";
  EXPECT_EQ(First(other, "SELECT count(*)::int FROM " + table_), "0");
  CloseDBConnection(other);

  // The next hand-out renews the connection; it works, in autocommit as before.
  ReleaseConnectionHandle("pg");
  connection_ = GetConnectionHandle("pg");
  ASSERT_NE(connection_, nullptr);
  EXPECT_EQ(connection_->broken, 0);
  ASSERT_EQ(
      ExecuteUpdate(connection_, ("INSERT INTO " + table_ + " (note) VALUES ('kept')").c_str()), 1);
  EXPECT_EQ(First(connection_, "SELECT string_agg(note, ',') FROM " + table_), "kept");
}

// A value longer than the first buffers is read whole without running the statement again:
// INSERT ... RETURNING inserts one row.
TEST_F(PostgresqlOnlyTest, LongValueOfAStatementWithAnEffect) {
  const std::string text(10000, 'x');
  ResultSet *set = ExecuteQuery(
      connection_,
      ("INSERT INTO " + table_ + " (note) VALUES ('" + text + "') RETURNING note, id").c_str());
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->rowCount, 1);
  ASSERT_NE(GotoNextResultRow(set), nullptr);
  int32_t length = 0;
  const void *value = GetResultColumnValue("note", &length, set);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(std::string(static_cast<const char *>(value), static_cast<size_t>(length)), text);
  FreeResultSet(set);
  EXPECT_EQ(First(connection_, "SELECT count(*)::int FROM " + table_), "1");
}

}  // namespace
}  // namespace corbel::testing
