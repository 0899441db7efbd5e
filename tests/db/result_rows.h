// The rows of a framework result set as texts, for tests that compare them with what other
// clients show: numbers in decimal, booleans as 1 or 0, doubles in 17 digits, dates as
// "YYYY-MM-DD hh:mm:ss" (or the part present), texts and bytes unchanged, NULL as nullopt.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <corbel/dictionary.h>
#include <corbel/resultset.h>

namespace corbel::testing {

inline std::optional<std::string> CellText(const ResultCell *cell, uint8_t type) {
  if (cell->cellValue == nullptr) return std::nullopt;
  const char *bytes = static_cast<const char *>(cell->cellValue);
  switch (type) {
    case ZEL_SQL_BOOLEAN:
      return std::string(*static_cast<const uint8_t *>(cell->cellValue) != 0 ? "1" : "0");
    case ZEL_SQL_DOUBLE: {
      double d = 0;
      std::memcpy(&d, cell->cellValue, sizeof d);
      char text[40];
      std::snprintf(text, sizeof text, "%.17g", d);
      return std::string(text);
    }
    case ZEL_SQL_NOT_SUPPORTED_TYPE:
    case ZEL_SQL_DECIMAL:
    case ZEL_SQL_NUMERIC:
    case ZEL_SQL_CHAR:
    case ZEL_SQL_VARCHAR:
    case ZEL_SQL_BLOB:
    case ZEL_SQL_CLOB:
    case ZEL_SQL_TEXT:
      return std::string(bytes, static_cast<size_t>(cell->cellLength));
    default: {
      char *text = ConvertValueToString(cell->cellValue, type);
      std::string out = text != nullptr ? text : "<type " + std::to_string(type) + ">";
      std::free(text);
      return out;
    }
  }
}

// Appends every row of `set` to `rows` and frees the set.
inline void TakeResultRows(ResultSet *set,
                           std::vector<std::vector<std::optional<std::string>>> *rows) {
  while (GotoNextResultRow(set) != nullptr) {
    auto &row = rows->emplace_back();
    int32_t column = 0;
    for (const ResultCell *cell = set->currentResultRow->firstCell; cell != nullptr;
         cell = cell->nextCell, ++column) {
      row.push_back(CellText(cell, set->resultColumns[column].columnType));
    }
  }
  FreeResultSet(set);
}

}  // namespace corbel::testing
