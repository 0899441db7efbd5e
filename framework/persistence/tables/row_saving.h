// What saving a row runs: the statement its state calls for, run inside the caller's
// transaction under a savepoint of its own or of its chunk. Shared by the saving of store tables
// and of data objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
// Whether rows saved on the data source get savepoints of our own (not on PostgreSQL, whose
// driver sets one per statement itself).
bool UsesSavepoints(const char *connectionName);
// Runs one row's statement, under its savepoint when `savepoints`; true when it ran, else
// logged and rolled back to the savepoint.
bool SaveRow(ConnectionHandle *connection, const char *statement, bool savepoints);

// Rows run together under one savepoint. A savepoint costs two statements; taken per chunk
// it costs almost nothing, and a chunk with a failing row is run again row by row.
constexpr size_t kChunkRows = 500;

// Runs a chunk of statements. Under a savepoint all of them run at once; when one fails, the
// chunk is rolled back and run again with a savepoint per statement, so that only failing
// statements are left out. `ran[i]` tells whether statement i ran.
void SaveChunk(ConnectionHandle *connection, const std::vector<const char *> &statements,
               bool savepoints, std::vector<bool> &ran);

// Runs the statements of rows (store rows or data-object units) in chunks inside the
// caller's transaction, and keeps the rows whose statement ran, in the order added.
template <typename Item>
class ChunkedSave {
 public:
  struct Saved {
    Item *item;
    Change change;
  };

  ChunkedSave(ConnectionHandle *connection, bool savepoints)
      : connection_(connection), savepoints_(savepoints) {}
  ~ChunkedSave() { Clear(); }
  ChunkedSave(const ChunkedSave &) = delete;
  ChunkedSave &operator=(const ChunkedSave &) = delete;

  // Takes `statement` (freed here); runs the chunk once it is full.
  void Add(Item *item, Change change, char *statement) {
    pending_.push_back({item, change, statement});
    if (pending_.size() == kChunkRows) Run();
  }
  // Runs what is pending; the rows whose statement ran.
  std::vector<Saved> &Finish() {
    if (!pending_.empty()) Run();
    return saved_;
  }

 private:
  struct Pending {
    Item *item;
    Change change;
    char *statement;
  };
  void Run() {
    std::vector<const char *> statements;
    statements.reserve(pending_.size());
    for (const Pending &p : pending_) statements.push_back(p.statement);
    std::vector<bool> ran;
    SaveChunk(connection_, statements, savepoints_, ran);
    for (size_t i = 0; i < pending_.size(); ++i)
      if (ran[i]) saved_.push_back({pending_[i].item, pending_[i].change});
    Clear();
  }
  void Clear() {
    for (Pending &p : pending_) std::free(p.statement);
    pending_.clear();
  }

  ConnectionHandle *connection_;
  bool savepoints_;
  std::vector<Pending> pending_;
  std::vector<Saved> saved_;
};

}  // namespace corbel::persistence
