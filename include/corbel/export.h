/* ---- include/corbel/export.h -----------------------------------------------------------
 * CORBEL_API marks what libcorbel exports: the library is built with hidden visibility, and
 * only the declarations of the public headers carry this mark. */
#ifndef CORBEL_EXPORT_H
#define CORBEL_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define CORBEL_API __attribute__((visibility("default")))
#else
#define CORBEL_API
#endif

#endif
