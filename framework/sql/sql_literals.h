// SQL literals: text literals quoted with every quote doubled, and doubles in a form SQLite and
// Firebird read back exactly (plain decimal numbers are the dictionary's IsDecimalNumber).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corbel::sql {

// A double as SQLite reads it back exactly: the shortest text when SQLite's own reading of
// decimals gives x, otherwise an exact product of a whole number and powers of two.
std::string SqliteDoubleLiteral(double x);

// A double as Firebird reads it back exactly: the shortest text when Firebird's reading of it
// is exact, otherwise an exact product of a whole number and powers of two. Infinities and
// not-a-number come back as their text, which no engine takes bare.
std::string FirebirdDoubleLiteral(double x);

// 'text' with every quote doubled, and every backslash when backslashes escape.
std::string QuoteText(std::string_view text, bool backslashEscapes);

// True for the types whose values are texts or dates, never written bare.
bool IsTextualType(uint8_t type);

}  // namespace corbel::sql
