// Type names, and typed values converted from text and back, for every type code.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <corbel/dictionary.h>

#include "tests/dictionary/dictionary_fixture.h"

namespace {

using corbel_test::DictionaryTest;

// Deleter for the buffers the conversion functions return. They are released with free, and the
// self-contained date test relies on that.
struct Freer {
  void operator()(void *p) const noexcept { std::free(p); }
};
using Owned = std::unique_ptr<void, Freer>;

// Gives "<null>" when ConvertValueToString returns no text, so a refused conversion stays distinct
// from the "NULL" text it returns for a null value.
std::string TextOf(const void *value, uint8_t type) {
  std::unique_ptr<char, Freer> text(ConvertValueToString(value, type));
  return text ? std::string(text.get()) : std::string("<null>");
}

// Pins the exact spellings. Case is ignored ("zel_sql_unsigned_tinyint" is 2) and some short
// aliases map to codes, but no spaces are trimmed. Several names, such as "ZEL_SQL_BIGINT", "INT"
// and "ZEL_SQL_VARCHAR", give 0, the unsupported code.
TEST(ColumnTypeCodeTest, TypeNamesMapToCodes) {
  struct Case {
    const char *name;
    int code;
  } cases[] = {
      {"ZEL_SQL_TINYINT", 1},
      {"zel_sql_unsigned_tinyint", 2},
      {"ZEL_SQL_SMALLINT", 3},
      {"ZEL_SQL_UNSIGNED_SMALLINT", 4},
      {"ZEL_SQL_INT", 5},
      {"integer", 5},
      {"Long", 5},
      {"ZEL_SQL_UNSIGNED_INT", 6},
      {"BIGINT", 7},
      {"bigint", 7},
      {"ZEL_SQL_BIGINT", 0},
      {"ZEL_SQL_UNSIGNED_LONG_INT", 8},
      {"ZEL_SQL_FLOAT", 9},
      {"float", 9},
      {"ZEL_SQL_DOUBLE", 10},
      {"ZEL_SQL_REAL", 11},
      {"ZEL_SQL_DECIMAL", 12},
      {"ZEL_SQL_NUMERIC", 13},
      {"ZEL_SQL_CHAR", 14},
      {"CHAR", 15},
      {"nchar", 15},
      {"ZEL_SQL_VARCHAR", 0},
      {"varchar", 0},
      {"ZEL_SQL_DATE", 16},
      {"date", 16},
      {"ZEL_SQL_TIME", 17},
      {"Time", 17},
      {"ZEL_SQL_DATETIME", 18},
      {"DATETIME", 18},
      {"timestamp", 18},
      {"BOOLEAN", 19},
      {"ZEL_SQL_BOOLEAN", 0},
      {"ZEL_SQL_BLOB", 20},
      {"blob", 20},
      {"ZEL_SQL_CLOB", 21},
      {"CLOB", 21},
      {"ZEL_SQL_TEXT", 22},
      {"text", 22},
      {"ZEL_SQL_NOT_SUPPORTED_TYPE", 0},
      {"", 0},
      {"INT", 0},
      {" ZEL_SQL_INT", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(GetColumnTypeCode(c.name), c.code) << c.name;
}

// A null name gives the unsupported code 0 and writes the column-definition error to the log.
TEST_F(DictionaryTest, NullTypeNameIsLoggedAndUnsupported) {
  EXPECT_EQ(GetColumnTypeCode(nullptr), 0);
  EXPECT_NE(Log().find("[ERROR] Column data type not supported - Error while creating column "
                       "definition.\n"),
            std::string::npos);
}

// Every type code from text to a value and back to text.
struct ConversionCase {
  int type;
  std::string input;  // may hold NUL bytes for the byte types
  int32_t width;      // expected length after the conversion
  std::string text;   // ConvertValueToString of the value
};

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

// The length goes in as the input's byte count, so texts with NUL bytes reach the byte types
// whole. It comes out as the width of the stored value.
TEST_P(ConversionTest, TextToValueAndBack) {
  const ConversionCase &c = GetParam();
  int32_t length = static_cast<int32_t>(c.input.size());
  Owned value(ConvertStringToValue(c.input.c_str(), &length, static_cast<uint8_t>(c.type)));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(length, c.width);
  // Every listed case has a width of 0 or more, so the terminator is checked for all of them,
  // including the empty CHAR text whose only byte is that 0.
  if (c.width >= 0) {
    // One byte beyond the value, always 0.
    EXPECT_EQ(static_cast<const char *>(value.get())[c.width], '\0');
  }
  EXPECT_EQ(TextOf(value.get(), static_cast<uint8_t>(c.type)), c.text);
}

// Date, time and datetime values all take this one width, whichever parts the text gives.
const int32_t kDateWidth = ZEL_DATETIME_VALUE_WIDTH;

// Type 0 keeps its bytes but has no text, and floating types print six decimals. DECIMAL and
// NUMERIC keep the text as given ("12.50" stays width 5), and booleans print 't' or 'f'. A date
// alone gets 00:00:00 and a time alone gets a 0000-00-00 date. A blob prints only up to its first
// NUL byte, so "x\0y" gives "x".
INSTANTIATE_TEST_SUITE_P(
    EveryCode, ConversionTest,
    ::testing::Values(
        ConversionCase{0, std::string("a\0b", 3), 3, "<null>"}, ConversionCase{1, "127", 1, "127"},
        ConversionCase{1, "-5", 1, "-5"}, ConversionCase{2, "255", 1, "255"},
        ConversionCase{3, "-32768", 2, "-32768"}, ConversionCase{4, "65535", 2, "65535"},
        ConversionCase{5, "-123456", 4, "-123456"}, ConversionCase{5, "+42", 4, "42"},
        ConversionCase{6, "4294967295", 4, "4294967295"},
        ConversionCase{7, "-9000000000", 8, "-9000000000"},
        ConversionCase{8, "18000000000", 8, "18000000000"}, ConversionCase{9, "1.5", 4, "1.500000"},
        ConversionCase{9, "1e3", 4, "1000.000000"}, ConversionCase{10, "-2.25", 8, "-2.250000"},
        ConversionCase{10, "2.5E3", 8, "2500.000000"}, ConversionCase{11, "0.5", 4, "0.500000"},
        ConversionCase{12, "12.50", 5, "12.50"},
        ConversionCase{13, "-7", 2, "-7"}, ConversionCase{14, "abc", 3, "abc"},
        ConversionCase{15, "O'Brien", 7, "O'Brien"}, ConversionCase{15, "", 0, ""},
        ConversionCase{16, "2026-12-09", kDateWidth, "2026-12-09 00:00:00"},
        ConversionCase{17, "08:15:00", kDateWidth, "0000-00-00 08:15:00"},
        ConversionCase{18, "2026-12-09 08:15:00", kDateWidth, "2026-12-09 08:15:00"},
        ConversionCase{19, "true", 1, "'t'"}, ConversionCase{19, "FALSE", 1, "'f'"},
        ConversionCase{20, std::string("x\0y", 3), 3, "x"}, ConversionCase{21, "clob", 4, "clob"},
        ConversionCase{22, std::string(5000, 'z'), 5000, std::string(5000, 'z')}));

// Each integer type is stored at its own width and sign, so reading it through the matching
// pointer type gives back the number. BOOLEAN "TRUE" is stored as the byte 1.
TEST(ConversionTest, IntegerValuesHaveTheirWidthInMemory) {
  int32_t length = 0;
  Owned tiny(ConvertStringToValue("-100", &length, ZEL_SQL_TINYINT));
  EXPECT_EQ(*static_cast<int8_t *>(tiny.get()), -100);
  Owned small(ConvertStringToValue("-2", &length, ZEL_SQL_SMALLINT));
  EXPECT_EQ(*static_cast<int16_t *>(small.get()), -2);
  Owned big(ConvertStringToValue("-9000000000", &length, ZEL_SQL_BIGINT));
  EXPECT_EQ(*static_cast<int64_t *>(big.get()), -9000000000LL);
  Owned real(ConvertStringToValue("2.5", &length, ZEL_SQL_FLOAT));
  EXPECT_EQ(*static_cast<float *>(real.get()), 2.5f);
  Owned flag(ConvertStringToValue("TRUE", &length, ZEL_SQL_BOOLEAN));
  EXPECT_EQ(*static_cast<uint8_t *>(flag.get()), 1);
}

// Each refused text gives null and leaves the length as it was: it starts at 9 and must stay 9.
// The cases cover the unknown code 23, a null text, no digits, out-of-range numbers, spaces,
// doubled signs, hex forms, inf, nan and a comma.
TEST(ConversionTest, RejectedInputsGiveNull) {
  struct Case {
    const char *text;
    int type;
  } cases[] = {
      {"yes", ZEL_SQL_BOOLEAN}, {"1", 23}, {nullptr, ZEL_SQL_INT}, {"tomorrow", ZEL_SQL_DATE},
      // No number, or one its column cannot hold: never 0, never the low bytes.
      {"notanumber", ZEL_SQL_INT}, {"", ZEL_SQL_INT}, {"12a", ZEL_SQL_TINYINT},
      {"300", ZEL_SQL_TINYINT}, {"256", ZEL_SQL_UNSIGNED_TINYINT}, {"40000", ZEL_SQL_SMALLINT},
      {"-1", ZEL_SQL_UNSIGNED_INT}, {"99999999999", ZEL_SQL_INT}, {"1.5", ZEL_SQL_INT},
      {"1e3", ZEL_SQL_BIGINT}, {" 5", ZEL_SQL_INT}, {"5 ", ZEL_SQL_INT}, {"+-5", ZEL_SQL_INT},
      {"--5", ZEL_SQL_INT}, {"0x10", ZEL_SQL_INT}, {"1e400", ZEL_SQL_DOUBLE},
      {"1e39", ZEL_SQL_FLOAT}, {"inf", ZEL_SQL_DOUBLE}, {"nan", ZEL_SQL_DOUBLE},
      {"0x1p3", ZEL_SQL_DOUBLE}, {"1,5", ZEL_SQL_DOUBLE}, {".", ZEL_SQL_DOUBLE},
      {"1e", ZEL_SQL_DOUBLE}, {"e5", ZEL_SQL_REAL},
  };
  for (const Case &c : cases) {
    int32_t length = 9;
    EXPECT_EQ(ConvertStringToValue(c.text, &length, static_cast<uint8_t>(c.type)), nullptr)
        << (c.text != nullptr ? c.text : "(null)") << " as " << c.type;
    EXPECT_EQ(length, 9);
  }
}

// Every number type over edge texts: the value is the one std::from_chars reads from the text
// (the nearest double or float, limits exact), and a text it refuses or cannot fit is refused.
template <typename T>
std::optional<T> FromChars(std::string text) {
  // std::from_chars takes no leading '+', so one '+' is dropped when it comes before anything but
  // a sign. "+-5", "++5" and a lone "+" are left as they are and so are refused.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.erase(0, 1);
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refused when from_chars reports an error (no number, or one T cannot hold), when characters
  // are left after the number ("1.0" read as an integer stops at the dot), or when the text is
  // empty.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The converter must refuse exactly the texts FromChars refuses. For all other texts the width
// must be sizeof(T), such as 1 for int8_t or 8 for double, and the stored bytes must equal the
// ones from_chars produced.
template <typename T>
void ExpectAsFromChars(uint8_t type, const std::vector<std::string> &texts) {
  for (const std::string &text : texts) {
    int32_t length = static_cast<int32_t>(text.size());
    Owned value(ConvertStringToValue(text.c_str(), &length, type));
    const std::optional<T> expected = FromChars<T>(text);
    if (!expected) {
      EXPECT_EQ(value, nullptr) << text << " as " << int{type};
      continue;
    }
    ASSERT_NE(value, nullptr) << text << " as " << int{type};
    EXPECT_EQ(length, static_cast<int32_t>(sizeof(T)));
    T got{};
    std::memcpy(&got, value.get(), sizeof got);
    // Bit for bit: 0.0 and -0.0 differ, and a float must not be a double rounded twice.
    EXPECT_EQ(std::memcmp(&got, &*expected, sizeof got), 0) << text << " as " << int{type};
  }
}

// The limits of T, one past each, one inside each, and texts of other shapes.
template <typename T>
std::vector<std::string> IntegerEdges() {
  using L = std::numeric_limits<T>;
  const std::string min = std::to_string(L::min()), max = std::to_string(L::max());
  // The decimal text one further from zero (no integer type holds it past 64 bits).
  auto beyond = [](std::string digits) {
    // Adds one to the decimal magnitude, carrying over nines from the right and stopping at the
    // sign: "127" becomes "128" and "-128" becomes "-129".
    for (size_t i = digits.size(); i-- > 0 && digits[i] != '-';) {
      if (digits[i] != '9') {
        ++digits[i];
        return digits;
      }
      digits[i] = '0';
    }
    // Every digit was a 9 and is now 0, so a 1 goes in after any sign: "-999" becomes "-1000".
    return digits.insert(digits[0] == '-' ? 1 : 0, "1");
  };
  // For an unsigned type min is "0", and one beyond it would be "1", which is still in range, so
  // "-1" is used as the text below the limit. The other texts try signs, leading zeros, too many
  // digits, fractions, exponents and the empty text, each judged by FromChars.
  return {min,
          max,
          beyond(max),
          L::is_signed ? beyond(min) : std::string("-1"),
          std::to_string(L::min() + 1),
          std::to_string(L::max() - 1),
          "0",
          "-0",
          "+0",
          "+" + max,
          "007",
          std::string(40, '9'),
          std::string(37, '0') + "1",
          "1.0",
          "1e2",
          ""};
}

// One list serves FLOAT, REAL and DOUBLE. FromChars decides separately for each type whether a
// text fits, so a text past the largest float can still be a valid double.
std::vector<std::string> RealEdges() {
  return {"0",
          "-0",
          "0.12",
          "123456789.125",
          "0.1e1",
          "2.5E3",
          "1e-7",
          "+1.5",
          "-.5",
          "5.",
          "3.4028234663852886e38",    // the largest float
          "3.4028235677973366e38",    // past it: no float
          "1.7976931348623157e308",   // the largest double
          "1.7976931348623159e308",   // past it
          "4.9406564584124654e-324",  // the smallest denormal double
          "2.4703282292062327e-324",  // half of it
          "2.2250738585072009e-308",  // the largest denormal double
          "1.401298464324817e-45",    // the smallest denormal float
          "1.17549421e-38",           // a denormal float
          "1e-400",
          "1e400",
          "0.1000000000000000055511151231257827021181583404541015625",  // 0.1 exactly
          "9007199254740993",                                          // 2^53 + 1: a tie
          "0." + std::string(400, '0') + "1",
          std::string(400, '1') + ".5",
          std::string(30, '9') + "." + std::string(30, '9') + "e-20"};
}

// REAL is read as a float, the same as FLOAT.
TEST(ConversionTest, NumbersAreReadAsFromCharsReadsThem) {
  ExpectAsFromChars<int8_t>(ZEL_SQL_TINYINT, IntegerEdges<int8_t>());
  ExpectAsFromChars<uint8_t>(ZEL_SQL_UNSIGNED_TINYINT, IntegerEdges<uint8_t>());
  ExpectAsFromChars<int16_t>(ZEL_SQL_SMALLINT, IntegerEdges<int16_t>());
  ExpectAsFromChars<uint16_t>(ZEL_SQL_UNSIGNED_SMALLINT, IntegerEdges<uint16_t>());
  ExpectAsFromChars<int32_t>(ZEL_SQL_INT, IntegerEdges<int32_t>());
  ExpectAsFromChars<uint32_t>(ZEL_SQL_UNSIGNED_INT, IntegerEdges<uint32_t>());
  ExpectAsFromChars<int64_t>(ZEL_SQL_BIGINT, IntegerEdges<int64_t>());
  ExpectAsFromChars<uint64_t>(ZEL_SQL_UNSIGNED_LONG_INT, IntegerEdges<uint64_t>());
  ExpectAsFromChars<float>(ZEL_SQL_FLOAT, RealEdges());
  ExpectAsFromChars<float>(ZEL_SQL_REAL, RealEdges());
  ExpectAsFromChars<double>(ZEL_SQL_DOUBLE, RealEdges());
  // Decimal texts come out as the nearest double, not one unit in the last place off.
  int32_t length = 0;
  // Both literals are the compiler's nearest doubles, so the comparisons are exact.
  Owned twelve(ConvertStringToValue("0.12", &length, ZEL_SQL_DOUBLE));
  EXPECT_EQ(*static_cast<double *>(twelve.get()), 0.12);
  Owned eighth(ConvertStringToValue("123456789.125", &length, ZEL_SQL_DOUBLE));
  EXPECT_EQ(*static_cast<double *>(eighth.get()), 123456789.125);
}

// A null value prints NULL whatever its type, even type 0. Only the byte 1 prints 't'; any other
// byte prints 'f'. An unknown code gives no text. Doubles print in fixed notation, so 1e300 is 301
// digits plus ".000000", 308 characters in all.
TEST(ConversionTest, ValueToStringSpecialCases) {
  EXPECT_EQ(TextOf(nullptr, ZEL_SQL_INT), "NULL");
  EXPECT_EQ(TextOf(nullptr, 0), "NULL");
  uint8_t one = 1, two = 2;
  EXPECT_EQ(TextOf(&one, ZEL_SQL_BOOLEAN), "'t'");
  EXPECT_EQ(TextOf(&two, ZEL_SQL_BOOLEAN), "'f'");
  EXPECT_EQ(TextOf(&one, 23), "<null>");
  double huge = 1e300;
  EXPECT_EQ(TextOf(&huge, ZEL_SQL_DOUBLE).size(), 301u + 7u);  // 301 digits, ".000000"
}

// A datetime value holds pointers to its date and time parts. The test checks that both point
// inside the same buffer, so one free releases everything.
TEST(ConversionTest, DateValuesAreSelfContained) {
  int32_t length = 0;
  Owned original(ConvertStringToValue("2026-12-31 23:59:58", &length, ZEL_SQL_DATETIME));
  ASSERT_NE(original, nullptr);
  auto *record = static_cast<const ZelDateTime *>(original.get());
  ASSERT_NE(record->date, nullptr);
  ASSERT_NE(record->time, nullptr);
  EXPECT_EQ(record->date->year, 2026);
  EXPECT_EQ(record->time->second, 58);
  // Both parts lie inside the value itself, so free() releases everything.
  auto *begin = static_cast<const char *>(original.get());
  EXPECT_GE(reinterpret_cast<const char *>(record->date), begin);
  EXPECT_LT(reinterpret_cast<const char *>(record->time), begin + length);

  Owned copy(CopyTypedValue(original.get(), length, ZEL_SQL_DATETIME));
  // The original is freed before the copy is read, so the copy's parts must not point into it.
  original.reset();
  EXPECT_EQ(TextOf(copy.get(), ZEL_SQL_DATETIME), "2026-12-31 23:59:58");

  ZelDate date{2024, 2, 29};
  ZelDateTime dateOnly{};
  dateOnly.date = &date;
  // A record with only a date still yields the full datetime width, and a record with neither part
  // yields null.
  Owned fromParts(CreateDateTimeValue(&dateOnly, &length));
  EXPECT_EQ(length, ZEL_DATETIME_VALUE_WIDTH);
  EXPECT_EQ(TextOf(fromParts.get(), ZEL_SQL_DATE), "2024-02-29");
  ZelDateTime empty{};
  EXPECT_EQ(CreateDateTimeValue(&empty, &length), nullptr);
}

// The copy keeps embedded NUL bytes and has one 0 byte past its length. A null source gives null.
TEST(ConversionTest, CopyKeepsBytesAndLength) {
  const char bytes[] = {'a', '\0', 'b'};
  Owned copy(CopyTypedValue(bytes, 3, ZEL_SQL_BLOB));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy.get(), bytes, 3), 0);
  EXPECT_EQ(static_cast<const char *>(copy.get())[3], '\0');
  EXPECT_EQ(CopyTypedValue(nullptr, 3, ZEL_SQL_BLOB), nullptr);
}

// Literals are allocated from a sub-pool, which needs the memory pool to be initialized first. The
// sub-pool is destroyed before the pool is shut down.
class SqlLiteralTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitializeMemPool());
    pool_ = CreateSubPool();
    ASSERT_NE(pool_, nullptr);
  }
  void TearDown() override {
    DestroySubPool(pool_);
    ShutdownMemPool();
  }
  // Maps a null result to "<null>" so it can be compared with the case table.
  std::string Literal(const void *value, int type) {
    const char *text = ConvertValueToSqlLiteral(value, static_cast<uint8_t>(type), pool_);
    return text != nullptr ? text : "<null>";
  }
  MemPool *pool_ = nullptr;
};

