/*
 * Runs the shared persistence tests on the Firebird server engine.
 */
#include "tests/db/db_engines.h"

namespace corbel::testing {
const EngineContext &TheEngine() {
  return kFirebirdServer;
}
}  // namespace corbel::testing
