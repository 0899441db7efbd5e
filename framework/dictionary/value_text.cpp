/*
 * Turns typed column values into text, and number texts back into values. Numbers are read at the
 * width they were stored with (WidthOf), so one type code can cover values of several widths.
 * PlainText picks its branch by comparing type codes, so it depends on their order: numbers up to
 * ZEL_SQL_REAL, dates from ZEL_SQL_DATE to ZEL_SQL_DATETIME, texts after. For reading,
 * ReadNumberText first checks the shape of the text with IsWholeNumber or IsDecimalNumber, then
 * ReadAs parses it with std::from_chars at the type's width.
 */
#include "framework/dictionary/value_text.h"

#include "framework/foundation/text.h"

#include <corbel/dates.h>
#include <corbel/dictionary.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace corbel::dictionary {
namespace {

// Width of an integer or floating value: the stored length when it is a width a producer
// uses, otherwise the nominal width of the type.
int32_t WidthOf(int32_t length, uint8_t type) {
  // A stored length of 1, 2, 4 or 8 wins over the type. For example, an INT with length 0 is read
  // as 4 bytes, while a BIGINT with length 3 falls back to 8.
  if (length == 1 || length == 2 || length == 4 || length == 8) return length;
  switch (type) {
    case ZEL_SQL_TINYINT: case ZEL_SQL_UNSIGNED_TINYINT: case ZEL_SQL_BOOLEAN: return 1;
    case ZEL_SQL_SMALLINT: case ZEL_SQL_UNSIGNED_SMALLINT: return 2;
    case ZEL_SQL_INT: case ZEL_SQL_UNSIGNED_INT: case ZEL_SQL_FLOAT: case ZEL_SQL_REAL: return 4;
    default: return 8;
  }
}

bool IsUnsigned(uint8_t type) {
  return type == ZEL_SQL_UNSIGNED_TINYINT || type == ZEL_SQL_UNSIGNED_SMALLINT ||
         type == ZEL_SQL_UNSIGNED_INT || type == ZEL_SQL_UNSIGNED_LONG_INT;
}

using corbel::foundation::LoadValue;

template <typename T>
std::string Shortest(T number) {
  // std::to_chars would spell these "nan" and "inf". They are written out here before formatting.
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number > 0 ? "Infinity" : "-Infinity";
  char buffer[64];
  // Without a format argument to_chars writes the shortest text that reads back to the same value;
  // 64 bytes is more than any float or double needs.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  return std::string(buffer, result.ptr);
}

std::string DateText(const ZelDate *d) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d->year, d->month, d->day);
  return buffer;
}

std::string TimeText(const ZelTime *t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t->hour, t->minute, t->second);
  return buffer;
}

}  // namespace

int64_t IntegerValue(const void *value, int32_t length, uint8_t type) {
  if (value == nullptr) return 0;
  // Booleans are read as unsigned. For the byte 0xFF, TINYINT gives -1 and UNSIGNED_TINYINT gives
  // 255.
  const bool isUnsigned = IsUnsigned(type) || type == ZEL_SQL_BOOLEAN;
  switch (WidthOf(length, type)) {
    // Each branch widens on its own: a shared conditional type would turn the signed
    // 32-bit value unsigned.
    case 1:
      return isUnsigned ? int64_t{LoadValue<uint8_t>(value)} : int64_t{LoadValue<int8_t>(value)};
    case 2:
      return isUnsigned ? int64_t{LoadValue<uint16_t>(value)} : int64_t{LoadValue<int16_t>(value)};
    case 4:
      return isUnsigned ? int64_t{LoadValue<uint32_t>(value)} : int64_t{LoadValue<int32_t>(value)};
    default:
      // Eight-byte values are loaded as int64_t, so an unsigned value above INT64_MAX comes back
      // negative here; NumberText prints those through its own uint64_t branch.
      return LoadValue<int64_t>(value);
  }
}

std::optional<std::string> NumberText(const void *value, int32_t length, uint8_t type) {
  if (value == nullptr || type < ZEL_SQL_TINYINT || type > ZEL_SQL_REAL) return std::nullopt;
  if (type == ZEL_SQL_FLOAT || type == ZEL_SQL_DOUBLE || type == ZEL_SQL_REAL) {
    // FLOAT and REAL default to 4 bytes and DOUBLE to 8, unless the stored length says 4 or 8. So
    // a FLOAT stored with length 8 is read as a double.
    const int32_t width = (length == 4 || length == 8) ? length : (type == ZEL_SQL_DOUBLE ? 8 : 4);
    return width == 8 ? Shortest(LoadValue<double>(value)) : Shortest(LoadValue<float>(value));
  }
  // Only the 8-byte unsigned case needs this branch; narrower unsigned values already fit in
  // int64_t without changing sign.
  if (type == ZEL_SQL_UNSIGNED_LONG_INT && WidthOf(length, type) == 8) {
    return std::to_string(LoadValue<uint64_t>(value));
  }
  return std::to_string(IntegerValue(value, length, type));
}

