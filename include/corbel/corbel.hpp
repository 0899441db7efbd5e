// ---- include/corbel/corbel.hpp: optional RAII layer over the C interface -------------------
// Owners for what the C functions hand out; they add ownership, never behaviour.
#ifndef CORBEL_CORBEL_HPP
#define CORBEL_CORBEL_HPP

#include <corbel/corbel.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace corbel {

// Texts and arrays allocated with malloc (strings, OID arrays, octets, struct tm records).
struct FreeDeleter {
  void operator()(void *p) const noexcept { std::free(p); }
};
using TextPtr = std::unique_ptr<char, FreeDeleter>;
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

struct ZelDateTimeDeleter {
  void operator()(ZelDateTime *v) const noexcept { FreeZelDateTime(v); }
};
using ZelDateTimePtr = std::unique_ptr<ZelDateTime, ZelDateTimeDeleter>;

// A Vector made by CreateVector or CloneVector: its nodes and the record (not the elements).
struct VectorDeleter {
  void operator()(Vector *v) const noexcept {
    FreeVector(v);
    std::free(v);
  }
};
using VectorPtr = std::unique_ptr<Vector, VectorDeleter>;

// A HashTable record the caller holds: frees entries and buckets (not the values).
class HashTableOwner {
 public:
  explicit HashTableOwner(int32_t buckets = 0) { ok_ = InitHashTable(&table_, buckets); }
  ~HashTableOwner() { FreeHashTable(&table_); }
  HashTableOwner(const HashTableOwner &) = delete;
  HashTableOwner &operator=(const HashTableOwner &) = delete;
  bool ok() const noexcept { return ok_; }
  HashTable *get() noexcept { return &table_; }

 private:
  HashTable table_{};
  bool ok_ = false;
};

// Holds the object lock on one address for its lifetime.
class ObjectLock {
 public:
  explicit ObjectLock(const void *object) : object_(object) { LockObject(object_); }
  ~ObjectLock() { UnlockObject(object_); }
  ObjectLock(const ObjectLock &) = delete;
  ObjectLock &operator=(const ObjectLock &) = delete;

 private:
  const void *object_;
};

// ---- owners of what the framework hands out ------------------------------------------------

struct ResultDataDeleter {
  void operator()(ResultData *r) const noexcept { FreeResultData(r); }
};
using ResultDataPtr = std::unique_ptr<ResultData, ResultDataDeleter>;

struct ResultSetDeleter {
  void operator()(ResultSet *r) const noexcept { FreeResultSet(r); }
};
using ResultSetPtr = std::unique_ptr<ResultSet, ResultSetDeleter>;

struct SelectQueryDeleter {
  void operator()(SelectQuery *q) const noexcept { FreeSelectQuery(q); }
};
using SelectQueryPtr = std::unique_ptr<SelectQuery, SelectQueryDeleter>;

struct DataObjectDeleter {
  void operator()(DataObject *d) const noexcept { FreeDataObject(d); }
};
using DataObjectPtr = std::unique_ptr<DataObject, DataObjectDeleter>;

// A row object with the column count FreeRowObject needs: RowObjectPtr(row, {count}).
struct RowObjectDeleter {
  int32_t columnCount = 0;
  void operator()(RowObject *r) const noexcept { FreeRowObject(r, columnCount); }
};
using RowObjectPtr = std::unique_ptr<RowObject, RowObjectDeleter>;

// ---- failures ------------------------------------------------------------------------------

// A copy of the calling thread's last failure (corbel/lasterror.h).
struct LastError {
  std::string message;   // "" when there was none
  std::string sqlState;  // "" unless a database failed
  long nativeError = 0;  // the database's own code, 0 unless a database failed
};

inline LastError GetLastError() {
  return LastError{CorbelLastError(), CorbelLastSqlState(), CorbelLastNativeError()};
}

// ---- pooled connection lease -----------------------------------------------------------------

// The calling thread's pooled connection of a data source (GetConnectionHandle), given back
// (ReleaseConnectionHandle) when the lease ends. Empty when no connection could be had:
// GetLastError() then says why. Move-only; it must end on the thread that took it.
class ConnectionLease {
 public:
  ConnectionLease() = default;
  // nullptr: the default data source.
  explicit ConnectionLease(const char *connectionName)
      : name_(connectionName != nullptr ? std::optional<std::string>(connectionName)
                                        : std::nullopt),
        handle_(GetConnectionHandle(connectionName)) {}
  ~ConnectionLease() { release(); }
  ConnectionLease(ConnectionLease &&other) noexcept
      : name_(std::move(other.name_)), handle_(std::exchange(other.handle_, nullptr)) {}
  ConnectionLease &operator=(ConnectionLease &&other) noexcept {
    if (this != &other) {
      release();
      name_ = std::move(other.name_);
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ConnectionLease(const ConnectionLease &) = delete;
  ConnectionLease &operator=(const ConnectionLease &) = delete;

  ConnectionHandle *get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }

  // Gives the connection back now; the lease is empty afterwards.
  void release() noexcept {
    if (handle_ == nullptr) return;
    handle_ = nullptr;
    ReleaseConnectionHandle(name_ ? name_->c_str() : nullptr);
  }

 private:
  std::optional<std::string> name_;
  ConnectionHandle *handle_ = nullptr;
};

// ---- the framework's start and stop ---------------------------------------------------------

// Starts the framework on a root (InitCorbel) and stops it (DeInitCorbel) when it goes out of
// scope. After a failed start ok() is false, GetLastError() and the log say why, and the
// steps that did run stay in place until the owner ends, which takes them down. When the
// framework is started already (by another owner or by InitCorbel), the owner starts
// nothing, stops nothing and ok() is false. Not copyable, not movable: one per start.
class Framework {
 public:
  // nullptr: no root is set (files under ../data of the working directory, log in ../logs).
  explicit Framework(const char *root) {
    InitMutex();
    if (IsCorbelStarted()) return;
    owner_ = true;
    ok_ = InitCorbel(root);
  }
  explicit Framework(const std::string &root) : Framework(root.c_str()) {}
  ~Framework() { stop(); }
  Framework(const Framework &) = delete;
  Framework &operator=(const Framework &) = delete;

  bool ok() const noexcept { return ok_; }
  explicit operator bool() const noexcept { return ok_; }

  // Stops now (DeInitCorbel) when this owner started the framework; later calls do nothing.
  void stop() noexcept {
    if (!owner_) return;
    owner_ = false;
    ok_ = false;
    DeInitCorbel();
  }

 private:
  bool owner_ = false;
  bool ok_ = false;
};

// ---- transaction guard -------------------------------------------------------------------

// Begins a transaction on a connection; rolls it back when the guard ends unless commit()
// was called. active() is false when the transaction could not begin (GetLastError() says
// why); commit() and rollback() then return false.
class Transaction {
 public:
  explicit Transaction(ConnectionHandle *connection)
      : connection_(connection), active_(BeginTransaction(connection) == 1) {}
  ~Transaction() { rollback(); }
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;

  bool active() const noexcept { return active_; }

  // Commits; false when nothing is active or the commit failed (the guard is done either way).
  bool commit() noexcept {
    if (!active_) return false;
    active_ = false;
    return CommitTransaction(connection_) == 1;
  }

  // Rolls back now; false when nothing is active or the rollback failed.
  bool rollback() noexcept {
    if (!active_) return false;
    active_ = false;
    return RollbackTransaction(connection_) == 1;
  }

 private:
  ConnectionHandle *connection_;
  bool active_;
};

}  // namespace corbel

#endif  // CORBEL_CORBEL_HPP
