/* ---- include/corbel/textbuffer.h -------------------------------------------------------
 * Growing text: long texts such as statements are built by appending pieces; the buffer
 * grows by whole steps, so a text of any length fits.
 *
 *   TextBuffer sql;
 *   if (InitTextBuffer(&sql, 512, 512) != 1) return;   (99: out of memory)
 *   AppendTextBuffer(&sql, "select * from t");
 *   AppendTextBuffer(&sql, " where id = 5");
 *   run(sql.text);
 *   FreeTextBuffer(&sql);
 *
 * A buffer is used by one thread at a time. */
#ifndef CORBEL_TEXTBUFFER_H
#define CORBEL_TEXTBUFFER_H

#include <corbel/export.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Growing text. */
typedef struct TextBuffer {
  int32_t length;   /* characters held */
  char *text;       /* the characters, NUL-terminated; capacity + 1 bytes, owned */
  int32_t capacity; /* characters that fit without growing */
  int32_t step;     /* growth step */
} TextBuffer;

/* Empty buffer of the given capacity and growth step: length 0, a zero-filled text of
 * capacity + 1 bytes. 1, or 99 when memory runs out (or for a NULL buffer or a negative
 * capacity; the record is then left as it was). */
CORBEL_API int InitTextBuffer(TextBuffer *buffer, int32_t capacity, int32_t step);
/* The same with capacity 10000 and step 1000. */
CORBEL_API int InitDefaultTextBuffer(TextBuffer *buffer);
/* Appends the text (NULL appends nothing). When it does not fit, the capacity grows by the
 * fewest whole steps that make room (capacity 512, step 512, 500 characters held and 1100
 * added: 2048), in one new allocation; a buffer without a step grows to fit. 1, or 99 when
 * memory runs out or the text would pass 2^31 - 1 characters (the buffer is then unchanged). */
CORBEL_API int AppendTextBuffer(TextBuffer *buffer, const char *text);
/* Frees the buffer's text and empties it (length and capacity 0, text NULL); the record stays
 * the caller's. NULL is allowed. */
CORBEL_API void FreeTextBuffer(TextBuffer *buffer);

#ifdef __cplusplus
}
#endif

#endif /* CORBEL_TEXTBUFFER_H */
