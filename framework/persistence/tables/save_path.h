// The one way rows reach their database: store tables (SaveTable) and data objects
// (SaveDataObject) both hand their pending rows to a Save, which runs their statements in one
// transaction on a connection it holds throughout, and says afterwards what became of each row.
//
// The promise it keeps: after a save, the rows it reports saved are exactly the rows whose
// change is in the database, and nothing else of the database changed. A row whose statement
// fails is rolled back to a savepoint and left out; a row whose update or delete matches no
// row (another program changed or removed it) is a conflict and left out; when the database
// ends the transaction by itself (a failing statement that rolls the whole transaction back, a
// lost connection), the save stops at once and reports no row saved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <corbel/dbprovider.h>
#include <corbel/rowobject.h>

namespace corbel::persistence {

enum class Change { kNone, kUpdate, kDelete, kInsert };

// Logs a statement that failed ("Error in executing update query" and the QUERY line) and
// keeps the engine's cause as the thread's last error, the statement added to it, so that a
// caller reads why ("UNIQUE constraint failed", its SQLSTATE) and not the SQL text alone.
void LogStatementFailure(const char *statement);

// The statement a row's state calls for: none for 0 and 1, an update for exactly 5, a delete
// for flags 1 and 8, an insert for exactly 2 or 6, none for any other state.
Change ChangeFor(uint8_t state);
// The statement text (the caller frees it), or NULL.
char *StatementFor(Change change, const char *tableName, RowObject *row);

// A data source's connection, held from construction to destruction: the calling thread's
// pooled connection, taken exclusively, so that where the data source shares one connection
// among all threads the other threads' saves and fetches wait instead of running inside this
// one's transaction. get() is NULL when the pool has none (logged).
class HeldConnection {
 public:
  explicit HeldConnection(const char *source);
  ~HeldConnection() { Release(); }
  // Gives the connection back before the end of the scope.
  void Release();
  HeldConnection(const HeldConnection &) = delete;
  HeldConnection &operator=(const HeldConnection &) = delete;
  ConnectionHandle *get() const { return connection_; }

 private:
  const char *source_;
  ConnectionHandle *connection_ = nullptr;
  std::unique_lock<std::recursive_mutex> exclusive_;
};

// What became of a row handed to a Save.
enum class Outcome : uint8_t {
  kNotRun,    // its statement did not run, or ran in a transaction that was not committed
  kSaved,     // its change is in the database
  kFailed,    // its statement failed and was rolled back alone
  kConflict,  // its update or delete matched no row of the database
};

// The full row of an item of a save (a store row, or a data-object unit expanded), asked for
// only when a message or a check needs it: fills `row` (its arrays may live in `values` and
// `lengths`); false when there is none.
using RowOf = std::function<bool(void *item, std::vector<void *> &values,
                                 std::vector<int32_t> &lengths, RowObject &row)>;

// Rows run together under one savepoint. A savepoint costs two statements; taken per chunk
// it costs almost nothing, and a chunk with a failing row is run again row by row.
constexpr size_t kChunkRows = 500;

// One save: rows added in order run in chunks as they come, in one transaction begun at the
// first chunk. Statements of rows added after the transaction ended are not run.
class Save {
 public:
  // `label` names what is saved in the log lines (a table, a data object's data source).
  Save(ConnectionHandle *connection, const char *source, std::string label, RowOf rowOf);
  ~Save();
  Save(const Save &) = delete;
  Save &operator=(const Save &) = delete;

  // Takes `statement` (freed here) for `item` of `table`.
  void Add(void *item, const char *table, Change change, char *statement);
  // Runs what is pending and commits; true when every row added was saved (also when none was
  // added). Outcomes are final afterwards.
  bool Finish();
  // Whether the transaction ended without a commit (nothing more runs).
  bool Stopped() const { return stopped_; }
  // The rows added, in order, with their outcomes.
  size_t Count() const { return items_.size(); }
  void *Item(size_t i) const { return items_[i].item; }
  Change ChangeOf(size_t i) const { return items_[i].change; }
  Outcome OutcomeOf(size_t i) const { return items_[i].outcome; }

 private:
  struct Entry {
    void *item;
    const char *table;
    Change change;
    Outcome outcome;
  };
  bool Begin();
  void RunChunk();
  bool RunOne(size_t at, bool savepoint);
  Outcome Counted(size_t at, int64_t rows);
  bool Control(const char *statement);
  bool Run(const char *statement, int64_t &rows);
  bool Stands();
  void Stop(const char *why);
  std::string KeyText(size_t at);

  ConnectionHandle *connection_;
  const char *source_;
  std::string label_;
  RowOf rowOf_;
  bool savepoints_;
  bool mysql_;
  bool began_ = false;
  bool stopped_ = false;
  std::string txid_;  // PostgreSQL: the transaction's id, read when it began
  void *native_ = nullptr;  // the connection's native handle when the transaction began
  std::vector<Entry> items_;
  std::vector<char *> pending_;  // statements of items_[firstPending_ ...]
  size_t firstPending_ = 0;
};

}  // namespace corbel::persistence
