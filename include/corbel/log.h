/* ---- include/corbel/log.h --------------------------------------------------------------
 * The process's log file and the object lock.
 *
 * One plain-text log per process. Four entry points write one line each at a level:
 *   [ 2026-03-05 09:07:02:045 ] [ 4312 ] [INFO] message
 * (local time with milliseconds, the calling thread's system id, the tag, then the caller's
 * printf-style message as it stands; an entry whose message does not end in "\n" gets one,
 * so every entry ends its line). A line is
 * written when the log level is at least 1 (INFO), 2 (ERROR), 3 (DEBUG) or 4 (TRACE); the
 * default level is 3. Every line is flushed at once.
 *
 * The object lock serialises by address: LockObject blocks until the address is the
 * caller's; it is not re-entrant (a thread must not lock an address it already holds).
 * Log lines take it under a key of their own, so a caller may log while it holds a lock. */
#ifndef CORBEL_LOG_H
#define CORBEL_LOG_H

#include <corbel/export.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>

#if defined(__GNUC__) || defined(__clang__)
#define CORBEL_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define CORBEL_PRINTF_FORMAT(fmt, args)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result values of LockObject and UnlockObject. */
#define CORBEL_LOCK_ACQUIRED 1 /* LockObject: the address is now the caller's */
#define CORBEL_LOCK_RELEASED 4 /* UnlockObject: the address was locked and is free now */
#define CORBEL_LOCK_NOT_HELD 2 /* UnlockObject: the address was not locked */

/* ---- settings ---------------------------------------------------------------------- */

/* Default settings: file "corbel.log", level 3. With a log already open it only resets the
 * level to 3; with a file name already set (SetLogConfig or SetLogFileName before it) and
 * no log open it keeps that configuration. A directory set before it is kept. Either order
 * of InitLog and SetLogConfig gives the same log. False only when memory runs out. */
CORBEL_API bool InitLog(void);

/* Replaces file name and directory with copies of `fileName` and `directory` (either may
 * be NULL: none) and stores the level. `sizeFigure` and `reserved` are kept, not used: the
 * file grows without limit. False when a copy cannot be made. */
CORBEL_API bool SetLogConfig(const char *fileName, const char *directory, long sizeFigure, void *reserved,
                  unsigned char level);

/* Replace one setting; false for NULL or when the copy cannot be made. */
CORBEL_API bool SetLogFileName(const char *fileName);
CORBEL_API bool SetLogDirectory(const char *directory);
CORBEL_API void SetLogLevel(unsigned char level);

/* Adopts an already open stream as the log (the log closes it in CloseLogFile); false for
 * NULL. */
CORBEL_API bool SetLogFileHandle(FILE *stream);

/* Opens the log for appending ("a+") or afresh ("w"), creating its directory, and writes the
 * open line. The path is "<directory>/<file name>" when a directory is set, else
 * "<framework root>/logs/<file name>" when a framework root is set, else
 * "../logs/<file name>". Already open: nothing changes and the result is true. False when
 * the file cannot be opened or memory runs out; every level line is then dropped. */
CORBEL_API bool OpenLogFile(void);
CORBEL_API bool CreateLogFile(void);

/* Writes the close line and closes the log; nothing when no log is open. */
CORBEL_API void CloseLogFile(void);

/* Forgets file name, directory and path and the log's lock key; later lines are dropped
 * until InitLog runs again. */
CORBEL_API void ReleaseLogSettings(void);

/* The path the log was opened at, or NULL before the first open. Owned by the log; valid
 * until ReleaseLogSettings. */
CORBEL_API const char *GetLogFilePath(void);

/* Creates `directory` and, when missing, its parents ("/" separates them). 0 when created,
 * 1 when it already exists, otherwise the system's error code. */
CORBEL_API int MakeDirectoryTree(const char *directory);

/* ---- level lines --------------------------------------------------------------------- */

/* Each writes one line at its level. Nothing is written before the log is opened, after it
 * is closed, or below the level; the result is then 0. */
CORBEL_API int LogInfo(const char *format, ...) CORBEL_PRINTF_FORMAT(1, 2);
CORBEL_API int LogError(const char *format, ...) CORBEL_PRINTF_FORMAT(1, 2);
CORBEL_API int LogDebug(const char *format, ...) CORBEL_PRINTF_FORMAT(1, 2);
CORBEL_API int LogTrace(const char *format, ...) CORBEL_PRINTF_FORMAT(1, 2);

/* ---- object lock ----------------------------------------------------------------------- */

/* Prepares the lock table; call once at start-up (later calls are harmless). */
CORBEL_API void InitMutex(void);

/* Blocks until `object` is locked by the caller; returns CORBEL_LOCK_ACQUIRED. Not
 * re-entrant: locking an address the caller already holds never returns. */
CORBEL_API int LockObject(const void *object);

/* Releases `object` and wakes its waiters: CORBEL_LOCK_RELEASED, or CORBEL_LOCK_NOT_HELD when
 * it was not locked. Any thread may release an address. */
CORBEL_API int UnlockObject(const void *object);

#ifdef __cplusplus
}
#endif

#endif /* CORBEL_LOG_H */
