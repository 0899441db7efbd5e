// A database server stops while a pool is open and starts again: statements fail with the
// engine's message in between, the pool renews the broken connections, and statements work
// again afterwards without restarting the program. Built once per server engine
// (CORBEL_TEST_ENGINE names its context); the engine script stops and starts the server.
#include <cstdlib>
#include <string>

#include <corbel/connpool.h>
#include <corbel/lasterror.h>
#include <corbel/resultset.h>

#include "tests/db/db_engines.h"
#include "tests/db/db_fixture.h"

namespace corbel::testing {

const EngineContext &TheEngine() {
  return CORBEL_TEST_ENGINE;
}

namespace {

// "scripts/engines.sh server NAME stop|start" for the engine's server; 0 when it stopped, or
// started and answers on its port again.
int Server(const std::string &action) {
  const char *name = TheEngine().kind == EngineKind::kPostgresql ? "postgresql"
                     : TheEngine().kind == EngineKind::kMariadb  ? "mariadb"
                                                                 : "firebird";
  const std::string command = "'" OVR_TEST_SOURCE_DIR "/../../scripts/engines.sh' server " +
                              std::string(name) + " " + action + " >/dev/null 2>&1";
  return std::system(command.c_str());
}

int StopServer() {
  return Server("stop");
}
int StartServer() {
  return Server("start");
}

// Starts the server again, whatever happens in the test.
struct RestartGuard {
  ~RestartGuard() { StartServer(); }
};

bool SelectOne() {
  ConnectionHandle *c = GetConnectionHandle("srv");
  if (c == nullptr) return false;
  ResultSet *set = ExecuteQuery(c, OneRowQuery(TheEngine()).c_str());
  ReleaseConnectionHandle("srv");
  bool ok = set != nullptr && set->rowCount == 1;
  FreeResultSet(set);
  return ok;
}

TEST(ServerRestartTest, PoolRecoversAfterTheServerComesBack) {
  const EngineContext &ctx = TheEngine();
  CORBEL_REQUIRE_ENGINE(ctx);
  CapturedLog log;
  DbState state;
  StoreConnParamsEntry(DataSourceOf(ctx, "srv"));
  ASSERT_TRUE(EstablishDBConnectionPool(2));
  ASSERT_TRUE(SelectOne());
  {
    RestartGuard guard;
    ASSERT_EQ(StopServer(), 0);
    CorbelClearLastError();
    EXPECT_FALSE(SelectOne()) << "the statement on the dead connection fails";
    const std::string sqlState = CorbelLastSqlState();
    EXPECT_TRUE(sqlState == "57P01" || sqlState.rfind("08", 0) == 0)
        << "a connection failure: " << sqlState << " " << CorbelLastError();
    if (ctx.native_env[0] == '\0') {
      EXPECT_TRUE(log.Contains("SQLExecDirect failed\n"));
      EXPECT_TRUE(log.Contains("STATE: 57P01") || log.Contains("STATE: 08")) << log.Text();
    } else {
      EXPECT_NE(std::string(CorbelLastError()).find(Env(ctx.native_env)), std::string::npos)
          << "the message names the server: " << CorbelLastError();
      EXPECT_TRUE(log.Contains(std::string("[ERROR] ") + CorbelLastError() + "\n")) << log.Text();
    }
    EXPECT_FALSE(SelectOne()) << "renewal fails while the server is down";
    EXPECT_TRUE(log.Contains("Error in opening connection while re-establishing"));
    ASSERT_EQ(StartServer(), 0);
  }
  EXPECT_TRUE(SelectOne()) << log.Text();
  EXPECT_TRUE(SelectOne()) << "the second connection of the pool is renewed as well";
}

}  // namespace
}  // namespace corbel::testing
