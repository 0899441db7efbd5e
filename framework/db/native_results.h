// What the native providers (SQLite, Firebird) share: the report of a failure, the
// dictionary lookup that types a result column, and the values of result sets read straight
// out of the engine's own buffers (the sets themselves: framework/dictionary/result_blocks.h).
#pragma once

#include <corbel/dbprovider.h>
#include <corbel/dictionary.h>
#include <corbel/resultset.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/dictionary/result_blocks.h"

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

// Cell `index` of the builder's current row: a date, time or date-time value of `type` read
// from an engine's text ("Y-M-D", "h:m:s", "Y-M-D h:m:s[.f]"). False when the text holds no
// such part or memory runs out.
bool SetDateText(dictionary::ResultBuilder &rows, int32_t index, const char *text, uint8_t type);


// ---- cells that must take their column's type ------------------------------------------------
// A value the engine holds is given its column's type only when the type can carry it: an
// integer that does not fit, a text that is no number, date or truth value, or a fraction in an
// integer column fails the query (the caller reports it with RefuseCell) instead of arriving
// cut or made up.

// `value` as an integer of `type` (an integer type); false when it does not fit.
bool IntegerFits(uint8_t type, int64_t value);
// A floating-point value as an integer of `type`: false unless it is whole and fits.
bool IntegerOfReal(uint8_t type, double value, int64_t &out);
// A whole text (blanks around it allowed) as an integer of `type`: digits, or a number with a
// fraction or exponent whose value is whole. An UNSIGNED BIGINT above INT64_MAX arrives as its
// bit pattern. False for any other text or a value that does not fit.
bool IntegerOfText(uint8_t type, std::string_view text, int64_t &out);
// A whole text (blanks around it allowed) as a floating-point number.
bool RealOfText(std::string_view text, double &out);
// Whether a double keeps its magnitude in `type` (FLOAT and REAL hold floats).
bool RealFits(uint8_t type, double value);
// A truth value from a text: 1 for "1", "t", "true", "y", "yes", 0 for "0", "f", "false", "n",
// "no" (any case, blanks around allowed), -1 for any other text.
int BooleanOfText(std::string_view text);

// Reports a cell that cannot take its column's type as the query's failure ("Cannot convert
// row R, column C to TYPE: VALUE", with `sqlState`: 22003 out of range, 22018 no number or
// truth value, 22007 no date) and returns false. `shown` is the value as it is written there.
bool RefuseCell(const char *sqlState, int64_t row, const char *column, uint8_t type,
                const std::string &shown);
// A text value as RefuseCell shows it: quoted, cut after 60 characters.
std::string ShownText(std::string_view text);

// Hands a streamed value to a blob sink in chunks of at most 1024 bytes, then (NULL, 0).
void StreamToSink(BlobChunkSink sink, void *context, const void *data, size_t length);

// The whole value a blob chunk source gives.
std::string GatherBlob(BlobChunkSource source, void *context);

}  // namespace corbel::db
