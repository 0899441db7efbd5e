// The per-thread last-failure record behind <corbel/lasterror.h>.
#include "support/last_error.h"

#include <corbel/lasterror.h>

#include <cstdio>

namespace {

struct LastError {
  std::string message;
  std::string sqlState;
  long nativeCode = 0;
  std::string cause;  // a database failure's own message, "" for other failures
  int keeping = 0;    // KeepDatabaseCause scopes open on the thread
};

LastError &Record() {
  thread_local LastError record;
  return record;
}

// The message without the blanks and line ends the log lines carry around it.
std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

void Store(std::string_view message, std::string_view sqlState, long nativeCode, bool database) {
  LastError &record = Record();
  try {
    record.message.assign(Trimmed(message));
    record.sqlState.assign(sqlState);
    if (database)
      record.cause = record.message;
    else
      record.cause.clear();
  } catch (...) {  // no memory: the record stays empty rather than half written
    record.message.clear();
    record.sqlState.clear();
    record.cause.clear();
  }
  record.nativeCode = nativeCode;
}

// A line written while the database cause is kept: the context before the cause.
void StoreContext(std::string_view line) {
  LastError &record = Record();
  try {
    std::string message(Trimmed(line));
    if (message.empty()) return;
    message += ": ";
    message += record.cause;
    record.message.swap(message);
  } catch (...) {  // no memory: the cause itself stays
    record.message = record.cause;
  }
}

// Whether an ERROR line now is the context of a database failure recorded before it.
bool IsContext() {
  const LastError &record = Record();
  return record.keeping > 0 && !record.cause.empty();
}

}  // namespace

namespace ovr::last_error {

void RecordFormatted(const char *format, va_list args) {
  va_list again;
  va_copy(again, args);
  char small[256];
  const int length = std::vsnprintf(small, sizeof small, format, args);
  const bool context = IsContext();
  auto keep = [context](std::string_view text) {
    if (context)
      StoreContext(text);
    else
      Store(text, {}, 0, false);
  };
  if (length < 0) {
    if (!context) Store({}, {}, 0, false);
  } else if (static_cast<size_t>(length) < sizeof small) {
    keep(std::string_view(small, static_cast<size_t>(length)));
  } else {
    try {
      std::string text(static_cast<size_t>(length) + 1, '\0');
      std::vsnprintf(text.data(), text.size(), format, again);
      text.resize(static_cast<size_t>(length));
      keep(text);
    } catch (...) {  // no memory for the long text: its first part
      keep(std::string_view(small, sizeof small - 1));
    }
  }
  va_end(again);
}

void RecordDatabase(std::string_view message, std::string_view sqlState, long nativeCode) {
  Store(message, sqlState, nativeCode, true);
}

Snapshot Take() {
  const LastError &record = Record();
  try {
    return Snapshot{record.message, record.sqlState, record.nativeCode, record.cause};
  } catch (...) {
    return Snapshot{};
  }
}

void Put(const Snapshot &snapshot) {
  LastError &record = Record();
  try {
    record.message = snapshot.message;
    record.sqlState = snapshot.sqlState;
    record.cause = snapshot.cause;
  } catch (...) {
    record.message.clear();
    record.sqlState.clear();
    record.cause.clear();
  }
  record.nativeCode = snapshot.nativeCode;
}

KeepDatabaseCause::KeepDatabaseCause() {
  ++Record().keeping;
}

KeepDatabaseCause::~KeepDatabaseCause() {
  --Record().keeping;
}

std::string Message() { return Record().message; }

}  // namespace ovr::last_error

extern "C" {

const char *CorbelLastError(void) { return Record().message.c_str(); }

const char *CorbelLastSqlState(void) { return Record().sqlState.c_str(); }

long CorbelLastNativeError(void) { return Record().nativeCode; }

void CorbelClearLastError(void) {
  Store({}, {}, 0, false);
}

}  // extern "C"
