// The log file: settings, opening and closing, level lines (declared in <corbel/log.h>),
// plus what the framework's start-up tells the log.
#pragma once

#include <corbel/log.h>

#include <string>
#include <string_view>

namespace ovr::log {

// The framework root directory: with no log directory set, the log opens in
// "<root>/logs". nullptr forgets the root. False when memory runs out.
bool SetFrameworkRoot(const char *root);

// Whether the log file is open now (between an open and CloseLogFile).
bool IsOpen();

// Why the last OpenLogFile or CreateLogFile failed, in the system's words (the directory
// that could not be made, else the file that could not be opened); empty after an open
// that succeeded.
std::string LastOpenProblem();

// `value` as a log line shows it: control characters below 0x20 written as "\n", "\r" or
// "\xHH", everything else as it stands. Values from outside (names, paths, command lines,
// registry data) go through it, so that none can end a line and start one that looks like
// the program's own.
std::string Escaped(std::string_view value);

}  // namespace ovr::log
