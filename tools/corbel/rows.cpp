/*
 * Turns each value of a store result, read through its cursor, or of a database result set, a
 * linked list of rows and cells, into a Cell that holds both its display text and its JSON value.
 * The column names, type codes and collected rows then go to one writer that prints JSON, CSV or
 * an aligned table. Every row is gathered in memory before anything is written, because the table
 * form needs the widest value of each column first. ValueText also goes through ToCell, so a
 * single value reads the same as it does in the rows.
 */
#include "rows.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace corbeltool {
namespace {

// An empty `text` marks NULL, which keeps NULL apart from an empty string in every format; `json`
// is then a JSON null.
struct Cell {
  std::optional<std::string> text;  // nothing for a null value
  nlohmann::ordered_json json;
};

template <typename T>
T Read(const void *value) {
  // memcpy instead of a pointer cast, so `value` need not be aligned for T.
  T v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

// The shortest decimal text that reads back as exactly `v`.
template <typename T>
std::string Shortest(T v) {
  char buffer[64];
  // to_chars with no format or precision gives the shortest text that parses back to the same
  // value; on an error code the result is an empty string.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return ec == std::errc() ? std::string(buffer, end) : std::string();
}

// Bytes without a text form as hexadecimal digits, "\x" first (as a database shell shows them).
std::string Hex(const void *value, int32_t length) {
  // Each byte becomes two digits, high half first: the bytes 0x1f 0x00 give "\x1f00", and a length
  // of 0 gives just "\x".
  static const char digits[] = "0123456789abcdef";
  std::string out = "\\x";
  const auto *bytes = static_cast<const unsigned char *>(value);
  for (int32_t i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

Cell ToCell(const void *value, uint8_t type, int32_t length) {
  // A null pointer is a NULL value whatever the type; `length` is read only for the byte types
  // below.
  if (value == nullptr) return {std::nullopt, nullptr};
  using json = nlohmann::ordered_json;
  switch (type) {
    case ZEL_SQL_TINYINT: {
      const auto v = Read<int8_t>(value);
      // std::to_string promotes the 8-bit value to int, so it prints as a number and not as a
      // character.
      return {std::to_string(v), json(v)};
    }
    case ZEL_SQL_UNSIGNED_TINYINT: {
      const auto v = Read<uint8_t>(value);
      return {std::to_string(v), json(v)};
    }
    case ZEL_SQL_SMALLINT: {
      const auto v = Read<int16_t>(value);
      return {std::to_string(v), json(v)};
    }
    case ZEL_SQL_UNSIGNED_SMALLINT: {
      const auto v = Read<uint16_t>(value);
      return {std::to_string(v), json(v)};
    }
    case ZEL_SQL_INT: {
      const auto v = Read<int32_t>(value);
      return {std::to_string(v), json(v)};
    }
    case ZEL_SQL_UNSIGNED_INT: {
      const auto v = Read<uint32_t>(value);
      return {std::to_string(v), json(v)};
    }
    case ZEL_SQL_BIGINT: {
      const auto v = Read<int64_t>(value);
      return {std::to_string(v), json(v)};
    }
    case ZEL_SQL_UNSIGNED_LONG_INT: {
      const auto v = Read<uint64_t>(value);
      // An unsigned 64-bit JSON number keeps values above the signed range whole.
      return {std::to_string(v), json(v)};
    }
    case ZEL_SQL_FLOAT:
    case ZEL_SQL_REAL: {
      // A float's shortest text, read as a double, is what JSON writes back as that text.
      const std::string text = Shortest(Read<float>(value));
      // Widening the float directly would give 0.10000000149011612 for 0.1; parsing its shortest
      // text "0.1" as a double gives the double that JSON dumps back as "0.1".
      const double d = std::strtod(text.c_str(), nullptr);
      // Infinities and NaN parse to non-finite doubles and are kept as their text.
      return {text, std::isfinite(d) ? json(d) : json(text)};
    }
    case ZEL_SQL_DOUBLE: {
      const auto v = Read<double>(value);
      // JSON has no infinities or NaN: those are written as their text.
      return {Shortest(v), std::isfinite(v) ? json(v) : json(Shortest(v))};
    }
    case ZEL_SQL_BOOLEAN: {
      // Any nonzero byte counts as true.
      const bool v = Read<uint8_t>(value) != 0;
      return {v ? "true" : "false", json(v)};
    }
    case ZEL_SQL_BLOB:
    // Unsupported types are shown as raw bytes too, `length` of them.
    case ZEL_SQL_NOT_SUPPORTED_TYPE: {
      const std::string text = Hex(value, length);
      return {text, json(text)};
    }
    default:
      break;
  }
  // Texts, decimals (kept as their text, so no digit is lost), dates and times.
  char *s = ConvertValueToString(value, type);
  // When the conversion gives nothing, the value itself is taken as a C string; freeing a null
  // pointer does nothing.
  std::string text = s != nullptr ? s : static_cast<const char *>(value);
  std::free(s);
  return {text, json(text)};
}

std::string CsvField(const std::string &s) {
  // Only fields with a comma, quote or line break are quoted, and an empty field always is,
  // because a bare empty field is how a NULL whose --null text is empty appears.
  if (!s.empty() && s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    // Each quote is doubled inside the quotes: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool RightAligned(uint8_t type) {
  // Covers the codes from TINYINT to NUMERIC, the integer, floating-point and decimal types in the
  // order TypeName lists them; these are padded on the left.
  return type >= ZEL_SQL_TINYINT && type <= ZEL_SQL_NUMERIC;
}

// Writes the header `names` and the `rows` of cells in the style.
void WriteTable(std::ostream &out, const std::vector<std::string> &names,
                const std::vector<uint8_t> &types, const std::vector<std::vector<Cell>> &rows,
                const RowStyle &style) {
  // Each row must have at least as many cells as there are names.
  const size_t columns = names.size();
  if (style.format == Format::Json) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto &cells : rows) {
      nlohmann::ordered_json object = nlohmann::ordered_json::object();
      // ordered_json keeps the columns in result order; when two columns share a name, the later
      // one replaces the earlier in the object.
      for (size_t i = 0; i < columns; ++i) object[names[i]] = cells[i].json;
      array.push_back(std::move(object));
    }
    // Indented by 2, non-ASCII text written as is, and invalid UTF-8 replaced instead of making
    // dump throw.
    out << array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    return;
  }
  if (style.format == Format::Csv) {
    if (style.header) {
      for (size_t i = 0; i < columns; ++i) out << (i ? "," : "") << CsvField(names[i]);
      // Lines end in CR LF, as CSV files conventionally do.
      out << "\r\n";
    }
    for (const auto &cells : rows) {
      for (size_t i = 0; i < columns; ++i) {
        out << (i ? "," : "");
        // NULL as the --null text, unquoted; an empty text always quoted.
        out << (cells[i].text ? CsvField(*cells[i].text) : style.null);
      }
      out << "\r\n";
    }
    return;
  }
  // A NULL shows as the --null text, which counts toward the column width like any value.
  auto shown = [&](const Cell &c) { return c.text.value_or(style.null); };
  std::vector<size_t> width(columns);
  for (size_t i = 0; i < columns; ++i) {
    // Without a header only the values set the width, so an empty column has width 0.
    width[i] = style.header ? names[i].size() : 0;
    for (const auto &cells : rows) width[i] = std::max(width[i], shown(cells[i]).size());
  }
  auto line = [&](auto field) {
    std::string s;
    for (size_t i = 0; i < columns; ++i) {
      const std::string text = field(i);
      // With widths 5 and a value "42", the pad is three spaces, placed before numbers and after
      // everything else.
      const std::string pad(width[i] > text.size() ? width[i] - text.size() : 0, ' ');
      s += (i ? "  " : "") + (RightAligned(types[i]) ? pad + text : text + pad);
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    out << s << "\n";
  };
  if (style.header) {
    line([&](size_t i) { return names[i]; });
    // A rule of dashes exactly as wide as each column.
    line([&](size_t i) { return std::string(width[i], '-'); });
  }
  for (const auto &cells : rows) line([&](size_t i) { return shown(cells[i]); });
  // The count follows only a header: "(1 row)", otherwise "(N rows)", including "(0 rows)".
  if (style.header) out << "(" << rows.size() << (rows.size() == 1 ? " row)\n" : " rows)\n");
}

}  // namespace

std::string ValueText(const void *value, uint8_t type) {
  // Length 0 is passed, so a byte value gives just "\x"; NULL gives an empty string.
  return ToCell(value, type, 0).text.value_or("");
}

const char *TypeName(uint8_t type) {
  static const char *const names[] = {"ZEL_SQL_NOT_SUPPORTED_TYPE",
                                      "ZEL_SQL_TINYINT",
                                      "ZEL_SQL_UNSIGNED_TINYINT",
                                      "ZEL_SQL_SMALLINT",
                                      "ZEL_SQL_UNSIGNED_SMALLINT",
                                      "ZEL_SQL_INT",
                                      "ZEL_SQL_UNSIGNED_INT",
                                      "ZEL_SQL_BIGINT",
                                      "ZEL_SQL_UNSIGNED_LONG_INT",
                                      "ZEL_SQL_FLOAT",
                                      "ZEL_SQL_DOUBLE",
                                      "ZEL_SQL_REAL",
                                      "ZEL_SQL_DECIMAL",
                                      "ZEL_SQL_NUMERIC",
                                      "ZEL_SQL_CHAR",
                                      "ZEL_SQL_VARCHAR",
                                      "ZEL_SQL_DATE",
                                      "ZEL_SQL_TIME",
                                      "ZEL_SQL_DATETIME",
                                      "ZEL_SQL_BOOLEAN",
                                      "ZEL_SQL_BLOB",
                                      "ZEL_SQL_CLOB",
                                      "ZEL_SQL_TEXT"};
  // Codes above ZEL_SQL_MAX_TYPE_CODE give "unknown" instead of indexing past the list.
  return type <= ZEL_SQL_MAX_TYPE_CODE ? names[type] : "unknown";
}

void WriteRows(std::ostream &out, ResultData *result, const RowStyle &style) {
  const int32_t columns = result->columnCount;
  std::vector<std::string> names;
  std::vector<uint8_t> types;
  for (int32_t i = 0; i < columns; ++i) {
    const char *name = GetColumnNameByIndex(i, result);
    names.emplace_back(name ? name : "");
    // The type is looked up by the name just read, so the names must be collected first.
    types.push_back(GetColumnTypeByName(names.back().c_str(), result));
  }
  std::vector<std::vector<Cell>> rows;
  // The reset before reading makes the rows start at the first one whatever the caller read; the
  // one after leaves the cursor at the start again.
  ResetResultDataCursor(result);
  while (RowObject *row = GotoNextRowObject(result)) {
    std::vector<Cell> cells;
    for (int32_t i = 0; i < columns; ++i)
      cells.push_back(ToCell(row->values[i], types[i], row->lengths ? row->lengths[i] : 0));
    rows.push_back(std::move(cells));
  }
  ResetResultDataCursor(result);
  WriteTable(out, names, types, rows, style);
}

void WriteResultSet(std::ostream &out, const ResultSet *set, const RowStyle &style) {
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
    // The cell pointer stops advancing once it is null, so a row with fewer cells than columns
    // gets NULL for the rest.
    for (int32_t i = 0; i < set->columnCount; ++i, cell = cell ? cell->nextCell : nullptr)
      cells.push_back(cell ? ToCell(cell->cellValue, types[i], cell->cellLength)
                           : Cell{std::nullopt, nullptr});
    rows.push_back(std::move(cells));
  }
  WriteTable(out, names, types, rows, style);
}

}  // namespace corbeltool