std::optional<std::string> PlainText(const void *value, int32_t length, uint8_t type) {
  if (value == nullptr || type == ZEL_SQL_NOT_SUPPORTED_TYPE || type > ZEL_SQL_TEXT) {
    return std::nullopt;
  }
  if (type <= ZEL_SQL_REAL) return NumberText(value, length, type);
  if (type == ZEL_SQL_BOOLEAN) return std::string(LoadValue<uint8_t>(value) == 1 ? "1" : "0");
  if (type >= ZEL_SQL_DATE && type <= ZEL_SQL_DATETIME) {
    const auto *dt = static_cast<const ZelDateTime *>(value);
    if (type == ZEL_SQL_DATE) {
      if (dt->date == nullptr) return std::nullopt;
      return DateText(dt->date);
    }
    if (type == ZEL_SQL_TIME) {
      if (dt->time == nullptr) return std::nullopt;
      return TimeText(dt->time);
    }
    if (dt->date != nullptr && dt->time != nullptr) return DateText(dt->date) + " " + TimeText(dt->time);
    if (dt->date != nullptr) return DateText(dt->date);
    if (dt->time != nullptr) return TimeText(dt->time);
    return std::nullopt;
  }
  const char *text = static_cast<const char *>(value);
  // With a positive length, strnlen reads at most that many bytes, so the text need not end in a
  // zero byte. With length 0 or less it must.
  const size_t size = length > 0 ? strnlen(text, static_cast<size_t>(length)) : std::strlen(text);
  return std::string(text, size);
}

namespace {

template <typename T>
int32_t ReadAs(std::string_view text, unsigned char (&out)[8]) {
  // from_chars takes no plus sign; one before a digit is a sign all the same.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  const char *first = text.data();
  const char *last = first + text.size();
  T number{};
  const auto [end, error] = std::from_chars(first, last, number);
  // Trailing characters, empty text and out-of-range numbers all give 0. For example "200" as
  // TINYINT is out of range, while "+127" yields 1 byte.
  if (error != std::errc() || end != last || first == last) return 0;
  std::memcpy(out, &number, sizeof number);
  return static_cast<int32_t>(sizeof number);
}

bool IsWholeNumber(std::string_view text) {
  // At least one digit must follow the optional sign, so "-" alone and "" are rejected.
  size_t i = text.size() > 0 && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

bool IsDecimalNumber(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // Digits are counted on both sides of the point, so ".5" and "5." pass but "." alone fails.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponent;
    // An exponent needs at least one digit: "1e" and "1e+" fail, while "1e+3" passes.
    if (exponent == 0) return false;
  }
  return i == text.size();
}

int32_t ReadNumberText(std::string_view text, uint8_t type, unsigned char (&out)[8]) {
  const bool floating = type == ZEL_SQL_FLOAT || type == ZEL_SQL_REAL || type == ZEL_SQL_DOUBLE;
  // The shape check comes before from_chars, which would otherwise accept texts such as "inf" and
  // "nan" for the floating types.
  if (floating ? !IsDecimalNumber(text) : !IsWholeNumber(text)) return 0;
  switch (type) {
    case ZEL_SQL_TINYINT: return ReadAs<int8_t>(text, out);
    case ZEL_SQL_UNSIGNED_TINYINT: return ReadAs<uint8_t>(text, out);
    case ZEL_SQL_SMALLINT: return ReadAs<int16_t>(text, out);
    case ZEL_SQL_UNSIGNED_SMALLINT: return ReadAs<uint16_t>(text, out);
    case ZEL_SQL_INT: return ReadAs<int32_t>(text, out);
    case ZEL_SQL_UNSIGNED_INT: return ReadAs<uint32_t>(text, out);
    case ZEL_SQL_BIGINT: return ReadAs<int64_t>(text, out);
    case ZEL_SQL_UNSIGNED_LONG_INT: return ReadAs<uint64_t>(text, out);
    case ZEL_SQL_FLOAT:
    case ZEL_SQL_REAL: return ReadAs<float>(text, out);
    case ZEL_SQL_DOUBLE: return ReadAs<double>(text, out);
    default: return 0;
  }
}

}  // namespace corbel::dictionary
