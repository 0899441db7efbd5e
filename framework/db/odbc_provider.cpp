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

#include "framework/db/db_internal.h"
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

struct QueryRun {
  ConnectionHandle *connection;
  SQLHSTMT stmt;
  std::vector<Column> *columns;
  BlobChunkSink sink = nullptr;  // blob query: long and binary columns go here
  void *context = nullptr;
  ResultRow *firstRow = nullptr;
  ResultRow *lastRow = nullptr;
};

// Adds a row of cells; false when memory runs out (the cells are freed).
bool AddRow(QueryRun &run, ResultCell *firstCell) {
  ResultRow *r = AppendResultRow(run.lastRow, firstCell);
  if (r == nullptr) {
    FreeResultCells(firstCell);
    return false;
  }
  run.lastRow = run.lastRow != nullptr ? run.lastRow->nextResultRow : r;
  if (run.firstRow == nullptr) run.firstRow = r;
  return true;
}

// The end of a fetch loop: done at SQL_NO_DATA, otherwise a logged failure.
FetchResult FetchEnd(QueryRun &run, SQLRETURN rc) {
  if (rc == SQL_NO_DATA) return FetchResult::kDone;
  LogError("SQLFetch failed\n");
  ReportFailure(run.connection, SQL_HANDLE_STMT, run.stmt);
  return FetchResult::kFailed;
}

// Reads the fetched row value by value with SQLGetData and adds it; binary and long columns
// of a blob query go to the sink. False after a logged failure.
bool ReadRowInPieces(QueryRun &run) {
  std::vector<Column> &columns = *run.columns;
  std::string value;
  ResultCell *first = nullptr, *last = nullptr;
  for (size_t i = 0; i < columns.size(); ++i) {
    Column &c = columns[i];
    const auto index = static_cast<SQLUSMALLINT>(i + 1);
    bool isNull = false;
    bool ok;
    if (IsFixed(c.cType)) {
      double d = 0;  // 8 bytes for a double or a 64-bit integer
      SQLLEN ind = 0;
      ok = SQL_SUCCEEDED(SQLGetData(run.stmt, index, c.cType, &d, sizeof d, &ind));
      isNull = ind == SQL_NULL_DATA;
      value.assign(reinterpret_cast<const char *>(&d), sizeof d);
    } else {
      ok = GetWhole(run.stmt, index, c.cType, value, isNull);
    }
    if (!ok) {
      LogError("SQLGetData failed\n");
      ReportFailure(run.connection, SQL_HANDLE_STMT, run.stmt);
      FreeResultCells(first);
      return false;
    }
    if (c.streamed) {
      for (size_t at = 0; !isNull && at < value.size(); at += 1024)
        run.sink(value.data() + at, static_cast<int32_t>(std::min<size_t>(1024, value.size() - at)),
                 run.context);
      run.sink(nullptr, 0, run.context);
      isNull = true;  // the row holds no value for a streamed column
    }
    if (!AppendValue(first, last, c, value.c_str(), static_cast<SQLLEN>(value.size()), isNull)) {
      FreeResultCells(first);
      return false;
    }
  }
  return AddRow(run, first);
}

// Fetches every (further) row reading each value with SQLGetData.
FetchResult FetchInPieces(QueryRun &run) {
  SQLRETURN rc;
  while (SQL_SUCCEEDED(rc = SQLFetch(run.stmt))) {
    if (!ReadRowInPieces(run)) return FetchResult::kFailed;
  }
  return FetchEnd(run, rc);
}

// Fetches every row with bound buffers. A value longer than its buffer (the driver described
// the column too small) turns the fetch into reading in pieces from that row on: the
// columns are unbound and the row is read again with SQLGetData, so that the statement,
// which may have had an effect, runs only once.
FetchResult FetchBound(QueryRun &run) {
  std::vector<Column> &columns = *run.columns;
  for (size_t i = 0; i < columns.size(); ++i) {
    Column &c = columns[i];
    SQLLEN size = IsFixed(c.cType) ? static_cast<SQLLEN>(sizeof(double))
                                   : static_cast<SQLLEN>(std::max<SQLULEN>(64, c.size * 4 + 1));
    c.buffer.assign(static_cast<size_t>(size), 0);
    if (!SQL_SUCCEEDED(SQLBindCol(run.stmt, static_cast<SQLUSMALLINT>(i + 1), c.cType,
                                  c.buffer.data(), size, &c.indicator))) {
      LogError("SQLBindCol failed \n");
      return FetchResult::kFailed;
    }
  }
  SQLRETURN rc;
  while (SQL_SUCCEEDED(rc = SQLFetch(run.stmt))) {
    ResultCell *first = nullptr, *last = nullptr;
    for (Column &c : columns) {
      const bool isNull = c.indicator == SQL_NULL_DATA;
      const SQLLEN room = static_cast<SQLLEN>(c.buffer.size()) - (c.cType == SQL_C_CHAR ? 1 : 0);
      if (!isNull && !IsFixed(c.cType) && (c.indicator == SQL_NO_TOTAL || c.indicator > room)) {
        FreeResultCells(first);
        if (!SQL_SUCCEEDED(SQLFreeStmt(run.stmt, SQL_UNBIND))) {
          LogError("SQLFreeStmt failed\n");
          ReportFailure(run.connection, SQL_HANDLE_STMT, run.stmt);
          return FetchResult::kFailed;
        }
        return ReadRowInPieces(run) ? FetchInPieces(run) : FetchResult::kFailed;
      }
      if (!AppendValue(first, last, c, c.buffer.data(), isNull ? 0 : c.indicator, isNull)) {
        FreeResultCells(first);
        return FetchResult::kFailed;
      }
    }
    if (!AddRow(run, first)) return FetchResult::kFailed;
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
  QueryRun run{connection, stmt.get(), &columns, sink, context};
  FetchResult result = inPieces ? FetchInPieces(run) : FetchBound(run);
  if (result == FetchResult::kFailed) {
    FreeResultRows(run.firstRow);
    return nullptr;
  }
  auto *described = static_cast<ResultColumn *>(
      std::calloc(columns.empty() ? 1 : columns.size(), sizeof(ResultColumn)));
  bool ok = described != nullptr;
  for (size_t i = 0; ok && i < columns.size(); ++i) {
    described[i].columnName = corbel::db::Dup(columns[i].name);
    described[i].columnType = columns[i].type;
    ok = described[i].columnName != nullptr;
  }
  ResultSet *set = ok ? CreateResultSet(run.firstRow, described, count) : nullptr;
  if (set == nullptr) {
    FreeResultRows(run.firstRow);
    if (described != nullptr) FreeResultColumns(described, count);
  }
  return set;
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

// Runs a statement that returns no rows; *rowCount receives the rows it changed. The text is
// run once, so it is executed directly: one call to the driver, and one round trip to the
// server, instead of a prepare and an execute. The drivers report a statement they cannot
// compile when it is executed, prepared or not, so a failure is the execution's.
int RunUpdate(ConnectionHandle *connection, const char *statement, int64_t *rowCount) {
  Statement stmt(connection);
  if (!stmt) return 0;
  return FinishUpdate(connection, stmt.get(), SQLExecDirect(stmt.get(), Text(statement), SQL_NTS),
                      rowCount);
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
