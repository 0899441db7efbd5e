// Result sets and failures of the native providers (see native_results.h).
#include "framework/db/native_results.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <corbel/log.h>
#include <corbel/root.h>

#include "framework/db/db_internal.h"
#include "support/last_error.h"

namespace {

// Reads up to three numbers separated by `sep` at `p`; advances p. Returns how many were read.
int ReadTriple(const char *&p, char sep, int out[3]) {
  int got = 0;
  while (got < 3) {
    while (*p == ' ') ++p;
    // Digits by hand: strtol's locale and overflow handling cost more than the rest of a
    // date's conversion when a result holds many.
    const bool negative = *p == '-';
    const char *digit = negative ? p + 1 : p;
    if (*digit < '0' || *digit > '9') break;
    long v = 0;
    for (; *digit >= '0' && *digit <= '9' && v < 100000000; ++digit) v = v * 10 + (*digit - '0');
    out[got++] = static_cast<int>(negative ? -v : v);
    p = digit;
    if (got < 3) {
      if (*p != sep) break;
      ++p;
    }
  }
  return got;
}

}  // namespace

namespace corbel::db {

char *UnderDataDirectory(const char *relative) {
  std::string local = relative;
  for (char &c : local) {
    if (c == '\\') c = '/';
  }
  char *rooted = GetCorbelRoot() != nullptr ? ComposeRootDataPath(local.c_str()) : nullptr;
  return rooted != nullptr ? rooted : Dup(local);
}

ConnectionHandle *NewConnectionHandle(void *native, const char *connectionName) {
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

bool SetBooleanText(dictionary::ResultBuilder &rows, int32_t index, std::string_view text) {
  static const char *const kTrue[] = {"1", "t", "true", "y", "yes"};
  uint8_t b = 0;
  for (const char *t : kTrue) {
    if (text.size() == std::strlen(t) && strncasecmp(text.data(), t, text.size()) == 0) b = 1;
  }
  return rows.Set(index, 1, &b);
}

void StreamToSink(BlobChunkSink sink, void *context, const void *data, size_t length) {
  const auto *bytes = static_cast<const char *>(data);
  for (size_t at = 0; at < length; at += 1024)
    sink(bytes + at, static_cast<int32_t>(std::min<size_t>(1024, length - at)), context);
  sink(nullptr, 0, context);
}

std::string GatherBlob(BlobChunkSource source, void *context) {
  std::string value;
  while (true) {
    const void *data = nullptr;
    int32_t length = 0;
    if (source(&data, &length, context) == CORBEL_BLOB_NO_MORE_DATA) break;
    if (data != nullptr && length > 0)
      value.append(static_cast<const char *>(data), static_cast<size_t>(length));
  }
  return value;
}

}  // namespace corbel::db
