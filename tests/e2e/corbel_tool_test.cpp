// The corbel tool as a user runs it: a copy of the example root in a temporary directory, the
// tool started as a child process, its standard output, standard error and exit code read.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct ToolRun {
  int code;
  std::string out, err;
};

std::string ReadAll(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class CorbelToolTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("corbel_tool_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "work");
    fs::copy(fs::path(OVR_TEST_SOURCE_DIR) / "../../examples/root", dir_ / "root",
             fs::copy_options::recursive);
    fs::remove(dir_ / "root/data/shop.db");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a shell command line from an empty working directory.
  ToolRun Shell(const std::string &command) {
    const std::string cmd = "cd '" + (dir_ / "work").string() + "' && " + command + " >'" +
                            (dir_ / "out").string() + "' 2>'" + (dir_ / "err").string() + "'";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(dir_ / "out"),
            ReadAll(dir_ / "err")};
  }
  // Runs the tool with `args` (a shell word list).
  ToolRun Tool(const std::string &args) { return Shell(Program() + " " + args); }
  static std::string Program() { return "'" + std::string(OVR_BIN_DIR) + "/corbel'"; }
  std::string Root() const { return "'" + (dir_ / "root").string() + "'"; }
  void Write(const std::string &name, const std::string &text) {
    std::ofstream(dir_ / name) << text;
  }

  fs::path dir_;
};

TEST_F(CorbelToolTest, CheckListsTheExampleTables) {
  const ToolRun r = Tool("check " + Root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char *table : {"Customer", "CustomerOrder", "Product", "OrderLine", "SeqGenState"})
    EXPECT_NE(r.out.find(table), std::string::npos) << table;
}

// Each broken dictionary gives one problem line with its file and line number, exit code 1.
TEST_F(CorbelToolTest, CheckReportsProblemsWithFileAndLine) {
  struct Case {
    const char *what, *xml, *expected;
  } cases[] = {
      {"malformed", "<data-dictionary>\n<table name=\"T\">\n<columns>\n</table>\n",
       "bad.xml:4: malformed XML"},
      {"unknown type",
       "<data-dictionary>\n<table name=\"T\"><columns>\n<column "
       "name=\"a\">\n<data-type>WIDGET</data-type>\n"
       "</column></columns></table></data-dictionary>\n",
       "bad.xml:4: unknown type name \"WIDGET\""},
      {"missing key column",
       "<data-dictionary>\n<table name=\"T\"><columns><column "
       "name=\"a\"><data-type>INTEGER</data-type>"
       "</column></columns>\n<primary-key>\n<primary-key-column>b</primary-key-column>\n"
       "</primary-key></table></data-dictionary>\n",
       "bad.xml:4: primary key of table T names a missing column b"},
      {"missing referenced table",
       "<data-dictionary>\n<table name=\"T\"><columns><column "
       "name=\"a\"><data-type>INTEGER</data-type>"
       "</column></columns><foreign-keys><foreign-key "
       "reference-table-name=\"Nowhere\"><fk-columns>\n"
       "<fk-column><fk-local-column>a</fk-local-column><fk-reference-column>id</"
       "fk-reference-column>"
       "</fk-column></fk-columns></foreign-key></foreign-keys></table></data-dictionary>\n",
       "bad.xml:3: foreign key of table T names a missing table Nowhere"},
      {"generator on text",
       "<data-dictionary>\n<table name=\"T\"><columns><column "
       "name=\"a\"><data-type>CHAR</data-type>\n"
       "<uniquevalue-generation><generator-name>g</generator-name></uniquevalue-generation>"
       "</column></columns></table></data-dictionary>\n",
       "bad.xml:3: generator g on non-integer column T.a"},
      {"duplicate table",
       "<data-dictionary>\n<table name=\"Product\"><columns/></table></data-dictionary>\n",
       "bad.xml:2: duplicate table Product"},
      {"duplicate column",
       "<data-dictionary>\n<table name=\"T\"><columns><column "
       "name=\"a\"><data-type>INTEGER</data-type></column>\n"
       "<column "
       "name=\"a\"><data-type>INTEGER</data-type></column></columns></table></data-dictionary>\n",
       "bad.xml:3: duplicate column T.a"},
      {"allowed value does not parse",
       "<data-dictionary>\n<table name=\"T\"><columns><column "
       "name=\"a\"><data-type>INTEGER</data-type>\n"
       "<allowed-values>\n<from>low</from><to>9</to></allowed-values></column></columns></table>"
       "</data-dictionary>\n",
       "bad.xml:4: allowed value \"low\" of column T.a does not parse"},
      {"default outside the allowed values",
       "<data-dictionary>\n<table name=\"T\"><columns><column "
       "name=\"a\"><data-type>CHAR</data-type>\n"
       "<default-value>RED</default-value>\n<allowed-values><value>BLUE</value></allowed-values>"
       "</column></columns></table></data-dictionary>\n",
       "bad.xml:3: default value \"RED\" of column T.a is not an allowed value"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Write("root/data/bad.xml", c.xml);
    Write("root/data/datadictionary.txt", "sequences.xml customers.xml catalog.xml bad.xml\n");
    const ToolRun r = Tool("check " + Root());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("Customer"), std::string::npos) << "the readable tables are still listed";
  }
}

