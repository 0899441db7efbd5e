// The row arena. Blocks come in size classes of 8-byte steps; each class fills page blocks
// ("chunks") of its own, so a block's class is known from its chunk alone. Chunks start at
// 64 KiB and double up to the huge-page size, so a process with a few rows keeps little
// memory while a table of a million rows fills whole huge pages. Freed blocks go on their
// class's free list and serve the next rows of that size. When the last block is given back
// and the arena has grown large, the contents of every chunk are discarded: unloading a big
// table gives its memory back to the system, which takes it when it needs it. The chunks stay
// mapped and serve their class again, so that loading the table anew does not fault and zero
// all of its memory afresh (which made the time of a load vary from run to run).
#include "row_arena.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/pages.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif
#endif

namespace corbel::dictionary {

namespace {

// Under AddressSanitizer the arena serves rows as in production, and tells the sanitizer
// what it may touch: only the bytes asked for of a live block are addressable; the rest of
// its size class, freed blocks and the unused part of a chunk are poisoned, so an overrun of
// a packed row or a read of a freed one is reported. Chunks are roots of the leak checker,
// which otherwise does not look into memory taken straight from the system and would miss
// the values that packed rows refer to.
#if defined(__SANITIZE_ADDRESS__)
#define CORBEL_ROW_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORBEL_ROW_ARENA_ASAN 1
#endif
#endif

#if defined(CORBEL_ROW_ARENA_ASAN)
void Poison(const void *p, std::size_t size) {
  __asan_poison_memory_region(p, size);
}
void Unpoison(const void *p, std::size_t size) {
  __asan_unpoison_memory_region(p, size);
}
void WatchChunk(const void *base, std::size_t size) {
  __lsan_register_root_region(base, size);
}
// A discarded chunk is no root, and its old contents are wiped, so that pointers left in it
// hide no leak once it serves again.
void ForgetChunk(void *base, std::size_t size) {
  __lsan_unregister_root_region(base, size);
  __asan_unpoison_memory_region(base, size);
  std::memset(base, 0, size);
}
#else
void Poison(const void *, std::size_t) {}
void Unpoison(const void *, std::size_t) {}
void WatchChunk(const void *, std::size_t) {}
void ForgetChunk(void *, std::size_t) {}
#endif

constexpr std::size_t kStep = 8;
constexpr std::size_t kLargestBlock = 1024;
constexpr std::size_t kClassCount = kLargestBlock / kStep;
constexpr std::size_t kFirstChunk = std::size_t{64} << 10;
constexpr std::size_t kLargestChunk = ovr::sys::kHugePageSize;
// Below this an empty arena keeps its chunks: a loop that adds and removes one row must not
// map and unmap memory each time.
constexpr std::size_t kKeptWhenEmpty = std::size_t{4} << 20;

struct Chunk {
  char *base;
  std::size_t size;
  std::size_t classIndex;
  bool inUse;  // false: discarded, waiting to serve its class again
};

struct SizeClass {
  void *freeList = nullptr;  // freed blocks, linked through their first bytes
  char *next = nullptr;      // the unused rest of the class's newest chunk
  char *end = nullptr;
  std::size_t nextChunkSize = kFirstChunk;
};

struct Arena {
  std::mutex mutex;
  std::vector<Chunk> chunks;  // sorted by base
  SizeClass classes[kClassCount];
  std::size_t liveBlocks = 0;
  std::size_t chunkBytes = 0;
};

// Never destroyed: rows may still be freed while static destructors run at exit.
Arena &TheArena() {
  static Arena *arena = new Arena;
  return *arena;
}

const Chunk *FindChunk(const Arena &arena, const void *block) {
  auto *p = static_cast<const char *>(block);
  auto after = std::upper_bound(arena.chunks.begin(), arena.chunks.end(), p,
                                [](const char *q, const Chunk &c) { return q < c.base; });
  if (after == arena.chunks.begin()) return nullptr;
  const Chunk &chunk = *(after - 1);
  return p < chunk.base + chunk.size ? &chunk : nullptr;
}

// A discarded chunk of the class, taken up again; false when there is none.
bool ReuseChunk(Arena &arena, SizeClass &sizeClass, std::size_t classIndex) {
  for (Chunk &chunk : arena.chunks) {
    if (chunk.inUse || chunk.classIndex != classIndex) continue;
    chunk.inUse = true;
    WatchChunk(chunk.base, chunk.size);
    sizeClass.next = chunk.base;
    sizeClass.end = chunk.base + chunk.size;
    return true;
  }
  return false;
}

bool AddChunk(Arena &arena, SizeClass &sizeClass, std::size_t classIndex) {
  if (ReuseChunk(arena, sizeClass, classIndex)) return true;
  std::size_t size = sizeClass.nextChunkSize;
  auto *base = static_cast<char *>(ovr::sys::AllocatePages(size));
  if (base == nullptr) return false;
  try {
    auto at = std::upper_bound(arena.chunks.begin(), arena.chunks.end(), base,
                               [](const char *q, const Chunk &c) { return q < c.base; });
    arena.chunks.insert(at, Chunk{base, size, classIndex, true});
  } catch (const std::bad_alloc &) {
    ovr::sys::FreePages(base, size);
    return false;
  }
  arena.chunkBytes += size;
  WatchChunk(base, size);
  Poison(base, size);
  sizeClass.next = base;
  sizeClass.end = base + size;
  sizeClass.nextChunkSize = std::min(size * 2, kLargestChunk);
  return true;
}

// With no block live, every chunk's contents go back to the system; the chunks wait to serve
// their classes again, filled from their start.
void DiscardAllChunks(Arena &arena) {
  for (Chunk &chunk : arena.chunks) {
    if (!chunk.inUse) continue;
    ForgetChunk(chunk.base, chunk.size);
    ovr::sys::DiscardPages(chunk.base, chunk.size);
    Poison(chunk.base, chunk.size);
    chunk.inUse = false;
  }
  for (SizeClass &sizeClass : arena.classes) {
    sizeClass.freeList = nullptr;
    sizeClass.next = nullptr;
    sizeClass.end = nullptr;
  }
}

}  // namespace

void *AllocateRowBlock(std::size_t size) {
  if (size == 0 || size > kLargestBlock) return nullptr;
  std::size_t classIndex = (size - 1) / kStep;
  std::size_t blockSize = (classIndex + 1) * kStep;
  Arena &arena = TheArena();
  std::lock_guard<std::mutex> lock(arena.mutex);
  SizeClass &sizeClass = arena.classes[classIndex];
  void *block = sizeClass.freeList;
  if (block != nullptr) {
    Unpoison(block, sizeof(void *));
    sizeClass.freeList = *static_cast<void **>(block);
    Poison(block, sizeof(void *));
  } else {
    if (static_cast<std::size_t>(sizeClass.end - sizeClass.next) < blockSize &&
        !AddChunk(arena, sizeClass, classIndex))
      return nullptr;
    block = sizeClass.next;
    sizeClass.next += blockSize;
  }
  ++arena.liveBlocks;
  Unpoison(block, size);
  return block;
}

std::size_t RowBlockSize(const void *block) {
  if (block == nullptr) return 0;
  Arena &arena = TheArena();
  std::lock_guard<std::mutex> lock(arena.mutex);
  const Chunk *chunk = FindChunk(arena, block);
  return chunk != nullptr ? (chunk->classIndex + 1) * kStep : 0;
}

bool ReleaseRowBlock(void *block) {
  if (block == nullptr) return false;
  Arena &arena = TheArena();
  std::lock_guard<std::mutex> lock(arena.mutex);
  const Chunk *chunk = FindChunk(arena, block);
  if (chunk == nullptr) return false;
  SizeClass &sizeClass = arena.classes[chunk->classIndex];
  std::size_t blockSize = (chunk->classIndex + 1) * kStep;
  Unpoison(block, sizeof(void *));
  *static_cast<void **>(block) = sizeClass.freeList;
  sizeClass.freeList = block;
  Poison(block, blockSize);
  if (--arena.liveBlocks == 0 && arena.chunkBytes > kKeptWhenEmpty) DiscardAllChunks(arena);
  return true;
}

}  // namespace corbel::dictionary
