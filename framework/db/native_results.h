// What the native providers (SQLite, Firebird) share: the report of a failure, the
// dictionary lookup that types a result column, and the building of result sets from values
// read straight out of the engine's own buffers.
#pragma once

#include <corbel/dbprovider.h>
#include <corbel/dictionary.h>
#include <corbel/resultset.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corbel::db {

// Kinds of column types.
inline bool IsIntegerType(uint8_t t) {
  return t >= ZEL_SQL_TINYINT && t <= ZEL_SQL_UNSIGNED_LONG_INT;
}
inline bool IsRealType(uint8_t t) {
  return t == ZEL_SQL_FLOAT || t == ZEL_SQL_DOUBLE || t == ZEL_SQL_REAL;
}
inline bool IsDateType(uint8_t t) {
  return t == ZEL_SQL_DATE || t == ZEL_SQL_TIME || t == ZEL_SQL_DATETIME;
}

// A relative database path ("\" read as "/") under the framework root's data directory when
// a root is set, else as it stands (relative to the working directory); new text, or nullptr.
char *UnderDataDirectory(const char *relative);

// A new connection record for a provider's native connection (the caller keeps `native` when
// this fails); nullptr when memory runs out.
ConnectionHandle *NewConnectionHandle(void *native, const char *connectionName);

// Writes a database failure as one ERROR line and leaves it, with the engine's SQLSTATE (or
// "") and native code, as the thread's last error (corbel/lasterror.h).
void ReportDBError(const char *sqlState, int64_t nativeCode, const std::string &message);

// The dictionary's definition of `table`.`column` (exact name first, then without regard to
// case); nullptr when either is empty or unknown.
const ColumnDefn *FindDictionaryColumn(const char *table, const char *column);

// A date, time or date-time value of `type` read from an engine's text ("Y-M-D",
// "h:m:s", "Y-M-D h:m:s[.f]"); nullptr when the text holds no such part.
void *DateValueFromText(const char *text, uint8_t type, int32_t *length);

// The cells of one row, appended in column order; frees them unless taken.
class RowCells {
 public:
  RowCells() = default;
  RowCells(const RowCells &) = delete;
  RowCells &operator=(const RowCells &) = delete;
  ~RowCells() { FreeResultCells(first_); }
  // A cell holding a copy of `length` bytes of `value` (nullptr: a database NULL).
  bool Add(int32_t length, const void *value);
  // A cell that takes over `value` (malloc'ed).
  bool AddOwned(int32_t length, void *value);
  // An integer kept at the width of `type`, low byte first.
  bool AddInteger(uint8_t type, int64_t value);
  // A floating-point value as a double or, for FLOAT and REAL, a float.
  bool AddReal(uint8_t type, double value);
  // A boolean from a number or a text ("1", "t", "true", "y", "yes" in any case are true).
  bool AddBooleanText(std::string_view text);
  ResultCell *Take() {
    ResultCell *f = first_;
    first_ = last_ = nullptr;
    return f;
  }

 private:
  ResultCell *first_ = nullptr;
  ResultCell *last_ = nullptr;
};

// Rows collected in order, then handed to a result set.
class ResultRows {
 public:
  ResultRows() = default;
  ResultRows(const ResultRows &) = delete;
  ResultRows &operator=(const ResultRows &) = delete;
  ~ResultRows() { FreeResultRows(first_); }
  bool Add(RowCells &cells);
  // New result set of the rows with these column names and types; nullptr when memory runs
  // out (the rows are freed either way).
  ResultSet *Finish(const std::vector<std::string> &names, const std::vector<uint8_t> &types);

 private:
  ResultRow *first_ = nullptr;
  ResultRow *last_ = nullptr;
};

// Hands a streamed value to a blob sink in chunks of at most 1024 bytes, then (NULL, 0).
void StreamToSink(BlobChunkSink sink, void *context, const void *data, size_t length);

// The whole value a blob chunk source gives.
std::string GatherBlob(BlobChunkSource source, void *context);

}  // namespace corbel::db
