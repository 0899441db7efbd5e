// Test seam of the growing text buffer: makes one of its allocations fail. Internal; never
// exported from the library.
#pragma once

namespace corbel::sql {

// The `n`th allocation of a text buffer on the calling thread from now on fails (1: the next
// one); 0 lets every allocation through again.
void FailTextBufferAllocation(int n);

}  // namespace corbel::sql
