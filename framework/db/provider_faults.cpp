// The fault seam: a wrapping provider per slot that forwards every operation to the provider it
// wraps, counts the operations of the armed kinds and makes the armed one fail.
#include "framework/db/provider_faults.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include <corbel/connpool.h>

#include "framework/db/native_results.h"

namespace corbel::db::faults {
namespace {

// One process-wide seam shared by every slot. wrapped[slot] is the real provider, and
// wrapper[slot] is the table installed in its place. Callbacks find the real provider through the
// connection's providerIndex. The counting fields are atomics, so Hit takes no lock.
struct Seam {
  std::mutex mutex;  // the slots' records and the lost connections
  const DBProvider *wrapped[CORBEL_PROVIDER_SLOTS] = {};
  DBProvider wrapper[CORBEL_PROVIDER_SLOTS] = {};
  std::set<const void *> lost;  // native handles of connections lost by a failure
  // 0 means disarmed. Arm zeroes it first and stores it last, so the new kinds and failure are in
  // place before counting resumes.
  std::atomic<uint64_t> armedAt{0};
  std::atomic<uint64_t> counted{0};
  std::atomic<uint32_t> operations{0};
  std::atomic<bool> fired{false};
  std::atomic<Failure> failure{Failure::kRefused};
};

Seam &S() {
  static Seam seam;
  return seam;
}

// A null connection or an index outside the slots gives nullptr. Every callback then fails or
// returns without reaching an engine.
const DBProvider *Wrapped(const ConnectionHandle *connection) {
  const int32_t slot = connection != nullptr ? connection->providerIndex : -1;
  if (slot < 0 || slot >= CORBEL_PROVIDER_SLOTS) return nullptr;
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().wrapped[slot];
}

// Expects a non-null connection; callers reach it only after Wrapped found a provider.
bool IsLost(const ConnectionHandle *connection) {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().lost.count(connection->handle) != 0;
}

// Counts an operation of kind `op`; true when it is the one to fail.
bool Hit(Operation op) {
  Seam &s = S();
  if ((s.operations.load() & op) == 0 || s.armedAt.load() == 0) return false;
  // Arm(3, kStatement, …): the third statement's fetch_add returns 2, and 2 + 1 == 3, so it fails.
  // Later statements count on (4, 5, …) and never match again until the next Arm. Operations of
  // other kinds are not counted at all.
  if (s.counted.fetch_add(1) + 1 != s.armedAt.load()) return false;
  s.fired = true;
  return true;
}

// Leading blanks are skipped and the prefix is compared without case, so "  rollback to sp"
// matches "ROLLBACK TO".
bool StartsWith(const char *text, const char *word) {
  while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text)) != 0) ++text;
  return strncasecmp(text, word, std::strlen(word)) == 0;
}

// A plain "ROLLBACK" statement is a kStatement. Only the provider's rollbackTransaction callback
// counts as kRollback. A null statement is a kStatement too.
Operation KindOf(const char *statement) {
  if (statement != nullptr &&
      (StartsWith(statement, "SAVEPOINT") || StartsWith(statement, "RELEASE") ||
       StartsWith(statement, "ROLLBACK TO")))
    return kSavepoint;
  return kStatement;
}

// Ends the connection's transaction on the engine without its work, as the database does
// when it rolls a transaction back or loses the connection.
void EndOnEngine(const DBProvider *p, ConnectionHandle *connection) {
  // Without transactionState the rollback is issued unconditionally. With it, only while the state
  // is nonzero.
  if (p->transactionState == nullptr || p->transactionState(connection) != 0)
    p->rollbackTransaction(connection);
}

