/* ---- include/corbel/dberror.h ----------------------------------------------------------
 * The last database failure of the calling thread: what a provider reports besides its log
 * lines, so that a caller who got NULL or 0 can tell why. */
#ifndef CORBEL_DBERROR_H
#define CORBEL_DBERROR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One failure as the database engine reported it. */
typedef struct DBLastError {
  char sqlState[6];   /* SQLSTATE when the engine gives one, else "" */
  int64_t nativeCode; /* the engine's own error code (SQLite result code, Firebird SQLCODE) */
  char message[1024]; /* the failure's message, naming the file or server where one is known */
} DBLastError;

/* The calling thread's last recorded failure; all fields empty/0 when none was recorded.
 * The record belongs to the thread and is overwritten by its next failure. */
const DBLastError *GetDBLastError(void);

/* Forgets the calling thread's last failure. */
void ClearDBLastError(void);

#ifdef __cplusplus
}
#endif

#endif /* CORBEL_DBERROR_H */
