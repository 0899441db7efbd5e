/* ---- include/corbel/version.h ----------------------------------------------------------
 * The version of the library a program runs with. */
#ifndef CORBEL_VERSION_H
#define CORBEL_VERSION_H

#include <corbel/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's version as "MAJOR.MINOR.PATCH", the same text as `pkg-config --modversion
 * corbel` and the CMake package's version. Owned by the library. */
CORBEL_API const char *CorbelVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* CORBEL_VERSION_H */
