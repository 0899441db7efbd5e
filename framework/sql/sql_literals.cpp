// SQL literals: quoted texts and doubles in a form SQLite and Firebird read back exactly.
#include "framework/sql/sql_literals.h"

#include <corbel/dictionary.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "framework/dictionary/value_text.h"

namespace corbel::sql {
namespace {

// True when SQLite reads the decimal text as exactly x. SQLite (before 3.43) reads a number
// as a 64-bit whole number s of its first digits and a power of ten e, and divides or
// multiplies in long double: one operation with an exact power up to 10^22, which can round
// twice; beyond 10^22 its powers are no longer exact. This follows those steps; anything it
// does not follow counts as inexact.
bool SqliteReadsExactly(const std::string &text, double x) {
  constexpr int64_t kLargest = INT64_MAX;
  const char *z = text.c_str();
  bool negative = false;
  if (*z == '-' || *z == '+') negative = *z++ == '-';
  int64_t s = 0;
  int d = 0;
  for (; *z >= '0' && *z <= '9'; ++z) {
    if (s >= (kLargest - 9) / 10) {
      ++d;  // digits past the significant ones shift the point
      continue;
    }
    s = s * 10 + (*z - '0');
  }
  if (*z == '.') {
    for (++z; *z >= '0' && *z <= '9'; ++z) {
      if (s < (kLargest - 9) / 10) {
        s = s * 10 + (*z - '0');
        --d;
      }
    }
  }
  int e = 0;
  if (*z == 'e' || *z == 'E') {
    ++z;
    bool negativeExponent = false;
    if (*z == '-' || *z == '+') negativeExponent = *z++ == '-';
    for (; *z >= '0' && *z <= '9'; ++z) e = e < 10000 ? e * 10 + (*z - '0') : e;
    if (negativeExponent) e = -e;
  }
  if (*z != '\0') return false;
  e += d;
  if (s == 0) return x == 0;
  while (e > 0 && s < kLargest / 10) s *= 10, --e;
  while (e < 0 && s % 10 == 0) s /= 10, ++e;
  if (negative) s = -s;
  double read;
  if (e == 0) {
    read = static_cast<double>(s);
  } else if (e >= -22 && e <= 22) {
    long double scale = 1.0L;
    for (int i = 0; i < (e < 0 ? -e : e); ++i) scale *= 10.0L;
    read = static_cast<double>(e < 0 ? static_cast<long double>(s) / scale
                                     : static_cast<long double>(s) * scale);
  } else {
    return false;
  }
  return std::memcmp(&read, &x, sizeof read) == 0;
}

// x as whole number times powers of two, which the engines compute without rounding:
// "(CAST(m AS <type>) / 2^k ...)" with factors of at most 2^62 written as whole numbers.
std::string ExactDoubleExpression(double x, const char *type) {
  int exponent = 0;
  const double fraction = std::frexp(x, &exponent);
  auto m = static_cast<int64_t>(std::ldexp(fraction, 53));
  int k = exponent - 53;
  while (m != 0 && m % 2 == 0) m /= 2, ++k;
  std::string out = "(CAST(" + std::to_string(m) + " AS " + type + ")";
  for (int left = k < 0 ? -k : k; left > 0; left -= 62) {
    const int step = left < 62 ? left : 62;
    out += (k < 0 ? " / " : " * ") + std::to_string(int64_t{1} << step);
  }
  return out + ")";
}

// True when Firebird reads the decimal text as exactly the double it was written from.
// Firebird takes the digits as one whole number and scales it by a power of ten; that is a
// single correctly rounded operation when the number fits in 53 bits and the power is at
// most 10^22 (both then exact). Other texts it can read one unit in the last place off, or
// refuse when the power leaves the range of doubles.
bool FirebirdReadsExactly(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  uint64_t digits = 0;
  int scale = 0;
  bool point = false;
  for (; i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.'); ++i) {
    if (text[i] == '.') {
      point = true;
      continue;
    }
    digits = digits * 10 + static_cast<uint64_t>(text[i] - '0');
    if (digits >= (uint64_t{1} << 53)) return false;
    if (point) --scale;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    const char *start = text.data() + i + 1;
    const char *last = text.data() + text.size();
    if (start != last && *start == '+') ++start;
    int exponent = 0;
    auto [end, error] = std::from_chars(start, last, exponent);
    if (error != std::errc() || end != last) return false;
    scale += exponent;
  } else if (i != text.size()) {
    return false;
  }
  return scale >= -22 && scale <= 22;
}

// The shortest text that reads back as x (every double has one).
std::string DoubleText(double x) {
  return corbel::dictionary::NumberText(&x, sizeof x, ZEL_SQL_DOUBLE).value_or(std::string());
}

}  // namespace

std::string SqliteDoubleLiteral(double x) {
  if (std::isinf(x)) return x > 0 ? "9e999" : "-9e999";  // SQLite reads these as infinities
  const std::string text = DoubleText(x);
  if (std::isnan(x) || SqliteReadsExactly(text, x)) return text;
  return ExactDoubleExpression(x, "REAL");
}

std::string FirebirdDoubleLiteral(double x) {
  const std::string text = DoubleText(x);
  if (!std::isfinite(x) || FirebirdReadsExactly(text)) return text;
  return ExactDoubleExpression(x, "DOUBLE PRECISION");
}

std::string QuoteText(std::string_view text, bool backslashEscapes) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'' || (backslashEscapes && c == '\\')) out += c;
    out += c;
  }
  out += '\'';
  return out;
}

bool IsTextualType(uint8_t type) {
  return type == ZEL_SQL_NOT_SUPPORTED_TYPE || (type >= ZEL_SQL_CHAR && type <= ZEL_SQL_DATETIME) ||
         type >= ZEL_SQL_BLOB;
}

}  // namespace corbel::sql
