// Text of typed values, for listings and SQL statements. Numbers are read by the width they
// were stored with; floating-point values are written in the shortest form that reads back
// to the same value.
#ifndef CORBEL_DICTIONARY_VALUE_TEXT_H
#define CORBEL_DICTIONARY_VALUE_TEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corbel::dictionary {

// Number text of an integer or floating-point value (type codes 1 to 11); nullopt for other
// types or a NULL value.
std::optional<std::string> NumberText(const void *value, int32_t length, uint8_t type);

// Integer value of an integer-coded value (codes 1 to 8, 19), read by its width.
int64_t IntegerValue(const void *value, int32_t length, uint8_t type);

// The bare text of a value: numbers as above, texts as stored (up to a zero byte), dates in
// the form of their type (date, time or both), booleans "1"/"0". nullopt for type 0, types
// above 22 and dates without the parts their type needs.
std::optional<std::string> PlainText(const void *value, int32_t length, uint8_t type);

// True when the text is a plain decimal number as data files and SQL write it: a sign, digits
// with an optional point, and an optional exponent. No blanks, no hexadecimal form, no "inf"
// or "nan".
bool IsDecimalNumber(std::string_view text);

// The in-memory form of a number text under an integer or floating-point type (codes 1 to
// 11), written to `out` at the type's width: a whole decimal text (an optional sign, digits
// and, for the floating-point types, a point with digits and an exponent) whose number the
// type holds. Floating-point values are the nearest to the text, as std::from_chars reads it
// whatever the locale. Returns the width, or 0 for any other text (nothing is written then).
int32_t ReadNumberText(std::string_view text, uint8_t type, unsigned char (&out)[8]);

}  // namespace corbel::dictionary

#endif
