// The provider registry and slots, and the operations that open connections and run
// statements through the provider a connection belongs to.
#include <corbel/dbprovider.h>

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/dates.h>
#include <corbel/firebird.h>
#include <corbel/log.h>
#include <corbel/odbc.h>
#include <corbel/sqlite.h>

#include "framework/db/db_internal.h"
#include "framework/db/provider_faults.h"
#include "framework/db/query_parts.h"
#include "framework/db/transactions.h"

namespace {

// Registered providers in registration order. FindProvider searches this list by name, and
// LoadProvider copies a pointer from it into a slot. Names are not checked for duplicates, so the
// first provider registered under a name is the one found.
Vector gv_providerVect;
// Loaded providers. A connection's providerIndex indexes this array, so a provider must stay at
// its index while connections refer to it.
const DBProvider *gv_providerSlots[CORBEL_PROVIDER_SLOTS];
// Connections opened and not yet closed, per slot: a provider is not unloaded under them.
std::atomic<int32_t> gv_openOnSlot[CORBEL_PROVIDER_SLOTS];

using corbel::db::PendingReservation;
using corbel::db::TransactionRecord;

// Guards only the map below. Each record has its own guard, and EndRecord and
// ReservationInTransaction both take that guard first and this mutex second.
std::mutex gv_transactionsMutex;
// The open transaction of each connection. BeginTransaction adds an entry only after the provider
// has begun the transaction, and EndRecord takes it out. Shared pointers keep a record alive for
// whoever still holds it after it has left the map.
std::unordered_map<const ConnectionHandle *, std::shared_ptr<TransactionRecord>> gv_transactions;

// Returns a copy of the shared pointer taken under the map mutex. The caller can therefore use the
// record after the lock is gone, even if the record is erased meanwhile.
std::shared_ptr<TransactionRecord> FindTransaction(const ConnectionHandle *connection) {
  std::lock_guard<std::mutex> lock(gv_transactionsMutex);
  auto it = gv_transactions.find(connection);
  return it != gv_transactions.end() ? it->second : nullptr;
}

// The record of a transaction that ends, held so that no reservation runs inside it meanwhile.
struct EndingTransaction {
  std::shared_ptr<TransactionRecord> record;  // nullptr: none was open
  std::unique_lock<std::mutex> guard;         // released before the record goes
};

// Takes the record of the connection's transaction out, once no reservation runs inside it.
EndingTransaction EndRecord(const ConnectionHandle *connection) {
  EndingTransaction ending;
  // The record is looked up, then its guard is awaited, then it is looked up again. Waiting on the
  // guard lets a reservation that runs inside the transaction finish before the record is removed.
  ending.record = FindTransaction(connection);
  if (ending.record == nullptr) return ending;
  ending.guard = std::unique_lock<std::mutex>(ending.record->guard);
  std::lock_guard<std::mutex> lock(gv_transactionsMutex);
  auto it = gv_transactions.find(connection);
  // Pointer equality is tested, not just presence. While this call waited for the guard, another
  // caller may have ended this transaction, and a new transaction may have begun on the same
  // connection with a new record.
  if (it != gv_transactions.end() && it->second == ending.record) {
    gv_transactions.erase(it);
  } else {  // it ended meanwhile
    // The guard is released and the record is dropped, so the caller acts as if no transaction was
    // open.
    ending.guard.unlock();
    ending.record = nullptr;
  }
  return ending;
}

// The slot holding the provider of that name; the search stops at the first empty slot.
int32_t SlotOf(const char *name) {
  if (name == nullptr) return -1;
  // Walks the slots in order and stops at the first nullptr. For example, with ODBC in slot 0,
  // SQLITE in slot 1 and slot 2 empty, a search for a provider in slot 3 returns -1.
  for (int32_t i = 0; i < CORBEL_PROVIDER_SLOTS && gv_providerSlots[i] != nullptr; ++i) {
    if (std::strcmp(gv_providerSlots[i]->name, name) == 0) return i;
  }
  return -1;
}

// The index check turns -1, which marks a connection without a provider, or any out-of-range index
// into nullptr. An emptied slot also gives nullptr.
const DBProvider *ProviderOf(const ConnectionHandle *connection) {
  if (connection->providerIndex < 0 || connection->providerIndex >= CORBEL_PROVIDER_SLOTS)
    return nullptr;
  return gv_providerSlots[connection->providerIndex];
}

// The provider of a connection for a statement, after the refusals every statement shares.
const DBProvider *StatementProvider(ConnectionHandle *connection, const char *statement,
                                    const char *operation, const char *noQuery) {
  // The refusals come in this order: a null connection is logged with the operation and the
  // statement, then a null statement is logged with noQuery. After that the result can still be
  // nullptr when the connection's slot is empty, and each caller turns nullptr into 0 or a null
  // result.
  if (connection == nullptr) {
    LogError("ConnectionHandle NULL in %s for Query %s \n", operation,
             statement != nullptr ? statement : "(null)");
    return nullptr;
  }
  if (statement == nullptr) {
    LogError("%s", noQuery);
    return nullptr;
  }
  return ProviderOf(connection);
}

}  // namespace

