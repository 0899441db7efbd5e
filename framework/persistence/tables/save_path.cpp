// The one save path: a transaction per save, savepoints per chunk and per failing row, row
// outcomes that say exactly what the database holds.
//
// Knowing whether the transaction still stands after a failure: the provider says so where it
// can (SQLite: autocommit mode is back; Firebird: the transaction handle is gone; any: the
// connection broke); a savepoint that cannot be rolled back to or released means the database
// has ended the transaction (MariaDB rolls a whole transaction back on a deadlock). PostgreSQL's
// ODBC driver sets a savepoint of its own before each statement and rolls a failed one back to
// it, so no savepoints of ours are set there (ours would go with the driver's); there the
// transaction's id, read when it begins, is read again after a failure: another id, or none,
// means the transaction was ended (a driver configured to roll back the whole transaction on an
// error, or one that leaves it aborted).
#include "framework/persistence/tables/save_path.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include <corbel/connpool.h>
#include <corbel/dictionary.h>
#include <corbel/lasterror.h>
#include <corbel/log.h>

#include "framework/persistence/tables/shutdown_steps.h"
#include "support/last_error.h"

namespace corbel::persistence {

// The statement a row's state calls for, tested in this order.
Change ChangeFor(uint8_t state) {
  if (state == 0 || state == ROW_STATE_STORED) return Change::kNone;
  if (state == (ROW_STATE_STORED | ROW_STATE_MODIFIED)) return Change::kUpdate;
  if ((state & ROW_STATE_STORED) != 0 && (state & ROW_STATE_DELETED) != 0) return Change::kDelete;
  if (state == ROW_STATE_NEW || state == (ROW_STATE_NEW | ROW_STATE_MODIFIED))
    return Change::kInsert;
  return Change::kNone;
}

void LogStatementFailure(const char *statement) {
  const std::string cause = CorbelLastError();
  const std::string state = CorbelLastSqlState();
  const long native = CorbelLastNativeError();
  LogError("Error in executing update query \n");
  LogError("QUERY : %s\n", statement);
  if (!cause.empty())
    ovr::last_error::RecordDatabase(cause + " (QUERY : " + statement + ")", state, native);
}

char *StatementFor(Change change, const char *tableName, RowObject *row) {
  switch (change) {
    case Change::kUpdate:
      return GenerateUpdateQuery(tableName, row);
    case Change::kDelete:
      return GenerateDeleteQuery(tableName, row);
    case Change::kInsert:
      return GenerateInsertQuery(tableName, row);
    default:
      return nullptr;
  }
}

namespace {

// One gate per connection record: held by the thread that holds the connection for a save or
// a fetch. The records live as long as the pool, and the gates until shutdown.
std::mutex gv_gatesMutex;
std::unordered_map<const ConnectionHandle *, std::unique_ptr<std::recursive_mutex>> gv_gates;

void ForgetGates() {
  std::lock_guard<std::mutex> lock(gv_gatesMutex);
  gv_gates.clear();
}

// Recursive: a thread that holds its connection may take it again (a fetch inside its own
// save) without waiting for itself.
std::recursive_mutex &GateOf(const ConnectionHandle *connection) {
  std::lock_guard<std::mutex> lock(gv_gatesMutex);
  const auto known = gv_gates.find(connection);
  if (known != gv_gates.end()) return *known->second;
  AddShutdownStep(ForgetGates);  // no thread holds a connection at shutdown
  auto gate = std::make_unique<std::recursive_mutex>();
  std::recursive_mutex &made = *gate;
  gv_gates.emplace(connection, std::move(gate));
  return made;
}

constexpr const char *kSavepoint = "SAVEPOINT corbel_row";
constexpr const char *kRollbackToSavepoint = "ROLLBACK TO SAVEPOINT corbel_row";
constexpr const char *kReleaseSavepoint = "RELEASE SAVEPOINT corbel_row";
constexpr const char *kChunkSavepoint = "SAVEPOINT corbel_rows";
constexpr const char *kRollbackToChunk = "ROLLBACK TO SAVEPOINT corbel_rows";
constexpr const char *kReleaseChunk = "RELEASE SAVEPOINT corbel_rows";

bool IsType(const char *type, const char *name) {
  return type != nullptr && strcasecmp(type, name) == 0;
}

// The first value of the first row of a query, as bytes; "" when it fails or has none.
std::string FirstValue(ConnectionHandle *connection, const char *query) {
  ResultSet *set = ExecuteQuery(connection, query);
  std::string value;
  ResultRow *row = set != nullptr ? GotoNextResultRow(set) : nullptr;
  if (row != nullptr && row->firstCell != nullptr && row->firstCell->cellValue != nullptr)
    value.assign(static_cast<const char *>(row->firstCell->cellValue),
                 static_cast<size_t>(row->firstCell->cellLength));
  FreeResultSet(set);
  return value;
}

}  // namespace

HeldConnection::HeldConnection(const char *source) : source_(source) {
  connection_ = GetConnectionHandle(source);
  if (connection_ == nullptr) {
    LogError("No connection to data source %s.\n", source != nullptr ? source : "(default)");
    return;
  }
  try {
    exclusive_ = std::unique_lock<std::recursive_mutex>(GateOf(connection_));
  } catch (...) {  // no memory for the gate: the connection goes back
    ReleaseConnectionHandle(source_);
    connection_ = nullptr;
    throw;
  }
}

void HeldConnection::Release() {
  if (connection_ == nullptr) return;
  exclusive_.unlock();
  ReleaseConnectionHandle(source_);
  connection_ = nullptr;
}

Save::Save(ConnectionHandle *connection, const char *source, std::string label, RowOf rowOf)
    : connection_(connection), source_(source), label_(std::move(label)), rowOf_(std::move(rowOf)) {
  const char *type = GetDBTypeForConnection(source_);
  savepoints_ = !IsType(type, "PGSQL");
  mysql_ = IsType(type, "MYSQL");
}

Save::~Save() {
  for (char *statement : pending_) std::free(statement);
  // A save left without Finish (an exception on the way) leaves no transaction open.
  if (began_ && !stopped_ && connection_->inTransaction) RollbackTransaction(connection_);
}

void Save::Add(void *item, const char *table, Change change, char *statement) {
  try {
    // Room first: once the row is listed, its statement is listed too.
    if (items_.size() == items_.capacity()) items_.reserve(items_.capacity() * 2 + 16);
    if (pending_.size() == pending_.capacity()) pending_.reserve(kChunkRows);
  } catch (...) {
    std::free(statement);
    throw;
  }
  items_.push_back({item, table, change, Outcome::kNotRun});
  if (stopped_) {
    std::free(statement);
    firstPending_ = items_.size();
    return;
  }
  pending_.push_back(statement);
  if (pending_.size() == kChunkRows) RunChunk();
}

bool Save::Finish() {
  if (!pending_.empty()) RunChunk();
  if (stopped_) return false;
  if (began_ && CommitTransaction(connection_) != 1) {
    {
      ovr::last_error::KeepDatabaseCause keep;
      LogError("Cannot commit the changes of %s: no row of it was saved\n", label_.c_str());
    }
    stopped_ = true;
    for (Entry &e : items_) e.outcome = Outcome::kNotRun;
    return false;
  }
  for (const Entry &e : items_)
    if (e.outcome != Outcome::kSaved) return false;
  return true;
}

bool Save::Begin() {
  if (BeginTransaction(connection_) != 1) {
    ovr::last_error::KeepDatabaseCause keep;
    LogError("Cannot begin the transaction saving %s\n", label_.c_str());
    stopped_ = true;
    return false;
  }
  began_ = true;
  native_ = connection_->handle;
  if (!savepoints_) {
    txid_ = FirstValue(connection_, "select txid_current()");
    if (txid_.empty()) Stop("its id cannot be read");
  }
  return !stopped_;
}

void Save::RunChunk() {
  struct FreePending {
    Save *save;
    ~FreePending() {
      for (char *statement : save->pending_) std::free(statement);
      save->pending_.clear();
      save->firstPending_ = save->items_.size();
    }
  } freeing{this};
  if (stopped_ || (!began_ && !Begin())) return;
  const size_t base = firstPending_;
  const size_t n = pending_.size();
  if (savepoints_) {
    if (!Control(kChunkSavepoint)) return Stop("a savepoint could not be set");
    size_t ran = 0;
    for (; ran < n; ++ran) {
      int64_t rows = -1;
      if (!Run(pending_[ran], rows)) break;
      items_[base + ran].outcome = Counted(base + ran, rows);
      if (stopped_) return;
    }
    if (ran == n) {
      if (!Control(kReleaseChunk)) Stop("a savepoint could not be released");
      return;
    }
    // A failed row: the chunk is run again row by row, so that only failing rows are left out.
    const ovr::last_error::Snapshot cause = ovr::last_error::Take();
    if (!Stands() || !Control(kRollbackToChunk) || !Control(kReleaseChunk)) {
      ovr::last_error::Put(cause);
      return Stop("a statement failed and the database ended the transaction");
    }
    for (size_t i = 0; i < n; ++i) items_[base + i].outcome = Outcome::kNotRun;
  }
  for (size_t i = 0; i < n && !stopped_; ++i) RunOne(base + i, savepoints_);
}

bool Save::RunOne(size_t at, bool savepoint) {
  const char *statement = pending_[at - firstPending_];
  if (savepoint && !Control(kSavepoint)) {
    Stop("a savepoint could not be set");
    return false;
  }
  int64_t rows = -1;
  if (!Run(statement, rows)) {
    const ovr::last_error::Snapshot cause = ovr::last_error::Take();
    if (!Stands() ||
        (savepoint && (!Control(kRollbackToSavepoint) || !Control(kReleaseSavepoint)))) {
      ovr::last_error::Put(cause);
      Stop("a statement failed and the database ended the transaction");
      return false;
    }
    ovr::last_error::Put(cause);
    LogStatementFailure(statement);
    items_[at].outcome = Outcome::kFailed;
    return true;
  }
  items_[at].outcome = Counted(at, rows);
  if (stopped_) return false;
  if (savepoint && !Control(kReleaseSavepoint)) {
    Stop("a savepoint could not be released");
    return false;
  }
  return true;
}

// The outcome of a statement that ran and changed `rows` rows (-1: the provider cannot tell).
Outcome Save::Counted(size_t at, int64_t rows) {
  const Entry &e = items_[at];
  if (rows != 0 || e.change == Change::kInsert) return Outcome::kSaved;
  if (e.change == Change::kUpdate && mysql_) {
    // MySQL counts the rows an update changed, not those it matched: an update that leaves
    // the row as it was counts none. A locking read sees the latest committed row.
    std::vector<void *> values;
    std::vector<int32_t> lengths;
    RowObject row{};
    char *remove =
        rowOf_(e.item, values, lengths, row) ? GenerateDeleteQuery(e.table, &row) : nullptr;
    const std::string prefix = std::string("delete from ") + e.table + "  where ";
    std::string found;
    if (remove != nullptr && std::strncmp(remove, prefix.c_str(), prefix.size()) == 0) {
      const std::string probe = std::string("select 1 from ") + e.table + " where " +
                                (remove + prefix.size()) + " for update";
      found = FirstValue(connection_, probe.c_str());
      if (found.empty() && !Stands()) {
        std::free(remove);
        Stop("the database ended the transaction");
        return Outcome::kNotRun;
      }
    }
    std::free(remove);
    if (!found.empty()) return Outcome::kSaved;
  }
  LogError(
      "Conflict saving %s: the %s of row %s matched no row in the database; the row keeps "
      "its state\n",
      e.table, e.change == Change::kUpdate ? "update" : "delete", KeyText(at).c_str());
  return Outcome::kConflict;
}

bool Save::Control(const char *statement) {
  return connection_->handle == native_ && ExecuteUpdate(connection_, statement) == 1;
}

// A statement of the save; false when it failed, or was not run because the connection under
// the save was renewed meanwhile (another thread found it broken): a statement on the new one
// would be committed by itself.
bool Save::Run(const char *statement, int64_t &rows) {
  rows = -1;
  return connection_->handle == native_ &&
         ExecuteUpdateWithCount(connection_, statement, &rows) == 1;
}

bool Save::Stands() {
  if (connection_->broken != 0 || connection_->handle != native_) return false;
  const DBProvider *provider = GetProviderAt(connection_->providerIndex);
  if (provider != nullptr && provider->transactionState != nullptr &&
      provider->transactionState(connection_) == 0)
    return false;
  return txid_.empty() || FirstValue(connection_, "select txid_current()") == txid_;
}

// Ends the save without a commit: nothing of the transaction stays in the database.
void Save::Stop(const char *why) {
  stopped_ = true;
  const ovr::last_error::Snapshot cause = ovr::last_error::Take();
  // The transaction may be gone already: the result tells nothing.
  RollbackTransaction(connection_);
  ovr::last_error::Put(cause);
  for (Entry &e : items_) e.outcome = Outcome::kNotRun;
  ovr::last_error::KeepDatabaseCause keep;
  LogError("The transaction saving %s ended without a commit (%s): no row of it was saved\n",
           label_.c_str(), why);
}

// The key of a row as "(column=value, ...)" in key order.
std::string Save::KeyText(size_t at) {
  const Entry &e = items_[at];
  std::vector<void *> values;
  std::vector<int32_t> lengths;
  RowObject row{};
  const TableDefn *defn = GetTableDefn(e.table);
  if (defn == nullptr || defn->constraints == nullptr || !rowOf_(e.item, values, lengths, row))
    return "(?)";
  std::string text = "(";
  const ConstraintDefn *keys = defn->constraints;
  for (int32_t k = 0; k < keys->primaryKeyCount; ++k) {
    int32_t i = 0;
    const ColumnDefn *column = nullptr;
    for (VectorNode *n = ElementAt(defn->columns, 0); n != nullptr; n = n->next, ++i) {
      column = static_cast<const ColumnDefn *>(n->element);
      if (strcasecmp(column->name, keys->primaryKeyColumns[k]) == 0) break;
      column = nullptr;
    }
    if (column == nullptr) continue;
    char *value = ConvertValueToString(row.values[i], column->type);
    if (text.size() > 1) text += ", ";
    text += std::string(column->name) + "=" + (value != nullptr ? value : "?");
    std::free(value);
  }
  return text + ")";
}

}  // namespace corbel::persistence
