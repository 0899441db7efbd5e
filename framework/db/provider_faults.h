// A seam for the tests of code that keeps data: the loaded providers are wrapped so that the
// Nth operation of chosen kinds fails the way a database makes it fail, and a workload can be
// run under every N. Internal: nothing of it is exported, and nothing calls it but tests.
//
// What each failure leaves behind is what the engine would leave: a refused statement changes
// nothing and its transaction stands; a transaction the database rolls back is rolled back on
// the engine (nothing of it stays, the connection is back in autocommit mode); a lost
// connection loses its transaction too, and every later operation on it fails until the pool
// renews it. A failed commit or rollback ends the transaction without its work.
#pragma once

#include <cstdint>

#include <corbel/dbprovider.h>

namespace corbel::db::faults {

// Kinds of operations the seam counts (a bit set).
enum Operation : uint32_t {
  kConnect = 1u << 0,    // opening a connection (the pool's first one or a renewal)
  kStatement = 1u << 1,  // a statement without results, other than the savepoint ones
  kQuery = 1u << 2,      // a statement with results
  kBegin = 1u << 3,      // beginning a transaction
  kSavepoint = 1u << 4,  // "SAVEPOINT", "RELEASE ..." and "ROLLBACK TO ..." statements
  kCommit = 1u << 5,
  kRollback = 1u << 6,
  kEveryOperation = (1u << 7) - 1,
};

enum class Failure {
  kRefused,         // the operation fails; a transaction stands (a commit or rollback: ended)
  kRolledBack,      // the operation fails and the database rolls the transaction back
  kConnectionLost,  // the operation fails and the connection is lost with its transaction
};

// Wraps the provider of every filled slot (after InitDBProvider or LoadProvider; connections
// opened before keep working through the wrapper). Nothing is armed.
void Install();
// Puts the wrapped providers back into their slots and forgets lost connections.
void Remove();

// From now on the `n`th operation (1: the next one) of the kinds in `operations` fails as
// `failure` says; the count starts again at 0. `n` of 0 disarms.
void Arm(uint64_t n, uint32_t operations, Failure failure);
// Operations of the armed kinds counted since Arm.
uint64_t Counted();
// Whether the armed failure happened.
bool Fired();

// Replaces the provider in `slot` and returns the one it held (NULL for an empty slot or a
// slot out of range). Defined with the provider slots.
const DBProvider *ExchangeProviderAt(int32_t slot, const DBProvider *provider);

}  // namespace corbel::db::faults
