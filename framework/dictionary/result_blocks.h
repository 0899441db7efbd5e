// Result sets as the database providers build them: the rows, cells and values of one set
// live in large blocks that belong to the set and go with it in one step, instead of a heap
// allocation (and later a free) per cell. A row and its cells are one piece: the row record,
// then one cell per column, linked as the public structures say; the values follow in the
// blocks, 8-byte aligned, each with its terminating zero byte.
#pragma once

#include <corbel/dates.h>
#include <corbel/resultset.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corbel::dictionary {

// Writes the self-contained value of a date, time or date-time (the record referring to its
// own parts) into `block` of ZEL_DATETIME_VALUE_WIDTH + 1 bytes; a NULL part stays absent.
void PlaceDateTimeValue(void *block, const ZelDate *date, const ZelTime *time);

// The blocks of one set (opaque outside result_blocks.cpp); freed by FreeResultSet.
struct ResultBlocks;

// Frees the blocks and everything in them; NULL is allowed.
void FreeResultBlocks(ResultBlocks *blocks);

// Builds one result set row by row. Every row gets exactly `columnCount` cells: BeginRow
// makes them all NULL cells, the Set/Put calls fill them in column order or by index.
class ResultBuilder {
 public:
  explicit ResultBuilder(int32_t columnCount);
  ~ResultBuilder();
  ResultBuilder(const ResultBuilder &) = delete;
  ResultBuilder &operator=(const ResultBuilder &) = delete;

  int32_t columnCount() const { return columnCount_; }

  // Starts the next row, all of its cells NULL; false when memory runs out.
  bool BeginRow();

  // Cell `index` of the current row: a copy of `length` bytes of `value` (NULL value: a
  // database NULL). False when memory runs out.
  bool Set(int32_t index, int32_t length, const void *value);
  // Room for a value of `length` bytes in cell `index` (the zero byte behind it is written);
  // the caller fills it. NULL when memory runs out.
  void *Room(int32_t index, int32_t length);
  // An integer kept at the width of `type`, low byte first.
  bool SetInteger(int32_t index, uint8_t type, int64_t value);
  // A floating-point value as a double or, for FLOAT and REAL, a float.
  bool SetReal(int32_t index, uint8_t type, double value);
  // A date, time or date-time value with the given parts (NULL: absent).
  bool SetDate(int32_t index, const ZelDate *date, const ZelTime *time);

  // The set of the rows built so far with these column names and types; it takes over the
  // blocks, and the builder builds no more. NULL when memory runs out (the rows are then
  // freed with the builder).
  ResultSet *Finish(const std::vector<std::string> &names, const std::vector<uint8_t> &types);

 private:
  void *Allocate(std::size_t size);

  int32_t columnCount_;
  ResultBlocks *blocks_;
  ResultRow *first_ = nullptr;
  ResultRow *last_ = nullptr;
  ResultCell *cells_ = nullptr;  // the current row's cells
  int32_t rowCount_ = 0;
};

}  // namespace corbel::dictionary
