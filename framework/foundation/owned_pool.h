// Sub-pools whose owners may outlive the pool system. An application may free a data object
// or a query after the framework has stopped (a C++ owner leaving its scope late, say); the
// pool system takes every sub-pool with it when it goes down, so the owner's pointer to its
// pool is cleared then, and the owner's release afterwards finds nothing left to destroy.
#pragma once

#include <corbel/mempool.h>

namespace corbel::foundation {

// A new sub-pool, stored in *slot, whose slot is cleared when the pool system goes down; NULL
// (and *slot NULL) when the pool system is down or memory runs out. The slot must stay where
// it is until DestroyOwnedSubPool.
MemPool *CreateOwnedSubPool(MemPool **slot);

// Destroys the sub-pool in *slot unless the pool system took it already, clears *slot and
// forgets the slot.
void DestroyOwnedSubPool(MemPool **slot);

}  // namespace corbel::foundation
