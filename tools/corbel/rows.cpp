#include "rows.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace corbeltool {
namespace {

struct Cell {
  std::optional<std::string> text;  // nothing for a null value
  nlohmann::ordered_json json;
};

template <typename T>
T Read(const void *value) {
  T v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

Cell ToCell(const void *value, uint8_t type) {
  if (value == nullptr) return {std::nullopt, nullptr};
  nlohmann::ordered_json json;
  switch (type) {
    case ZEL_SQL_TINYINT:
      json = Read<int8_t>(value);
      break;
    case ZEL_SQL_UNSIGNED_TINYINT:
      json = Read<uint8_t>(value);
      break;
    case ZEL_SQL_SMALLINT:
      json = Read<int16_t>(value);
      break;
    case ZEL_SQL_UNSIGNED_SMALLINT:
      json = Read<uint16_t>(value);
      break;
    case ZEL_SQL_INT:
      json = Read<int32_t>(value);
      break;
    case ZEL_SQL_UNSIGNED_INT:
      json = Read<uint32_t>(value);
      break;
    case ZEL_SQL_BIGINT:
      json = Read<int64_t>(value);
      break;
    case ZEL_SQL_UNSIGNED_LONG_INT:
      json = Read<uint64_t>(value);
      break;
    case ZEL_SQL_FLOAT:
    case ZEL_SQL_REAL:
      json = Read<float>(value);
      break;
    case ZEL_SQL_DOUBLE:
      json = Read<double>(value);
      break;
    case ZEL_SQL_BOOLEAN:
      json = Read<uint8_t>(value) != 0;
      break;
    default:
      break;
  }
  if (json.is_boolean()) return {json.get<bool>() ? "true" : "false", json};
  char *s = ConvertValueToString(value, type);
  // Types without a text form (bytes of an unknown type) are shown as they are stored.
  std::string text = s != nullptr ? s : static_cast<const char *>(value);
  std::free(s);
  if (json.is_null()) json = text;
  return {text, json};
}

std::string CsvField(const std::string &s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool RightAligned(uint8_t type) {
  return type >= ZEL_SQL_TINYINT && type <= ZEL_SQL_NUMERIC;
}

// Writes the header `names` and the `rows` of cells in the format.
void WriteTable(std::ostream &out, const std::vector<std::string> &names,
                const std::vector<uint8_t> &types, const std::vector<std::vector<Cell>> &rows,
                Format format) {
  const int32_t columns = static_cast<int32_t>(names.size());
  if (format == Format::Json) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto &cells : rows) {
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      for (int32_t i = 0; i < columns; ++i) object[names[i]] = cells[i].json;
      array.push_back(std::move(object));
    }
    out << array.dump(2) << "\n";
    return;
  }
  if (format == Format::Csv) {
    for (int32_t i = 0; i < columns; ++i) out << (i ? "," : "") << CsvField(names[i]);
    out << "\r\n";
    for (const auto &cells : rows) {
      for (int32_t i = 0; i < columns; ++i)
        out << (i ? "," : "") << CsvField(cells[i].text.value_or(""));
      out << "\r\n";
    }
    return;
  }
  std::vector<size_t> width(columns);
  for (int32_t i = 0; i < columns; ++i) {
    width[i] = names[i].size();
    for (const auto &cells : rows) width[i] = std::max(width[i], cells[i].text.value_or("").size());
  }
  auto line = [&](auto field) {
    std::string s;
    for (int32_t i = 0; i < columns; ++i) {
      const std::string text = field(i);
      const std::string pad(width[i] - text.size(), ' ');
      s += (i ? "  " : "") + (RightAligned(types[i]) ? pad + text : text + pad);
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    out << s << "\n";
  };
  line([&](int32_t i) { return names[i]; });
  line([&](int32_t i) { return std::string(width[i], '-'); });
  for (const auto &cells : rows) line([&](int32_t i) { return cells[i].text.value_or(""); });
  out << "(" << rows.size() << (rows.size() == 1 ? " row)\n" : " rows)\n");
}

}  // namespace

void WriteRows(std::ostream &out, ResultData *result, Format format) {
  const int32_t columns = result->columnCount;
  std::vector<std::string> names;
  std::vector<uint8_t> types;
  for (int32_t i = 0; i < columns; ++i) {
    const char *name = GetColumnNameByIndex(i, result);
    names.emplace_back(name ? name : "");
    types.push_back(GetColumnTypeByName(names.back().c_str(), result));
  }
  std::vector<std::vector<Cell>> rows;
  ResetResultDataCursor(result);
  while (RowObject *row = GotoNextRowObject(result)) {
    std::vector<Cell> cells;
    for (int32_t i = 0; i < columns; ++i) cells.push_back(ToCell(row->values[i], types[i]));
    rows.push_back(std::move(cells));
  }
  ResetResultDataCursor(result);
  WriteTable(out, names, types, rows, format);
}

void WriteResultSet(std::ostream &out, const ResultSet *set, Format format) {
  std::vector<std::string> names;
  std::vector<uint8_t> types;
  for (int32_t i = 0; i < set->columnCount; ++i) {
    const char *name = set->resultColumns[i].columnName;
    names.emplace_back(name ? name : "");
    types.push_back(set->resultColumns[i].columnType);
  }
  std::vector<std::vector<Cell>> rows;
  for (const ResultRow *row = set->firstResultRow; row != nullptr; row = row->nextResultRow) {
    std::vector<Cell> cells;
    const ResultCell *cell = row->firstCell;
    for (int32_t i = 0; i < set->columnCount; ++i, cell = cell ? cell->nextCell : nullptr)
      cells.push_back(ToCell(cell ? cell->cellValue : nullptr, types[i]));
    rows.push_back(std::move(cells));
  }
  WriteTable(out, names, types, rows, format);
}

}  // namespace corbeltool
