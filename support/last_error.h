// The calling thread's last failure (read through <corbel/lasterror.h>): every ERROR line
// records its message here, and the database side adds SQLSTATE and native code.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace ovr::last_error {

// Records the printf-style message as the thread's last failure, without database details.
void RecordFormatted(const char *format, va_list args);

// Records a database failure: its message, SQLSTATE and the database's native code.
void RecordDatabase(std::string_view message, std::string_view sqlState, long nativeCode);

// The message recorded last on this thread ("" when none).
std::string Message();

// The thread's record as it stands: taken right after a failure and put back after the
// failures that follow from it (a cleanup statement that cannot run any more), so that the
// caller reads the cause.
struct Snapshot {
  std::string message;
  std::string sqlState;
  long nativeCode = 0;
  std::string cause;
};
Snapshot Take();
void Put(const Snapshot &snapshot);

// While one lives on a thread, an ERROR line written after a database failure is that
// failure's context: the message becomes "<line>: <the database's message>" and the SQLSTATE
// and native code stay. A higher layer opens one around the lines it writes about a failure
// that a provider has just recorded, so that the caller reads the cause, not only its echo.
// Without a database failure recorded, the lines are recorded as always.
class KeepDatabaseCause {
 public:
  KeepDatabaseCause();
  ~KeepDatabaseCause();
  KeepDatabaseCause(const KeepDatabaseCause &) = delete;
  KeepDatabaseCause &operator=(const KeepDatabaseCause &) = delete;
};

}  // namespace ovr::last_error
