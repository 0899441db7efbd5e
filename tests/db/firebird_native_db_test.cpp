#include "tests/db/db_engines.h"
#include "tests/engines/private_firebird_db.h"

namespace corbel::testing {
const EngineContext &TheEngine() {
  return kFirebirdNative;
}

namespace {
const auto *const kDatabase = ::testing::AddGlobalTestEnvironment(new PrivateFirebirdDatabase);
}  // namespace
}  // namespace corbel::testing