// The failure of an operation that was hit; always 0 (the operation's failure result).
int Inject(const DBProvider *p, ConnectionHandle *connection, Operation op) {
  switch (S().failure.load()) {
    case Failure::kRefused:
      // A refused commit or rollback still ends the transaction. Any other refused operation
      // leaves it standing.
      if (op == kCommit || op == kRollback) EndOnEngine(p, connection);
      ReportDBError("HY000", 0, "Injected failure: the operation was refused");
      break;
    case Failure::kRolledBack:
      // A begin has no transaction yet to roll back.
      if (op != kBegin) EndOnEngine(p, connection);
      ReportDBError("40000", 0, "Injected failure: the database rolled the transaction back");
      break;
    case Failure::kConnectionLost: {
      EndOnEngine(p, connection);
      {
        std::lock_guard<std::mutex> lock(S().mutex);
        // Marks the native handle, so every later operation on this connection fails through
        // OnLost until it is disconnected.
        S().lost.insert(connection->handle);
      }
      connection->broken = 1;
      ReportDBError("08S01", 0, "Injected failure: the connection was lost");
      break;
    }
  }
  return 0;
}

// An operation on a connection lost before: it fails as the driver would report it.
int OnLost() {
  ReportDBError("08003", 0, "Injected failure: the connection is closed");
  return 0;
}

// No connection exists yet to name a slot, so the provider is found by name. If several slots hold
// the same name, the last one wins. A kConnect hit returns before the real connect runs.
ConnectionHandle *Connect(const ConnParamsEntry *params) {
  const DBProvider *p = nullptr;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    for (const DBProvider *w : S().wrapped) {
      if (w != nullptr && params != nullptr && params->providerName != nullptr &&
          std::strcmp(w->name, params->providerName) == 0)
        p = w;
    }
  }
  if (p == nullptr) return nullptr;
  if (Hit(kConnect)) {
    ReportDBError("08001", 0, "Injected failure: the connection could not be opened");
    return nullptr;
  }
  return p->connect(params);
}

// Disconnecting is never counted or failed. The lost mark is erased first, so a connection later
// opened on the same native handle is not taken for lost.
bool Disconnect(ConnectionHandle *connection) {
  const DBProvider *p = Wrapped(connection);
  if (p == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().lost.erase(connection->handle);
  }
  return p->disconnect(connection);
}

int UpdateCount(ConnectionHandle *connection, const char *statement, int64_t *rowCount) {
  const DBProvider *p = Wrapped(connection);
  if (p == nullptr) return 0;
  if (IsLost(connection)) return OnLost();
  const Operation op = KindOf(statement);
  if (Hit(op)) return Inject(p, connection, op);
  // A provider without a counting update reports the row count as -1 (unknown).
  if (p->executeUpdateCount == nullptr) {
    if (rowCount != nullptr) *rowCount = -1;
    return p->executeUpdate(connection, statement);
  }
  return p->executeUpdateCount(connection, statement, rowCount);
}

// Goes through UpdateCount so plain updates are counted and classified the same way.
int Update(ConnectionHandle *connection, const char *statement) {
  int64_t ignored = 0;
  return UpdateCount(connection, statement, &ignored);
}

int UpdateBlob(ConnectionHandle *connection, const char *statement, BlobChunkSource source,
               void *context) {
  const DBProvider *p = Wrapped(connection);
  if (p == nullptr) return 0;
  if (IsLost(connection)) return OnLost();
  // Blob updates always count as statements, without the savepoint check.
  if (Hit(kStatement)) return Inject(p, connection, kStatement);
  return p->executeUpdateBlob(connection, statement, source, context);
}

ResultSet *Query(ConnectionHandle *connection, const char *statement) {
  const DBProvider *p = Wrapped(connection);
  if (p == nullptr) return nullptr;
  // The comma operator reports the closed connection and then yields nullptr.
  if (IsLost(connection)) return OnLost(), nullptr;
  if (Hit(kQuery)) return Inject(p, connection, kQuery), nullptr;
  return p->executeQuery(connection, statement);
}

ResultSet *QueryBlob(ConnectionHandle *connection, const char *statement, BlobChunkSink sink,
                     void *context) {
  const DBProvider *p = Wrapped(connection);
  if (p == nullptr) return nullptr;
  if (IsLost(connection)) return OnLost(), nullptr;
  if (Hit(kQuery)) return Inject(p, connection, kQuery), nullptr;
  return p->executeQueryBlob(connection, statement, sink, context);
}

