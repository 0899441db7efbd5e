// The library's version, set by the build from the project's version.
#include <corbel/version.h>

extern "C" const char *CorbelVersion(void) {
  return CORBEL_VERSION_TEXT;
}
