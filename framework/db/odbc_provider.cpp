// The ODBC provider: statements with and without results, fetching rows, and the provider
// table. The other concerns sit in the files odbc_internal.h lists.
//
// Values are fetched into the in-memory form of the column's type: the dictionary's type
// when the driver names the base table and column of a result column and the dictionary
// describes them, otherwise the type mapped from the driver's SQL type. Floating-point
// values are fetched as doubles (some drivers round their text forms); everything else is
// fetched as text and converted, binary values as bytes.
#include "framework/db/odbc_internal.h"

#include <corbel/log.h>
#include <corbel/odbc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "framework/db/db_internal.h"
#include "framework/db/native_results.h"
#include "support/object_lock.h"

namespace corbel::odbc {

namespace {

// Largest column (in characters) fetched into a bound buffer; longer ones are read in pieces.
constexpr SQLULEN kMaxBoundSize = 16384;

bool NeedsPieces(const Column &c) {
  return !IsFixed(c.cType) && (c.size == 0 || c.size > kMaxBoundSize);
}

// Reads a whole value in pieces with SQLGetData; false on a driver failure.
bool GetWhole(SQLHSTMT stmt, SQLUSMALLINT index, SQLSMALLINT cType, std::string &out,
              bool &isNull) {
  out.clear();
  isNull = false;
  char piece[8192];
  const SQLLEN terminator = cType == SQL_C_CHAR ? 1 : 0;
  while (true) {
    SQLLEN ind = 0;
    SQLRETURN rc = SQLGetData(stmt, index, cType, piece, sizeof piece, &ind);
    if (rc == SQL_NO_DATA) return true;
    if (!SQL_SUCCEEDED(rc)) return false;
    if (ind == SQL_NULL_DATA) {
      isNull = true;
      return true;
    }
    const SQLLEN room = static_cast<SQLLEN>(sizeof piece) - terminator;
    const bool more = rc == SQL_SUCCESS_WITH_INFO && (ind == SQL_NO_TOTAL || ind > room);
    out.append(piece, more ? static_cast<size_t>(room) : static_cast<size_t>(ind));
    if (!more) return true;
  }
}

enum class FetchResult { kDone, kFailed };

// Rows fetched at once where the driver allows it, within a budget of buffer bytes.
constexpr SQLULEN kRowArraySize = 256;
constexpr size_t kRowArrayBytes = size_t{1} << 20;

struct QueryRun {
  ConnectionHandle *connection;
  SQLHSTMT stmt;
  std::vector<Column> *columns;
  corbel::dictionary::ResultBuilder *rows;
  BlobChunkSink sink = nullptr;  // blob query: long and binary columns go here
  void *context = nullptr;
};

// The end of a fetch loop: done at SQL_NO_DATA, otherwise a logged failure.
FetchResult FetchEnd(QueryRun &run, SQLRETURN rc) {
  if (rc == SQL_NO_DATA) return FetchResult::kDone;
  LogError("SQLFetch failed\n");
  ReportFailure(run.connection, SQL_HANDLE_STMT, run.stmt);
  return FetchResult::kFailed;
}

// Reads value `index` of the fetched row whole with SQLGetData; false after a logged failure.
bool ReadWhole(QueryRun &run, size_t index, std::string &value, bool &isNull) {
  Column &c = (*run.columns)[index];
  const auto column = static_cast<SQLUSMALLINT>(index + 1);
  bool ok;
  isNull = false;
  if (IsFixed(c.cType)) {
    double d = 0;  // 8 bytes for a double or a 64-bit integer
    SQLLEN ind = 0;
    ok = SQL_SUCCEEDED(SQLGetData(run.stmt, column, c.cType, &d, sizeof d, &ind));
    isNull = ind == SQL_NULL_DATA;
    value.assign(reinterpret_cast<const char *>(&d), sizeof d);
  } else {
    ok = GetWhole(run.stmt, column, c.cType, value, isNull);
  }
  if (!ok) {
    LogError("SQLGetData failed\n");
    ReportFailure(run.connection, SQL_HANDLE_STMT, run.stmt);
  }
  return ok;
}

// Reads the fetched row value by value with SQLGetData and adds it; binary and long columns
// of a blob query go to the sink. False after a logged failure.
bool ReadRowInPieces(QueryRun &run) {
  std::vector<Column> &columns = *run.columns;
  std::string value;
  if (!run.rows->BeginRow()) return false;
  for (size_t i = 0; i < columns.size(); ++i) {
    Column &c = columns[i];
    bool isNull = false;
    if (!ReadWhole(run, i, value, isNull)) return false;
    if (c.streamed) {
      for (size_t at = 0; !isNull && at < value.size(); at += 1024)
        run.sink(value.data() + at, static_cast<int32_t>(std::min<size_t>(1024, value.size() - at)),
                 run.context);
      run.sink(nullptr, 0, run.context);
      continue;  // the row holds NULL for a streamed column
    }
    if (!SetValue(*run.rows, static_cast<int32_t>(i), c, value.c_str(),
                  static_cast<SQLLEN>(value.size()), isNull))
      return false;
  }
  return true;
}

// Fetches every (further) row reading each value with SQLGetData.
FetchResult FetchInPieces(QueryRun &run) {
  SQLRETURN rc;
  while (SQL_SUCCEEDED(rc = SQLFetch(run.stmt))) {
    if (!ReadRowInPieces(run)) return FetchResult::kFailed;
  }
  return FetchEnd(run, rc);
}

// Whether the bound value at `row` of column `c` did not fit its buffer.
bool Truncated(const Column &c, size_t row) {
  const SQLLEN ind = c.indicators[row];
  const SQLLEN room = c.width - (c.cType == SQL_C_CHAR ? 1 : 0);
  return ind != SQL_NULL_DATA && !IsFixed(c.cType) && (ind == SQL_NO_TOTAL || ind > room);
}

// A value of row `row` of the fetched array that did not fit its buffer, read again whole
// after positioning on its row. The part that was fetched must begin the value read again: a
// driver that positions wrongly must not put another row's value into the result.
bool ReadTruncated(QueryRun &run, size_t index, size_t row, std::string &value) {
  Column &c = (*run.columns)[index];
  bool isNull = false;
  if (!SQL_SUCCEEDED(SQLSetPos(run.stmt, static_cast<SQLSETPOSIROW>(row + 1), SQL_POSITION,
                               SQL_LOCK_NO_CHANGE))) {
    LogError("SQLSetPos failed\n");
    ReportFailure(run.connection, SQL_HANDLE_STMT, run.stmt);
    return false;
  }
  if (!ReadWhole(run, index, value, isNull)) return false;
  const size_t fetched = static_cast<size_t>(c.width) - (c.cType == SQL_C_CHAR ? 1 : 0);
  const char *part = c.buffer.data() + row * static_cast<size_t>(c.width);
  if (isNull || value.size() < fetched || std::memcmp(value.data(), part, fetched) != 0) {
    LogError("SQLGetData failed\n");
    corbel::db::ReportDBError("", 0,
                              "The driver read another value than it fetched for column " + c.name +
                                  "; the value is longer than its described size");
    return false;
  }
  return true;
}

// Binds every column for `arraySize` rows at a time; the array size the driver took, or 0
// after a logged failure.
SQLULEN BindColumns(QueryRun &run, SQLULEN arraySize, SQLULEN *fetched, SQLUSMALLINT *status) {
  std::vector<Column> &columns = *run.columns;
  if (arraySize > 1) {
    size_t rowBytes = 0;
    for (Column &c : columns)
      rowBytes += IsFixed(c.cType) ? sizeof(double) : std::max<SQLULEN>(64, c.size * 4 + 1);
    arraySize = std::clamp<SQLULEN>(kRowArrayBytes / std::max<size_t>(rowBytes, 1), 1, arraySize);
  }
  if (arraySize > 1) {
    SQLULEN taken = 0;
    if (SQL_SUCCEEDED(SQLSetStmtAttr(run.stmt, SQL_ATTR_ROW_ARRAY_SIZE,
                                     reinterpret_cast<SQLPOINTER>(arraySize), 0)) &&
        SQL_SUCCEEDED(SQLGetStmtAttr(run.stmt, SQL_ATTR_ROW_ARRAY_SIZE, &taken, 0, nullptr)) &&
        taken >= 1 && taken <= arraySize &&
        SQL_SUCCEEDED(SQLSetStmtAttr(run.stmt, SQL_ATTR_ROWS_FETCHED_PTR, fetched, 0)) &&
        SQL_SUCCEEDED(SQLSetStmtAttr(run.stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0))) {
      arraySize = taken;
    } else {
      SQLSetStmtAttr(run.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
      SQLSetStmtAttr(run.stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
      SQLSetStmtAttr(run.stmt, SQL_ATTR_ROW_STATUS_PTR, nullptr, 0);
      arraySize = 1;
    }
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    Column &c = columns[i];
    c.width = IsFixed(c.cType) ? static_cast<SQLLEN>(sizeof(double))
                               : static_cast<SQLLEN>(std::max<SQLULEN>(64, c.size * 4 + 1));
    c.buffer.assign(static_cast<size_t>(c.width) * arraySize, 0);
    c.indicators.assign(arraySize, 0);
    if (!SQL_SUCCEEDED(SQLBindCol(run.stmt, static_cast<SQLUSMALLINT>(i + 1), c.cType,
                                  c.buffer.data(), c.width, c.indicators.data()))) {
      LogError("SQLBindCol failed \n");
      return 0;
    }
  }
  return arraySize;
}

// Fetches every row with bound buffers, in row arrays where the connection allows them.
// Without row arrays, a value longer than its buffer (the driver described the column too
// small) turns the fetch into reading in pieces from that row on: the columns are unbound and
// the row is read again with SQLGetData, so that the statement, which may have had an effect,
// runs only once. In a row array such a value is read again on its row.
FetchResult FetchBound(QueryRun &run, SQLULEN arraySize) {
  std::vector<Column> &columns = *run.columns;
  SQLULEN fetched = 0;
  std::vector<SQLUSMALLINT> status(arraySize, SQL_ROW_SUCCESS);
  arraySize = BindColumns(run, arraySize, &fetched, status.data());
  if (arraySize == 0) return FetchResult::kFailed;
  const bool arrays = arraySize > 1;
  std::string whole;
  SQLRETURN rc;
  while (SQL_SUCCEEDED(rc = SQLFetch(run.stmt))) {
    const size_t rows = arrays ? static_cast<size_t>(fetched) : 1;
    for (size_t r = 0; r < rows; ++r) {
      if (arrays && (status[r] == SQL_ROW_NOROW || status[r] == SQL_ROW_DELETED)) continue;
      if (arrays && status[r] == SQL_ROW_ERROR) return FetchEnd(run, SQL_ERROR);
      if (!arrays) {
        for (const Column &c : columns) {
          if (!Truncated(c, 0)) continue;
          if (!SQL_SUCCEEDED(SQLFreeStmt(run.stmt, SQL_UNBIND))) {
            LogError("SQLFreeStmt failed\n");
            ReportFailure(run.connection, SQL_HANDLE_STMT, run.stmt);
            return FetchResult::kFailed;
          }
          return ReadRowInPieces(run) ? FetchInPieces(run) : FetchResult::kFailed;
        }
      }
      if (!run.rows->BeginRow()) return FetchResult::kFailed;
      for (size_t i = 0; i < columns.size(); ++i) {
        const Column &c = columns[i];
        const SQLLEN ind = c.indicators[r];
        const bool isNull = ind == SQL_NULL_DATA;
        const char *data = c.buffer.data() + r * static_cast<size_t>(c.width);
        SQLLEN length = isNull ? 0 : ind;
        if (arrays && Truncated(c, r)) {
          if (!ReadTruncated(run, i, r, whole)) return FetchResult::kFailed;
          data = whole.c_str();
          length = static_cast<SQLLEN>(whole.size());
        }
        if (!SetValue(*run.rows, static_cast<int32_t>(i), c, data, length, isNull))
          return FetchResult::kFailed;
      }
    }
  }
  return FetchEnd(run, rc);
}

}  // namespace

// Runs a query and builds its result set. `prepared`: SQLPrepare + SQLExecute (blob query)
// instead of SQLExecDirect.
ResultSet *RunQuery(ConnectionHandle *connection, const char *statement, bool prepared,
                    BlobChunkSink sink, void *context) {
  std::vector<Column> columns;
  bool inPieces = sink != nullptr;
  Statement stmt(connection);
  if (!stmt) return nullptr;
  bool hookDescribed = false;
  const QueryHook *hook = Native(connection)->hook;
  const bool ready =
      hook != nullptr && hook->prepare(stmt.get(), statement, columns, hookDescribed);
  SQLRETURN rc;
  if (ready || prepared) {
    if (!ready && !Prepare(connection, stmt.get(), statement)) return nullptr;
    rc = SQLExecute(stmt.get());
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      // Reported as the caller's query runs, whether or not it ran prepared here.
      LogError("%s", prepared ? "SQLExecute failed\n" : "SQLExecDirect failed\n");
      ReportFailure(connection, SQL_HANDLE_STMT, stmt.get());
      return nullptr;
    }
  } else {
    rc = SQLExecDirect(stmt.get(), Text(statement), SQL_NTS);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      LogError("SQLExecDirect failed\n");
      ReportFailure(connection, SQL_HANDLE_STMT, stmt.get());
      return nullptr;
    }
  }
  SQLLEN rows = 0;
  if (!SQL_SUCCEEDED(SQLRowCount(stmt.get(), &rows))) {
    LogError("No Rows Affected\n");
    return nullptr;
  }
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt.get(), &count))) {
    LogError("SQLNumResultCols Failed\n");
    return nullptr;
  }
  if (!hookDescribed && !DescribeColumns(stmt.get(), count, columns)) return nullptr;
  for (Column &c : columns) {
    if (NeedsPieces(c)) inPieces = true;
    c.streamed = sink != nullptr && (c.sqlType == SQL_LONGVARCHAR || c.sqlType == SQL_BINARY ||
                                     c.sqlType == SQL_VARBINARY || c.sqlType == SQL_LONGVARBINARY);
  }
  corbel::dictionary::ResultBuilder built(count);
  QueryRun run{connection, stmt.get(), &columns, &built, sink, context};
  const SQLULEN arraySize = Native(connection)->rowArrays ? kRowArraySize : 1;
  FetchResult result = inPieces ? FetchInPieces(run) : FetchBound(run, arraySize);
  if (result == FetchResult::kFailed) return nullptr;
  std::vector<std::string> names(columns.size());
  std::vector<uint8_t> types(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    names[i] = columns[i].name;
    types[i] = columns[i].type;
  }
  return built.Finish(names, types);
}

