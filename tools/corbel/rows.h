// Rows of a store result or a database result printed as a user reads them: an aligned table, CSV
// or JSON.
#pragma once

#include <corbel/corbel.h>

#include <ostream>
#include <string>

namespace corbeltool {

enum class Format { Table, Csv, Json };

// Writes every row of `result` (its cursor is reset first). Null values are empty in a table
// and in CSV, null in JSON.
void WriteRows(std::ostream &out, ResultData *result, Format format);

// The same for the rows of a database result set.
void WriteResultSet(std::ostream &out, const ResultSet *set, Format format);

}  // namespace corbeltool
