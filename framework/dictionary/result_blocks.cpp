// The blocks of provider-built result sets (see result_blocks.h). A set starts with small
// heap blocks, so that the many one-row results of an application cost little; a large set
// continues in whole page blocks of the huge-page size. Page blocks of freed sets wait in a
// small process-wide spare list, their contents discarded: the next large query takes them
// up again without faulting and zeroing its memory afresh, and the system takes the memory
// back when it needs it.
#include "framework/dictionary/result_blocks.h"

#include <corbel/dictionary.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/pages.h"

namespace corbel::dictionary {

namespace {

constexpr std::size_t kAlign = 8;
constexpr std::size_t kFirstBlock = std::size_t{4} << 10;
constexpr std::size_t kLargestHeapBlock = std::size_t{256} << 10;
constexpr std::size_t kPageBlock = ovr::sys::kHugePageSize;
// Page blocks kept for the next large result: up to 64 MiB of address space.
constexpr std::size_t kSpareLimit = 32;

constexpr std::size_t Aligned(std::size_t n) {
  return (n + kAlign - 1) & ~(kAlign - 1);
}

// A block: this header, then its bytes.
struct Block {
  Block *next;
  std::size_t size;  // bytes after the header
  bool pages;        // a page block (else heap)
};
constexpr std::size_t kHeader = Aligned(sizeof(Block));

struct SpareBlocks {
  std::mutex mutex;
  std::vector<void *> blocks;
};

// Never destroyed: sets may still be freed while static destructors run at exit.
SpareBlocks &Spares() {
  static auto *spares = new SpareBlocks;
  return *spares;
}

void *TakePageBlock() {
  {
    SpareBlocks &spares = Spares();
    std::lock_guard<std::mutex> lock(spares.mutex);
    if (!spares.blocks.empty()) {
      void *block = spares.blocks.back();
      spares.blocks.pop_back();
      return block;
    }
  }
  return ovr::sys::AllocatePages(kPageBlock);
}

void GiveBackPageBlock(void *block) {
  ovr::sys::DiscardPages(block, kPageBlock);
  SpareBlocks &spares = Spares();
  {
    std::lock_guard<std::mutex> lock(spares.mutex);
    if (spares.blocks.size() < kSpareLimit) {
      try {
        spares.blocks.push_back(block);
        return;
      } catch (const std::bad_alloc &) {
      }
    }
  }
  ovr::sys::FreePages(block, kPageBlock);
}

}  // namespace

struct ResultBlocks {
  Block *blocks = nullptr;  // newest first
  char *next = nullptr;     // the unused rest of the newest block
  char *end = nullptr;
  std::size_t nextHeapSize = kFirstBlock;

  // A new block with room for at least `size` bytes; false when memory runs out.
  bool Grow(std::size_t size) {
    Block *block = nullptr;
    const bool big = nextHeapSize > kLargestHeapBlock || size + kHeader > kLargestHeapBlock;
    if (big && size + kHeader <= kPageBlock) {
      void *pages = TakePageBlock();
      if (pages == nullptr) return false;
      block = static_cast<Block *>(pages);
      block->size = kPageBlock - kHeader;
      block->pages = true;
    } else {
      const std::size_t bytes = std::max(nextHeapSize, size + kHeader);
      block = static_cast<Block *>(std::malloc(bytes));
      if (block == nullptr) return false;
      block->size = bytes - kHeader;
      block->pages = false;
      if (nextHeapSize <= kLargestHeapBlock) nextHeapSize *= 2;
    }
    block->next = blocks;
    blocks = block;
    next = reinterpret_cast<char *>(block) + kHeader;
    end = next + block->size;
    return true;
  }