TEST_F(CorbelToolTest, InitCreatesTheDatabaseAndStatusCountsRows) {
  ToolRun r = Tool("status " + Root());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("corbel init creates it"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "root/data/shop.db")) << "status must not create the database";
  r = Tool("init " + Root());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("created database"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir_ / "root/data/shop.db"));
  EXPECT_TRUE(fs::exists(dir_ / "root/logs/corbel.log")) << "the log goes where the root says";
  r = Tool("status " + Root());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("shop"), std::string::npos);
  EXPECT_NE(r.out.find("Product                  4 rows"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("OrderLine                3 rows"), std::string::npos) << r.out;
  r = Tool("init " + Root());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("created database"), std::string::npos) << r.out;
}

TEST_F(CorbelToolTest, DumpWritesCsvAndJsonThatParseBack) {
  ASSERT_EQ(Tool("init " + Root()).code, 0);
  ToolRun r = Tool("dump " + Root() + " Customer --where \"status = 'ACTIVE'\" --format json");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto rows = nlohmann::ordered_json::parse(r.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"], "Ada Workshop");
  EXPECT_EQ(rows[0].begin().key(), "id") << "columns keep their order";
  EXPECT_TRUE(rows[0]["id"].is_number_integer());
  EXPECT_TRUE(rows[1]["email"].is_null());

  // Standard output is not a terminal: CSV by default, quoted where needed.
  r = Tool("dump " + Root() + " Customer");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("\r\n")), "id,name,email,status,created_at,notes");
  EXPECT_NE(r.out.find("\"Pays by invoice, 30 days\""), std::string::npos) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4);

  r = Tool("dump " + Root() + " Product --where \"stock > 100\" --format table");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("(2 rows)"), std::string::npos) << r.out;
}

TEST_F(CorbelToolTest, FailuresAreOneLineWithExitCodeOne) {
  ASSERT_EQ(Tool("init " + Root()).code, 0);
  for (const std::string &args : std::vector<std::string>{
           "dump " + Root() + " Customer --where \"status = \"", "dump " + Root() + " NoSuchTable",
           "import " + Root() + " missing.xml", "ddl " + Root() + " --dialect pgsql NoSuchTable"}) {
    SCOPED_TRACE(args);
    const ToolRun r = Tool(args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("corbel: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // A root whose database cannot be opened: the framework does not start.
  Write("root/data/connparams.txt",
        "shop 1 /nonexistent/dir/shop.db none NULL x shop SQLITE SQLITE NO\n");
  for (const char *sub : {"init", "save"}) {
    SCOPED_TRACE(sub);
    const ToolRun r = Tool(std::string(sub) + " " + Root());
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the framework did not start"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST_F(CorbelToolTest, UsageErrorsExitWithTwo) {
  for (const std::string &args : std::vector<std::string>{
           "", "bogus", "dump", "ddl " + Root() + " --dialect oracle",
           "dump " + Root() + " Customer --format xml", "check /no/such/root"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Tool(args).code, 2);
  }
  const ToolRun help = Tool("dump --help");
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("--where"), std::string::npos);
}

TEST_F(CorbelToolTest, DdlPrintsOneStatementPerTable) {
  const ToolRun r = Tool("ddl " + Root() + " --dialect sqlite Product OrderLine");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("CREATE TABLE Product(", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("CREATE TABLE OrderLine("), std::string::npos);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), ';'), 2) << r.out;
}