// The end of an executed update: its result checked and its row count read into *rowCount
// (may be NULL). 1 on success.
int FinishUpdate(ConnectionHandle *connection, SQLHSTMT stmt, SQLRETURN rc, int64_t *rowCount) {
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    LogError("SQLExecute failed\n");
    ReportFailure(connection, SQL_HANDLE_STMT, stmt);
    return 0;
  }
  SQLLEN rows = 0;
  if (!SQL_SUCCEEDED(SQLRowCount(stmt, &rows))) {
    LogError("No Rows Affected \n");
    return 0;
  }
  if (rowCount != nullptr) *rowCount = rc == SQL_NO_DATA ? 0 : static_cast<int64_t>(rows);
  return 1;
}

namespace {

// The connection's kept update handle, allocated at its first use; SQL_NULL_HSTMT after the
// logged failure.
SQLHSTMT UpdateStatement(ConnectionHandle *connection) {
  OdbcConnection *native = Native(connection);
  if (native->updateStmt == SQL_NULL_HSTMT &&
      !SQL_SUCCEEDED(SQLAllocStmt(native->dbc, &native->updateStmt))) {
    native->updateStmt = SQL_NULL_HSTMT;
    LogError("Allocating Statement Handle failed\n");
    ReportFailure(connection, SQL_HANDLE_DBC, native->dbc);
  }
  return native->updateStmt;
}

// Runs a statement that returns no rows; *rowCount receives the rows it changed. The text is
// run once, so it is executed directly: one call to the driver, and one round trip to the
// server, instead of a prepare and an execute. The drivers report a statement they cannot
// compile when it is executed, prepared or not, so a failure is the execution's. The
// statement runs on the connection's kept handle, closed again afterwards so that no
// cursor or pending result outlives it.
int RunUpdate(ConnectionHandle *connection, const char *statement, int64_t *rowCount) {
  SQLHSTMT stmt = UpdateStatement(connection);
  if (stmt == SQL_NULL_HSTMT) return 0;
  const int result =
      FinishUpdate(connection, stmt, SQLExecDirect(stmt, Text(statement), SQL_NTS), rowCount);
  SQLFreeStmt(stmt, SQL_CLOSE);
  return result;
}

}  // namespace

}  // namespace corbel::odbc