  void *Allocate(std::size_t size) {
    size = Aligned(size);
    if (static_cast<std::size_t>(end - next) < size && !Grow(size)) return nullptr;
    void *at = next;
    next += size;
    return at;
  }
};

void FreeResultBlocks(ResultBlocks *blocks) {
  if (blocks == nullptr) return;
  for (Block *block = blocks->blocks; block != nullptr;) {
    Block *next = block->next;
    if (block->pages)
      GiveBackPageBlock(block);
    else
      std::free(block);
    block = next;
  }
  delete blocks;
}

ResultBuilder::ResultBuilder(int32_t columnCount)
    : columnCount_(std::max<int32_t>(columnCount, 0)), blocks_(new (std::nothrow) ResultBlocks) {}

ResultBuilder::~ResultBuilder() {
  FreeResultBlocks(blocks_);
}

void *ResultBuilder::Allocate(std::size_t size) {
  return blocks_ != nullptr ? blocks_->Allocate(size) : nullptr;
}

bool ResultBuilder::BeginRow() {
  const std::size_t cellBytes = sizeof(ResultCell) * static_cast<std::size_t>(columnCount_);
  auto *row = static_cast<ResultRow *>(Allocate(Aligned(sizeof(ResultRow)) + cellBytes));
  if (row == nullptr) return false;
  auto *cells =
      reinterpret_cast<ResultCell *>(reinterpret_cast<char *>(row) + Aligned(sizeof(ResultRow)));
  for (int32_t i = 0; i < columnCount_; ++i) {
    cells[i].cellLength = 0;
    cells[i].cellValue = nullptr;
    cells[i].nextCell = i + 1 < columnCount_ ? &cells[i + 1] : nullptr;
  }
  row->firstCell = columnCount_ > 0 ? cells : nullptr;
  row->nextResultRow = nullptr;
  (last_ != nullptr ? last_->nextResultRow : first_) = row;
  last_ = row;
  cells_ = cells;
  ++rowCount_;
  return true;
}

void *ResultBuilder::Room(int32_t index, int32_t length) {
  if (cells_ == nullptr || index < 0 || index >= columnCount_ || length < 0) return nullptr;
  auto *value = static_cast<char *>(Allocate(static_cast<std::size_t>(length) + 1));
  if (value == nullptr) return nullptr;
  value[length] = '\0';
  cells_[index].cellLength = length;
  cells_[index].cellValue = value;
  return value;
}

bool ResultBuilder::Set(int32_t index, int32_t length, const void *value) {
  if (value == nullptr) {
    if (cells_ == nullptr || index < 0 || index >= columnCount_) return false;
    cells_[index].cellLength = 0;
    cells_[index].cellValue = nullptr;
    return true;
  }
  void *room = Room(index, length);
  if (room == nullptr) return false;
  if (length > 0) std::memcpy(room, value, static_cast<std::size_t>(length));
  return true;
}

bool ResultBuilder::SetInteger(int32_t index, uint8_t type, int64_t value) {
  int32_t width = GetTypeValueWidth(type);
  if (width <= 0 || width > 8) width = 8;
  return Set(index, width, &value);  // little end first: the low bytes are the narrower value
}

bool ResultBuilder::SetReal(int32_t index, uint8_t type, double value) {
  if (type == ZEL_SQL_FLOAT || type == ZEL_SQL_REAL) {
    const float f = static_cast<float>(value);
    return Set(index, sizeof f, &f);
  }
  return Set(index, sizeof value, &value);
}

bool ResultBuilder::SetDate(int32_t index, const ZelDate *date, const ZelTime *time) {
  void *room = Room(index, ZEL_DATETIME_VALUE_WIDTH);
  if (room == nullptr) return false;
  PlaceDateTimeValue(room, date, time);
  return true;
}

ResultSet *ResultBuilder::Finish(const std::vector<std::string> &names,
                                 const std::vector<uint8_t> &types) {
  if (blocks_ == nullptr) return nullptr;
  const auto count = static_cast<int32_t>(names.size());
  auto *columns = static_cast<ResultColumn *>(
      std::calloc(std::max<std::size_t>(1, names.size()), sizeof(ResultColumn)));
  bool ok = columns != nullptr;
  for (std::size_t i = 0; ok && i < names.size(); ++i) {
    columns[i].columnName = static_cast<char *>(std::malloc(names[i].size() + 1));
    ok = columns[i].columnName != nullptr;
    if (ok) std::memcpy(columns[i].columnName, names[i].c_str(), names[i].size() + 1);
    columns[i].columnType = i < types.size() ? types[i] : 0;
  }
  auto *set = ok ? static_cast<ResultSet *>(std::calloc(1, sizeof(ResultSet))) : nullptr;
  if (set == nullptr) {
    if (columns != nullptr) FreeResultColumns(columns, count);
    return nullptr;
  }
  set->columnCount = count;
  set->rowCount = rowCount_;
  set->resultColumns = columns;
  set->firstResultRow = first_;
  set->resultBlocks = blocks_;
  blocks_ = nullptr;  // the set's now; the builder builds no more
  first_ = last_ = nullptr;
  cells_ = nullptr;
  return set;
}

}  // namespace corbel::dictionary
