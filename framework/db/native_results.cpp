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

void *DateValueFromText(const char *text, uint8_t type, int32_t *length) {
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
  ZelDateTime source{};
  if (type == ZEL_SQL_DATE) {
    if (!haveDate) return nullptr;
    source.date = &date;
  } else if (type == ZEL_SQL_TIME) {
    if (!haveTime) return nullptr;
    source.time = &time;
  } else {
    if (!haveDate && !haveTime) return nullptr;
    source.date = &date;  // a missing part reads as zero, as the text conversion does
    source.time = &time;
  }
  return CreateDateTimeValue(&source, length);
}

bool RowCells::Add(int32_t length, const void *value) {
  ResultCell *r = AppendResultCell(last_, value != nullptr ? length : 0, value);
  if (r == nullptr) return false;
  last_ = last_ != nullptr ? last_->nextCell : r;
  if (first_ == nullptr) first_ = r;
  return true;
}

bool RowCells::AddOwned(int32_t length, void *value) {
  if (!Add(0, nullptr)) {
    std::free(value);
    return false;
  }
  last_->cellValue = value;
  last_->cellLength = length;
  return true;
}

bool RowCells::AddInteger(uint8_t type, int64_t value) {
  int32_t width = GetTypeValueWidth(type);
  if (width <= 0 || width > 8) width = 8;
  return Add(width, &value);  // little end first: the low bytes are the narrower value
}

bool RowCells::AddReal(uint8_t type, double value) {
  if (type == ZEL_SQL_FLOAT || type == ZEL_SQL_REAL) {
    const float f = static_cast<float>(value);
    return Add(sizeof f, &f);
  }
  return Add(sizeof value, &value);
}

bool RowCells::AddBooleanText(std::string_view text) {
  static const char *const kTrue[] = {"1", "t", "true", "y", "yes"};
  uint8_t b = 0;
  for (const char *t : kTrue) {
    if (text.size() == std::strlen(t) && strncasecmp(text.data(), t, text.size()) == 0) b = 1;
  }
  return Add(1, &b);
}

bool ResultRows::Add(RowCells &cells) {
  ResultCell *first = cells.Take();
  ResultRow *r = AppendResultRow(last_, first);
  if (r == nullptr) {
    FreeResultCells(first);
    return false;
  }
  last_ = last_ != nullptr ? last_->nextResultRow : r;
  if (first_ == nullptr) first_ = r;
  return true;
}

ResultSet *ResultRows::Finish(const std::vector<std::string> &names,
                              const std::vector<uint8_t> &types) {
  const auto count = static_cast<int32_t>(names.size());
  auto *columns = static_cast<ResultColumn *>(
      std::calloc(std::max<size_t>(1, names.size()), sizeof(ResultColumn)));
  bool ok = columns != nullptr;
  for (size_t i = 0; ok && i < names.size(); ++i) {
    columns[i].columnName = Dup(names[i]);
    columns[i].columnType = types[i];
    ok = columns[i].columnName != nullptr;
  }
  ResultSet *set = ok ? CreateResultSet(first_, columns, count) : nullptr;
  if (set == nullptr) {
    if (columns != nullptr) FreeResultColumns(columns, count);
    return nullptr;  // the destructor frees the rows
  }
  first_ = last_ = nullptr;
  return set;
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
