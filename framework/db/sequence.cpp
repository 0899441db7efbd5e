// Sequence generator: batches of values reserved in the database table SeqGenState and
// handed out from memory.
//
// A batch is reserved by reading the sequence's CURRENTBATCHEND and moving it forward with
// an update that only matches while the row still holds the value read; when another process
// moved it in between, the update changes no row and the reservation starts over. So
// processes sharing a database never reserve overlapping batches.
//
// A reservation is committed on its own, never left to a caller's transaction whose rollback
// would take the batch back while its values are in use: where the connection at hand is in a
// transaction (or shared by threads that may begin one), the reservation runs on a connection
// of its own. SQLite allows one writer, and a transaction holds the file's write lock until it
// ends, so there the reservation runs inside the transaction, which keeps the batch across a
// rollback (transactions.h).
#include <corbel/sequence.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/log.h>
#include <corbel/resultset.h>

#include "framework/db/db_internal.h"
#include "framework/db/id_source.h"
#include "framework/db/transactions.h"

namespace {

struct Sequence {
  std::mutex drawing;  // held while the batch is renewed (see Draw)
  SeqBatch batch{};    // guarded by gv_sequenceMutex
  bool hasBatch = false;
  int32_t floor = 0;  // values up to it may have been handed out: a new batch starts above
};

// The sequence table; entries are never removed before FreeSequenceTable, so a Sequence
// found once stays valid while it is used.
std::unordered_map<std::string, std::unique_ptr<Sequence>> gv_sequenceTable;
std::mutex gv_sequenceMutex;

// Set by SetIdSource; nullptr: the sequence generator.
std::atomic<corbel::db::IdSource> gv_idSource{nullptr};

// Tries of a reservation that loses to other processes, and of renewals that fail.
constexpr int kReserveTries = 100;
constexpr int kRenewTries = 3;

// The sequence name as an SQL literal body: quotes doubled, and backslashes on MySQL.
std::string Literal(const std::string &name, const char *connectionName) {
  const char *type = connectionName != nullptr && IsDSNMapValid()
                         ? GetDBTypeForConnection(connectionName)
                         : GetFrameworkDBType();
  const bool backslashes = type != nullptr && std::strcmp(type, "MYSQL") == 0;
  std::string out;
  for (char c : name) {
    if (c == '\'') out += '\'';
    if (c == '\\' && backslashes) out += '\\';
    out += c;
  }
  return out;
}

// The integer in a result value of any numeric or text type.
bool ReadInteger(const void *value, int32_t length, uint8_t type, int64_t *out) {
  if (value == nullptr) return false;
  switch (type) {
    case ZEL_SQL_TINYINT: *out = *static_cast<const int8_t *>(value); return true;
    case ZEL_SQL_UNSIGNED_TINYINT: *out = *static_cast<const uint8_t *>(value); return true;
    case ZEL_SQL_SMALLINT: { int16_t v; std::memcpy(&v, value, 2); *out = v; return true; }
    case ZEL_SQL_UNSIGNED_SMALLINT: { uint16_t v; std::memcpy(&v, value, 2); *out = v; return true; }
    case ZEL_SQL_INT: { int32_t v; std::memcpy(&v, value, 4); *out = v; return true; }
    case ZEL_SQL_UNSIGNED_INT: { uint32_t v; std::memcpy(&v, value, 4); *out = v; return true; }
    case ZEL_SQL_BIGINT:
    case ZEL_SQL_UNSIGNED_LONG_INT: { int64_t v; std::memcpy(&v, value, 8); *out = v; return true; }
    case ZEL_SQL_FLOAT:
    case ZEL_SQL_REAL: { float v; std::memcpy(&v, value, 4); *out = static_cast<int64_t>(v); return true; }
    case ZEL_SQL_DOUBLE: { double v; std::memcpy(&v, value, 8); *out = static_cast<int64_t>(v); return true; }
    default: {
      std::string text(static_cast<const char *>(value), static_cast<size_t>(length));
      char *end = nullptr;
      long long v = std::strtoll(text.c_str(), &end, 10);
      if (end == text.c_str()) return false;
      *out = v;
      return true;
    }
  }
}

bool StoreBatch(const std::string &name, int32_t next, int32_t end) {
  std::lock_guard<std::mutex> lock(gv_sequenceMutex);
  auto it = gv_sequenceTable.find(name);
  if (it == gv_sequenceTable.end()) {
    auto sequence = std::unique_ptr<Sequence>(new (std::nothrow) Sequence);
    if (sequence == nullptr) {
      LogError("Memory allocation Failed\n");
      return false;
    }
    it = gv_sequenceTable.emplace(name, std::move(sequence)).first;
  }
  it->second->batch = SeqBatch{next, end};
  it->second->hasBatch = true;
  return true;
}

// The update that moves the sequence's row from `before` to `end`; it changes no row when
// another process moved the row first.
std::string MoveStatement(const std::string &literal, int32_t before, int32_t end) {
  return "update SeqGenState set CURRENTBATCHEND = " + std::to_string(end) +
         " where SEQNAME = '" + literal + "' and CURRENTBATCHEND = " + std::to_string(before) +
         ";";
}

// The insert of the sequence's first row, at `end`.
std::string InsertStatement(const std::string &literal, int32_t end) {
  return "insert into SeqGenState values ('" + literal + "'," + std::to_string(end) + ");";
}

// The value above which the next batch of the sequence starts, for a row that holds `end`.
int32_t BatchStart(const std::string &name, int32_t end) {
  std::lock_guard<std::mutex> lock(gv_sequenceMutex);
  auto it = gv_sequenceTable.find(name);
  return it != gv_sequenceTable.end() ? std::max(end, it->second->floor) : end;
}

// One reservation on `connection`: true with the batch stored, false after its log line.
// *lost is set when another process moved the row first. Inside a transaction of the connection
// the batch is recorded with it, to be kept should the transaction roll back.
bool Reserve(ConnectionHandle *connection, const std::string &name, const std::string &literal,
             bool *lost) {
  *lost = false;
  corbel::db::ReservationInTransaction inTransaction(connection);
  std::string select = "select * from SeqGenState where SEQNAME = '" + literal + "';";
  LogTrace("Query %s\n", select.c_str());
  ResultSet *set = ExecuteQuery(connection, select.c_str());
  if (set == nullptr) {
    LogError("Table doesn't Exists for UpdateSeqGen\n");
    return false;
  }
  bool ok = false;
  corbel::db::PendingReservation reserved{name, literal};
  if (GotoNextResultRow(set) != nullptr) {
    int32_t length = 0;
    const void *value = GetResultColumnValue("CURRENTBATCHEND", &length, set);
    int64_t end = 0;
    if (!ReadInteger(value, length, GetResultColumnType("CURRENTBATCHEND", set), &end)) {
      LogError("No CURRENTBATCHEND for sequence %s\n", name.c_str());
    } else if (end < 0 || end > INT32_MAX - CORBEL_SEQUENCE_BATCH ||
               BatchStart(name, static_cast<int32_t>(end)) > INT32_MAX - CORBEL_SEQUENCE_BATCH) {
      LogError("Sequence %s is used up at %lld\n", name.c_str(), static_cast<long long>(end));
    } else {
      const int32_t e = static_cast<int32_t>(end);
      const int32_t start = BatchStart(name, e);
      const std::string update = MoveStatement(literal, e, start + CORBEL_SEQUENCE_BATCH);
      LogTrace("Update Query %s\n", update.c_str());
      int64_t changed = -1;
      if (ExecuteUpdateWithCount(connection, update.c_str(), &changed) != 1) {
        LogError("ExecuteUpdate Failed for update\n");
      } else if (changed == 0) {
        *lost = true;
      } else {
        reserved.before = e;
        reserved.end = start + CORBEL_SEQUENCE_BATCH;
        ok = StoreBatch(name, start + 1, reserved.end);
      }
    }
  } else {
    const int32_t start = BatchStart(name, 0);
    const std::string insert = InsertStatement(literal, start + CORBEL_SEQUENCE_BATCH);
    LogTrace("Insert Query %s\n", insert.c_str());
    if (ExecuteUpdate(connection, insert.c_str()) != 1) {
      // Another process may have inserted the row first; reading again tells.
      *lost = true;
    } else {
      reserved.inserted = true;
      reserved.end = start + CORBEL_SEQUENCE_BATCH;
      ok = StoreBatch(name, start + 1, reserved.end);
    }
  }
  FreeResultSet(set);
  if (ok) inTransaction.Add(std::move(reserved));
  return ok;
}

// The connection a reservation runs on (see the top of this file), given back when done.
class ReservationPlace {
 public:
  explicit ReservationPlace(const char *connectionName) : name_(connectionName) {
    connection_ = corbel::db::HeldConnection(name_);
    if (connection_ == nullptr) {
      connection_ = GetConnectionHandle(name_);
      taken_ = connection_ != nullptr;
    }
    if (connection_ == nullptr || corbel::db::KeepsBatchesAcrossRollback(connection_)) return;
    if (connection_->inTransaction == 1 || connection_->ownerThread == 1) {
      side_ = corbel::db::TakeSideConnection(name_);
      if (side_ == nullptr)
        LogError("No connection of its own for a batch of data source %s\n",
                 name_ != nullptr ? name_ : "(default)");
      connection_ = side_;
    }
  }
  ~ReservationPlace() {
    if (side_ != nullptr) corbel::db::GiveSideConnection(side_);
    if (taken_) ReleaseConnectionHandle(name_);
  }
  ReservationPlace(const ReservationPlace &) = delete;
  ReservationPlace &operator=(const ReservationPlace &) = delete;

