/*
 * Supplies the PostgreSQL engine context that the shared persistence tests run against.
 */
#include "tests/db/db_engines.h"

namespace corbel::testing {
const EngineContext &TheEngine() {
  return kPostgresql;
}
}  // namespace corbel::testing
