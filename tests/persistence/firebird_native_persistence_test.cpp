/*
 * Runs the shared persistence tests on the native Firebird engine, with its database as a global
 * environment.
 */
#include "tests/db/db_engines.h"
#include "tests/db/firebird_native_database.h"

namespace corbel::testing {
const EngineContext &TheEngine() {
  return kFirebirdNative;
}

namespace {
// Registering at static initialization sets the database up before any test; googletest owns it.
const auto *const kDatabase = ::testing::AddGlobalTestEnvironment(new FirebirdNativeDatabase);
}  // namespace
}  // namespace corbel::testing