  ConnectionHandle *connection() const { return connection_; }
  // After a failure that may pass: the same connection, or its renewal when it broke.
  void Again() {
    if (side_ != nullptr) {
      if (side_->broken == 0) return;
      corbel::db::GiveSideConnection(side_);
      connection_ = side_ = corbel::db::TakeSideConnection(name_);
      return;
    }
    ConnectionHandle *again = GetConnectionHandle(name_);
    if (again != nullptr) connection_ = again;
  }

 private:
  const char *name_;
  ConnectionHandle *connection_ = nullptr;
  ConnectionHandle *side_ = nullptr;
  bool taken_ = false;
};

// Whether a failed reservation may succeed when tried again: the connection broke (the pool
// renews it), or the database refused the statement for a reason that passes, such as a
// transaction that lost a conflict with another (a cluster's failed certification is reported
// as a deadlock).
bool MayRetry(const ConnectionHandle *connection) {
  if (connection->broken != 0) return true;
  const corbel::db::StatementFailure failure = corbel::db::LastStatementFailure();
  if (std::strcmp(failure.state, "40001") == 0 || std::strcmp(failure.state, "40P01") == 0)
    return true;
  // The native codes below are MySQL's and MariaDB's.
  const char *type = GetDBTypeForConnection(connection->connectionName);
  if (type == nullptr || std::strcmp(type, "MYSQL") != 0) return false;
  switch (failure.native) {
    case 1205:  // lock wait timeout
    case 1213:  // deadlock, or a failed certification on a cluster
    case 1180:  // error during commit
    case 1047:  // the cluster node is not ready for statements
    case 1927:  // connection killed
    case 2006:  // server gone away
    case 2013:  // connection lost during the statement
      return true;
    default:
      return false;
  }
}

Sequence *FindSequence(const std::string &name) {
  std::lock_guard<std::mutex> lock(gv_sequenceMutex);
  auto it = gv_sequenceTable.find(name);
  return it != gv_sequenceTable.end() ? it->second.get() : nullptr;
}

// Whether the calling thread holds a connection of the table's data source that is in a
// transaction on SQLite: that transaction holds the file's write lock, so a renewal by another
// thread may be waiting for it.
bool HoldsSqliteTransaction(const char *tableName) {
  const DataSourceMapEntry *entry = tableName != nullptr ? GetDataSourceMapEntry(tableName) : nullptr;
  const ConnectionHandle *held =
      corbel::db::HeldConnection(entry != nullptr ? entry->connectionName : nullptr);
  return held != nullptr && held->inTransaction == 1 &&
         corbel::db::KeepsBatchesAcrossRollback(held);
}

// The next value of the sequence. A used-up batch is renewed by one thread at a time; the others
// wait for its batch, except a thread in an SQLite transaction, which renews inside that
// transaction instead of waiting for a renewal that may be waiting for its write lock (the batch
// stored last serves; the values left in the other are never handed out).
int32_t Draw(const char *tableName, const char *key) {
  LogTrace("AutoId Key %s\n", key);
  Sequence *sequence = FindSequence(key);
  if (sequence == nullptr) {
    LogTrace("Cannot generate ID for key %s.\n", key);
    return -1;
  }
  std::unique_lock<std::mutex> renewing(sequence->drawing, std::defer_lock);
  for (int failures = 0; failures < kRenewTries;) {
    {
      std::lock_guard<std::mutex> lock(gv_sequenceMutex);
      if (!sequence->hasBatch) {
        LogError("No Value for AutoId key %s \n", key);
        return -1;
      }
      SeqBatch &batch = sequence->batch;
      if (batch.nextValue <= batch.batchEnd) {
        int32_t v = batch.nextValue++;
        LogTrace("AutoGenerated Value %d \n", v);
        return v;
      }
    }
    if (!renewing.owns_lock() && !renewing.try_lock() && !HoldsSqliteTransaction(tableName)) {
      renewing.lock();
      continue;  // the batch renewed meanwhile may serve
    }
    if (!UpdateSeqGen(tableName, key)) ++failures;
  }
  LogError("Cannot renew the batch of key %s\n", key);
  return -1;
}

}  // namespace