using namespace corbel::odbc;

extern "C" {

const DBProvider gv_odbcProvider = {
    "ODBC",
    ODBCConnect,
    ODBCExecuteUpdate,
    ODBCExecuteQuery,
    ODBCDisconnect,
    ODBCBeginTransaction,
    ODBCCommitTransaction,
    ODBCRollbackTransaction,
    ODBCExecuteUpdateBlob,
    ODBCExecuteQueryBlob,
    ODBCExecuteUpdateCount,
    ODBCTransactionState,
};

bool RegisterODBCProvider(void) {
  return RegisterProvider(&gv_odbcProvider);
}

int ODBCExecuteUpdate(ConnectionHandle *connection, const char *statement) {
  if (connection == nullptr || statement == nullptr) return 0;
  ovr::ObjectLockGuard lock(connection);
  return RunUpdate(connection, statement, nullptr);
}

int ODBCExecuteUpdateCount(ConnectionHandle *connection, const char *statement, int64_t *rowCount) {
  if (connection == nullptr || statement == nullptr) return 0;
  ovr::ObjectLockGuard lock(connection);
  return RunUpdate(connection, statement, rowCount);
}

ResultSet *ODBCExecuteQuery(ConnectionHandle *connection, const char *statement) {
  LogTrace("Inside ODBCExecuteQuery\n");
  if (connection == nullptr || statement == nullptr) return nullptr;
  ovr::ObjectLockGuard lock(connection);
  return RunQuery(connection, statement, false, nullptr, nullptr);
}

}  // extern "C"
