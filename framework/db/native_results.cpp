// Result sets and failures of the native providers (see native_results.h).
#include "framework/db/native_results.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <corbel/log.h>
#include <corbel/root.h>

#include "framework/db/db_internal.h"
#include "support/last_error.h"

namespace {

// Reads up to three numbers separated by `sep` at `p`; advances p. Returns how many were read.
int ReadTriple(const char *&p, char sep, int out[3]) {
  // Counts the numbers stored in out; callers check it (three for a date, at least two for a
  // time).
  int got = 0;
  while (got < 3) {
    while (*p == ' ') ++p;
    // Digits by hand: strtol's locale and overflow handling cost more than the rest of a
    // date's conversion when a result holds many.
    const bool negative = *p == '-';
    // A minus sign belongs to the number only when a digit follows it; otherwise the loop ends
    // with p still on the sign.
    const char *digit = negative ? p + 1 : p;
    if (*digit < '0' || *digit > '9') break;
    long v = 0;
    // Accumulation stops once v reaches 100000000, so the long never overflows and the int cast
    // holds; further digits stay unread, and the separator check then ends the reading.
    for (; *digit >= '0' && *digit <= '9' && v < 100000000; ++digit) v = v * 10 + (*digit - '0');
    out[got++] = static_cast<int>(negative ? -v : v);
    p = digit;
    // No separator is needed after the third number, so in "2024-03-15 10:30" p stops on the blank
    // before the time.
    if (got < 3) {
      if (*p != sep) break;
      ++p;
    }
  }
  return got;
}

}  // namespace

namespace corbel::db {

// Example: "db\app.db" becomes "db/app.db", composed under the root's data directory; with no
// root, or when composing gives nullptr, a copy of the converted text is returned.
char *UnderDataDirectory(const char *relative) {
  std::string local = relative;
  for (char &c : local) {
    if (c == '\\') c = '/';
  }
  char *rooted = GetCorbelRoot() != nullptr ? ComposeRootDataPath(local.c_str()) : nullptr;
  return rooted != nullptr ? rooted : Dup(local);
}

ConnectionHandle *NewConnectionHandle(void *native, const char *connectionName) {
  // calloc leaves every other field zeroed. A null connectionName is allowed and stays null; only
  // a name that was given but could not be copied counts as failure.
  auto *connection = static_cast<ConnectionHandle *>(std::calloc(1, sizeof(ConnectionHandle)));
  char *name = connection != nullptr ? Dup(connectionName) : nullptr;
  if (connection == nullptr || (connectionName != nullptr && name == nullptr)) {
    std::free(connection);
    return nullptr;
  }
  connection->handle = native;
  connection->connectionName = name;
  return connection;
}

void ReportDBError(const char *sqlState, int64_t nativeCode, const std::string &message) {
  LogError("%s\n", message.c_str());
  // After the log line, which records the message alone: the engine's codes go with it.
  ovr::last_error::RecordDatabase(message, sqlState != nullptr ? sqlState : "",
                                  static_cast<long>(nativeCode));
}

const ColumnDefn *FindDictionaryColumn(const char *table, const char *column) {
  if (table == nullptr || column == nullptr || table[0] == '\0' || column[0] == '\0')
    return nullptr;
  const TableDefn *defn = GetTableDefn(table);
  if (defn == nullptr || defn->columns == nullptr) return nullptr;
  // The first case-insensitive match is only a fallback: an exact match later in the list still
  // wins, so looking up "id" among "ID", "id" gives "id".
  const ColumnDefn *caseless = nullptr;
  for (VectorNode *n = defn->columns->head; n != nullptr; n = n->next) {
    const auto *c = static_cast<const ColumnDefn *>(n->element);
    if (c->name == nullptr) continue;
    if (std::strcmp(c->name, column) == 0) return c;
    if (caseless == nullptr && strcasecmp(c->name, column) == 0) caseless = c;
  }
  return caseless;
}

bool SetDateText(dictionary::ResultBuilder &rows, int32_t index, const char *text, uint8_t type) {
  ZelDate date{};
  ZelTime time{};
  bool haveDate = false, haveTime = false;
  const char *p = text;
  int f[3] = {0, 0, 0};
  const char *dash = std::strchr(text, '-');
  const char *colon = std::strchr(text, ':');
  // A date part is read only when a '-' comes before any ':'. Example "2024-03-15 10:30:00.5":
  // date 2024, 3, 15; the blank is skipped; time 10, 30, 0; the fraction stays unread.
  if (dash != nullptr && (colon == nullptr || dash < colon)) {
    if (ReadTriple(p, '-', f) == 3) {
      date = ZelDate{static_cast<uint16_t>(f[0]), static_cast<uint8_t>(f[1]),
                     static_cast<uint8_t>(f[2])};
      haveDate = true;
    }
    while (*p == ' ' || *p == 'T') ++p;
  }
  if (std::strchr(p, ':') != nullptr) {
    int t[3] = {0, 0, 0};
    // Two numbers suffice: "10:30" reads as 10:30:00.
    if (ReadTriple(p, ':', t) >= 2) {
      time = ZelTime{static_cast<uint8_t>(t[0]), static_cast<uint8_t>(t[1]),
                     static_cast<uint8_t>(t[2])};
      haveTime = true;
    }
  }
  if (type == ZEL_SQL_DATE) return haveDate && rows.SetDate(index, &date, nullptr);
  if (type == ZEL_SQL_TIME) return haveTime && rows.SetDate(index, nullptr, &time);
  // A missing part of a date-time reads as zero, as the text conversion does.
  return (haveDate || haveTime) && rows.SetDate(index, &date, &time);
}

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

const char *TypeName(uint8_t type) {
  switch (type) {
    case ZEL_SQL_TINYINT: return "TINYINT";
    case ZEL_SQL_UNSIGNED_TINYINT: return "UNSIGNED TINYINT";
    case ZEL_SQL_SMALLINT: return "SMALLINT";
    case ZEL_SQL_UNSIGNED_SMALLINT: return "UNSIGNED SMALLINT";
    case ZEL_SQL_INT: return "INT";
    case ZEL_SQL_UNSIGNED_INT: return "UNSIGNED INT";
    case ZEL_SQL_BIGINT: return "BIGINT";
    case ZEL_SQL_UNSIGNED_LONG_INT: return "UNSIGNED BIGINT";
    case ZEL_SQL_FLOAT: return "FLOAT";
    case ZEL_SQL_DOUBLE: return "DOUBLE";
    case ZEL_SQL_REAL: return "REAL";
    case ZEL_SQL_DATE: return "DATE";
    case ZEL_SQL_TIME: return "TIME";
    case ZEL_SQL_DATETIME: return "DATETIME";
    case ZEL_SQL_BOOLEAN: return "BOOLEAN";
    default: return "its column type";
  }
}

}  // namespace