// The example's stored queries: their SQL, with --run their rows (CSV off a terminal).
TEST_F(CorbelToolTest, StoredQueriesPrintTheirSqlAndRows) {
  ASSERT_EQ(Tool("init " + Root()).code, 0);
  ToolRun r = Tool("stored-queries " + Root());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("-- stored query 1\nselect Product.code,Product.title,Product.stock\n", 0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("-- stored query 2\nselect Customer.name, COUNT(CustomerOrder.id)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), ';'), 2) << r.out;

  r = Tool("stored-queries " + Root() + " --run 2");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string rows = r.out.substr(r.out.find(";\n") + 2);
  EXPECT_EQ(
      rows,
      "name,COUNT(CustomerOrder.id)\r\nAda Workshop,1\r\nBrook Builders,1\r\nCole & Sons,0\r\n")
      << r.out;
  r = Tool("stored-queries " + Root() + " --run 1 --format json");
  ASSERT_EQ(r.code, 0) << r.err;
  const auto low = nlohmann::json::parse(r.out.substr(r.out.find(";\n") + 2));
  ASSERT_EQ(low.size(), 2u);
  EXPECT_EQ(low[0]["code"], "GLOVE-L");
  EXPECT_EQ(low[1]["stock"], 12);

  // An id that is not stored, and a root without the definition tables.
  r = Tool("stored-queries " + Root() + " 1 7");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "corbel: no stored query 7 in " + (dir_ / "root").string() + "\n");
  EXPECT_EQ(Tool("stored-queries " + Root() + " one").code, 2);
  fs::remove(dir_ / "root/data/shop.db");
  Write("root/data/datadictionary.txt", "customers.xml catalog.xml sequences.xml\n");
  Write("root/data/defaultdata.txt", "shopdata.xml\n");
  ASSERT_EQ(Tool("init " + Root()).code, 0);
  r = Tool("stored-queries " + Root());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("cannot read the stored queries"), std::string::npos) << r.err;
}

// The example root ships the framework's dictionary of the definition tables as it is.
TEST_F(CorbelToolTest, TheExampleListsTheFrameworksStoredQueryDictionary) {
  EXPECT_EQ(
      ReadAll(dir_ / "root/data/storedqueries.xml"),
      ReadAll(fs::path(OVR_TEST_SOURCE_DIR) / "../../framework/persistence/storedqueries/storedqueries.xml"));
}

// Import of enough rows to deserve a progress bar: none when standard error is a file, one
// under a pseudo-terminal.
TEST_F(CorbelToolTest, ImportShowsProgressOnlyOnATerminal) {
  ASSERT_EQ(Tool("init " + Root()).code, 0);
  std::string xml = "<rows>\n";
  for (int i = 0; i < 6000; ++i)
    xml += "<Product id=\"Product:id:" + std::to_string(i) + "\" code=\"P" + std::to_string(i) +
           "\"/>\n";
  Write("rows.xml", xml + "</rows>\n");
  const std::string file = "'" + (dir_ / "rows.xml").string() + "'";
  ToolRun r = Tool("import " + Root() + " " + file);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("Product: 6000 rows written"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");

  fs::remove(dir_ / "root/data/shop.db");
  ASSERT_EQ(Tool("init " + Root()).code, 0);
  // script gives the tool a terminal for all three streams and copies it to its own output.
  r = Shell("script -qec \"" + Program() + " import " + Root() + " " + file + "\" /dev/null");
  EXPECT_NE(r.out.find("rows/s"), std::string::npos) << r.out;
}

// Data sources go to the ODBC configuration the environment names; one that the installer
// refuses is a failure with the framework's message.
TEST_F(CorbelToolTest, DsnCreateWritesTheOdbcConfiguration) {
  Write("odbcinst.ini", "[SQLite3]\nDriver=libsqlite3odbc.so\n");
  Write("odbc.ini", "");
  Write("good.txt", "inv Inventory NULL NULL NULL /tmp/inv.db SQLite3\n");
  Write("bad.txt", "x Inv NULL NULL NULL db No Such Driver\n");
  const std::string env =
      "ODBCSYSINI='" + dir_.string() + "' ODBCINI='" + (dir_ / "odbc.ini").string() + "' ";
  ToolRun r = Shell(env + Program() + " dsn create '" + (dir_ / "good.txt").string() + "'");
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string ini = ReadAll(dir_ / "odbc.ini");
  EXPECT_NE(ini.find("[inv]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("DATABASE=/tmp/inv.db"), std::string::npos) << ini;
  r = Shell(env + Program() + " dsn create '" + (dir_ / "bad.txt").string() + "'");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Creating DSN x Failed"), std::string::npos) << r.err;
}

// The sample programs change a row and save it; the tool, a process of its own, reads the
// change back from the database.
TEST_F(CorbelToolTest, SamplePrograms) {
  ASSERT_EQ(Tool("init " + Root()).code, 0);
  ToolRun r = Shell("'" + std::string(OVR_BIN_DIR) + "/shop' " + Root());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("sold 10 of BOLT-M6: 4990 left"), std::string::npos) << r.out;
  r = Tool("dump " + Root() + " Product --where \"code = 'BOLT-M6'\" --format json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out).at(0)["stock"], 4990);

  r = Shell("'" + std::string(OVR_BIN_DIR) + "/orders' " + Root());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("order 2 of Brook Builders, total 10"), std::string::npos) << r.out;
  r = Tool("dump " + Root() + " CustomerOrder --format json");
  ASSERT_EQ(r.code, 0) << r.err;
  for (const auto &order : nlohmann::json::parse(r.out)) EXPECT_EQ(order["paid"], true) << order;
}

}  // namespace
