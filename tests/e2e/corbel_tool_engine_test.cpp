// corbel init on a database server (through ODBC): a start that fails part-way leaves none of
// the tables it created, on an engine that commits each CREATE TABLE by itself as on one that
// could have rolled it back. Built once per engine (CORBEL_TOOL_ENGINE); the engine's test
// data source comes from scripts/engines.sh.
#include <unistd.h>

#include <optional>

#include "tests/e2e/corbel_tool_fixture.h"

namespace corbel_e2e {
namespace {

struct Engine {
  std::string name, dsn, user, password, type;
};

// The data source of the engine the program is built for, or nothing when it is not set up.
std::optional<Engine> TestEngine() {
  const std::string name = CORBEL_TOOL_ENGINE;
  auto env = [](const char *v) { return std::string(std::getenv(v) ? std::getenv(v) : ""); };
  if (name == "postgresql" && !env("CORBEL_PG_DSN").empty())
    return Engine{name, env("CORBEL_PG_DSN"), env("CORBEL_PG_USER"), "NULL", "PGSQL"};
  if (name == "mariadb" && !env("CORBEL_MARIADB_DSN").empty())
    return Engine{name, env("CORBEL_MARIADB_DSN"), env("CORBEL_MARIADB_USER"),
                  env("CORBEL_MARIADB_PASSWORD"), "MYSQL"};
  return std::nullopt;
}

class CorbelToolEngineTest : public CorbelToolTest {
 protected:
  void SetUp() override {
    CorbelToolTest::SetUp();
    engine_ = TestEngine();
    if (!engine_) {
      if (std::getenv("CORBEL_REQUIRE_ENGINES") != nullptr)
        FAIL() << CORBEL_TOOL_ENGINE << " is required but its data source is not set up";
      GTEST_SKIP() << CORBEL_TOOL_ENGINE << " is not set up (scripts/engines.sh start)";
    }
    // Tables of this run's own, so that runs at the same time never meet.
    prefix_ = "tool" + std::to_string(::getpid()) + "_";
    Write("root/data/connparams.txt", "db 1 " + engine_->dsn + " " + engine_->user + " " +
                                          engine_->password + " x db ODBC " + engine_->type +
                                          " NO\n");
    Write("root/data/loadtablelist.txt", "");
    Write("root/data/defaultdata.txt", "");
  }
  void TearDown() override {
    if (engine_)
      for (const char *t : {"b", "a"}) Tool("sql " + Root() + " 'DROP TABLE " + prefix_ + t + "'");
    CorbelToolTest::TearDown();
  }

  // A dictionary of two tables of this run (b refers to a), then `extra` tables.
  void WriteDictionary(const std::string &extra) {
    const std::string a = prefix_ + "a", b = prefix_ + "b";
    Write("root/data/run.xml",
          "<data-dictionary>\n"
          "<table name=\"" + a + "\"><columns><column name=\"id\"><data-type>INTEGER</data-type>"
          "<nullable>false</nullable></column></columns><primary-key><primary-key-column>id"
          "</primary-key-column></primary-key></table>\n"
          "<table name=\"" + b + "\"><columns><column name=\"id\"><data-type>INTEGER</data-type>"
          "<nullable>false</nullable></column><column name=\"a_id\"><data-type>INTEGER"
          "</data-type></column></columns><primary-key><primary-key-column>id"
          "</primary-key-column></primary-key><foreign-keys><foreign-key "
          "reference-table-name=\"" + a + "\"><fk-columns><fk-column><fk-local-column>a_id"
          "</fk-local-column><fk-reference-column>id</fk-reference-column></fk-column>"
          "</fk-columns></foreign-key></foreign-keys></table>\n" +
              extra + "</data-dictionary>\n");
    Write("root/data/datadictionary.txt", "run.xml\n");
    std::string map = a + " db\n" + b + " db\n";
    if (!extra.empty()) map += "Select db\n";
    Write("root/data/dsn_table_map.txt", map);
  }

  // How many of this run's tables the database holds.
  int TablesThere() {
    const ToolRun r = Tool("sql " + Root() +
                           " \"SELECT COUNT(*) AS n FROM information_schema.tables WHERE "
                           "LOWER(table_name) IN ('" + prefix_ + "a', '" + prefix_ + "b')\"" +
                           " --format json");
    EXPECT_EQ(r.code, 0) << r.err;
    return r.code == 0 ? nlohmann::json::parse(r.out)[0]["n"].get<int>() : -1;
  }

  std::optional<Engine> engine_;
  std::string prefix_;
};

TEST_F(CorbelToolEngineTest, AFailedInitDropsTheTablesItCreated) {
  // The third table's name is a word of SQL: the engine refuses its CREATE TABLE after the
  // first two were created.
  WriteDictionary(
      "<table name=\"Select\"><columns><column name=\"id\"><data-type>INTEGER</data-type>"
      "</column></columns></table>\n");
  ToolRun r = Tool("init " + Root());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("lacks 1 table of the dictionary (Select)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("syntax"), std::string::npos) << "the engine's message: " << r.err;
  EXPECT_NE(r.err.find("(SQLSTATE "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("dropped table " + prefix_ + "b"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("dropped table " + prefix_ + "a"), std::string::npos) << r.err;
  EXPECT_EQ(TablesThere(), 0) << "nothing of the failed init is left";

  WriteDictionary("");
  r = Tool("init " + Root());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("created 2 tables in data source db"), std::string::npos) << r.out;
  EXPECT_EQ(TablesThere(), 2);
}

}  // namespace
}  // namespace corbel_e2e