// One instance per transaction kind. `member` selects the real provider's matching callback.
template <Operation op, int (*DBProvider::*member)(ConnectionHandle *)>
int Transaction(ConnectionHandle *connection) {
  const DBProvider *p = Wrapped(connection);
  if (p == nullptr) return 0;
  if (IsLost(connection)) return OnLost();
  if (Hit(op)) return Inject(p, connection, op);
  return (p->*member)(connection);
}

int State(ConnectionHandle *connection) {
  const DBProvider *p = Wrapped(connection);
  // A lost connection reports 0, since its transaction went with it. -1 below means the real
  // provider cannot tell.
  if (p == nullptr || IsLost(connection)) return 0;
  return p->transactionState != nullptr ? p->transactionState(connection) : -1;
}

// Compares only the fixed addresses of the wrapper tables.
bool IsWrapper(const DBProvider *p) {
  for (const DBProvider &w : S().wrapper)
    if (p == &w) return true;
  return false;
}

}  // namespace

// Each slot is emptied to read its provider. An empty slot, or one already wrapped, gets its
// provider back, so installing twice never wraps a wrapper.
void Install() {
  std::lock_guard<std::mutex> lock(S().mutex);
  for (int32_t slot = 0; slot < CORBEL_PROVIDER_SLOTS; ++slot) {
    const DBProvider *p = ExchangeProviderAt(slot, nullptr);
    if (p == nullptr || IsWrapper(p)) {
      ExchangeProviderAt(slot, p);
      continue;
    }
    S().wrapped[slot] = p;
    DBProvider &w = S().wrapper[slot];
    // Cleared so every callback not set below stays null.
    w = DBProvider{};
    // The wrapper keeps the real name, which Connect matches on.
    w.name = p->name;
    w.connect = Connect;
    w.executeUpdate = Update;
    w.executeQuery = Query;
    w.disconnect = Disconnect;
    w.beginTransaction = Transaction<kBegin, &DBProvider::beginTransaction>;
    w.commitTransaction = Transaction<kCommit, &DBProvider::commitTransaction>;
    w.rollbackTransaction = Transaction<kRollback, &DBProvider::rollbackTransaction>;
    // Blob callbacks are offered only where the real provider has them. The count and state
    // callbacks are always offered because they handle a provider without them.
    w.executeUpdateBlob = p->executeUpdateBlob != nullptr ? UpdateBlob : nullptr;
    w.executeQueryBlob = p->executeQueryBlob != nullptr ? QueryBlob : nullptr;
    w.executeUpdateCount = UpdateCount;
    w.transactionState = State;
    ExchangeProviderAt(slot, &w);
  }
}

// Disarms before restoring. A slot whose provider was replaced after Install keeps that
// replacement.
void Remove() {
  Arm(0, 0, Failure::kRefused);
  std::lock_guard<std::mutex> lock(S().mutex);
  for (int32_t slot = 0; slot < CORBEL_PROVIDER_SLOTS; ++slot) {
    const DBProvider *p = ExchangeProviderAt(slot, nullptr);
    ExchangeProviderAt(slot, IsWrapper(p) ? S().wrapped[slot] : p);
    S().wrapped[slot] = nullptr;
  }
  S().lost.clear();
}

// Kinds are a bit set of Operation values. kEveryOperation covers all seven.
void Arm(uint64_t n, uint32_t operations, Failure failure) {
  Seam &s = S();
  s.armedAt = 0;
  s.counted = 0;
  s.fired = false;
  s.operations = operations;
  s.failure = failure;
  s.armedAt = n;
}

// Keeps counting after the failure fired, until the next Arm.
uint64_t Counted() {
  return S().counted.load();
}

// Stays true until the next Arm.
bool Fired() {
  return S().fired.load();
}

}  // namespace corbel::db::faults
