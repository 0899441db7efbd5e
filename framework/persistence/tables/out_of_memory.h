// The persistence operations are the framework's outermost C entry points: an allocation of
// the C++ library that fails below them (std::bad_alloc, from any layer) ends the operation
// there with this line and a failure result, instead of leaving through a C caller. What the
// operation had built is owned by objects that free it as they go.
#pragma once

#include <corbel/log.h>

namespace corbel::persistence {

// Logs the failure; returns `result` for the operation to return.
template <typename Result>
Result OutOfMemory(Result result) {
  LogError("MEMORY_ALLOCATION_FAILURE\n");
  return result;
}

}  // namespace corbel::persistence
