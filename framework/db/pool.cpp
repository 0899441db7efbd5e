// The connection pool: per data source a list of open connections that threads take and
// give back. Hand-out, give-back and renewal run under one pool mutex, so two threads never
// take the same free connection.
//
// The pool knows which threads hold each connection (a data source's only connection is shared
// by all threads that ask for it). A thread's connections go back to the pool when the thread
// ends, and freeing the pool waits, for a bounded time, until other threads have given theirs
// back: a connection still held then is left open and closed when its holder lets it go,
// never closed under a statement.
#include <corbel/connpool.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <corbel/dates.h>
#include <corbel/lasterror.h>
#include <corbel/log.h>

#include "framework/db/db_internal.h"
#include "framework/db/transactions.h"
#include "support/last_error.h"

namespace {

Vector gv_connectionPoolVect;
std::mutex gv_poolMutex;
std::atomic<bool> gv_readOnly{false};
std::condition_variable gv_connectionReturned;  // a held connection came back
bool gv_poolClosing = false;                    // FreeConnectionPool is waiting
std::atomic<int32_t> gv_freeWaitMs{CORBEL_POOL_FREE_WAIT_MS};

// The threads holding each pooled connection; a connection without an entry is free.
std::unordered_map<const ConnectionHandle *, std::vector<int32_t>> gv_holders;

// Connections still held when the pool was freed, with their holders: each is closed when the
// last of them gives it back or ends.
struct Orphan {
  ConnectionHandle *connection;
  std::vector<int32_t> holders;
};
std::vector<Orphan> gv_orphans;

// Connections outside the hand-out, by data source (see TakeSideConnection).
std::unordered_map<std::string, std::vector<ConnectionHandle *>> gv_sideConnections;

bool Holds(const ConnectionHandle *connection, int32_t thread) {
  auto it = gv_holders.find(connection);
  return it != gv_holders.end() &&
         std::find(it->second.begin(), it->second.end(), thread) != it->second.end();
}

// The connection of the data source's entry that `thread` holds, or nullptr.
ConnectionHandle *HeldIn(ConnectionPoolEntry *entry, int32_t thread) {
  for (VectorNode *n = ElementAt(&entry->connections, 0); n != nullptr; n = n->next) {
    auto *connection = static_cast<ConnectionHandle *>(n->element);
    if (Holds(connection, thread)) return connection;
  }
  return nullptr;
}

// Whether a thread other than `thread` holds the connection.
bool HeldByOther(const ConnectionHandle *connection, int32_t thread) {
  auto it = gv_holders.find(connection);
  if (it == gv_holders.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [thread](int32_t t) { return t != thread; });
}

// Drops `thread` from the connection's holders; true when it was one.
bool DropHolder(const ConnectionHandle *connection, int32_t thread) {
  auto it = gv_holders.find(connection);
  if (it == gv_holders.end()) return false;
  auto &threads = it->second;
  auto at = std::find(threads.begin(), threads.end(), thread);
  if (at == threads.end()) return false;
  threads.erase(at);
  if (threads.empty()) gv_holders.erase(it);
  return true;
}

// Gives the calling thread's connections back when it ends (see ReturnThreadConnections).
struct ThreadExit {
  bool armed = false;
  ~ThreadExit();
};
thread_local ThreadExit tl_threadExit;

thread_local bool tl_threadExitArmed = false;

void ArmThreadExit() {
  if (tl_threadExitArmed) return;
  // The per-thread records the give-back may write to are made before the hook (whose
  // destructor is registered at its first use), so that they are destroyed after it.
  CorbelLastError();
  tl_threadExit.armed = true;
  tl_threadExitArmed = true;
}

ConnectionPoolEntry *NewPoolEntry() {
  auto *entry = static_cast<ConnectionPoolEntry *>(std::calloc(1, sizeof(ConnectionPoolEntry)));
  if (entry == nullptr) {
    LogError("Unable to allocate memory for connection pool\n");
    return nullptr;
  }
  InitVector(&entry->connections, nullptr);
  return entry;
}

void ClosePoolEntry(ConnectionPoolEntry *entry) {
  for (VectorNode *n = ElementAt(&entry->connections, 0); n != nullptr; n = n->next)
    CloseDBConnection(static_cast<ConnectionHandle *>(n->element));
  FreeVector(&entry->connections);
  std::free(entry->connectionName);
  std::free(entry);
}

template <typename Each>
void ForEachPooled(Each each) {
  for (VectorNode *e = ElementAt(&gv_connectionPoolVect, 0); e != nullptr; e = e->next) {
    auto *entry = static_cast<ConnectionPoolEntry *>(e->element);
    for (VectorNode *n = ElementAt(&entry->connections, 0); n != nullptr; n = n->next)
      each(entry, static_cast<ConnectionHandle *>(n->element));
  }
}

// Names the entry and appends it to the pool; false (entry closed) when memory runs out.
bool AppendPoolEntry(ConnectionPoolEntry *entry, const char *connectionName) {
  entry->connectionName = corbel::db::Dup(connectionName);
  if ((connectionName != nullptr && entry->connectionName == nullptr) ||
      !AddElementValue(&gv_connectionPoolVect, entry)) {
    LogError("Unable to allocate memory for connection pool\n");
    ClosePoolEntry(entry);
    return false;
  }
  return true;
}

ConnectionPoolEntry *FindPoolEntry(const char *connectionName, bool firstWhenNoName) {
  if (gv_connectionPoolVect.count == 0) return nullptr;
  if (connectionName == nullptr) {
    if (!firstWhenNoName && gv_connectionPoolVect.count != 1) return nullptr;
    return static_cast<ConnectionPoolEntry *>(ElementAt(&gv_connectionPoolVect, 0)->element);
  }
  for (VectorNode *n = ElementAt(&gv_connectionPoolVect, 0); n != nullptr; n = n->next) {
    auto *entry = static_cast<ConnectionPoolEntry *>(n->element);
    if (entry->connectionName != nullptr && std::strcmp(entry->connectionName, connectionName) == 0)
      return entry;
  }
  return nullptr;
}

// A connection for the data source of `params`: opened on the data source itself, or else on
// the first of its alternates that opens. The connection keeps the data source's name, so that
// it stays in that data source's pool.
ConnectionHandle *OpenWithAlternates(const ConnParamsEntry *params) {
  ConnectionHandle *connection = OpenDBConnection(params);
  if (connection != nullptr || params->connectionName == nullptr) return connection;
  const int32_t count = GetConnectionAlternate(params->connectionName, 0, nullptr);
  for (int32_t i = 0; i < count && connection == nullptr; ++i) {
    char *name = nullptr;
    GetConnectionAlternate(params->connectionName, i, &name);
    const ConnParamsEntry *alternate = GetConnParamsEntry(name);
    if (alternate != nullptr) connection = OpenDBConnection(alternate);
    if (connection != nullptr) {
      char *own = corbel::db::Dup(params->connectionName);
      if (own == nullptr) {
        CloseDBConnection(connection);
        connection = nullptr;
      } else {
        std::free(connection->connectionName);
        connection->connectionName = own;
        LogInfo(" %s : Connection Established on alternate %s\n", params->connectionName, name);
      }
    }
    std::free(name);
  }
  return connection;
}

int32_t OwnerId(const ConnectionPoolEntry *entry) {
  return entry->connections.count == 1 ? 1 : corbel::db::PoolThreadId();
}

// Replaces the native connection of `connection` with a new one, keeping the record so that
// handles held elsewhere stay valid. On failure the connection is given back (free) and
// stays in the pool to be tried again at its next hand-out.
bool Renew(ConnectionHandle *connection) {
  ConnParamsEntry *params = GetConnParamsEntry(connection->connectionName);
  if (params == nullptr) {
    LogError("Cannot return connection handle. Error in fetching connection parameters.\n");
    connection->ownerThread = -1;
    return false;
  }
  ConnectionHandle *fresh = OpenWithAlternates(params);
  if (fresh == nullptr) {
    LogError(
        "Cannot return connection handle. Error in opening connection while re-establishing "
        "connection hanlde.\n");
    connection->ownerThread = -1;
    return false;
  }
  // Its transaction goes with the old native connection (forgotten before the statement lock
  // is taken: a reservation inside it holds the transaction while it runs statements).
  corbel::db::DropTransaction(connection);
  // A statement of another thread sharing the connection finishes first.
  LockObject(connection);
  std::swap(connection->handle, fresh->handle);
  std::swap(connection->providerIndex, fresh->providerIndex);
  connection->openedAt = fresh->openedAt;
  connection->broken = 0;
  UnlockObject(connection);
  CloseDBConnection(fresh);  // closes the old native connection
  LogDebug(" %s : Connection Established\n", connection->connectionName);
  return true;
}

bool NeedsRenewal(const ConnectionHandle *connection, uint32_t now) {
  return connection->broken != 0 ||
         static_cast<uint32_t>(now - connection->openedAt) >= CORBEL_CONNECTION_MAX_AGE;
}

}  // namespace