extern "C" {

void InitSequenceTable(void) {
  std::lock_guard<std::mutex> lock(gv_sequenceMutex);
  gv_sequenceTable.clear();
  gv_sequenceTable.reserve(50);
}

void FreeSequenceTable(void) {
  std::lock_guard<std::mutex> lock(gv_sequenceMutex);
  gv_sequenceTable.clear();
}

bool UpdateSeqGen(const char *tableName, const char *sequenceName) {
  LogTrace("Inside UpdateSeqGen \n");
  if (sequenceName == nullptr) return false;
  // Without a table (or a map entry for it) the pool's default data source serves.
  const char *connectionName = GetConnectionNameForTable(tableName);
  ReservationPlace place(connectionName);
  if (place.connection() == nullptr) {
    LogError("No connection for UpdateSeqGen of %s\n", sequenceName);
    return false;
  }
  const std::string name = sequenceName;
  const std::string literal = Literal(name, connectionName);
  bool ok = false;
  for (int i = 0; i < kReserveTries && place.connection() != nullptr; ++i) {
    bool lost = false;
    corbel::db::ClearStatementFailure();
    ok = Reserve(place.connection(), name, literal, &lost);
    if (ok) break;
    if (!lost) {
      if (!MayRetry(place.connection())) break;
      LogInfo("Reservation of %s failed; trying again\n", sequenceName);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(5 * (i + 1), 200)));
    }
    // The same connection, or its renewal (on an alternate data source when the node went
    // away) when it broke.
    place.Again();
  }
  return ok;
}

