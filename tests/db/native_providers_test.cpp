// The native SQLite and Firebird providers on their own: where a DSN word leads, and what a
// caller and the log see when the database cannot be opened (nothing is created on the way).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include <corbel/lasterror.h>
#include <corbel/dictionary.h>
#include <corbel/firebird.h>
#include <corbel/root.h>
#include <corbel/sequence.h>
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

// A value that its column's type cannot carry fails the query with an ERROR naming its row,
// column and value, whatever it is (a number too large, a text, a fraction, a bad date): it
// is never cut to the type's width or replaced by a made-up value. The type is the declared
// one, or the dictionary's for a column of a dictionary table.
TEST_F(NativeProvidersTest, SqliteValuesThatDoNotFitTheirColumnTypeFailTheQuery) {
  ConnectionHandle *c = Open("SQLITE", ":memory:");
  ASSERT_NE(c, nullptr);
  struct Case {
    const char *declared, *value;
    uint8_t dictionaryType;      // the dictionary's type of the column, or 0
    const char *refused;         // the end of the message, or nullptr: read as `expected`
    int64_t expected;
    const char *state;
  };
  const Case cases[] = {
      {"INTEGER", "9223372036854775807", 0, "to INT: 9223372036854775807", 0, "22003"},
      {"INT", "4294967297", 0, "to INT: 4294967297", 0, "22003"},
      {"INTEGER", "-2147483649", 0, "to INT: -2147483649", 0, "22003"},
      {"INTEGER", "2147483647", 0, nullptr, 2147483647, ""},
      {"INTEGER", "-2147483648", 0, nullptr, -2147483648LL, ""},
      {"INTEGER", "' 42 '", 0, nullptr, 42, ""},
      {"INTEGER", "'abc'", 0, "to INT: 'abc'", 0, "22018"},
      {"INTEGER", "''", 0, "to INT: ''", 0, "22018"},
      {"INTEGER", "3.5", 0, "to INT: 3.5", 0, "22003"},
      {"INTEGER", "4.0", 0, nullptr, 4, ""},
      {"SMALLINT", "70000", 0, "to SMALLINT: 70000", 0, "22003"},
      {"BIGINT", "9223372036854775807", 0, nullptr, INT64_MAX, ""},
      {"BIGINT", "'99999999999999999999'", 0, "to BIGINT: 1e+20", 0, "22003"},
      {"BIGINT", "'9223372036854775808x'", 0, "to BIGINT: '9223372036854775808x'", 0,
       "22018"},
      {"BIGINT", "1099511627776", ZEL_SQL_INT, "to INT: 1099511627776", 0, "22003"},
      {"TEXT", "'12x'", ZEL_SQL_BIGINT, "to BIGINT: '12x'", 0, "22018"},
      {"DOUBLE", "'xyz'", 0, "to DOUBLE: 'xyz'", 0, "22018"},
      {"BOOLEAN", "'maybe'", 0, "to BOOLEAN: 'maybe'", 0, "22018"},
      {"BOOLEAN", "'yes'", 0, nullptr, 1, ""},
      {"BOOLEAN", "'F'", 0, nullptr, 0, ""},
      {"DATE", "'not a date'", 0, "to DATE: 'not a date'", 0, "22007"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.declared) + " " + k.value);
    FreeAllTableDefns();
    if (k.dictionaryType != 0) {
      Vector *columns = CreateVector();
      AddElementValue(columns, CreateColumnDefn("v", k.dictionaryType, nullptr,
                                                0, 0, nullptr, nullptr, 0, 1, nullptr));
      ASSERT_TRUE(AddTableDefn(CreateTableDefn("t", nullptr, columns, nullptr)));
    }
    ExecuteUpdate(c, "DROP TABLE IF EXISTS t");
    ASSERT_EQ(ExecuteUpdate(c, ("CREATE TABLE t (v " + std::string(k.declared) + ")").c_str()), 1);
    // A good first row, so that the message names the second.
    const char *good = std::strcmp(k.declared, "DATE") == 0      ? "'2020-01-02'"
                       : std::strcmp(k.declared, "BOOLEAN") == 0 ? "1"
                                                                 : "7";
    ASSERT_EQ(ExecuteUpdate(c, ("INSERT INTO t VALUES (" + std::string(good) + "), (" +
                                k.value + ")").c_str()),
              1);
    CorbelClearLastError();
    ResultSet *set = ExecuteQuery(c, "SELECT v FROM t ORDER BY rowid");
    if (k.refused != nullptr) {
      EXPECT_EQ(set, nullptr);
      const std::string message = "Cannot convert row 2, column v " + std::string(k.refused);
      EXPECT_EQ(CorbelLastError(), message);
      EXPECT_STREQ(CorbelLastSqlState(), k.state);
      EXPECT_TRUE(log_.Contains("[ERROR] " + message + "\n")) << log_.Text();
      FreeResultSet(set);
      continue;
    }
    ASSERT_NE(set, nullptr) << CorbelLastError();
    ASSERT_NE(GotoNextResultRow(set), nullptr);
    ASSERT_NE(GotoNextResultRow(set), nullptr);
    const ResultCell *cell = set->currentResultRow->firstCell;
    int64_t read = 0;
    std::memcpy(&read, cell->cellValue, static_cast<size_t>(cell->cellLength));
    if (cell->cellLength == 4) read = static_cast<int32_t>(read);
    EXPECT_EQ(read, k.expected);
    FreeResultSet(set);
  }
  FreeAllTableDefns();
  CloseDBConnection(c);
}

