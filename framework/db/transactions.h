// What the database component keeps about each open transaction beyond the connection's
// `inTransaction` flag: the thread that began it, and the sequence batches reserved inside it.
//
// A batch reserved inside a transaction must outlive the transaction's rollback: its values
// may have been handed out already (to rows kept in memory, to other threads), and a batch
// that went back to the database would be reserved again by the next process. Where the
// sequence generator reserves inside a transaction (SQLite, whose transaction holds the file's
// write lock so that no second connection could reserve meanwhile), the transaction starts
// with a savepoint; its rollback goes back to that savepoint, writes the batches again and
// commits them alone, all under the same write lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <corbel/dbprovider.h>

namespace corbel::db {

// The savepoint a transaction on SQLite begins with.
inline constexpr const char *kTransactionSavepoint = "corbel_transaction";

// A batch reserved inside a transaction: the sequence row moved from `before` to `end` (a new
// row inserted with `end` when `inserted`).
struct PendingReservation {
  std::string name;     // the sequence name
  std::string literal;  // the name as written in a statement of the connection's dialect
  int32_t before = 0;
  int32_t end = 0;
  bool inserted = false;
};

// An open transaction.
struct TransactionRecord {
  int32_t thread = 0;      // the thread that began it
  bool savepoint = false;  // it began with kTransactionSavepoint
  std::vector<PendingReservation> pending;
  std::mutex guard;  // held by a reservation inside it, and while it ends
};

// Forgets the connection's open transaction (ended by other means: the connection was closed or
// renewed); its batches are forgotten too.
void DropTransaction(ConnectionHandle *connection);

// Whether transactions of this connection begin with the savepoint above (an SQLite data
// source, natively or through ODBC).
bool KeepsBatchesAcrossRollback(const ConnectionHandle *connection);

// The id (as the pool records thread ids) of the thread that began the connection's open
// transaction; 0 when none is open.
int32_t TransactionThread(const ConnectionHandle *connection);

// Held while a batch is reserved inside the connection's transaction, so that the transaction
// does not end between the reservation's statements and its record; commit and rollback wait
// for it. Holds nothing when no transaction is open (then `open()` is false).
class ReservationInTransaction {
 public:
  explicit ReservationInTransaction(ConnectionHandle *connection);
  ~ReservationInTransaction();
  ReservationInTransaction(const ReservationInTransaction &) = delete;
  ReservationInTransaction &operator=(const ReservationInTransaction &) = delete;
  bool open() const { return lock_.owns_lock(); }
  // Records a batch reserved inside the transaction.
  void Add(PendingReservation reservation);

 private:
  std::shared_ptr<TransactionRecord> record_;
  std::unique_lock<std::mutex> lock_;
};

// Sequence side (sequence.cpp): writes a pending batch again after its transaction went back to
// its savepoint (true when the row holds the batch again), or forgets the batch in memory when
// it could not be kept (its values are not handed out again by this process; logged).
bool WriteReservationAgain(ConnectionHandle *connection, const PendingReservation &reservation);
void ForgetReservation(const PendingReservation &reservation);

// The number of connections open on a provider slot (opened and not yet closed).
int32_t OpenConnectionsOnSlot(int32_t slot);

}  // namespace corbel::db
