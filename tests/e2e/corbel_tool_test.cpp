// The corbel tool on its roots: which root it reads, init that leaves a whole database or
// none, check, status, the usage mistakes, read-only use and the manual page.
#include <corbel/version.h>

#include "tests/e2e/corbel_tool_fixture.h"

namespace corbel_e2e {
namespace {

// Runs check on the copied example root, which SetUp left without shop.db; the test expects check
// to succeed on the dictionary and text files alone, with nothing on standard error.
TEST_F(CorbelToolTest, CheckListsTheExampleTables) {
  ToolRun r = Tool("check " + Root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Each name is searched anywhere in the output, so Customer is also found inside CustomerOrder;
  // the two padded lines below pin exact rows.
  for (const char *table : {"Customer", "CustomerOrder", "Product", "OrderLine", "SeqGenState"})
    EXPECT_NE(r.out.find(table), std::string::npos) << table;
  // The whole row is matched, padding and newline included: the name is padded so the counts start
  // at the same column (9 letters of OrderLine plus 16 spaces, 8 of Customer plus 17, both 25), so
  // a change of width or wording fails here.
  EXPECT_NE(r.out.find("OrderLine                4 columns, 2 key columns, 2 foreign keys\n"),
            std::string::npos)
      << r.out;
  // Customer has one key column, so this row checks the singular "column" next to the plural
  // "columns" and "foreign keys".
  EXPECT_NE(r.out.find("Customer                 6 columns, 1 key column, 0 foreign keys\n"),
            std::string::npos)
      << "singular for one: " << r.out;

  // The JSON form is parsed rather than searched, so output that is not valid JSON throws in parse
  // and fails the test.
  r = Tool("check " + Root() + " --format json");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["problems"].size(), 0u);
  // The JSON report holds 19 tables, more than the five named above; index 3 being OrderLine pins
  // the order the tables are reported in.
  EXPECT_EQ(report["tables"].size(), 19u);
  EXPECT_EQ(report["tables"][3]["name"], "OrderLine");
  // In JSON the foreign key count is a number, the same 2 the text row gives.
  EXPECT_EQ(report["tables"][3]["foreignKeys"], 2);
}

// Each broken file gives one problem line with its file and line number, exit code 1; the
// dictionary's readable tables are still listed.
TEST_F(CorbelToolTest, CheckReportsProblemsWithFileAndLine) {
  // Each case writes one broken file and expects check to exit 1 with a message, on standard
  // error, naming the file's base name and the line of the fault.
  struct Case {
    const char *what, *file, *text, *expected;
  } cases[] = {
      {"malformed", "data/bad.xml", "<data-dictionary>\n<table name=\"T\">\n<columns>\n</table>\n",
       "bad.xml:4: malformed XML"},
      {"unknown type", "data/bad.xml",
       "<data-dictionary>\n<table name=\"T\"><columns>\n<column "
       "name=\"a\">\n<data-type>WIDGET</data-type>\n"
       "</column></columns></table></data-dictionary>\n",
       "bad.xml:4: unknown type name \"WIDGET\""},
      {"missing key column", "data/bad.xml",
       "<data-dictionary>\n<table name=\"T\"><columns><column "
       "name=\"a\"><data-type>INTEGER</data-type>"
       "</column></columns>\n<primary-key>\n<primary-key-column>b</primary-key-column>\n"
       "</primary-key></table></data-dictionary>\n",
       "bad.xml:4: primary key of table T names a missing column b"},
      {"missing referenced table", "data/bad.xml",
       "<data-dictionary>\n<table name=\"T\"><columns><column "
       "name=\"a\"><data-type>INTEGER</data-type>"
       "</column></columns><foreign-keys><foreign-key "
       "reference-table-name=\"Nowhere\"><fk-columns>\n"
       "<fk-column><fk-local-column>a</fk-local-column><fk-reference-column>id</"
       "fk-reference-column>"
       "</fk-column></fk-columns></foreign-key></foreign-keys></table></data-dictionary>\n",
       "bad.xml:3: foreign key of table T names a missing table Nowhere"},
      {"generator on text", "data/bad.xml",
       "<data-dictionary>\n<table name=\"T\"><columns><column "
       "name=\"a\"><data-type>CHAR</data-type>\n"
       "<uniquevalue-generation><generator-name>g</generator-name></uniquevalue-generation>"
       "</column></columns></table></data-dictionary>\n",
       "bad.xml:3: generator g on non-integer column T.a"},
      {"duplicate table", "data/bad.xml",
       "<data-dictionary>\n<table name=\"Product\"><columns/></table></data-dictionary>\n",
       "bad.xml:2: duplicate table Product"},
      {"duplicate column", "data/bad.xml",
       "<data-dictionary>\n<table name=\"T\"><columns><column "
       "name=\"a\"><data-type>INTEGER</data-type></column>\n"
       "<column "
       "name=\"a\"><data-type>INTEGER</data-type></column></columns></table></data-dictionary>\n",
       "bad.xml:3: duplicate column T.a"},
      {"allowed value does not parse", "data/bad.xml",
       "<data-dictionary>\n<table name=\"T\"><columns><column "
       "name=\"a\"><data-type>INTEGER</data-type>\n"
       "<allowed-values>\n<from>low</from><to>9</to></allowed-values></column></columns></table>"
       "</data-dictionary>\n",
       "bad.xml:4: allowed value \"low\" of column T.a does not parse"},
      {"default outside the allowed values", "data/bad.xml",
       "<data-dictionary>\n<table name=\"T\"><columns><column "
       "name=\"a\"><data-type>CHAR</data-type>\n"
       "<default-value>RED</default-value>\n<allowed-values><value>BLUE</value></allowed-values>"
       "</column></columns></table></data-dictionary>\n",
       "bad.xml:3: default value \"RED\" of column T.a is not an allowed value"},
      {"mistyped database type", "data/connparams.txt",
       "shop 1 shop.db none NULL x shop SQLITE SQLTIE NO\n",
       "connparams.txt:1: data source shop: unknown database type SQLTIE"},
      {"unknown provider", "data/connparams.txt",
       "shop 1 shop.db none NULL x shop SQLLITE SQLITE NO\n",
       "connparams.txt:1: data source shop: unknown provider SQLLITE"},
      {"table mapped to an unlisted data source", "data/dsn_table_map.txt",
       "Customer shop\nProduct shops\n",
       "dsn_table_map.txt:2: table Product is mapped to data "
       "source shops, which connparams.txt does not list"},
      {"map line with a word too many", "data/dsn_table_map.txt", "Customer shop\nProduct shop x\n",
       "dsn_table_map.txt:2: expected a table and its data source, found 3 words"},
      {"table without a data source", "data/dsn_table_map.txt", "Customer shop\n",
       "dsn_table_map.txt: table Product of the dictionary has no data source"},
  };
  // The untouched data directory is copied once, before any case, to a place outside the root, so
  // every case starts from the same files and no broken file carries into the next case.
  const std::string clean = dir_.string() + "/clean";
  fs::copy(RootPath() / "data", clean, fs::copy_options::recursive);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // fs::copy without an overwrite option reports an error when a destination file already
    // exists, so the data directory is removed before the clean copy goes back.
    fs::remove_all(RootPath() / "data");
    fs::copy(clean, RootPath() / "data", fs::copy_options::recursive);
    Write(std::string("root/") + c.file, c.text);
    // bad.xml is read only if the dictionary list names it, so for those cases the list is
    // rewritten to name it after the other three files.
    if (std::string(c.file) == "data/bad.xml")
      Write("root/data/datadictionary.txt", "sequences.xml customers.xml catalog.xml bad.xml\n");
    const ToolRun r = Tool("check " + Root());
    // Exit code 1 means problems were found; usage mistakes use 2 instead (see
    // UsageMistakesSayWhatIsWrong).
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    // The problem goes to standard error while the table list goes to standard output, so a report
    // that stops at the first problem fails this line.
    EXPECT_NE(r.out.find("Customer"), std::string::npos) << "the readable tables are still listed";
  }
}

// Run from the logs directory of another root, whose ../data is that root's: the named root
// is the one read, and nothing of it appears in the other.
TEST_F(CorbelToolTest, TheNamedRootIsTheRootUsed) {
  // The named root gets its database first; other is then copied from it and its shop.db removed,
  // so other's own init works from its own files.
  InitRoot();
  fs::copy(RootPath(), dir_ / "other", fs::copy_options::recursive);
  fs::remove(dir_ / "other/data/shop.db");
  // other's only data source is notes in notes.db and it loads only Customer, so shop.db or
  // Product in the output can only come from the named root.
  Write("other/data/connparams.txt", "notes 1 notes.db none NULL x shop SQLITE SQLITE NO\n");
  Write("other/data/loadtablelist.txt", "Customer\n");
  ASSERT_EQ(Tool("init " + Path("other")).code, 0);
  fs::create_directories(dir_ / "other/logs");
  // Shell already changes to work; this prefix moves on to other/logs, whose ../data is other's
  // data, the place the lookup relative to the working directory would find (see the message
  // checked in FailuresAreOneLineWithExitCodeOne).
  const std::string fromOther = "cd " + Path("other/logs") + " && ";

  ToolRun r = Shell(fromOther + Program() + " status " + Root());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("SQLITE SQLITE shop.db"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Product"), std::string::npos) << "the root's own table list: " << r.out;
  // A notes.db in the named root would mean other's connection file had been applied to the named
  // root's directory.
  EXPECT_FALSE(fs::exists(dir_ / "root/data/notes.db")) << "no stray database in the root";
  r = Shell(fromOther + Program() + " dump " + Root() + " Product --format json");
  ASSERT_EQ(r.code, 0) << r.err;
  // The four Product rows are the default data that InitRoot wrote into the named root.
  EXPECT_EQ(nlohmann::json::parse(r.out).size(), 4u);

  // CORBEL_ROOT names the root when the command line does not.
  r = Shell("CORBEL_ROOT=" + Root() + " " + Program() + " dump Product --where \"stock > 100\"");
  ASSERT_EQ(r.code, 0) << r.err;
  // Lines counts newline characters, so this pins the line count of the text dump for the rows the
  // filter keeps.
  EXPECT_EQ(Lines(r.out), 3) << r.out;
  r = Shell("CORBEL_ROOT=" + Root() + " " + Program() + " status --format json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["dataSources"][0]["dsn"], "shop.db");
  // Both the variable, pointing at other, and a ROOT argument are given; only the argument's root
  // has shop.db, so finding it shows the argument wins. The exit code is not checked here.
  r = Shell("CORBEL_ROOT=" + Path("other") + " " + Program() + " status " + Root());
  EXPECT_NE(r.out.find("shop.db"), std::string::npos) << "a ROOT given wins over CORBEL_ROOT";
}

// On a fresh root status must fail, point to init in its message and create no database file.
TEST_F(CorbelToolTest, InitCreatesTheDatabaseAndStatusCountsRows) {
  ToolRun r = Tool("status " + Root());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("corbel init creates it"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "root/data/shop.db")) << "status must not create the database";
  // SetUp removed root/logs, so finding corbel.log afterwards shows init created the log in the
  // place the root names.
  r = Tool("init " + Root());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("created database"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir_ / "root/data/shop.db"));
  EXPECT_TRUE(fs::exists(dir_ / "root/logs/corbel.log")) << "the log goes where the root says";
  r = Tool("status " + Root());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("shop.db, 1 connection\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Product                  4 rows"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OrderLine                3 rows"), std::string::npos) << r.out;
  r = Tool("status " + Root() + " --format json");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto status = nlohmann::json::parse(r.out);
  EXPECT_EQ(status["dataSources"][0]["name"], "shop");
  // Status JSON reports Product at index 2, while the check report puts OrderLine at index 3; each
  // order is pinned on its own.
  EXPECT_EQ(status["tables"][2]["name"], "Product");
  EXPECT_EQ(status["tables"][2]["rows"], 4);
  // A second init on a complete database succeeds and does not claim to create it again.
  r = Tool("init " + Root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("created database"), std::string::npos) << r.out;
  // The read-only commands leave no ERROR line in the log.
  const size_t before = ReadAll(dir_ / "root/logs/corbel.log").size();
  // The exit codes of these four runs are not checked; only the part of the log they add is
  // searched for ERROR lines.
  Tool("status " + Root());
  Tool("dump " + Root() + " Product");
  Tool("stored-queries " + Root() + " --run");
  Tool("sql " + Root() + " 'SELECT * FROM Customer'");
  // substr(before) skips everything that init and the earlier status runs logged.
  const std::string log = ReadAll(dir_ / "root/logs/corbel.log").substr(before);
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
}

// Files that cannot give a whole database: init refuses before it creates anything, names the
// cause with its file and line, and works once the file is mended.
TEST_F(CorbelToolTest, InitRefusesFilesThatCannotGiveAWholeDatabase) {
  // Each case breaks one file and restores its good text at the end of the loop, so every case and
  // the final init see at most one fault.
  struct Case {
    const char *what, *file, *text, *cause;
  } cases[] = {
      {"mistyped database type", "connparams.txt",
       "shop 1 shop.db none NULL x shop SQLITE SQLTIE NO\n",
       "connparams.txt:1: data source shop: unknown database type SQLTIE"},
      {"table on an unlisted data source", "dsn_table_map.txt", "Customer shop\nProduct store\n",
       "dsn_table_map.txt:2: table Product is mapped to data source store"},
      {"malformed dictionary file", "catalog.xml",
       "<data-dictionary>\n<table name=\"Product\">\n<columns>\n</table>\n",
       "catalog.xml:4: malformed XML"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = RootPath() / "data" / c.file;
    const std::string good = ReadAll(file);
    Write(std::string("root/data/") + c.file, c.text);
    ToolRun r = Tool("init " + Root());
    EXPECT_EQ(r.code, 1);
    // The cause must be on the first line of standard error; if there is no newline, find gives
    // npos and substr keeps the whole text.
    EXPECT_NE(r.err.substr(0, r.err.find('\n')).find(c.cause), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was created"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "root/data/shop.db"));
    Write(std::string("root/data/") + c.file, good);
  }
  // With every file mended, init must succeed and write the default data, showing the refused runs
  // left nothing in its way.
  ASSERT_EQ(Tool("init " + Root()).code, 0);
  EXPECT_EQ(Rows("Product").size(), 4u) << "the default data is written";
}

// A start that fails part-way on a fresh database (a table the engine refuses, default data
// the database refuses) leaves no database behind and says so; mended, init works.
TEST_F(CorbelToolTest, InitThatFailsMidwayLeavesNoDatabase) {
  // Here the files parse and pass the checks; each case edits good text by find and replace so
  // that init fails inside the database.
  struct Case {
    const char *what, *file, *find, *replace, *cause;
  } cases[] = {
      {"a CREATE TABLE refused", "datadictionary.txt", "catalog.xml", "catalog.xml select.xml",
       "near \"Select\": syntax error"},
      {"default data refused", "shopdata.xml", "code=\"NUT-M6\"", "code=\"BOLT-M6\"",
       "UNIQUE constraint failed: Product.code"},
  };
  // The table named Select is expected to be refused by the engine's CREATE TABLE; it enters the
  // dictionary only when the first case adds select.xml to datadictionary.txt, while its map line
  // is added once for both cases.
  Write("root/data/select.xml",
        "<data-dictionary><table name=\"Select\"><columns><column name=\"id\"><data-type>"
        "INTEGER</data-type></column></columns></table></data-dictionary>\n");
  Write("root/data/dsn_table_map.txt",
        ReadAll(RootPath() / "data/dsn_table_map.txt") + "Select shop\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = RootPath() / "data" / c.file;
    const std::string good = ReadAll(file);
    std::string bad = good;
    // If the text to find is absent, find returns npos and replace throws std::out_of_range, so a
    // changed example file fails the test loudly rather than running an unbroken case.
    bad.replace(bad.find(c.find), std::strlen(c.find), c.replace);
    Write(std::string("root/data/") + c.file, bad);
    const ToolRun r = Tool("init " + Root());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("removed the database file"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "root/data/shop.db")) << r.err;
    // The write-ahead log side file must be gone too, not only the main database file.
    EXPECT_FALSE(fs::exists(dir_ / "root/data/shop.db-wal"));
    Write(std::string("root/data/") + c.file, good);
  }
  // Once mended, init writes all the default data: 4 products and 3 order lines, the counts status
  // reports.
  ASSERT_EQ(Tool("init " + Root()).code, 0);
  EXPECT_EQ(Rows("Product").size(), 4u);
  EXPECT_EQ(Rows("OrderLine").size(), 3u);
}

// A database that already holds some tables is not fresh: init creates none and says which
// are missing, without touching what is there.
TEST_F(CorbelToolTest, InitOnAnIncompleteDatabaseSaysWhatIsMissing) {
  // The database is made complete first; Extra is then added to the dictionary and the map, so the
  // database lacks exactly one table.
  InitRoot();
  Write("root/data/extra.xml",
        "<data-dictionary><table name=\"Extra\"><columns><column name=\"id\"><data-type>"
        "INTEGER</data-type></column></columns></table></data-dictionary>\n");
  Write("root/data/datadictionary.txt",
        ReadAll(RootPath() / "data/datadictionary.txt") + "extra.xml\n");
  Write("root/data/dsn_table_map.txt",
        ReadAll(RootPath() / "data/dsn_table_map.txt") + "Extra shop\n");
  const ToolRun r = Tool("init " + Root());
  EXPECT_EQ(r.code, 1);
  // The message counts the missing tables, uses the singular for one, and names the table in
  // parentheses.
  EXPECT_NE(r.err.find("lacks 1 table of the dictionary (Extra)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("corbel ddl"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "root/data/shop.db")) << "an existing database stays";
  // Rows reads back through the tool and returns an empty array if dump fails, so 4 here shows
  // both that the database still opens and that its data was not touched.
  EXPECT_EQ(Rows("Product").size(), 4u);
}

// Each runtime failure must exit 1 with a single line that starts with "corbel: ".
TEST_F(CorbelToolTest, FailuresAreOneLineWithExitCodeOne) {
  InitRoot();
  struct Case {
    std::string args, message;
  } cases[] = {
      {"dump " + Root() + " Customer --where \"status = \"", "does not parse"},
      {"dump " + Root() + " NoSuchTable", "no table NoSuchTable in the dictionary"},
      {"import " + Root() + " missing.xml", "missing.xml: no such file"},
      {"ddl " + Root() + " --dialect pgsql NoSuchTable", "no table NoSuchTable"},
      {"status /no/such/root", "no such directory: /no/such/root"},
      {"describe " + Root() + " Nothing", "no table Nothing"},
      {"stored-queries " + Root() + " 7", "no stored query 7"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = Tool(c.args);
    EXPECT_EQ(r.code, 1);
    // rfind with position 0 can match only at the start, so this is a prefix test giving 0 or
    // npos.
    EXPECT_EQ(r.err.rfind("corbel: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // One line means the final cause alone is reported, without messages from earlier steps such
    // as a table that already exists.
    EXPECT_EQ(r.err.find("already exists"), std::string::npos) << "no cause of an earlier step";
    EXPECT_EQ(Lines(r.err), 1) << r.err;
  }
  // A start that fails says where it looked for what it did not find.
  const std::string list = ReadAll(RootPath() / "data/datadictionary.txt");
  // With the list gone, status run from work, whose ../data does not exist, finds the file in
  // neither place, and the message must name both, the second as an absolute path under the root.
  fs::remove(RootPath() / "data/datadictionary.txt");
  ToolRun missing = Tool("status " + Root());
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(
      missing.err.find("LoadAllDataDictFiles failed: datadictionary.txt is neither in ../data/"
                       " of the working directory"),
      std::string::npos)
      << missing.err;
  EXPECT_NE(missing.err.find("nor at " + RootPath().string() + "/data/datadictionary.txt"),
            std::string::npos)
      << missing.err;
  // The list is put back so that only the database path is wrong in the next part.
  Write("root/data/datadictionary.txt", list);
  // A root whose database cannot be opened: the framework does not start, and says why.
  Write("root/data/connparams.txt",
        "shop 1 /nonexistent/dir/shop.db none NULL x shop SQLITE SQLITE NO\n");
  // The database path lies in a directory that does not exist, so SQLite cannot open it; the
  // single error line must carry both the path and SQLite's own message.
  ToolRun r = Tool("init " + Root());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("the framework did not start"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/nonexistent/dir/shop.db: unable to open database file"), std::string::npos)
      << r.err;
  EXPECT_EQ(Lines(r.err), 1) << r.err;
}

// Output that cannot be written is a failure, whatever was computed.
TEST_F(CorbelToolTest, OutputThatCannotBeWrittenIsAFailure) {
  // The inner redirection to /dev/full overrides the fixture's standard output file for the tool
  // alone, while standard error still reaches the err file; writes to /dev/full fail with "No
  // space left on device".
  InitRoot();
  for (const std::string &args :
       {"dump " + Root() + " Product", "check " + Root(), "stored-queries " + Root() + " --run",
        "describe " + Root(), "sql " + Root() + " 'SELECT * FROM Product'"}) {
    SCOPED_TRACE(args);
    const ToolRun r = Shell("(" + Program() + " " + args + " >/dev/full)");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the output could not be written: No space left on device"),
              std::string::npos)
        << r.err;
  }
}

// Usage mistakes exit 2, not 1, with one line that ends by pointing to the help for the subcommand
// involved.
TEST_F(CorbelToolTest, UsageMistakesSayWhatIsWrong) {
  struct Case {
    std::string args, message;
  } cases[] = {
      {"", "corbel: no subcommand given; see corbel --help\n"},
      {"bogus", "corbel: unknown subcommand bogus; see corbel --help\n"},
      {"-V", "corbel: unknown option -V; see corbel --help\n"},
      {"help bogus", "corbel: unknown subcommand bogus; see corbel --help\n"},
      {"dump", "corbel: ROOT is missing (give it, or set CORBEL_ROOT); see corbel dump --help\n"},
      {"dump " + Root(), "corbel: TABLE is missing; see corbel dump --help\n"},
      {"status " + Root() + " extra", "corbel: unexpected word extra; see corbel status --help\n"},
      {"stored-queries " + Root() + " one",
       "corbel: QUERY_ID one is not a number; see corbel stored-queries --help\n"},
      {"ddl " + Root() + " --dialect oracle", "see corbel ddl --help\n"},
      {"dump " + Root() + " Customer --format xml", "see corbel dump --help\n"},
      {"-q -v status " + Root(), "corbel: --quiet and --verbose exclude each other"},
  };
  // An empty args string runs the program with no words at all, which gives the no-subcommand
  // case.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = Tool(c.args);
    EXPECT_EQ(r.code, 2);
    // For the dialect and format cases only the pointer to the help is matched, so the wording
    // before it is free.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err), 1) << r.err;
  }
  // Every way of asking for help exits 0 and prints usage on standard output, not standard error.
  for (const char *args : {"help", "--help", "help dump", "dump --help"}) {
    SCOPED_TRACE(args);
    const ToolRun r = Tool(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.out.find("Usage: corbel"), std::string::npos) << r.out;
  }
  EXPECT_NE(Tool("help").out.find("stored-queries"), std::string::npos);
  EXPECT_NE(Tool("help dump").out.find("--where"), std::string::npos);
}

// --version gives the library's own version, the one pkg-config and the CMake package give.
TEST_F(CorbelToolTest, VersionIsTheLibrarysVersion) {
  // The tool's version line, the library's CorbelVersion and the build's project version must all
  // agree.
  const ToolRun r = Tool("--version");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string("corbel ") + CorbelVersion() + "\n");
  EXPECT_EQ(std::string(CorbelVersion()), OVR_PROJECT_VERSION);
}

// The read-only commands work on a root and a database nobody may write, and leave them as
// they were; the commands that write refuse such a root at once.
TEST_F(CorbelToolTest, ReadOnlyCommandsWorkOnAReadOnlyRoot) {
  // The log directory is removed so that a log created by a read-only command would show in the
  // listing below.
  InitRoot();
  fs::remove_all(dir_ / "root/logs");
  // As root every file is writable: the tool runs as a user the permissions stop.
  const std::string user =
      geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
  // a-w takes away write access from everyone and a+rX keeps directories traversable; the test
  // directory and work get a+rx so the other user can reach the root and start in work. TearDown
  // gives write access back to remove the tree.
  std::system(("chmod -R a+rX,a-w " + Root() + " && chmod a+rx " + Quote(dir_.string()) + " " +
               Path("work"))
                  .c_str());
  // Each path is listed with its file size, so a created, removed or resized file changes the
  // listing; the database's bytes are compared separately, since a rewrite of the same size would
  // not show here.
  auto listing = [&] {
    std::string names;
    for (const auto &e : fs::recursive_directory_iterator(RootPath()))
      names += e.path().string() + " " +
               std::to_string(fs::is_regular_file(e) ? fs::file_size(e) : 0) + "\n";
    return names;
  };
  const std::string before = listing();
  const std::string db = ReadAll(dir_ / "root/data/shop.db");
  for (const std::string &args :
       {"status " + Root(), "dump " + Root() + " Product --where \"stock > 100\"",
        "sql " + Root() + " 'SELECT code FROM Product'", "stored-queries " + Root() + " --run",
        "describe " + Root() + " Product", "check " + Root(), "ddl " + Root() + " Product"}) {
    SCOPED_TRACE(args);
    const ToolRun r = Shell(user + Program() + " " + args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(listing(), before) << "nothing is created in a read-only root";
  EXPECT_EQ(ReadAll(dir_ / "root/data/shop.db"), db);
  // The writing commands, including sql with an UPDATE, must fail with exit code 1 and say the
  // root cannot be written.
  for (const std::string &args :
       {"init " + Root(), "save " + Root(), "sql " + Root() + " 'UPDATE Product SET stock = 1'"}) {
    SCOPED_TRACE(args);
    const ToolRun r = Shell(user + Program() + " " + args);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("cannot be written"), std::string::npos) << r.err;
  }
}

// --quiet leaves only the data; --verbose adds the framework's log lines on standard error.
TEST_F(CorbelToolTest, QuietAndVerbose) {
  // --quiet before the subcommand and -q after it are both accepted; quiet init prints nothing on
  // standard output.
  ToolRun r = Tool("--quiet init " + Root());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = Tool("dump -q " + Root() + " Product --format json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out).size(), 4u);
  r = Tool("dump " + Root() + " Product --format json --verbose");
  ASSERT_EQ(r.code, 0) << r.err;
  // With --verbose, standard output still parses as the 4 rows, so log lines go to standard error
  // only.
  EXPECT_EQ(nlohmann::json::parse(r.out).size(), 4u) << "log lines never go into the data";
  EXPECT_NE(r.err.find("[DEBUG]"), std::string::npos) << r.err;
  // The first standard error line must also be in the log file; the [DEBUG] check above keeps an
  // empty standard error from passing this one as an empty substring.
  EXPECT_NE(ReadAll(dir_ / "root/logs/corbel.log").find(r.err.substr(0, r.err.find('\n'))),
            std::string::npos)
      << "the log file gets the same lines";
}

// The manual page is written, not only the help: its sections, and every subcommand the help
// lists has a description of its own.
TEST_F(CorbelToolTest, TheManualPageDescribesEverySubcommand) {
  // The manual page is read from the source tree, so it is checked as written, whatever the help
  // text says.
  const std::string page = ReadAll(Source() / "tools/corbel/corbel.1");
  for (const char *section :
       {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH COMMANDS", ".SH OPTIONS", ".SH FILES",
        ".SH ENVIRONMENT", ".SH EXIT STATUS", ".SH EXAMPLES"})
    EXPECT_NE(page.find(section), std::string::npos) << section;
  for (const char *file : {"connparams.txt", "dsn_table_map.txt", "datadictionary.txt",
                           "loadtablelist.txt", "defaultdata.txt", "corbel.log"})
    EXPECT_NE(page.find(file), std::string::npos) << file;
  const ToolRun help = Tool("help");
  // If the help has no "Subcommands:" heading, find returns npos and substr throws, failing the
  // test.
  const std::string list = help.out.substr(help.out.find("Subcommands:"));
  std::istringstream lines(list);
  std::string line;
  // The first getline skips the heading line itself.
  std::getline(lines, line);
  int subcommands = 0;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name;
    // The list ends at the first blank line or the first line not indented by a space; a blank
    // line fails the word read first, so line[0] is never taken on an empty line.
    if (!(words >> name) || line[0] != ' ') break;
    ++subcommands;
    EXPECT_NE(page.find(".SS " + name), std::string::npos) << name;
  }
  // At least 11 subcommands must be found, so a help list that is cut short fails even when each
  // name in it has a section.
  EXPECT_GE(subcommands, 11);
}

}  // namespace
}  // namespace corbel_e2e
