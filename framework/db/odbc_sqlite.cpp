// What the ODBC provider must know of SQLite behind its driver: reading doubles exactly.
#include "framework/db/odbc_internal.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace corbel::odbc {

namespace {

// The value of a text written by ExactRealQuery below; other texts read as far as they are a
// number, as the driver's own conversion reads them.
double ExactRealValue(const char *text) {
  char *end = nullptr;
  const long long m = std::strtoll(text, &end, 10);
  if (end != text && *end == 'p') {
    char *exponentEnd = nullptr;
    const long e = std::strtol(end + 1, &exponentEnd, 10);
    if (exponentEnd != end + 1 && *exponentEnd == '\0')
      return std::ldexp(static_cast<double>(m), static_cast<int>(e));
  }
  return std::strtod(text, nullptr);
}

// SQLite's driver turns every REAL value into SQLite's 15-digit text before it hands it over,
// whatever type it is fetched as, so a double would arrive rounded. A query with
// floating-point columns on SQLite is therefore run wrapped: each REAL value x comes as the
// text "<m>p<-k>", x = m * 2^-k, where m = x * 2^k is a whole number of at most 62 bits
// (k = 60 - trunc(log2 |x|); below 1e-290 applied in two halves so that no factor
// overflows), and zero and the infinities as "0", "inf" and "-inf". A value that is a whole
// number of 1024ths below 2^42 (whole numbers, halves, quarters...) takes the cheaper
// "<m>p-10": no logarithm or power for it. The texts are joined with ||, which costs less
// than printf. Any other value (NULL, an
// integer, text) passes unchanged. The wrapping only reads: names and types stay those of the
// query itself. Returns the wrapped text, or "" when no column needs it.
std::string ExactRealQuery(const char *statement, const std::vector<Column> &columns) {
  std::string body = statement;
  while (!body.empty() &&
         (std::isspace(static_cast<unsigned char>(body.back())) || body.back() == ';'))
    body.pop_back();
  std::string names, select;
  bool any = false;
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string v = "v" + std::to_string(i + 1);
    names += (i ? ", " : "") + v;
    select += i ? ", " : "";
    if (!IsFloat(columns[i].type)) {
      select += v;
      continue;
    }
    any = true;
    const std::string k = "(60 - CAST(log2(abs(" + v + ")) AS INTEGER))";
    const std::string scaled = "CAST(" + v + " * 1024 AS INTEGER)";
    select += "CASE WHEN typeof(" + v + ") <> 'real' THEN " + v + " WHEN " + v +
              " * 1024 = " + scaled + " AND abs(" + v + ") < 4e12 THEN " + scaled +
              " || 'p-10' WHEN abs(" + v +
              ") BETWEEN 1e-290 AND 1.7976931348623157e308 THEN CAST(" + v + " * pow(2, " + k +
              ") AS INTEGER) || 'p' || -" + k + " WHEN " + v + " = 0 THEN '0' WHEN " + v +
              " > 1 THEN 'inf' WHEN " + v + " < -1 THEN '-inf' ELSE CAST(" + v + " * pow(2, " + k +
              " / 2) * pow(2, " + k + " - " + k + " / 2) AS INTEGER) || 'p' || -" + k + " END";
  }
  if (!any) return "";
  // The body on lines of its own: a trailing comment in it cannot swallow the closing bracket.
  return "WITH corbel_exact_values_(" + names + ") AS (\n" + body + "\n) SELECT " + select +
         " FROM corbel_exact_values_";
}

// The floating-point columns as the wrapped query hands them over.
void ReadExactly(std::vector<Column> &columns) {
  for (Column &c : columns) {
    if (!IsFloat(c.type)) continue;
    c.readText = ExactRealValue;
    c.cType = SQL_C_CHAR;
    c.size = std::max<SQLULEN>(c.size, 40);  // "-4611686018427387903p-1134" and a margin
  }
}

// A query on SQLite, prepared on `stmt` and described before it runs: with floating-point
// columns it is prepared wrapped (and its columns read exactly) unless SQLite refuses the
// wrapping (not a SELECT, or no math functions), when the caller's query stays as it is.
bool PrepareOnSqlite(SQLHSTMT stmt, const char *statement, std::vector<Column> &columns,
                     bool &exact) {
  exact = false;
  if (!SQL_SUCCEEDED(SQLPrepare(stmt, Text(statement), SQL_NTS))) return false;
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &count)) || count <= 0 ||
      !DescribeColumns(stmt, count, columns))
    return true;
  const std::string wrapped = ExactRealQuery(statement, columns);
  if (wrapped.empty()) return true;
  exact = SQL_SUCCEEDED(SQLPrepare(stmt, Text(wrapped.c_str()), SQL_NTS));
  if (exact) ReadExactly(columns);
  return exact || SQL_SUCCEEDED(SQLPrepare(stmt, Text(statement), SQL_NTS));
}

}  // namespace

const QueryHook kSqliteQueryHook = {"SQLite", PrepareOnSqlite, true};

}  // namespace corbel::odbc
