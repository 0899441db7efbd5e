// The native SQLite and Firebird providers on their own: where a DSN word leads, and what a
// caller and the log see when the database cannot be opened (nothing is created on the way).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <corbel/lasterror.h>
#include <corbel/firebird.h>
#include <corbel/root.h>
#include <corbel/sqlite.h>

#include "tests/db/db_fixture.h"

namespace corbel::testing {
namespace {

std::set<std::string> Listing(const std::filesystem::path &dir) {
  std::set<std::string> names;
  for (const auto &e : std::filesystem::recursive_directory_iterator(dir))
    names.insert(std::filesystem::relative(e.path(), dir).string());
  return names;
}

ConnectionHandle *Open(const char *provider, const std::string &dsn,
                       const char *password = nullptr) {
  ConnParamsEntry *e = CreateConnParamsEntry("l", 0, dsn.c_str(), "SYSDBA", password, 0, "native",
                                             0, nullptr, provider, provider);
  ConnectionHandle *c = OpenDBConnection(e);
  FreeConnParamsEntry(e);
  return c;
}

// A one-row, one-column query's value as text.
std::string ScalarText(ConnectionHandle *c, const char *query) {
  ResultSet *set = ExecuteQuery(c, query);
  std::string text;
  if (set != nullptr && GotoNextResultRow(set) != nullptr) {
    const ResultCell *cell = set->currentResultRow->firstCell;
    if (cell != nullptr && cell->cellValue != nullptr)
      text.assign(static_cast<const char *>(cell->cellValue),
                  static_cast<size_t>(cell->cellLength));
  }
  FreeResultSet(set);
  return text;
}

class NativeProvidersTest : public ::testing::Test {
 protected:
  CapturedLog log_;
  DbState state_;
  ovr::testing::TempDir dir_;
};

TEST_F(NativeProvidersTest, DsnWordsLeadToTheirPlaces) {
  // (A root once set stays set in the process: relative words without one are left to the
  // working directory, as any relative path is.)
  struct Case {
    const char *dsn;
    std::string sqlite, firebird;  // "" : the word as it stands
  };
  const std::string root = dir_.path().string();
  const Case cases[] = {
      {"app.db", root + "/data/app.db", root + "/data/app.db"},
      {"sub\\app.db", root + "/data/sub/app.db", root + "/data/sub/app.db"},
      {"/abs/app.db", "", ""},
      {":memory:", "", ""},
      {"db.example.org/3051:/srv/app.fdb", root + "/data/db.example.org/3051:/srv/app.fdb", ""},
      {"localhost:app.fdb", root + "/data/localhost:app.fdb", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.dsn);
    SetCorbelRoot(root.c_str());
    char *sqlite = ResolveSQLitePath(c.dsn);
    char *firebird = ResolveFirebirdTarget(c.dsn);
    EXPECT_STREQ(sqlite, (c.sqlite.empty() ? std::string(c.dsn) : c.sqlite).c_str());
    EXPECT_STREQ(firebird, (c.firebird.empty() ? std::string(c.dsn) : c.firebird).c_str());
    std::free(sqlite);
    std::free(firebird);
  }
}

TEST_F(NativeProvidersTest, SqliteFileUnderTheRootInWalModeAndPrivateMemoryDatabases) {
  std::filesystem::create_directory(dir_.path() / "data");
  SetCorbelRoot(dir_.path().c_str());
  ConnectionHandle *c = Open("SQLITE", "app.db");
  ASSERT_NE(c, nullptr) << log_.Text();
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "data" / "app.db"));
  EXPECT_EQ(ScalarText(c, "PRAGMA journal_mode"), "wal");
  EXPECT_TRUE(CloseDBConnection(c));

  ConnectionHandle *a = Open("SQLITE", ":memory:");
  ConnectionHandle *b = Open("SQLITE", ":memory:");
  ASSERT_TRUE(a != nullptr && b != nullptr);
  ASSERT_EQ(ExecuteUpdate(a, "CREATE TABLE t (x INTEGER)"), 1);
  EXPECT_EQ(ScalarText(a, "SELECT count(*) FROM t"), std::string("\0\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(ExecuteQuery(b, "SELECT count(*) FROM t"), nullptr) << "each :memory: is its own";
  CloseDBConnection(a);
  CloseDBConnection(b);
  EXPECT_EQ(Listing(dir_.path()), (std::set<std::string>{"data", "data/app.db"}))
      << "the WAL files go with the last connection; :memory: leaves no file";
}

TEST_F(NativeProvidersTest, DatabasesThatCannotBeOpenedAreReportedAndNothingIsCreated) {
  ovr::testing::WriteFile(dir_.path() / "junk.db", std::string(4096, 'x'));
  ovr::testing::WriteFile(dir_.path() / "junk.fdb", std::string(8192, 'x'));
  const std::string junkDb = dir_ / "junk.db", junkFdb = dir_ / "junk.fdb";
  const std::string missingDir = dir_ / "missing/app.db", missingFdb = dir_ / "missing/app.fdb";
  struct Case {
    const char *provider;
    std::string dsn;
    std::string named;    // what the ERROR line and the last error name
    std::string message;  // part of the engine's message
  };
  const Case cases[] = {
      {"SQLITE", junkDb, junkDb, "file is not a database"},
      {"SQLITE", missingDir, missingDir, "unable to open database file"},
      {"FIREBIRD", junkFdb, junkFdb, "not a valid database"},
      {"FIREBIRD", missingFdb, missingFdb, "No such file or directory"},
      // Port 1 on loopback: no server listens there.
      {"FIREBIRD", "127.0.0.1/1:" + missingFdb, "127.0.0.1/1:" + missingFdb,
       "Unable to complete network request to host \"127.0.0.1\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.dsn);
    CorbelClearLastError();
    const size_t before = log_.Text().size();
    EXPECT_EQ(Open(c.provider, c.dsn, "pw"), nullptr);
    const std::string logged = log_.Text().substr(before);
    EXPECT_NE(logged.find("[ERROR] Cannot "), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.named), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.message), std::string::npos) << logged;
    const std::string last = CorbelLastError();
    EXPECT_NE(last.find(c.named), std::string::npos) << last;
    EXPECT_NE(last.find(c.message), std::string::npos) << last;
    EXPECT_NE(CorbelLastNativeError(), 0);
  }
  EXPECT_EQ(Listing(dir_.path()), (std::set<std::string>{"junk.db", "junk.fdb"}));
}

TEST_F(NativeProvidersTest, ReadOnlySqliteFileIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "file permissions do not hold for root";
  ConnectionHandle *c = Open("SQLITE", dir_ / "ro.db");
  ASSERT_NE(c, nullptr);
  CloseDBConnection(c);
  chmod((dir_ / "ro.db").c_str(), 0444);
  EXPECT_EQ(Open("SQLITE", dir_ / "ro.db"), nullptr);
  EXPECT_TRUE(log_.Contains("Cannot open SQLite database " + (dir_ / "ro.db")));
  EXPECT_TRUE(log_.Contains("readonly"));
}

}  // namespace
}  // namespace corbel::testing
