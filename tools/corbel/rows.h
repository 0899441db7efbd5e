// Rows of a store result or a database result printed as a user reads them: an aligned table,
// CSV or JSON. Every value is written so that it reads back as it was: floating-point values
// in the shortest text that gives the same value, integers of 64 bits whole, NULL apart from
// an empty text.
#pragma once

#include <corbel/corbel.h>

#include <ostream>
#include <string>

namespace corbeltool {

enum class Format { Table, Csv, Json };

struct RowStyle {
  Format format = Format::Csv;
  bool header = true;  // column names (and in a table the row count) are written
  std::string null;    // the text of a NULL value in a table and in CSV
};

// Writes every row of `result` (its cursor is reset first). NULL is `style.null` in a table
// and in CSV (where an empty text is written "" so that the two stay apart), null in JSON.
void WriteRows(std::ostream &out, ResultData *result, const RowStyle &style);

// The same for the rows of a database result set.
void WriteResultSet(std::ostream &out, const ResultSet *set, const RowStyle &style);

// A typed value as text, the way the rows above write it; nothing for a NULL value.
std::string ValueText(const void *value, uint8_t type);

// The type name of a type code as a dictionary names it ("ZEL_SQL_INT").
const char *TypeName(uint8_t type);

}  // namespace corbeltool