// BIGINT and every non-integer type pass, since an int64_t holds any BIGINT; UNSIGNED BIGINT
// rejects only negatives.
bool IntegerFits(uint8_t type, int64_t value) {
  switch (type) {
    case ZEL_SQL_TINYINT: return value >= INT8_MIN && value <= INT8_MAX;
    case ZEL_SQL_UNSIGNED_TINYINT: return value >= 0 && value <= UINT8_MAX;
    case ZEL_SQL_SMALLINT: return value >= INT16_MIN && value <= INT16_MAX;
    case ZEL_SQL_UNSIGNED_SMALLINT: return value >= 0 && value <= UINT16_MAX;
    case ZEL_SQL_INT: return value >= INT32_MIN && value <= INT32_MAX;
    case ZEL_SQL_UNSIGNED_INT: return value >= 0 && value <= UINT32_MAX;
    case ZEL_SQL_UNSIGNED_LONG_INT: return value >= 0;
    default: return true;
  }
}

bool IntegerOfReal(uint8_t type, double value, int64_t &out) {
  // NaN, infinities and fractions fail: 300.0 gives 300 (then false for TINYINT), 2.5 fails for
  // every type.
  if (!std::isfinite(value) || std::trunc(value) != value) return false;
  if (type == ZEL_SQL_UNSIGNED_LONG_INT) {
    // The bounds are 2^64 and 2^63, exact in a double, checked before the cast; an unsigned value
    // from 2^63 up keeps its bit pattern and reads negative in out.
    if (value < 0 || value >= 18446744073709551616.0) return false;
    out = static_cast<int64_t>(static_cast<uint64_t>(value));
    return true;
  }
  if (value < -9223372036854775808.0 || value >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(value);
  return IntegerFits(type, out);
}

bool IntegerOfText(uint8_t type, std::string_view text, int64_t &out) {
  text = Trimmed(text);
  if (text.empty()) return false;
  // The copy gives strtoll and strtoull the terminator they need; errno is cleared so an overflow
  // can be told apart.
  const std::string whole(text);
  char *end = nullptr;
  errno = 0;
  // A text starting with '-' takes the signed path, where IntegerFits rejects it for UNSIGNED
  // BIGINT; a strtoull overflow falls through to the reading as a real, which fails at 2^64 or
  // above.
  if (type == ZEL_SQL_UNSIGNED_LONG_INT && whole[0] != '-') {
    const unsigned long long v = std::strtoull(whole.c_str(), &end, 10);
    if (*end == '\0' && errno == 0) {
      out = static_cast<int64_t>(v);
      return true;
    }
  } else {
    const long long v = std::strtoll(whole.c_str(), &end, 10);
    // A fully read but overflowing signed text fails here without the real reading; text that
    // stops early, such as "12.0" or "1e3", goes on below and gives 12 or 1000.
    if (*end == '\0') {
      out = v;
      return errno == 0 && IntegerFits(type, out);
    }
  }
  double real = 0;
  return RealOfText(text, real) && IntegerOfReal(type, real, out);
}

bool RealOfText(std::string_view text, double &out) {
  text = Trimmed(text);
  if (text.empty()) return false;
  const std::string whole(text);
  char *end = nullptr;
  out = std::strtod(whole.c_str(), &end);
  return *end == '\0';
}

bool RealFits(uint8_t type, double value) {
  if (type != ZEL_SQL_FLOAT && type != ZEL_SQL_REAL) return true;
  // Infinities and NaN pass; a finite value needs a magnitude of at most FLT_MAX, so 1e38 fits a
  // FLOAT and 1e39 does not.
  return !std::isfinite(value) || std::fabs(value) <= std::numeric_limits<float>::max();
}

int BooleanOfText(std::string_view text) {
  static const char *const kTrue[] = {"1", "t", "true", "y", "yes"};
  static const char *const kFalse[] = {"0", "f", "false", "n", "no"};
  text = Trimmed(text);
  auto is = [text](const char *word) {
    // Lengths are compared first, so a prefix such as "ye" never matches "yes"; " YES " trims to
    // "YES" and gives 1.
    return text.size() == std::strlen(word) && strncasecmp(text.data(), word, text.size()) == 0;
  };
  for (const char *t : kTrue)
    if (is(t)) return 1;
  for (const char *f : kFalse)
    if (is(f)) return 0;
  return -1;
}

bool RefuseCell(const char *sqlState, int64_t row, const char *column, uint8_t type,
                const std::string &shown) {
  // The native code is 0 because the failure is the framework's own. Example: "Cannot convert row
  // 3, column qty to SMALLINT: '70000'"; a null column shows as "?".
  ReportDBError(sqlState, 0,
                "Cannot convert row " + std::to_string(row) + ", column " +
                    (column != nullptr ? column : "?") + " to " + TypeName(type) + ": " + shown);
  return false;
}

std::string ShownText(std::string_view text) {
  constexpr size_t kShown = 60;
  // A 61-character text shows as its first 60 characters in quotes followed by "...".
  if (text.size() <= kShown) return "'" + std::string(text) + "'";
  return "'" + std::string(text.substr(0, kShown)) + "'...";
}

void StreamToSink(BlobChunkSink sink, void *context, const void *data, size_t length) {
  const auto *bytes = static_cast<const char *>(data);
  // Example: 2500 bytes go as 1024, 1024 and 452; with length 0 only the closing (nullptr, 0) call
  // is made.
  for (size_t at = 0; at < length; at += 1024)
    sink(bytes + at, static_cast<int32_t>(std::min<size_t>(1024, length - at)), context);
  sink(nullptr, 0, context);
}

std::string GatherBlob(BlobChunkSource source, void *context) {
  std::string value;
  while (true) {
    const void *data = nullptr;
    int32_t length = 0;
    // The call that answers CORBEL_BLOB_NO_MORE_DATA adds nothing even if it set data; null chunks
    // and chunks not positive in length are skipped.
    if (source(&data, &length, context) == CORBEL_BLOB_NO_MORE_DATA) break;
    if (data != nullptr && length > 0)
      value.append(static_cast<const char *>(data), static_cast<size_t>(length));
  }
  return value;
}

}  // namespace corbel::db
