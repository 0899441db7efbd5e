// Memory pools on the Apache Portable Runtime. The pool system is reference-counted so that
// several entry points (framework start-up, stored-query drivers) can pair start and stop.
// The global allocator carries a mutex: APR then also guards each pool's list of children,
// so sub-pools may be created and destroyed from any thread.
#include <corbel/mempool.h>

#include <apr_general.h>
#include <apr_pools.h>
#include <apr_thread_mutex.h>

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "framework/foundation/owned_pool.h"

namespace {

std::mutex gv_memPoolMutex;  // guards the reference count, the global pool and the slots
int gv_memPoolUsers = 0;
apr_pool_t *gv_globalPool = nullptr;
// Where the owners of sub-pools keep them: cleared when the pool system goes down.
std::unordered_set<MemPool **> *gv_ownedSlots = nullptr;

bool StartPoolSystem() {
  if (apr_initialize() != APR_SUCCESS) return false;
  apr_allocator_t *allocator = nullptr;
  if (apr_allocator_create(&allocator) != APR_SUCCESS) {
    apr_terminate();
    return false;
  }
  apr_pool_t *global = nullptr;
  if (apr_pool_create_ex(&global, nullptr, nullptr, allocator) != APR_SUCCESS) {
    apr_allocator_destroy(allocator);
    apr_terminate();
    return false;
  }
  apr_allocator_owner_set(allocator, global);
  apr_thread_mutex_t *mutex = nullptr;
  if (apr_thread_mutex_create(&mutex, APR_THREAD_MUTEX_DEFAULT, global) == APR_SUCCESS) {
    apr_allocator_mutex_set(allocator, mutex);
  }
  gv_globalPool = global;
  return true;
}

}  // namespace

extern "C" {

int InitializeMemPool(void) {
  std::lock_guard<std::mutex> guard(gv_memPoolMutex);
  if (gv_memPoolUsers == 0 && !StartPoolSystem()) return 0;
  ++gv_memPoolUsers;
  return 1;
}

void ShutdownMemPool(void) {
  std::lock_guard<std::mutex> guard(gv_memPoolMutex);
  if (gv_memPoolUsers == 0) return;
  if (--gv_memPoolUsers > 0) return;
  if (gv_ownedSlots != nullptr) {
    for (MemPool **slot : *gv_ownedSlots) *slot = nullptr;  // their pools go with the global one
    delete gv_ownedSlots;
    gv_ownedSlots = nullptr;
  }
  apr_pool_destroy(gv_globalPool);  // takes every sub-pool and the allocator with it
  gv_globalPool = nullptr;
  apr_terminate();
}

int GetMemPoolUsers(void) {
  std::lock_guard<std::mutex> guard(gv_memPoolMutex);
  return gv_memPoolUsers;
}

}  // extern "C"

namespace {
apr_pool_t *Apr(MemPool *pool) {
  return reinterpret_cast<apr_pool_t *>(pool);
}
}  // namespace

extern "C" {

MemPool *CreateSubPool(void) {
  std::lock_guard<std::mutex> guard(gv_memPoolMutex);
  if (gv_globalPool == nullptr) return nullptr;
  apr_pool_t *pool = nullptr;
  if (apr_pool_create(&pool, gv_globalPool) != APR_SUCCESS) return nullptr;
  return reinterpret_cast<MemPool *>(pool);
}

void DestroySubPool(MemPool *pool) {
  if (pool != nullptr) apr_pool_destroy(Apr(pool));
}

void ClearMemPool(MemPool *pool) {
  if (pool != nullptr) apr_pool_clear(Apr(pool));
}

void *PoolAlloc(MemPool *pool, size_t size) {
  if (pool == nullptr) return nullptr;
  return apr_pcalloc(Apr(pool), size == 0 ? 1 : size);
}

char *PoolStrDup(MemPool *pool, const char *text) {
  if (text == nullptr) return nullptr;
  return static_cast<char *>(PoolMemDup(pool, text, std::strlen(text)));
}

void *PoolMemDup(MemPool *pool, const void *bytes, size_t n) {
  if (pool == nullptr || (bytes == nullptr && n > 0)) return nullptr;
  auto *copy = static_cast<char *>(PoolAlloc(pool, n + 1));
  if (copy != nullptr && n > 0) std::memcpy(copy, bytes, n);
  return copy;
}

}  // extern "C"

namespace corbel::foundation {

MemPool *CreateOwnedSubPool(MemPool **slot) {
  *slot = nullptr;
  std::lock_guard<std::mutex> guard(gv_memPoolMutex);
  if (gv_globalPool == nullptr) return nullptr;
  if (gv_ownedSlots == nullptr) gv_ownedSlots = new (std::nothrow) std::unordered_set<MemPool **>;
  if (gv_ownedSlots == nullptr) return nullptr;
  apr_pool_t *pool = nullptr;
  if (apr_pool_create(&pool, gv_globalPool) != APR_SUCCESS) return nullptr;
  try {
    gv_ownedSlots->insert(slot);
  } catch (const std::bad_alloc &) {
    apr_pool_destroy(pool);
    return nullptr;
  }
  *slot = reinterpret_cast<MemPool *>(pool);
  return *slot;
}

void DestroyOwnedSubPool(MemPool **slot) {
  std::lock_guard<std::mutex> guard(gv_memPoolMutex);
  if (*slot == nullptr) return;  // gone with the pool system
  if (gv_ownedSlots != nullptr) gv_ownedSlots->erase(slot);
  apr_pool_destroy(Apr(*slot));
  *slot = nullptr;
}

}  // namespace corbel::foundation