bool SequenceGenerator(void) {
  LogTrace("Inside SequenceGenerator\n");
  for (VectorNode *n = ElementAt(GetTableDefnList(), 0); n != nullptr; n = n->next) {
    const auto *table = static_cast<const TableDefn *>(n->element);
    if (table->columns == nullptr || table->columns->count == 0) return false;
    for (VectorNode *c = ElementAt(table->columns, 0); c != nullptr; c = c->next) {
      const auto *column = static_cast<const ColumnDefn *>(c->element);
      if (column->generatorName == nullptr) continue;
      LockObject(&gv_sequenceTable);
      UpdateSeqGen(table->name, column->generatorName);
      UnlockObject(&gv_sequenceTable);
    }
  }
  return true;
}

int32_t GenerateID(const char *tableName, const ColumnDefn *column) {
  LogTrace("Inside GenerateID \n");
  if (corbel::db::IdSource source = gv_idSource.load()) return source(tableName, column);
  if (column == nullptr || column->generatorName == nullptr) {
    LogTrace("Cannot generate ID for key %s.\n", "(null)");
    return -1;
  }
  return Draw(tableName, column->generatorName);
}

int32_t GenerateInstanceID(void) {
  LogTrace("Inside GenerateInstanceID \n");
  return Draw(nullptr, CORBEL_INSTANCE_ID_SEQUENCE);
}

bool GetSequenceBatch(const char *sequenceName, SeqBatch *batch) {
  if (sequenceName == nullptr || batch == nullptr) return false;
  std::lock_guard<std::mutex> lock(gv_sequenceMutex);
  auto it = gv_sequenceTable.find(sequenceName);
  if (it == gv_sequenceTable.end() || !it->second->hasBatch) return false;
  *batch = it->second->batch;
  return true;
}

}  // extern "C"

void corbel::db::SetIdSource(IdSource source) { gv_idSource.store(source); }

bool corbel::db::WriteReservationAgain(ConnectionHandle *connection,
                                       const PendingReservation &reservation) {
  const std::string statement =
      reservation.inserted
          ? InsertStatement(reservation.literal, reservation.end)
          : MoveStatement(reservation.literal, reservation.before, reservation.end);
  LogTrace("Update Query %s\n", statement.c_str());
  int64_t changed = -1;
  return ExecuteUpdateWithCount(connection, statement.c_str(), &changed) == 1 && changed == 1;
}

void corbel::db::ForgetReservation(const PendingReservation &reservation) {
  std::lock_guard<std::mutex> lock(gv_sequenceMutex);
  auto it = gv_sequenceTable.find(reservation.name);
  if (it == gv_sequenceTable.end()) return;
  Sequence &sequence = *it->second;
  sequence.floor = std::max(sequence.floor, reservation.end);
  if (sequence.hasBatch && sequence.batch.batchEnd == reservation.end)
    sequence.batch.nextValue = sequence.batch.batchEnd + 1;  // used up: the next is reserved anew
  LogError(
      "The batch of sequence %s up to %d was lost with the transaction it was reserved in; "
      "this process hands out none of its values again\n",
      reservation.name.c_str(), static_cast<int>(reservation.end));
}
