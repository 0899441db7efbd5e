// Values as the ODBC provider fetches them: the type map from SQL types, the description of
// result columns (the dictionary's type when the driver names a described base column), and
// the conversion of fetched bytes into the in-memory form of a column's type.
#include "framework/db/native_results.h"
#include "framework/db/odbc_internal.h"

#include <corbel/odbc.h>

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace corbel::odbc {

namespace {

// SQL type numbers to column type codes; the first match wins.
const CodeValuePair kSqlTypeMap[] = {
    {7, SQL_BIGINT},
    {3, SQL_SMALLINT},
    {5, SQL_INTEGER},
    {0, SQL_REAL},
    {9, SQL_FLOAT},
    {10, SQL_DOUBLE},
    {0, SQL_DECIMAL},
    {0, SQL_GUID},
    {14, SQL_CHAR},
    {15, SQL_VARCHAR},
    {20, SQL_LONGVARCHAR},
    {0, SQL_WCHAR},
    {0, SQL_WVARCHAR},
    {0, SQL_WLONGVARCHAR},
    {16, SQL_DATE},
    {17, SQL_TIME},
    {18, SQL_TIMESTAMP},
    {20, SQL_BINARY},
    {20, SQL_VARBINARY},
    {20, SQL_LONGVARBINARY},
    {0, SQL_INTERVAL_MONTH},
    {0, SQL_INTERVAL_YEAR},
    {0, SQL_INTERVAL_YEAR_TO_MONTH},
    {0, SQL_INTERVAL_DAY},
    {0, SQL_INTERVAL_HOUR},
    {0, SQL_INTERVAL_MINUTE},
    {0, SQL_INTERVAL_SECOND},
    {0, SQL_INTERVAL_DAY_TO_HOUR},
    {0, SQL_INTERVAL_DAY_TO_MINUTE},
    {0, SQL_INTERVAL_DAY_TO_SECOND},
    {0, SQL_INTERVAL_HOUR_TO_MINUTE},
    {0, SQL_INTERVAL_HOUR_TO_SECOND},
    {0, SQL_INTERVAL_MINUTE_TO_SECOND},
    {0, SQL_BIT},
    {19, SQL_TINYINT},
    {13, SQL_NUMERIC},
};
constexpr int32_t kSqlTypeMapSize = static_cast<int32_t>(std::size(kSqlTypeMap));

bool IsInteger(uint8_t t) {
  return t >= ZEL_SQL_TINYINT && t <= ZEL_SQL_UNSIGNED_LONG_INT;
}
bool IsCharacterSql(SQLSMALLINT t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR;
}
bool IsIntegerSql(SQLSMALLINT t) {
  return t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_BIGINT || t == SQL_TINYINT;
}

}  // namespace

bool IsFixed(SQLSMALLINT cType) {
  return cType == SQL_C_DOUBLE || cType == SQL_C_SBIGINT || cType == SQL_C_UBIGINT;
}
bool IsFloat(uint8_t t) {
  return t == ZEL_SQL_FLOAT || t == ZEL_SQL_DOUBLE || t == ZEL_SQL_REAL;
}

bool DescribeColumns(SQLHSTMT stmt, SQLSMALLINT count, std::vector<Column> &columns) {
  const bool dictionary = GetTableDefnList()->count > 0;
  columns.assign(static_cast<size_t>(count), Column{});
  for (SQLSMALLINT i = 0; i < count; ++i) {
    Column &c = columns[static_cast<size_t>(i)];
    SQLCHAR name[99] = "";
    SQLSMALLINT nameLength = 0, decimals = 0, nullable = 0;
    if (!SQL_SUCCEEDED(SQLDescribeCol(stmt, static_cast<SQLUSMALLINT>(i + 1), name, sizeof name,
                                      &nameLength, &c.sqlType, &c.size, &decimals, &nullable))) {
      LogError("SQLDescribeCol failed\n");
      return false;
    }
    c.name = reinterpret_cast<char *>(name);
    c.type = GetCodeForValue(kSqlTypeMap, kSqlTypeMapSize, c.sqlType);
    if (dictionary) {
      SQLCHAR table[256] = "", column[256] = "";
      SQLSMALLINT len = 0;
      SQLColAttribute(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_DESC_BASE_TABLE_NAME, table,
                      sizeof table, &len, nullptr);
      SQLColAttribute(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_DESC_BASE_COLUMN_NAME, column,
                      sizeof column, &len, nullptr);
      if (const ColumnDefn *d = corbel::db::FindDictionaryColumn(reinterpret_cast<char *>(table),
                                                                 reinterpret_cast<char *>(column)))
        c.type = d->type;
    }
    if (IsFloat(c.type)) {
      c.cType = SQL_C_DOUBLE;
    } else if (IsInteger(c.type) && IsIntegerSql(c.sqlType)) {
      c.cType = c.type == ZEL_SQL_UNSIGNED_LONG_INT ? SQL_C_UBIGINT : SQL_C_SBIGINT;
    } else if (c.sqlType == SQL_BINARY || c.sqlType == SQL_VARBINARY ||
               c.sqlType == SQL_LONGVARBINARY ||
               (c.type == ZEL_SQL_BLOB && !IsCharacterSql(c.sqlType))) {
      // Character data stays character data even where its type code is BLOB (long texts):
      // PostgreSQL's driver loses the last byte of a long text read as binary in pieces.
      c.cType = SQL_C_BINARY;
    }
  }
  return true;
}

bool SetValue(dictionary::ResultBuilder &rows, int32_t index, const Column &c, const char *data,
              SQLLEN length, bool isNull) {
  if (isNull) return true;  // the cell is NULL already
  if (c.readText != nullptr) {
    // The text is short (a number and an exponent); longer texts are no number the hook wrote.
    char text[64];
    const size_t n = std::min(static_cast<size_t>(length), sizeof text - 1);
    std::memcpy(text, data, n);
    text[n] = '\0';
    return rows.SetReal(index, c.type, c.readText(text));
  }
  if (c.cType == SQL_C_SBIGINT || c.cType == SQL_C_UBIGINT) {
    int64_t v = 0;
    std::memcpy(&v, data, sizeof v);
    return rows.SetInteger(index, c.type, v);
  }
  if (c.cType == SQL_C_DOUBLE && IsFloat(c.type)) {
    double d = 0;
    std::memcpy(&d, data, sizeof d);
    return rows.SetReal(index, c.type, d);
  }
  const int32_t n = static_cast<int32_t>(length);
  switch (c.type) {
    case ZEL_SQL_BOOLEAN: {
      uint8_t b = (n == 1 && data[0] == '1') ? 1 : 0;
      return rows.Set(index, 1, &b);
    }
    case ZEL_SQL_DATE:
    case ZEL_SQL_TIME:
    case ZEL_SQL_DATETIME:
      return corbel::db::SetDateText(rows, index, data, c.type);
    case ZEL_SQL_TINYINT:
    case ZEL_SQL_UNSIGNED_TINYINT:
    case ZEL_SQL_SMALLINT:
    case ZEL_SQL_UNSIGNED_SMALLINT:
    case ZEL_SQL_INT:
    case ZEL_SQL_UNSIGNED_INT:
    case ZEL_SQL_BIGINT:
    case ZEL_SQL_UNSIGNED_LONG_INT: {
      int32_t width = n;
      void *value = ConvertStringToValue(data, &width, c.type);
      if (value == nullptr) return false;
      const bool ok = rows.Set(index, width, value);
      std::free(value);
      return ok;
    }
    default:  // texts and bytes as fetched
      return rows.Set(index, n, data);
  }
}

}  // namespace corbel::odbc

using namespace corbel::odbc;

extern "C" {

uint8_t GetColumnTypeForSQLType(int32_t sqlType) {
  return GetCodeForValue(kSqlTypeMap, kSqlTypeMapSize, sqlType);
}

}  // extern "C"