// A batch reserved inside a transaction that the caller then ends behind the framework's back
// (a ROLLBACK statement of its own) cannot be kept: it is forgotten with an ERROR line, and the
// next batch starts beyond it, so that no value of it is handed out again by this process.
TEST_F(NativeProvidersTest, ABatchWhoseTransactionEndedBehindTheFrameworksBackIsNotHandedOutAgain) {
  StoreConnParamsEntry(CreateConnParamsEntry("l", 0, (dir_ / "keys.db").c_str(), nullptr, nullptr,
                                             0, "db", 0, nullptr, "SQLITE", "SQLITE"));
  ASSERT_TRUE(EstablishDBConnections());
  ConnectionHandle *c = GetConnectionHandle("db");
  ASSERT_EQ(ExecuteUpdate(c, "CREATE TABLE SeqGenState (SEQNAME VARCHAR(64) PRIMARY KEY, "
                             "CURRENTBATCHEND INTEGER)"),
            1);
  AddGeneratedTable("Item", "ITEM_SEQ");
  ASSERT_TRUE(SequenceGenerator());
  const ColumnDefn *column = GetColumnDefnEntry("Item", "id");
  for (int i = 0; i < 300; ++i) GenerateID("Item", column);
  ASSERT_EQ(BeginTransaction(c), 1);
  EXPECT_EQ(GenerateID("Item", column), 301);
  ASSERT_EQ(ExecuteUpdate(c, "ROLLBACK"), 1);  // the batch 301..600 goes with it
  RollbackTransaction(c);
  EXPECT_TRUE(log_.Contains("[ERROR] The batch of sequence ITEM_SEQ up to 600 was lost with the "
                            "transaction it was reserved in"));
  EXPECT_EQ(GenerateID("Item", column), 601);
  EXPECT_EQ(ScalarText(c, "SELECT CAST(CURRENTBATCHEND AS TEXT) FROM SeqGenState"), "900");
  ReleaseConnectionHandle("db");
  FreeAllTableDefns();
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

// What an open as another user reports: "OPEN" or "NULL", the last error, the engine's code
// and the probe's log.
struct Probe {
  int status = -1;
  std::string output, log;
};

// Runs the open probe on `dsn` as user nobody when we are root (whom file permissions do not
// stop), else as ourselves; its log and the embedded Firebird engine's lock files go to `own`,
// a directory that user may write. The probe and the library run from copies in `own`, as
// the build tree may lie where that user cannot reach.
Probe OpenAsUnprivileged(const char *provider, const std::string &dsn,
                         const std::filesystem::path &own) {
  namespace fs = std::filesystem;
  const std::string log = (own / "log").string(), lock = (own / "lock").string();
  const fs::path bin = own / "bin";
  if (!fs::exists(bin)) {
    fs::create_directory(bin);
    fs::copy_file(OVR_BIN_DIR "/db_open_probe", bin / "db_open_probe");
    fs::copy_file(fs::canonical(OVR_BIN_DIR "/../lib/libcorbel.so.0"), bin / "libcorbel.so.0");
    fs::permissions(bin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  }
  const std::string user =
      geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
  const std::string command = "LD_LIBRARY_PATH='" + bin.string() + "' FIREBIRD_LOCK='" + lock +
                              "' FIREBIRD_TMP='" + lock + "' ASAN_OPTIONS=detect_leaks=0 " + user +
                              "'" + (bin / "db_open_probe").string() + "' " + provider + " '" +
                              dsn + "' '" + log + "' 2>&1";
  Probe probe;
  if (FILE *p = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) probe.output.append(buf, n);
    probe.status = pclose(p);
  }
  probe.log = ovr::testing::ReadFile(own / "log" / "probe.log");
  std::filesystem::remove(own / "log" / "probe.log");
  return probe;
}

// Sets the owner of `path` to nobody (when we are root) and its mode.
void Own(const std::filesystem::path &path, mode_t mode) {
  if (geteuid() == 0) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0) << path;
  }
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// A read-only database file, a directory without rights and a Firebird file without rights,
// opened by a user whom the permissions stop: a clear ERROR line naming the file and the
// engine's message, no connection, the last error set, and no file created.
TEST_F(NativeProvidersTest, FilesWithoutRightsAreReportedAndNothingIsCreated) {
  const std::filesystem::path root = dir_.path(), own = root / "own", locked = root / "locked";
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  for (const auto &d : {own, own / "log", own / "lock", locked})
    std::filesystem::create_directory(d);
  ConnectionHandle *c = Open("SQLITE", (own / "ro.db").string());
  ASSERT_NE(c, nullptr) << log_.Text();
  ASSERT_EQ(ExecuteUpdate(c, "CREATE TABLE t (x INTEGER)"), 1);
  CloseDBConnection(c);
  ovr::testing::WriteFile(root / "closed.fdb", std::string(8192, 'x'));
  ASSERT_EQ(chmod((root / "closed.fdb").c_str(), 0600), 0);
  for (const auto &d : {own, own / "log", own / "lock"}) Own(d, 0755);
  Own(own / "ro.db", 0444);
  ASSERT_EQ(chmod(locked.c_str(), 0700), 0);
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);  // not even ours
  }
  const std::set<std::string> before = Listing(root);

  struct Case {
    const char *provider;
    std::filesystem::path file;
    std::string message;  // part of the engine's message
  };
  const Case cases[] = {
      {"SQLITE", own / "ro.db", "readonly"},
      {"SQLITE", locked / "app.db", "unable to open database file"},
      {"FIREBIRD", locked / "app.fdb", "Permission denied"},
      {"FIREBIRD", root / "closed.fdb", "Permission denied"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.file.string());
    const Probe probe = OpenAsUnprivileged(c.provider, c.file.string(), own);
    if (probe.status != 0 && geteuid() == 0 && probe.log.empty())
      GTEST_SKIP() << "cannot run a program as user nobody here (setpriv): " << probe.output;
    ASSERT_EQ(probe.status, 0) << probe.output;
    std::istringstream lines(probe.output);
    std::string opened, lastError, code;
    std::getline(lines, opened);
    std::getline(lines, lastError);
    std::getline(lines, code);
    EXPECT_EQ(opened, "NULL") << probe.output;
    const std::string named =
        "Cannot " + std::string(c.provider[0] == 'S' ? "open SQLite" : "attach Firebird") +
        " database " + c.file.string() + ": ";
    EXPECT_EQ(lastError.rfind(named, 0), 0u) << "the last error names the file: " << lastError;
    EXPECT_NE(lastError.find(c.message), std::string::npos) << lastError;
    EXPECT_NE(code, "0") << "the engine's code is set";
    EXPECT_NE(probe.log.find("[ERROR] " + named), std::string::npos) << probe.log;
    EXPECT_NE(probe.log.find(c.message), std::string::npos) << probe.log;
  }
  std::set<std::string> after = Listing(root);
  std::erase_if(after, [](const std::string &name) {
    return name.rfind("own/lock/", 0) == 0 || name.rfind("own/bin", 0) == 0;
  });
  EXPECT_EQ(after, before) << "no file created, none left behind (the engine's lock files and "
                              "the probe's copy aside)";
}

}  // namespace
}  // namespace corbel::testing