// Numbers print bare, floating types with six decimals, CHAR text as given without added quotes,
// and booleans as 't'. Type 0, dates, times, blobs and clobs give no literal. A null value gives
// NULL, while a null pool and code 23 both give null.
TEST_F(SqlLiteralTest, EveryCode) {
  struct Case {
    int type;
    const char *input;
    const char *literal;
  } cases[] = {
      {0, "x", "<null>"},
      {1, "-3", "-3"},
      {2, "200", "200"},
      {3, "-300", "-300"},
      {4, "60000", "60000"},
      {5, "7", "7"},
      {6, "8", "8"},
      {7, "-9", "-9"},
      {8, "10", "10"},
      {9, "1.25", "1.250000"},
      {10, "2.5", "2.500000"},
      {11, "3", "3.000000"},
      {12, "4.50", "4.50"},
      {13, "5", "5"},
      {14, "it's", "it's"},
      {15, "v", "v"},
      {16, "2026-01-01", "<null>"},
      {17, "10:00:00", "<null>"},
      {18, "2026-01-01 10:00:00", "<null>"},
      {19, "true", "'t'"},
      {20, "b", "<null>"},
      {21, "c", "<null>"},
      {22, "long text", "long text"},
  };
  for (const Case &c : cases) {
    int32_t length = static_cast<int32_t>(std::strlen(c.input));
    Owned value(ConvertStringToValue(c.input, &length, static_cast<uint8_t>(c.type)));
    ASSERT_NE(value, nullptr) << c.type;
    EXPECT_EQ(Literal(value.get(), c.type), c.literal) << "type " << c.type;
  }
  EXPECT_EQ(Literal(nullptr, ZEL_SQL_INT), "NULL");
  int value = 1;
  EXPECT_EQ(ConvertValueToSqlLiteral(&value, ZEL_SQL_INT, nullptr), nullptr);
  EXPECT_EQ(Literal(&value, 23), "<null>");
}

// The pairs are searched from the front: value -3 finds code 20 in the second pair of 20, while
// code 20 gives -2 from its first pair. A missing value or code gives 0, which is also the code
// the pair {0, 101} gives for 101. Only the first count entries are searched.
TEST(CodeValuePairTest, LookupBothWays) {
  const CodeValuePair pairs[] = {{5, 4}, {14, 1}, {15, 12}, {20, -2}, {20, -3}, {0, 101}};
  struct Case {
    int32_t value;
    int code;
  } byValue[] = {{4, 5}, {12, 15}, {-3, 20}, {101, 0}, {99, 0}};
  for (const Case &c : byValue) EXPECT_EQ(GetCodeForValue(pairs, 6, c.value), c.code) << c.value;
  EXPECT_EQ(GetValueForCode(pairs, 6, 20), -2);  // the first pair of the code
  EXPECT_EQ(GetValueForCode(pairs, 6, 14), 1);
  EXPECT_EQ(GetValueForCode(pairs, 6, 9), 0);
  EXPECT_EQ(GetCodeForValue(pairs, 2, 12), 0);  // only the first two entries count
  EXPECT_EQ(GetCodeForValue(nullptr, 6, 4), 0);
}

}  // namespace
