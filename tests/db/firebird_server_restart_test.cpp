// The Firebird server of the test engines, stopped and started on its port again by the
// engine script.
#include <cstdlib>
#include <string>

#include "tests/db/db_engines.h"

namespace corbel::testing {

const EngineContext &TheEngine() {
  return kFirebirdServer;
}

namespace {

int FirebirdServer(const std::string &action) {
  const std::string command =
      "'" OVR_TEST_SOURCE_DIR "/../../scripts/engines.sh' firebird-server " + action;
  return std::system(command.c_str());
}

}  // namespace

int StopServer() {
  return FirebirdServer("stop");
}
int StartServer() {
  return FirebirdServer("start");
}

}  // namespace corbel::testing
