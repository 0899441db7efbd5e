// A framework root as an application ships it, in a temporary directory: the dictionary list
// and file, "dsn_table_map.txt", "connparams.txt", "loadtablelist.txt" and the default data,
// for two tables private to the test process on one engine. The test runs in "work", beside
// the root, so that "../data" of the working directory is a place of its own.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <corbel/firebird.h>
#include <corbel/lasterror.h>
#include <corbel/log.h>
#include <corbel/persistence.h>
#include <corbel/resultset.h>

#include "tests/common/temp_dir.h"
#include "tests/db/db_engines.h"
#include "tests/db/result_rows.h"

namespace corbel::testing {

class AppRoot {
 public:
  explicit AppRoot(const EngineContext &ctx)
      : item(UniqueName("pitem")), note(UniqueName("pnote")) {
    previous_ = std::filesystem::current_path();
    std::filesystem::create_directories(Data());
    std::filesystem::create_directories(dir_.path() / "work");
    std::filesystem::current_path(dir_.path() / "work");
    Write("datadictionary.txt", "app.xml\n");
    Write("app.xml", Dictionary());
    Write("dsn_table_map.txt", item + " db\n" + note + " db\n");
    Write("connparams.txt", ConnParamsLine(ctx) + "\n");
    Write("loadtablelist.txt", item + "\n" + note + " select * from " + note + " where id > 1\n");
  }
  ~AppRoot() { std::filesystem::current_path(previous_); }
  AppRoot(const AppRoot &) = delete;
  AppRoot &operator=(const AppRoot &) = delete;

  std::string Root() const { return dir_ / "root"; }
  std::filesystem::path Data() const { return dir_.path() / "root" / "data"; }
  std::filesystem::path Dir() const { return dir_.path(); }
  void Write(const std::string &file, const std::string &text) const {
    ovr::testing::WriteFile(Data() / file, text);
  }
  void Remove(const std::string &file) const { std::filesystem::remove(Data() / file); }

  // Starts the framework with every log line written (TRACE level).
  bool Start() const {
    InitLog();
    SetLogConfig("corbel.log", nullptr, 0, nullptr, 4);
    return InitCorbel(Root().c_str());
  }
  std::string Log() const {
    return ovr::testing::ReadFile(dir_.path() / "root" / "logs" / "corbel.log");
  }
  bool Logged(const std::string &text) const { return Log().find(text) != std::string::npos; }

  // The first connection-parameter line for the engine's DSN.
  static std::string ConnParamsLine(const EngineContext &ctx) {
    if (ctx.native_env[0] != '\0') {
      // A native provider: the database word, no ODBC configuration.
      const bool firebird = ctx.kind == EngineKind::kFirebird;
      const std::string user = firebird ? Env("CORBEL_FIREBIRD_USER") : "none";
      const std::string password = firebird ? Env("CORBEL_FIREBIRD_PASSWORD") : "NULL";
      return "lbl 1 " + Env(ctx.native_env) + " " + user + " " + password + " x db " +
             ctx.provider + " " + DBTypeOf(ctx) + " NO";
    }
    switch (ctx.kind) {
      case EngineKind::kPostgresql:
        return "lbl 1 " + Env("CORBEL_PG_DSN") + " " + Env("CORBEL_PG_USER") +
               " NULL x db ODBC PGSQL NO";
      case EngineKind::kMariadb:
        return "lbl 1 " + Env("CORBEL_MARIADB_DSN") + " " + Env("CORBEL_MARIADB_USER") + " " +
               Env("CORBEL_MARIADB_PASSWORD") + " x db ODBC MYSQL NO";
      default:
        return "lbl 1 " + Env("CORBEL_SQLITE_DSN") + " none NULL x db ODBC SQLITE NO";
    }
  }

  // The ODBC connection string of the engine's database; for native SQLite the driver opens
  // the provider's database file. Empty where no ODBC driver reaches the engine.
  static std::string CheckConnection(const EngineContext &ctx) {
    if (ctx.native_env[0] != '\0' && ctx.kind == EngineKind::kSqlite)
      return "Driver=SQLite3;Database=" + Env(ctx.native_env) + ";";
    return ctx.ConnectionString();
  }

  // A dictionary of the same two tables as parent and child: item (id key, name CHAR(60), qty)
  // and note (id key, body CHAR(60), item_id referring to item.id).
  std::string FamilyDictionary() const {
    const std::string key =
        "<primary-key><primary-key-column>id</primary-key-column></primary-key>";
    return "<?xml version=\"1.0\"?><data-dictionary><table name=\"" + item + "\"><columns>" +
           Column("id", "ZEL_SQL_INT", nullptr) + Column("name", "CHAR", "60") +
           Column("qty", "ZEL_SQL_INT", nullptr) + "</columns>" + key + "</table><table name=\"" +
           note + "\"><columns>" + Column("id", "ZEL_SQL_INT", nullptr) +
           Column("body", "CHAR", "60") + Column("item_id", "ZEL_SQL_INT", nullptr) + "</columns>" +
           key + "<foreign-keys><foreign-key reference-table-name=\"" + item +
           "\"><fk-columns><fk-column><fk-local-column>item_id</fk-local-column>"
           "<fk-reference-column>id</fk-reference-column></fk-column></fk-columns>"
           "</foreign-key></foreign-keys></table></data-dictionary>";
  }

  const std::string item;  // id INTEGER key, name CHAR(60), qty INTEGER
  const std::string note;  // id INTEGER key, body CHAR(60)

