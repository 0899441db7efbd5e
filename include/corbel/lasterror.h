/* ---- include/corbel/lasterror.h --------------------------------------------------------
 * The calling thread's last error.
 *
 * Every failure that an operation logs at ERROR level also leaves its message here, on the
 * thread that called the operation; a database failure adds the SQLSTATE and the native
 * error code of the driver's first diagnostic record. A later failure on the same thread
 * replaces the record; success leaves it as it is, so read it right after a failure (or
 * clear it before the operation). Reading it never changes an operation's result or its
 * log lines. */
#ifndef CORBEL_LASTERROR_H
#define CORBEL_LASTERROR_H

#include <corbel/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The message of the calling thread's last failure, without its line end; "" when there
 * was none since the thread started or since CorbelClearLastError. The text belongs to the
 * library and stays valid on this thread until its next failure or clear. */
CORBEL_API const char *CorbelLastError(void);

/* The five-character SQLSTATE of the last failure when it came from a database; "" for
 * other failures and when there was none. Same lifetime as CorbelLastError's text. */
CORBEL_API const char *CorbelLastSqlState(void);

/* The database's native error code of the last failure; 0 for other failures and when
 * there was none. */
CORBEL_API long CorbelLastNativeError(void);

/* Forgets the calling thread's last failure. */
CORBEL_API void CorbelClearLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* CORBEL_LASTERROR_H */
