// The PostgreSQL server of the test engines, stopped and started with pg_ctl.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/db/db_engines.h"

namespace corbel::testing {

const EngineContext &TheEngine() { return kPostgresql; }

namespace {

// pg_ctl on the test server, as the user that owns it.
int PgCtl(const std::string &arguments) {
  const std::string data = Env("CORBEL_ENGINES_DIR") + "/postgresql/data";
  std::string command = std::string(getuid() == 0 ? "runuser -u postgres -- " : "") +
                        "/usr/lib/postgresql/15/bin/pg_ctl -D '" + data + "' -w -t 60 " +
                        arguments + " >/dev/null 2>&1";
  return std::system(command.c_str());
}

}  // namespace

int StopServer() {
  return PgCtl("-m fast stop");
}

// On its port and socket again.
int StartServer() {
  const std::string data = Env("CORBEL_ENGINES_DIR") + "/postgresql";
  return PgCtl("-l '" + data + "/server.log' -o '-c listen_addresses=127.0.0.1 -p " +
               Env("CORBEL_PG_PORT") + " -k " + Env("CORBEL_PG_SOCKET_DIR") +
               " -c fsync=off' start");
}

}  // namespace corbel::testing