extern "C" {

// ---- providers ------------------------------------------------------------------------------

bool RegisterProvider(const DBProvider *provider) {
  return provider != nullptr && AddElementValue(&gv_providerVect, const_cast<DBProvider *>(provider));
}

const DBProvider *FindProvider(const char *name) {
  if (name == nullptr) return nullptr;
  for (VectorNode *n = ElementAt(&gv_providerVect, 0); n != nullptr; n = n->next) {
    const auto *provider = static_cast<const DBProvider *>(n->element);
    if (std::strcmp(provider->name, name) == 0) return provider;
  }
  return nullptr;
}

void ClearProviders(void) { FreeVector(&gv_providerVect); }

// Two passes. The first returns true when the name is already in a slot, so no provider takes two
// slots. The second fills the first empty slot with FindProvider's result; an unknown or null name
// leaves that slot nullptr and returns false. With every slot taken, the result is false.
bool LoadProvider(const char *name) {
  for (const DBProvider *slot : gv_providerSlots) {
    // A loaded provider keeps its one slot: connections refer to it by that index.
    if (slot != nullptr && name != nullptr && std::strcmp(slot->name, name) == 0) return true;
  }
  for (auto &slot : gv_providerSlots) {
    if (slot != nullptr) continue;
    slot = FindProvider(name);
    return slot != nullptr;
  }
  return false;
}

// Refused while gv_openOnSlot counts open connections on the slot. For example, two open
// connections give false and a log line, and the slot stays as it was.
bool UnloadProvider(const char *name) {
  for (int32_t i = 0; i < CORBEL_PROVIDER_SLOTS; ++i) {
    const DBProvider *&slot = gv_providerSlots[i];
    if (slot != nullptr && name != nullptr && std::strcmp(slot->name, name) == 0) {
      // Its connections would be left without their statements and their close.
      const int32_t open = gv_openOnSlot[i].load();
      if (open > 0) {
        LogError("Cannot unload provider %s: %d of its connections are open\n", name,
                 static_cast<int>(open));
        return false;
      }
      slot = nullptr;
      return true;
    }
  }
  return false;
}

const DBProvider *GetProviderAt(int32_t index) {
  return index >= 0 && index < CORBEL_PROVIDER_SLOTS ? gv_providerSlots[index] : nullptr;
}

// Only the provider named by the dbType of the first data source is loaded. OpenDBConnection,
// however, looks up slots by each entry's providerName.
bool LoadDBProvider(void) {
  VectorNode *first = ElementAt(GetConnParamsList(), 0);
  if (first == nullptr) {
    LogError("Cannot Load DB provider.\n");
    return false;
  }
  const char *type = static_cast<ConnParamsEntry *>(first->element)->dbType;
  if (!LoadProvider(type)) {
    LogError("Cannot Load %s provider.\n", type != nullptr ? type : "(null)");
    return false;
  }
  return true;
}

// A filled slot 0 is taken to mean an earlier initialisation. Each built-in provider is registered
// unless its name is already in the list. Each name passed to LoadProvider then takes the next
// empty slot, provided a provider is registered under it. Last, the data source list and the pool
// list are initialised.
bool InitDBProvider(void) {
  if (gv_providerSlots[0] != nullptr) {
    LogError("InitDBProvider Failed as already initialized\n");
    return false;
  }
  for (auto &slot : gv_providerSlots) slot = nullptr;
  if (FindProvider(gv_odbcProvider.name) == nullptr) RegisterODBCProvider();
  if (FindProvider(gv_sqliteProvider.name) == nullptr) RegisterSQLiteProvider();
  if (FindProvider(gv_firebirdProvider.name) == nullptr) RegisterFirebirdProvider();
  LoadProvider("ODBC");
  LoadProvider("SQLITE");
  LoadProvider("FIREBIRD");
  InitConnectionLists();
  return true;
}

// Slots that still count open connections keep their provider, so those connections can still run
// statements and be closed. Every other slot is emptied, then the registry list is cleared.
void DeInitDBProvider(void) {
  for (int32_t i = 0; i < CORBEL_PROVIDER_SLOTS; ++i) {
    const int32_t open = gv_openOnSlot[i].load();
    if (gv_providerSlots[i] != nullptr && open > 0) {
      LogError("Provider %s stays loaded: %d of its connections are still open\n",
               gv_providerSlots[i]->name, static_cast<int>(open));
      continue;
    }
    gv_providerSlots[i] = nullptr;
  }
  ClearProviders();
}

// ---- connections ------------------------------------------------------------------------------

ConnectionHandle *OpenDBConnection(const ConnParamsEntry *params) {
  LogTrace("## Inside OpenDBConnection ##\n");
  if (params == nullptr) return nullptr;
  // The provider comes from params->providerName among the loaded slots, not from the registry. A
  // data source whose provider is not loaded gets nullptr.
  const int32_t slot = SlotOf(params->providerName);
  if (slot < 0) return nullptr;
  ConnectionHandle *connection = gv_providerSlots[slot]->connect(params);
  if (connection == nullptr) return nullptr;
  // The pool fields are reset on whatever the provider's connect returned. ownerThread -1 marks
  // the connection free for GetConnectionHandle, and openedAt starts the age that NeedsRenewal
  // compares against CORBEL_CONNECTION_MAX_AGE.
  connection->providerIndex = slot;
  connection->ownerThread = -1;
  connection->inTransaction = 0;
  connection->openedAt = GetCurrentSeconds();
  connection->broken = 0;
  // Counted here and uncounted in CloseDBConnection, so that UnloadProvider and DeInitDBProvider
  // leave the provider loaded while connections use it.
  ++gv_openOnSlot[slot];
  return connection;
}

// Returns false, and frees nothing, for a null connection or one whose slot holds no provider.
bool CloseDBConnection(ConnectionHandle *connection) {
  if (connection == nullptr) return false;
  const DBProvider *provider = ProviderOf(connection);
  if (provider == nullptr) return false;
  // Dropped before disconnect, so a reservation running inside the transaction finishes first and
  // its pending batches are forgotten.
  corbel::db::DropTransaction(connection);  // closing ends it without its commit
  provider->disconnect(connection);
  --gv_openOnSlot[connection->providerIndex];
  std::free(connection->connectionName);
  std::free(connection);
  return true;
}

// ---- statements ---------------------------------------------------------------------------------

int ExecuteUpdate(ConnectionHandle *connection, const char *statement) {
  const DBProvider *p =
      StatementProvider(connection, statement, "ExecuteUpdate", " No Query To be Updated \n");
  return p != nullptr ? p->executeUpdate(connection, statement) : 0;
}

int ExecuteUpdateWithCount(ConnectionHandle *connection, const char *statement,
                           int64_t *rowCount) {
  // Set to -1 first, so rowCount reads -1 after any refusal. It also stays -1 when the provider
  // has no executeUpdateCount and plain executeUpdate runs instead.
  if (rowCount != nullptr) *rowCount = -1;
  const DBProvider *p =
      StatementProvider(connection, statement, "ExecuteUpdate", " No Query To be Updated \n");
  if (p == nullptr) return 0;
  // Gives the provider a place to write the count when the caller passed no pointer.
  int64_t ignored = -1;
  if (p->executeUpdateCount == nullptr) return p->executeUpdate(connection, statement);
  return p->executeUpdateCount(connection, statement, rowCount != nullptr ? rowCount : &ignored);
}

int ExecuteUpdateBlob(ConnectionHandle *connection, const char *statement, BlobChunkSource source,
                      void *context) {
  const DBProvider *p = StatementProvider(connection, statement, "ExecuteUpdateBlob",
                                          " No Query To be Updated \n");
  return p != nullptr ? p->executeUpdateBlob(connection, statement, source, context) : 0;
}

ResultSet *ExecuteQuery(ConnectionHandle *connection, const char *statement) {
  const DBProvider *p =
      StatementProvider(connection, statement, "ExecuteQuery", " No Query To be Executed \n");
  return p != nullptr ? p->executeQuery(connection, statement) : nullptr;
}

ResultSet *ExecuteQueryBlob(ConnectionHandle *connection, const char *statement,
                            BlobChunkSink sink, void *context) {
  const DBProvider *p = StatementProvider(connection, statement, "ExecuteQueryBlob",
                                          " No Query To be Executed \n");
  return p != nullptr ? p->executeQueryBlob(connection, statement, sink, context) : nullptr;
}

// ---- transactions ---------------------------------------------------------------------------------

int BeginTransaction(ConnectionHandle *connection) {
  const DBProvider *p = connection != nullptr ? ProviderOf(connection) : nullptr;
  if (p == nullptr) return 0;
  // A record is made only when the provider's begin returns 1. Any other result is passed back
  // unchanged and leaves inTransaction untouched.
  int result = p->beginTransaction(connection);
  if (result != 1) return result;
  auto record = std::make_shared<TransactionRecord>();
  record->thread = corbel::db::PoolThreadId();
  // For SQLite-like connections a savepoint is set right after begin, so RollbackTransaction can
  // return to it and still commit reserved batches. If the savepoint fails, the fresh transaction
  // is rolled back and 0 returned.
  if (corbel::db::KeepsBatchesAcrossRollback(connection)) {
    const std::string savepoint = std::string("SAVEPOINT ") + corbel::db::kTransactionSavepoint;
    if (p->executeUpdate(connection, savepoint.c_str()) != 1) {
      p->rollbackTransaction(connection);
      return 0;
    }
    record->savepoint = true;
  }
  {
    std::lock_guard<std::mutex> lock(gv_transactionsMutex);
    gv_transactions[connection] = std::move(record);
  }
  // Set only after the record is in the map, so a reservation that sees inTransaction also finds
  // the record.
  connection->inTransaction = 1;
  return result;
}

int CommitTransaction(ConnectionHandle *connection) {
  if (connection == nullptr || connection->inTransaction != 1) return 0;
  const DBProvider *p = ProviderOf(connection);
  if (p == nullptr) return 0;
  // The record is taken out before the commit and its guard is held until ending is destroyed at
  // return, so no reservation joins the transaction while it commits.
  const EndingTransaction ending = EndRecord(connection);
  const std::shared_ptr<TransactionRecord> &record = ending.record;
  // Only the low byte of the provider's result is kept, and 1 means success.
  int result = p->commitTransaction(connection) & 0xFF;
  connection->inTransaction = 0;
  if (result != 1 && record != nullptr) {
    // A commit that failed took the batches reserved inside back with it.
    for (const PendingReservation &r : record->pending) corbel::db::ForgetReservation(r);
  }
  return result;
}

int RollbackTransaction(ConnectionHandle *connection) {
  if (connection == nullptr || connection->inTransaction != 1) return 0;
  const DBProvider *p = ProviderOf(connection);
  if (p == nullptr) return 0;
  const EndingTransaction ending = EndRecord(connection);
  const std::shared_ptr<TransactionRecord> &record = ending.record;
  connection->inTransaction = 0;
  // Without reserved batches this is a plain rollback through the provider.
  if (record == nullptr || record->pending.empty()) return p->rollbackTransaction(connection) & 0xFF;
  // Batches reserved inside: the work goes back to the savepoint the transaction began with,
  // and only the batches are committed, without letting go of the write lock in between.
  const std::string back = std::string("ROLLBACK TO ") + corbel::db::kTransactionSavepoint;
  // For example, with two pending reservations and the savepoint in place: roll back to the
  // savepoint, write both reservations again, then commit, which returns 1. Once a write fails,
  // the later writes are skipped by the && chain.
  bool kept = record->savepoint && p->executeUpdate(connection, back.c_str()) == 1;
  int result = 1;
  if (kept) {
    for (const PendingReservation &r : record->pending)
      kept = kept && corbel::db::WriteReservationAgain(connection, r);
    if (kept && (p->commitTransaction(connection) & 0xFF) == 1) return 1;
    p->rollbackTransaction(connection);  // a failed commit may have ended it already
  } else {  // the savepoint is gone (the transaction was ended by a statement of the caller's)
    result = p->rollbackTransaction(connection) & 0xFF;
  }
  // Reached only when the batches were not committed, so every reservation is forgotten.
  for (const PendingReservation &r : record->pending) corbel::db::ForgetReservation(r);
  return result;
}

bool CreateDB(const char *databaseName) {
  LogTrace("@@ Inside CreateDB @@\n");
  // Passing nullptr takes the pool's only data source; FindPoolEntry returns nothing when the pool
  // holds several.
  ConnectionHandle *connection = GetConnectionHandle(nullptr);
  if (connection == nullptr) {
    LogError("Cannot create DB.  Connection not established.\n");
    return false;
  }
  // The name is written into the statement as it stands, so only a plain identifier is taken.
  bool plain = databaseName != nullptr && databaseName[0] != '\0';
  // For example, "sales_2" passes, while "a-b" or an empty name runs no statement and gives false.
  // The handle is released in both cases.
  for (const char *c = databaseName; plain && *c != '\0'; ++c)
    plain = std::isalnum(static_cast<unsigned char>(*c)) != 0 || *c == '_';
  int result = 0;
  if (plain) result = ExecuteUpdate(connection, ("create database " + std::string(databaseName)).c_str());
  ReleaseConnectionHandle(nullptr);
  if (result != 1) {
    LogError("Cannot create database %s.\n", databaseName != nullptr ? databaseName : "(null)");
    return false;
  }
  return true;
}

}  // extern "C"

