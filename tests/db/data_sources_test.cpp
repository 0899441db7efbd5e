// Connection parameters and the data-source map from their files, the mode switch, the
// provider registry and the refusals of the statement operations.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/lasterror.h>
#include <corbel/odbc.h>
#include <corbel/dialect.h>
#include <corbel/mempool.h>
#include <corbel/query.h>
#include <corbel/root.h>

#include "tests/db/db_fixture.h"

namespace corbel::testing {
namespace {

using ovr::testing::TempDir;
using ovr::testing::WriteFile;

// Members are destroyed in reverse order, so the database state is torn down while the captured
// log is still open.
class DataSourcesTest : public ::testing::Test {
 protected:
  CapturedLog log_;
  DbState state_;
  TempDir dir_;
};

// Null shows as "<null>", so string comparisons still work and failures print readably.
std::string Str(const char *s) { return s != nullptr ? s : "<null>"; }

TEST_F(DataSourcesTest, ReadsConnectionParameterRecords) {
  // The lines test blank and whitespace-only lines, CRLF, a tab between words, extra words after
  // NO, a negative number and a last line with no line end. "NULL" reads as no password, while
  // lowercase "null" is kept as text.
  WriteFile(dir_ / "connparams.txt",
            "lbl1 1 invdsn app NULL x inv ODBC MYSQL NO\n"
            "lbl2 0 none u null x rep ODBC PGSQL yes DSN=repdsn;UID=u\r\n"
            "\n  \t\n"
            "lbl3 7\tdsn3 u3 pw3 x  three ODBC SQLITE NO ignored rest of line\n"
            "lbl4 -4 d4 u4 p4 x four ODBC FIREBIRD NO");
  ASSERT_TRUE(LoadConnParamsEntryFromFile((dir_ / "connparams.txt").c_str()));
  ASSERT_EQ(GetConnParamsList()->count, 4) << "a last line without its line end counts";
  struct Case {
    const char *name, *label, *dsn, *user, *password, *provider, *type, *connection;
    int number;
    uint8_t flag;
  };
  // "yes" in the tenth word sets the flag and takes the rest of the line as the connection string;
  // "NO" ignores what follows.
  const Case cases[] = {
      {"inv", "lbl1", "invdsn", "app", nullptr, "ODBC", "MYSQL", nullptr, 1, 0},
      {"rep", "lbl2", "none", "u", "null", "ODBC", "PGSQL", "DSN=repdsn;UID=u", 0, 1},
      {"three", "lbl3", "dsn3", "u3", "pw3", "ODBC", "SQLITE", nullptr, 7, 0},
      {"four", "lbl4", "d4", "u4", "p4", "ODBC", "FIREBIRD", nullptr, -4, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ConnParamsEntry *e = GetConnParamsEntry(c.name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Str(e->entryLabel), c.label);
    EXPECT_EQ(e->entryNumber, c.number);
    EXPECT_EQ(Str(e->dsn), c.dsn);
    EXPECT_EQ(Str(e->userId), c.user);
    // Both sides go through Str because the expected password may be null.
    EXPECT_EQ(Str(e->password), Str(c.password));
    EXPECT_EQ(Str(e->providerName), c.provider);
    EXPECT_EQ(Str(e->dbType), c.type);
    EXPECT_EQ(e->useConnectionString, c.flag);
    EXPECT_EQ(Str(e->connectionString), Str(c.connection));
    // The sixth word "x" leaves option at 0 in every record.
    EXPECT_EQ(e->option, 0);
  }
  EXPECT_EQ(GetConnParamsEntry("INV"), nullptr) << "connection names compare with case";
  // The default is the first entry in the list; deleting "inv" makes "rep" the default.
  EXPECT_EQ(Str(GetDefaultConnectionName()), "inv");
  EXPECT_TRUE(DeleteConnParamsEntry("inv"));
  // A second delete of the same name finds nothing and returns false.
  EXPECT_FALSE(DeleteConnParamsEntry("inv"));
  EXPECT_EQ(Str(GetDefaultConnectionName()), "rep");
}

// A data source is one line. A line that lacks words (which used to take the words of the next
// line), whose words are quoted or shifted, or that repeats an earlier line's label or connection
// name is refused with its file and line number, and nothing of the file is taken.
TEST_F(DataSourcesTest, WrongParameterLinesAreRefusedWithTheirLineNumber) {
  const std::string good = "a 1 d1 u p x one SQLITE SQLITE NO\n";
  const struct {
    const char *lines;  // after the good first line
    const char *why;
  } cases[] = {
      {"b 2 d2 u p x two SQLITE\nc 3 d3 u p x three SQLITE SQLITE NO\n",
       "line 2: 8 words, but a data source needs 10 on its line"},
      {"b 2 d2 u\np x two SQLITE SQLITE NO\n", "line 2: 4 words"},
      {"b 2 \"my dsn\" u p x two ODBC SQLITE NO\n", "line 2: a word holds a quote"},
      {"\nb x d2 u p x two SQLITE SQLITE NO\n", "line 3: the second word \"x\" is no number"},
      {"b 99999 d2 u p x two SQLITE SQLITE NO\n", "line 2: the second word \"99999\""},
      {"a 2 d2 u p x two SQLITE SQLITE NO\n",
       "line 2: the label \"a\" is used by an earlier data source"},
      {"b 2 d2 u p x one SQLITE SQLITE NO\n",
       "line 2: the connection name \"one\" is used by an earlier data source"},
  };
  const std::string file = dir_ / "connparams.txt";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.lines);
    WriteFile(file, good + c.lines);
    EXPECT_FALSE(LoadConnParamsEntryFromFile(file.c_str()));
    // The expected log text is the file path followed by the line number and the reason.
    const std::string expected = "Connection Parameters File " + file + ", " + c.why;
    EXPECT_TRUE(log_.Contains(expected)) << log_.Text();
    // rfind at position 0 checks that the last error begins with the file part of the message.
    EXPECT_EQ(std::string(CorbelLastError()).rfind("Connection Parameters File " + file, 0), 0u)
        << CorbelLastError();
    EXPECT_EQ(GetConnParamsList()->count, 0) << "no data source of a refused file is taken";
  }
  // A name the list holds already counts as an earlier line.
  StoreConnParamsEntry(CreateConnParamsEntry("z", 0, "d", nullptr, nullptr, 0, "one", 0, nullptr,
                                             "SQLITE", "SQLITE"));
  // The good line alone is refused now, because its connection name "one" is already held by the
  // stored entry; only that entry remains.
  WriteFile(file, good);
  EXPECT_FALSE(LoadConnParamsEntryFromFile(file.c_str()));
  EXPECT_EQ(GetConnParamsList()->count, 1);
}

// The names of a data source's alternates, in order.
std::vector<std::string> Alternates(const char *connectionName) {
  std::vector<std::string> names;
  // With a null output pointer the call only returns the count; each index call then fills a name
  // that is freed here.
  const int32_t count = GetConnectionAlternate(connectionName, 0, nullptr);
  for (int32_t i = 0; i < count; ++i) {
    char *name = nullptr;
    GetConnectionAlternate(connectionName, i, &name);
    names.push_back(Str(name));
    std::free(name);
  }
  return names;
}

TEST_F(DataSourcesTest, AlternatesComeFromTheFileBesideTheParametersOrAreSetDirectly) {
  WriteFile(dir_ / "connparams.txt",
            "l1 1 d1 u p x n1 ODBC MYSQL NO\nl2 2 d2 u p x n2 ODBC MYSQL NO\n"
            "l3 3 d3 u p x n3 ODBC MYSQL NO\n");
  // The first word is a connection and the others are its alternates. For "n2 n3 n1 n3 n2" this
  // leaves n3 and n1, and "n3" alone gets none.
  WriteFile(dir_ / "dsn_alternates.txt", "n1 n2\tn3\r\n\nn2 n3 n1 n3 n2\nn3\n");
  ASSERT_TRUE(LoadConnParamsEntryFromFile((dir_ / "connparams.txt").c_str()));
  using V = std::vector<std::string>;
  EXPECT_EQ(Alternates("n1"), (V{"n2", "n3"}));
  EXPECT_EQ(Alternates("n2"), (V{"n3", "n1"})) << "itself and repeats are left out";
  EXPECT_EQ(Alternates("n3"), V{});
  // A non-null starting value shows the call writes null for an index past the end while still
  // returning the count 2.
  char *name = reinterpret_cast<char *>(1);
  EXPECT_EQ(GetConnectionAlternate("n1", 2, &name), 2);
  EXPECT_EQ(name, nullptr) << "no alternate at that index";

  const struct {
    const char *text;
    V names;
  } cases[] = {{"a,b", {"a", "b"}}, {" a , b ,", {"a", "b"}}, {"", {}}, {nullptr, {}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(Str(c.text));
    EXPECT_TRUE(SetConnectionAlternates("n1", c.text));
    EXPECT_EQ(Alternates("n1"), c.names);
  }
  // A null connection name is refused.
  EXPECT_FALSE(SetConnectionAlternates(nullptr, "a"));
  FreeAllConnParamsEntries();
  // Freeing the parameters also empties the alternates of the other entries.
  EXPECT_EQ(Alternates("n2"), V{}) << "freed with the parameters";
}

TEST_F(DataSourcesTest, FilesAreFoundUnderTheFrameworkRootWhenThePathFails) {
  std::filesystem::create_directories(dir_.path() / "data");
  WriteFile(dir_ / "data/connparams.txt", "l 1 d u p x only ODBC SQLITE NO\n");
  WriteFile(dir_ / "data/dsn_table_map.txt", "Customer inv\nInvoice rep\nOrphan");
  SetCorbelRoot(dir_.path().c_str());
  // The relative path fails, so the file is looked for under the root as data/connparams.txt; a
  // null map path takes the map file from the same directory.
  EXPECT_TRUE(LoadConnParamsEntryFromFile("../data/no-such-connparams.txt"));
  EXPECT_TRUE(LoadDataSourceMapEntryFromFile(nullptr));
  // With a root that has no data directory, both loads fail and log that they cannot open the
  // file.
  SetCorbelRoot((dir_ / "nowhere").c_str());
  EXPECT_FALSE(LoadConnParamsEntryFromFile("../data/no-such-connparams.txt"));
  EXPECT_FALSE(LoadDataSourceMapEntryFromFile("../data/no-such-map.txt"));
  EXPECT_TRUE(log_.Contains("Cannot open Connection Parameters File.\n"));
  EXPECT_TRUE(log_.Contains("Cannot open DataSourceMap Entry File.\n"));
  EXPECT_TRUE(log_.Contains("Opening " + (dir_ / "data/connparams.txt")));

  ASSERT_NE(GetConnParamsEntry("only"), nullptr);
  // Table names match without case, while connection names do match with case.
  ASSERT_NE(GetDataSourceMapEntry("CUSTOMER"), nullptr) << "table names compare without case";
  EXPECT_STREQ(GetConnectionNameForTable("customer"), "inv");
  EXPECT_STREQ(GetConnectionNameForTable("Invoice"), "rep");
  EXPECT_EQ(GetDataSourceMapEntry("Orphan"), nullptr) << "a last table without data source is dropped";
  EXPECT_EQ(GetConnectionNameForTable("Nothing"), nullptr);
  EXPECT_TRUE(log_.Contains("No DataSourceMap Entry for Table name Nothing \n"));
  EXPECT_TRUE(DeleteDataSourceMapEntry("INVOICE"));
  EXPECT_EQ(GetDataSourceMapEntry("Invoice"), nullptr);
  // The root is reset so later tests do not search this test's temporary directory.
  SetCorbelRoot("");
}

TEST_F(DataSourcesTest, ModeSwitchKeepsItsStateOnAnInvalidStatus) {
  // Status 0 stores PGSQL as the framework type.
  SetDSNMapValid(0, CORBEL_DBTYPE_PGSQL);
  EXPECT_EQ(IsDSNMapValid(), 0);
  EXPECT_STREQ(GetFrameworkDBType(), "PGSQL");
  // Status 2 is logged as invalid and changes neither the status nor the type.
  SetDSNMapValid(2, CORBEL_DBTYPE_SQLITE);
  EXPECT_TRUE(log_.Contains("\nInvalid Status\n"));
  EXPECT_EQ(IsDSNMapValid(), 0);
  EXPECT_STREQ(GetFrameworkDBType(), "PGSQL");
  SetDSNMapValid(1, 0);
  EXPECT_EQ(IsDSNMapValid(), 1);
}

// The providers filled into the slots, in slot order, up to the first empty slot.
std::vector<std::string> LoadedProviders() {
  std::vector<std::string> names;
  // Stops at the first empty slot, so providers after a gap are not listed.
  for (int32_t i = 0; GetProviderAt(i) != nullptr; ++i) names.emplace_back(GetProviderAt(i)->name);
  return names;
}

TEST_F(DataSourcesTest, ProviderRegistryAndSlots) {
  // DbState has already initialized the providers, so a second call fails and logs why.
  EXPECT_FALSE(InitDBProvider());
  EXPECT_TRUE(log_.Contains("InitDBProvider Failed as already initialized\n"));
  const std::vector<std::string> builtIn = {"ODBC", "SQLITE", "FIREBIRD"};
  EXPECT_EQ(LoadedProviders(), builtIn) << "every built-in provider is loaded at once";
  EXPECT_EQ(FindProvider("odbc"), nullptr) << "provider names compare with case";
  EXPECT_TRUE(LoadProvider("SQLITE"));
  EXPECT_EQ(LoadedProviders(), builtIn) << "a loaded provider takes no second slot";
  EXPECT_FALSE(LoadProvider("NOT_REGISTERED"));
  // FAKE takes the first free slot after the built-ins.
  LoadFakeProvider();
  EXPECT_EQ(LoadedProviders().back(), "FAKE");

  // The remaining slots take other providers until none is free.
  static const char *const kNames[] = {"P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8"};
  // Static so the addresses handed to RegisterProvider stay valid after the test body returns.
  static DBProvider others[std::size(kNames)];
  size_t loaded = 0;
  for (size_t i = 0; i < std::size(kNames); ++i) {
    // Each copy has the fake's functions under a name of its own.
    others[i] = kFakeProvider;
    others[i].name = kNames[i];
    ASSERT_TRUE(RegisterProvider(&others[i]));
    // Registering always succeeds here, but loading fails once the slots are full.
    if (LoadProvider(kNames[i])) ++loaded;
  }
  EXPECT_EQ(LoadedProviders().size(), static_cast<size_t>(CORBEL_PROVIDER_SLOTS));
  // The built-ins and FAKE fill four slots, so the loaded count is the slot count minus four.
  EXPECT_EQ(loaded, CORBEL_PROVIDER_SLOTS - builtIn.size() - 1) << "no slot is free";
  // Loading a provider that is already in a slot succeeds without taking another slot.
  EXPECT_TRUE(LoadProvider("FAKE")) << "loaded already";
  EXPECT_TRUE(UnloadProvider("FAKE"));
  EXPECT_FALSE(UnloadProvider("FAKE"));
}

TEST_F(DataSourcesTest, StatementOperationsRefuseMissingConnectionsAndTexts) {
  EXPECT_EQ(ExecuteQuery(nullptr, "select 1"), nullptr);
  EXPECT_EQ(ExecuteUpdate(nullptr, "delete from t"), 0);
  EXPECT_TRUE(log_.Contains("ConnectionHandle NULL in ExecuteQuery for Query select 1 \n"));
  EXPECT_TRUE(log_.Contains("ConnectionHandle NULL in ExecuteUpdate for Query delete from t \n"));

  LoadFakeProvider();
  AddFakeDataSource("one");
  ASSERT_TRUE(EstablishDBConnections());
  // A null name gives a connection of the only data source, "one".
  ConnectionHandle *c = GetConnectionHandle(nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ExecuteQuery(c, nullptr), nullptr);
  EXPECT_TRUE(log_.Contains(" No Query To be Executed \n"));
  EXPECT_EQ(ExecuteUpdate(c, nullptr), 0);
  EXPECT_TRUE(log_.Contains(" No Query To be Updated \n"));
  // Commit and rollback without a begun transaction run no statement, so the fake's statement
  // count stays the same.
  const int before = Fake().statements;
  EXPECT_EQ(CommitTransaction(c), 0) << "no transaction was begun";
  EXPECT_EQ(RollbackTransaction(c), 0);
  EXPECT_EQ(Fake().statements, before);
  // Begin sets inTransaction and a successful commit clears it.
  EXPECT_EQ(BeginTransaction(c), 1);
  EXPECT_EQ(c->inTransaction, 1);
  EXPECT_EQ(CommitTransaction(c), 1);
  EXPECT_EQ(c->inTransaction, 0);
  // A name with a semicolon and spaces is refused rather than written into the CREATE statement.
  EXPECT_FALSE(CreateDB("x; drop table y")) << "only a plain name is written into the statement";
}

TEST_F(DataSourcesTest, SelectTextTakesTheDialectOfTheFirstTableOrJoin) {
  ASSERT_NE(InitializeMemPool(), 0);
  InitDialects();
  // Status 1 makes the dialect follow the data source of the first table's entry in the map.
  SetDSNMapValid(1, 0);
  StoreConnParamsEntry(CreateConnParamsEntry("l", 0, "d", nullptr, nullptr, 0, "pg", 0, nullptr, "ODBC", "PGSQL"));
  // "odd" names a database type that no dialect knows, so its tables cannot be turned into text.
  StoreConnParamsEntry(CreateConnParamsEntry("l", 0, "d", nullptr, nullptr, 0, "odd", 0, nullptr, "ODBC", "NO_SUCH_DIALECT"));
  AddDataSourceMapEntry(CreateDataSourceMapEntry("Customer", "pg"));
  AddDataSourceMapEntry(CreateDataSourceMapEntry("Invoice", "odd"));

  SelectQuery *empty = CreateSelectQuery();
  // A query with no table and no join gives null and logs why.
  EXPECT_EQ(GenerateSelectQuery(empty), nullptr);
  EXPECT_TRUE(log_.Contains("No Tables selected in select query.\n"));
  FreeSelectQuery(empty);

  for (const char *base : {"Customer", "Invoice"}) {
    SCOPED_TRACE(base);
    SelectQuery *q = CreateSelectQuery();
    Vector *left = CreateVector(), *right = CreateVector();
    AddElementValue(left, CreateJoinColumn(base, nullptr, "id", nullptr, 0, ZEL_SQL_INT, 0, q->pool));
    AddElementValue(right, CreateJoinColumn("Other", nullptr, "ref", nullptr, 0, ZEL_SQL_INT, 0, q->pool));
    // No table is appended, so the join's base table alone selects the dialect.
    AppendQueryJoin(q, CreateQueryJoin(base, nullptr, "Other", nullptr, INNER_JOIN, left, right, q->pool));
    char *text = GenerateSelectQuery(q);
    if (std::string(base) == "Customer") {
      ASSERT_NE(text, nullptr) << "the first join's base table is on a PGSQL data source";
      EXPECT_NE(std::string(text).find("Other"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, nullptr) << "its data source names no known dialect";
    }
    std::free(text);
    FreeSelectQuery(q);
    FreeVector(left);
    FreeVector(right);
    std::free(left);
    std::free(right);
  }
  // The dialects are freed before the memory pool shuts down.
  FreeDialects();
  ShutdownMemPool();
}

TEST(ConnectionStringTest, BuildsStringsEveryDriverAccepts) {
  struct Case {
    const char *dsn, *user, *password, *provider;
    uint8_t flag;
    const char *full, *expected;
  };
  // Without a user and password only the DSN is written, and an empty password is kept as "PWD=;".
  // A value holding ';' or '}' is wrapped in braces with each '}' doubled, so "a;b}c" becomes
  // "{a;b}}c}". With the flag set, the full string is used exactly as given.
  const Case cases[] = {
      {"inv", nullptr, nullptr, "ODBC", 0, nullptr, "DSN=inv;"},
      {"inv", "app", "secret", "ODBC", 0, nullptr, "DSN=inv;UID=app;PWD=secret;"},
      {"inv", "app", "", "ODBC", 0, nullptr, "DSN=inv;UID=app;PWD=;"},
      {"inv", "app", "a;b}c", "ODBC", 0, nullptr, "DSN=inv;UID=app;PWD={a;b}}c};"},
      {"none", "u", nullptr, "ODBC", 1, "DSN=repdsn;UID=u", "DSN=repdsn;UID=u"},
  };
  for (const Case &c : cases) {
    ConnParamsEntry *e = CreateConnParamsEntry("l", 0, c.dsn, c.user, c.password, 0, "n", c.flag,
                                               c.full, c.provider, "PGSQL");
    char *text = BuildODBCConnectionString(e);
    EXPECT_STREQ(text, c.expected);
    std::free(text);
    FreeConnParamsEntry(e);
  }
}

}  // namespace
}  // namespace corbel::testing