extern "C" {

void SetCorbelReadOnly(bool readOnly) { gv_readOnly.store(readOnly); }

bool IsCorbelReadOnly(void) { return gv_readOnly.load(); }

void InitConnectionLists(void) {
  InitVector(GetConnParamsList(), nullptr);
  InitVector(&gv_connectionPoolVect, nullptr);
}

Vector *GetConnectionPool(void) { return &gv_connectionPoolVect; }

bool EstablishDBConnections(void) {
  Vector *params = GetConnParamsList();
  if (params->count == 0) return false;
  for (VectorNode *n = ElementAt(params, 0); n != nullptr; n = n->next) {
    auto *param = static_cast<ConnParamsEntry *>(n->element);
    ConnectionPoolEntry *entry = NewPoolEntry();
    if (entry == nullptr) return false;
    ConnectionHandle *connection = nullptr;
    try {
      connection = OpenWithAlternates(param);
    } catch (...) {  // no memory while connecting: the entry goes with the attempt
      ClosePoolEntry(entry);
      throw;
    }
    if (connection == nullptr) {
      // The provider's own message says why; the data source is named with it.
      const std::string why = CorbelLastError();
      const std::string state = CorbelLastSqlState();
      const long native = CorbelLastNativeError();
      const std::string name = param->connectionName ? param->connectionName : "(unnamed)";
      const std::string message = "Cannot establish connection to data source " + name + ": " +
                                  (why.empty() ? "the provider gave no reason" : why);
      LogError("%s\n", message.c_str());
      if (!state.empty()) ovr::last_error::RecordDatabase(message, state, native);
      ClosePoolEntry(entry);
      return false;
    }
    if (!AddElementValue(&entry->connections, connection)) {
      CloseDBConnection(connection);
      ClosePoolEntry(entry);
      return false;
    }
    LogDebug(" %s : Connection Established\n", param->connectionName);
    std::lock_guard<std::mutex> lock(gv_poolMutex);
    if (!AppendPoolEntry(entry, param->connectionName)) return false;
  }
  return true;
}

bool EstablishDBConnectionPool(int32_t count) {
  Vector *params = GetConnParamsList();
  if (params->count == 0) {
    LogError("There is no entry in data source vector\n");
    return false;
  }
  if (count <= 0) count = CORBEL_DEFAULT_POOL_SIZE;
  for (VectorNode *n = ElementAt(params, 0); n != nullptr; n = n->next) {
    auto *param = static_cast<ConnParamsEntry *>(n->element);
    ConnectionPoolEntry *entry = NewPoolEntry();
    if (entry == nullptr) continue;
    for (int32_t i = 0; i < count; ++i) {
      ConnectionHandle *connection = OpenWithAlternates(param);
      if (connection == nullptr) continue;
      if (!AddElementValue(&entry->connections, connection)) {
        CloseDBConnection(connection);
        continue;
      }
      LogDebug(" %d : %s : Connection Established\n", i, param->connectionName);
    }
    std::lock_guard<std::mutex> lock(gv_poolMutex);
    AppendPoolEntry(entry, param->connectionName);
  }
  return true;
}

ConnectionHandle *GetConnectionHandle(const char *connectionName) {
  std::lock_guard<std::mutex> lock(gv_poolMutex);
  ConnectionPoolEntry *entry = FindPoolEntry(connectionName, false);
  if (entry == nullptr) return nullptr;
  const int32_t thread = corbel::db::PoolThreadId();
  if (gv_poolClosing) {
    // While the pool waits to be freed, a thread gets only the connection it holds already.
    if (ConnectionHandle *held = HeldIn(entry, thread)) return held;
    LogError("No connection for %s: the connection pool is being freed\n",
             connectionName != nullptr ? connectionName : "the default data source");
    return nullptr;
  }
  const uint32_t now = GetCurrentSeconds();
  const int32_t owner = OwnerId(entry);
  ConnectionHandle *found = nullptr;
  for (VectorNode *n = ElementAt(&entry->connections, 0); n != nullptr && found == nullptr;
       n = n->next) {
    auto *connection = static_cast<ConnectionHandle *>(n->element);
    if (connection->ownerThread == owner) found = connection;
  }
  for (VectorNode *n = ElementAt(&entry->connections, 0); n != nullptr && found == nullptr;
       n = n->next) {
    auto *connection = static_cast<ConnectionHandle *>(n->element);
    if (connection->ownerThread == -1) {
      connection->ownerThread = owner;
      found = connection;
    }
  }
  if (found == nullptr) return nullptr;
  if (NeedsRenewal(found, now) && !Renew(found)) {
    DropHolder(found, thread);  // a failed renewal gives the connection back
    return nullptr;
  }
  std::vector<int32_t> &holders = gv_holders[found];
  if (std::find(holders.begin(), holders.end(), thread) == holders.end()) holders.push_back(thread);
  ArmThreadExit();
  return found;
}

bool ReleaseConnectionHandle(const char *connectionName) {
  std::unique_lock<std::mutex> lock(gv_poolMutex);
  const int32_t thread = corbel::db::PoolThreadId();
  ConnectionPoolEntry *entry = FindPoolEntry(connectionName, true);
  if (entry == nullptr) {
    // The pool was freed while this thread held a connection: it is closed now.
    for (auto it = gv_orphans.begin(); it != gv_orphans.end(); ++it) {
      const char *name = it->connection->connectionName;
      auto at = std::find(it->holders.begin(), it->holders.end(), thread);
      if (at == it->holders.end() ||
          (connectionName != nullptr && (name == nullptr || std::strcmp(name, connectionName) != 0)))
        continue;
      it->holders.erase(at);
      if (!it->holders.empty()) return true;
      ConnectionHandle *orphan = it->connection;
      gv_orphans.erase(it);
      lock.unlock();
      CloseDBConnection(orphan);
      return true;
    }
    return false;
  }
  const int32_t owner = OwnerId(entry);
  for (VectorNode *n = ElementAt(&entry->connections, 0); n != nullptr; n = n->next) {
    auto *connection = static_cast<ConnectionHandle *>(n->element);
    if (connection->ownerThread == owner) {
      connection->ownerThread = -1;
      // A shared connection stays held by the other threads that asked for it.
      DropHolder(connection, thread);
      if (owner != 1) gv_holders.erase(connection);
      gv_connectionReturned.notify_all();
      return true;
    }
  }
  return false;
}

void FreeConnectionPool(void) {
  std::unique_lock<std::mutex> lock(gv_poolMutex);
  const int32_t thread = corbel::db::PoolThreadId();
  gv_poolClosing = true;
  // Connections held by other threads are waited for; the caller's own are closed at once.
  auto othersHold = [thread] {
    bool held = false;
    ForEachPooled([&](ConnectionPoolEntry *, ConnectionHandle *c) { held |= HeldByOther(c, thread); });
    return held;
  };
  const auto wait = std::chrono::milliseconds(gv_freeWaitMs.load());
  gv_connectionReturned.wait_for(lock, wait, [&] { return !othersHold(); });
  std::string stillHeld;
  for (VectorNode *e = ElementAt(&gv_connectionPoolVect, 0); e != nullptr; e = e->next) {
    auto *entry = static_cast<ConnectionPoolEntry *>(e->element);
    for (VectorNode *n = ElementAt(&entry->connections, 0); n != nullptr; n = n->next) {
      auto *connection = static_cast<ConnectionHandle *>(n->element);
      auto held = gv_holders.find(connection);
      if (held != gv_holders.end() && HeldByOther(connection, thread)) {
        Orphan orphan{connection, held->second};
        std::erase(orphan.holders, thread);
        for (int32_t t : orphan.holders) {
          stillHeld += (stillHeld.empty() ? "" : ", ") + std::string(entry->connectionName) +
                       " (thread " + std::to_string(t) + ")";
        }
        gv_orphans.push_back(std::move(orphan));
      } else {
        CloseDBConnection(connection);
      }
      gv_holders.erase(connection);
    }
    FreeVector(&entry->connections);
    std::free(entry->connectionName);
    std::free(entry);
  }
  FreeVector(&gv_connectionPoolVect);
  for (auto &[name, side] : gv_sideConnections) {
    for (ConnectionHandle *connection : side) CloseDBConnection(connection);
  }
  gv_sideConnections.clear();
  gv_poolClosing = false;
  if (!stillHeld.empty()) {
    LogError(
        "FreeConnectionPool: connections still held after waiting %d ms are left open and "
        "closed when given back: %s\n",
        static_cast<int>(wait.count()), stillHeld.c_str());
  }
}

bool SetPoolFreeWait(int32_t milliseconds) {
  if (milliseconds < 0) return false;
  gv_freeWaitMs.store(milliseconds);
  return true;
}

}  // extern "C"

