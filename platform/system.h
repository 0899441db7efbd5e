// The few operating-system services that sit below the log: the calling thread's id, the
// local wall-clock time with milliseconds, the current directory and directory creation.
// Every backend implements these for real (the handler's test double replaces the other
// platform services, never these).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#endif

namespace ovr::sys {

// The calling thread's system-wide id (the kernel's thread id), as a signed number.
long CurrentThreadId();

// Sleeps while `*word` holds `expected`: returns at once when it holds another value, else
// when WakeWord is called for it (or, rarely, for no reason: callers check again). For locks
// whose waiters must sleep at once: a wait that spins first makes every release of a busy
// lock pay for waking a thread that is not yet asleep.
void WaitOnWord(std::atomic<uint32_t> *word, uint32_t expected);

// Wakes every thread asleep in WaitOnWord on `word`. The caller changes the word first.
void WakeWord(std::atomic<uint32_t> *word);

// True while the calling thread is the process's only thread, so that nothing it does can be
// seen by another until it starts one; false where that cannot be told. Locks take their
// shortcut on it, as the C library's own do. Asked on every lock, so it is inline: the C
// library keeps the answer in a variable of its own where it offers one.
inline bool SingleThreaded() {
#if __has_include(<sys/single_threaded.h>)
  return __libc_single_threaded != 0;
#else
  return false;
#endif
}

// A broken-down local time; month 1-12, millisecond 0-999.
struct LocalTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
  int millisecond;
};

LocalTime CurrentLocalTime();

// The process's current directory into `out`; false (and `out` untouched) when unreadable.
bool CurrentDirectory(std::string &out);

enum class DirStatus {
  Created,        // the directory was made
  AlreadyExists,  // something of that name exists already
  ParentMissing,  // a parent directory does not exist
  Failed,         // any other failure
};

struct DirResult {
  DirStatus status;
  int code;  // the system's error code; 0 when created
};

// Creates one directory (no parents) with full access rights for everyone the system allows.
DirResult MakeDirectory(const char *path);

// The separator the system's own paths use ('/' or '\\').
char PathSeparator();

// The system's text for an error code of MakeDirectory (errno on POSIX, the system's
// error code on Windows), on one line.
std::string ErrorText(int code);

}  // namespace ovr::sys