extern "C" {

// ---- data sources of tables -------------------------------------------------------------------

const char *GetConnectionNameForTable(const char *tableName) {
  DataSourceMapEntry *entry = GetDataSourceMapEntry(tableName);
  if (entry == nullptr) {
    LogError("No DataSourceMap Entry for Table name %s \n", tableName != nullptr ? tableName : "(null)");
    return nullptr;
  }
  return entry->connectionName;
}

const char *GetProviderNameForConnection(const char *connectionName) {
  ConnParamsEntry *entry = GetConnParamsEntry(connectionName);
  return entry != nullptr ? entry->providerName : nullptr;
}

const char *GetDBTypeForConnection(const char *connectionName) {
  ConnParamsEntry *entry = GetConnParamsEntry(connectionName);
  if (entry == nullptr) {
    LogError("dbConnPtr is NULL for Connection Name %s \n",
             connectionName != nullptr ? connectionName : "(null)");
    return nullptr;
  }
  return entry->dbType;
}

}  // extern "C"

namespace corbel::db {

const DBProvider *faults::ExchangeProviderAt(int32_t slot, const DBProvider *provider) {
  if (slot < 0 || slot >= CORBEL_PROVIDER_SLOTS) return nullptr;
  const DBProvider *previous = gv_providerSlots[slot];
  gv_providerSlots[slot] = provider;
  return previous;
}

PartsOutcome ExecuteQueryInParts(ConnectionHandle *connection, const char *statement,
                                 int32_t rowsPerPart, const QueryPart &each) {
  const DBProvider *p =
      StatementProvider(connection, statement, "ExecuteQuery", " No Query To be Executed \n");
  if (p == nullptr) return PartsOutcome::kQueryFailed;
  // The SQLite provider is recognised by its executeQuery function pointer and reads in parts of
  // rowsPerPart rows. Any other provider returns the whole result as a single part, and the return
  // value of each picks kDone or kStopped.
  if (p->executeQuery == gv_sqliteProvider.executeQuery)
    return SQLiteQueryInParts(connection, statement, rowsPerPart, each);
  ResultSet *set = p->executeQuery(connection, statement);
  if (set == nullptr) return PartsOutcome::kQueryFailed;
  const bool goOn = each(set);
  FreeResultSet(set);
  return goOn ? PartsOutcome::kDone : PartsOutcome::kStopped;
}

// Sends no statement to the provider and does not check inTransaction. It only forgets the record
// and its pending reservations, waiting for any reservation running inside.
void DropTransaction(ConnectionHandle *connection) {
  const EndingTransaction ending = EndRecord(connection);
  if (ending.record != nullptr) {
    for (const PendingReservation &r : ending.record->pending) ForgetReservation(r);
  }
  connection->inTransaction = 0;
}

// True when the loaded provider's name is exactly "SQLITE", or when the data source's dbType
// matches "SQLITE" in any letter case.
bool KeepsBatchesAcrossRollback(const ConnectionHandle *connection) {
  const DBProvider *p = ProviderOf(connection);
  if (p != nullptr && std::strcmp(p->name, "SQLITE") == 0) return true;
  const ConnParamsEntry *params = GetConnParamsEntry(connection->connectionName);
  return params != nullptr && params->dbType != nullptr && strcasecmp(params->dbType, "SQLITE") == 0;
}

// Returns 0 when the connection has no open transaction.
int32_t TransactionThread(const ConnectionHandle *connection) {
  std::shared_ptr<TransactionRecord> record = FindTransaction(connection);
  return record != nullptr ? record->thread : 0;
}

int32_t OpenConnectionsOnSlot(int32_t slot) {
  return slot >= 0 && slot < CORBEL_PROVIDER_SLOTS ? gv_openOnSlot[slot].load() : 0;
}

// The guard is held for this object's lifetime, so EndRecord waits for it.
ReservationInTransaction::ReservationInTransaction(ConnectionHandle *connection)
    : record_(FindTransaction(connection)) {
  if (record_ == nullptr) return;
  lock_ = std::unique_lock<std::mutex>(record_->guard);
  // The transaction may have ended while the guard was awaited.
  if (FindTransaction(connection) != record_) lock_.unlock();
}

ReservationInTransaction::~ReservationInTransaction() = default;

void ReservationInTransaction::Add(PendingReservation reservation) {
  // Added reservations are written again by RollbackTransaction, or forgotten when the commit
  // fails or the transaction is dropped.
  if (open()) record_->pending.push_back(std::move(reservation));
}

}  // namespace corbel::db