 private:
  static std::string Column(const char *name, const char *type, const char *size) {
    return std::string("<column name=\"") + name + "\"><data-type>" + type + "</data-type>" +
           (size != nullptr ? std::string("<max-size>") + size + "</max-size>" : "") + "</column>";
  }
  std::string Dictionary() const {
    auto column = Column;
    auto table = [](const std::string &name, const std::string &columns) {
      return "<table name=\"" + name + "\"><columns>" + columns +
             "</columns><primary-key><primary-key-column>id</primary-key-column></primary-key></"
             "table>";
    };
    return "<?xml version=\"1.0\"?><data-dictionary>" +
           table(item, column("id", "ZEL_SQL_INT", nullptr) + column("name", "CHAR", "60") +
                           column("qty", "ZEL_SQL_INT", nullptr)) +
           table(note, column("id", "ZEL_SQL_INT", nullptr) + column("body", "CHAR", "60")) +
           "</data-dictionary>";
  }

  ovr::testing::TempDir dir_;
  std::filesystem::path previous_;
};

// The test's own look at the engine's database, beside the framework: ODBC, isql-fb on a
// Firebird server, or on the embedded Firebird engine (which holds its file alone, so no
// other process may look) a connection of the provider's own, outside the framework's pool.
// Values come without the blanks that pad Firebird's CHAR columns.
class CheckSession {
 public:
  using Rows = std::vector<std::vector<std::optional<std::string>>>;

  CheckSession() = default;
  CheckSession(const CheckSession &) = delete;
  CheckSession &operator=(const CheckSession &) = delete;
  ~CheckSession() {
    if (embedded_ == nullptr) return;
    gv_firebirdProvider.disconnect(embedded_);
    std::free(embedded_->connectionName);
    std::free(embedded_);
  }

  std::string Connect(const EngineContext &ctx) {
    if (ctx.kind != EngineKind::kFirebird) return odbc_.Connect(AppRoot::CheckConnection(ctx));
    firebird_ = Env(ctx.native_env);
    if (firebird_.empty()) return std::string(ctx.native_env) + " is not set";
    if (std::strchr(firebird_.c_str(), ':') != nullptr) return "";  // a server: isql
    ConnParamsEntry *params = DataSourceOf(ctx, "check");
    embedded_ = gv_firebirdProvider.connect(params);
    FreeConnParamsEntry(params);
    return embedded_ != nullptr ? "" : std::string("cannot connect: ") + CorbelLastError();
  }
  std::string Execute(const std::string &sql) {
    if (embedded_ != nullptr)
      return gv_firebirdProvider.executeUpdate(embedded_, sql.c_str()) == 1
                 ? ""
                 : sql + "\n" + CorbelLastError();
    if (firebird_.empty()) return odbc_.Execute(sql);
    IsqlResult r = Isql(sql + ";\nCOMMIT;\n");
    return r.exit_code == 0 ? "" : sql + "\n" + r.output;
  }
  std::string Query(const std::string &sql, Rows *rows) {
    if (embedded_ != nullptr) {
      ResultSet *set = gv_firebirdProvider.executeQuery(embedded_, sql.c_str());
      if (set == nullptr) return sql + "\n" + CorbelLastError();
      rows->clear();
      TakeResultRows(set, rows);
      for (auto &row : *rows) {
        for (auto &value : row) {
          if (value) value->erase(value->find_last_not_of(' ') + 1);
        }
      }
      return "";
    }
    if (firebird_.empty()) return odbc_.Query(sql, rows);
    IsqlResult r = Isql("SET LIST ON;\n" + sql + ";\n");
    if (r.exit_code != 0) return sql + "\n" + r.output;
    *rows = IsqlListRows(r.output, [](const std::string &, std::string value) {
      value.erase(value.find_last_not_of(' ') + 1);
      return value;
    });
    return "";
  }

 private:
  IsqlResult Isql(const std::string &script) const {
    return RunIsqlOn(firebird_, Env("CORBEL_FIREBIRD_USER"), Env("CORBEL_FIREBIRD_PASSWORD"),
                     script);
  }

  OdbcSession odbc_;
  std::string firebird_;                  // the Firebird database; empty: ODBC
  ConnectionHandle *embedded_ = nullptr;  // the embedded engine's connection, when it is one
};

// Base of the per-engine tests of an application: its root on the engine, the test's own
// session beside the framework, and the tables the test uses dropped before and after it.
class AppEngineTest : public EngineTest {
 protected:
  using Rows = CheckSession::Rows;

  void SetUp() override {
    const EngineContext &ctx = GetParam();
    CORBEL_REQUIRE_ENGINE(ctx);
    root_.emplace(ctx);
    ASSERT_EQ(db_.Connect(ctx), "");
    DropTables();
  }
  // Derived set-ups go on only when this one did.
  bool Ready() const { return root_.has_value() && !HasFatalFailure() && !IsSkipped(); }
  void TearDown() override {
    if (!root_) return;
    DeInitCorbel();
    DropTables();
  }
  // The tables dropped (errors ignored), in this order.
  virtual std::vector<std::string> Tables() const { return {root_->item, root_->note}; }
  virtual void DropTables() {
    for (const std::string &t : Tables()) db_.Execute("DROP TABLE " + t);
  }
  Rows Query(const std::string &sql) {
    Rows rows;
    EXPECT_EQ(db_.Query(sql, &rows), "");
    return rows;
  }

  std::optional<AppRoot> root_;
  CheckSession db_;
};

}  // namespace corbel::testing
