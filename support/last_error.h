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

}  // namespace ovr::last_error