namespace {

// Gives back every connection the ending thread holds, rolling back a transaction it left
// open on one, and closes the connections it held beyond the pool's end.
void ReturnThreadConnections() {
  const int32_t thread = corbel::db::PoolThreadId();
  std::vector<std::pair<ConnectionHandle *, std::string>> held;
  std::vector<ConnectionHandle *> orphans;
  {
    std::lock_guard<std::mutex> lock(gv_poolMutex);
    ForEachPooled([&](ConnectionPoolEntry *entry, ConnectionHandle *c) {
      if (Holds(c, thread)) held.emplace_back(c, entry->connectionName);
    });
    for (auto it = gv_orphans.begin(); it != gv_orphans.end();) {
      std::erase(it->holders, thread);
      if (it->holders.empty()) {
        orphans.push_back(it->connection);
        it = gv_orphans.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto &[connection, name] : held) {
    // Its transaction is the thread's when the thread began it; nobody else would end it.
    if (connection->inTransaction == 1 && corbel::db::TransactionThread(connection) == thread) {
      LogError(" %s : thread %d ended in a transaction, which is rolled back\n", name.c_str(),
               static_cast<int>(thread));
      RollbackTransaction(connection);
    }
    std::lock_guard<std::mutex> lock(gv_poolMutex);
    bool stillPooled = false;
    // A lambda names a copy: clang before 16 cannot capture a structured binding.
    ConnectionHandle *const heldConnection = connection;
    ForEachPooled(
        [&](ConnectionPoolEntry *, ConnectionHandle *c) { stillPooled |= c == heldConnection; });
    if (!stillPooled || !DropHolder(connection, thread)) continue;
    if (connection->ownerThread == thread || gv_holders.count(connection) == 0)
      connection->ownerThread = -1;
    LogDebug(" %s : Connection given back at the end of thread %d\n", name.c_str(),
             static_cast<int>(thread));
    gv_connectionReturned.notify_all();
  }
  for (ConnectionHandle *orphan : orphans) CloseDBConnection(orphan);
}

ThreadExit::~ThreadExit() {
  if (armed) ReturnThreadConnections();
}

}  // namespace

namespace corbel::db {

ConnectionHandle *HeldConnection(const char *connectionName) {
  std::lock_guard<std::mutex> lock(gv_poolMutex);
  ConnectionPoolEntry *entry = FindPoolEntry(connectionName, false);
  return entry != nullptr ? HeldIn(entry, PoolThreadId()) : nullptr;
}

ConnectionHandle *TakeSideConnection(const char *connectionName) {
  std::string name;
  ConnectionHandle *kept = nullptr;
  {
    std::lock_guard<std::mutex> lock(gv_poolMutex);
    ConnectionPoolEntry *entry = FindPoolEntry(connectionName, false);
    if (gv_poolClosing || entry == nullptr || entry->connectionName == nullptr) return nullptr;
    name = entry->connectionName;
    auto &free = gv_sideConnections[name];
    if (!free.empty()) {
      kept = free.back();
      free.pop_back();
    }
  }
  if (kept != nullptr && !NeedsRenewal(kept, GetCurrentSeconds())) return kept;
  if (kept != nullptr) CloseDBConnection(kept);
  const ConnParamsEntry *params = GetConnParamsEntry(name.c_str());
  return params != nullptr ? OpenWithAlternates(params) : nullptr;
}

void GiveSideConnection(ConnectionHandle *connection) {
  if (connection == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(gv_poolMutex);
    // Kept only while its data source is still in the pool.
    if (!gv_poolClosing && connection->broken == 0 && connection->inTransaction == 0 &&
        FindPoolEntry(connection->connectionName, false) != nullptr) {
      gv_sideConnections[connection->connectionName].push_back(connection);
      return;
    }
  }
  CloseDBConnection(connection);
}

}  // namespace corbel::db

