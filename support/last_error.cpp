// The per-thread last-failure record behind <corbel/lasterror.h>.
#include "support/last_error.h"

#include <corbel/lasterror.h>

#include <cstdio>

namespace {

struct LastError {
  std::string message;
  std::string sqlState;
  long nativeCode = 0;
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

void Store(std::string_view message, std::string_view sqlState, long nativeCode) {
  LastError &record = Record();
  try {
    record.message.assign(Trimmed(message));
    record.sqlState.assign(sqlState);
  } catch (...) {  // no memory: the record stays empty rather than half written
    record.message.clear();
    record.sqlState.clear();
  }
  record.nativeCode = nativeCode;
}

}  // namespace

namespace ovr::last_error {

void RecordFormatted(const char *format, va_list args) {
  va_list again;
  va_copy(again, args);
  char small[256];
  const int length = std::vsnprintf(small, sizeof small, format, args);
  if (length < 0) {
    Store({}, {}, 0);
  } else if (static_cast<size_t>(length) < sizeof small) {
    Store(std::string_view(small, static_cast<size_t>(length)), {}, 0);
  } else {
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(length));
    Store(text, {}, 0);
  }
  va_end(again);
}

void RecordDatabase(std::string_view message, std::string_view sqlState, long nativeCode) {
  Store(message, sqlState, nativeCode);
}

std::string Message() { return Record().message; }

}  // namespace ovr::last_error

extern "C" {

const char *CorbelLastError(void) { return Record().message.c_str(); }

const char *CorbelLastSqlState(void) { return Record().sqlState.c_str(); }

long CorbelLastNativeError(void) { return Record().nativeCode; }

void CorbelClearLastError(void) { Store({}, {}, 0); }

}  // extern "C"
