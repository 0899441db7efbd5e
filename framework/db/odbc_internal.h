// What the ODBC provider's sources share: the native part of a connection, a described result
// column, the statement handle owner and the diagnostics. One source per concern:
//   odbc_diagnostics.cpp   the driver's diagnostic records, broken connections
//   odbc_values.cpp        SQL types to column types, describing columns, fetched bytes to cells
//   odbc_provider.cpp      statements, fetching and the provider table
//   odbc_blob.cpp          binary values streamed in and out
//   odbc_transactions.cpp  autocommit, commit and rollback
//   odbc_connection.cpp    connection strings, connecting and disconnecting
//   odbc_sqlite.cpp        what the provider must know of SQLite behind its driver
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/dictionary.h>
#include <corbel/log.h>
#include <corbel/resultset.h>

#include "framework/dictionary/result_blocks.h"

namespace corbel::odbc {

struct QueryHook;
// The native part of a connection: each connection keeps its own environment.
struct OdbcConnection {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  const QueryHook *hook = nullptr;  // the database's own way of running queries, if any
  bool rowArrays = false;           // the driver fetches bound columns in row arrays
  // The statement handle that updates run on, allocated at the first one and kept until the
  // connection closes: allocating and freeing a handle per statement costs as much as a
  // small statement itself. Closed after each update; used under the connection's lock.
  SQLHSTMT updateStmt = SQL_NULL_HSTMT;
};

inline OdbcConnection *Native(const ConnectionHandle *connection) {
  return static_cast<OdbcConnection *>(connection->handle);
}

inline SQLCHAR *Text(const char *s) {
  return reinterpret_cast<SQLCHAR *>(const_cast<char *>(s));
}

// ---- diagnostics (odbc_diagnostics.cpp) --------------------------------------------------------

// Logs the first diagnostic record of `handle` at ERROR and returns its SQLSTATE.
std::string LogDiagnostics(SQLSMALLINT type, SQLHANDLE handle);

// After a failed call: the diagnostics, and the connection marked broken when the failure
// was a connection error (or the driver reports the connection dead), so that the pool
// renews it at its next hand-out.
void ReportFailure(ConnectionHandle *connection, SQLSMALLINT type, SQLHANDLE handle);

// A statement handle freed on every path.
class Statement {
 public:
  explicit Statement(ConnectionHandle *connection) {
    if (!SQL_SUCCEEDED(SQLAllocStmt(Native(connection)->dbc, &stmt_))) {
      stmt_ = SQL_NULL_HSTMT;
      LogError("Allocating Statement Handle failed\n");
      ReportFailure(connection, SQL_HANDLE_DBC, Native(connection)->dbc);
    }
  }
  ~Statement() {
    if (stmt_ != SQL_NULL_HSTMT) {
      SQLFreeStmt(stmt_, SQL_CLOSE);
      SQLFreeStmt(stmt_, SQL_UNBIND);
      SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    }
  }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  SQLHSTMT get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != SQL_NULL_HSTMT; }

 private:
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// SQLPrepare; false after the logged failure.
bool Prepare(ConnectionHandle *connection, SQLHSTMT stmt, const char *statement);

// ---- values (odbc_values.cpp) ------------------------------------------------------------------

bool IsFloat(uint8_t t);
bool IsFixed(SQLSMALLINT cType);

// One result column as fetched.
struct Column {
  std::string name;
  uint8_t type = 0;         // type code of the values (dictionary's or mapped)
  SQLSMALLINT sqlType = 0;  // the driver's SQL type
  SQLULEN size = 0;         // the driver's column size
  SQLSMALLINT cType = SQL_C_CHAR;
  // A floating-point value handed over as text by a hook's rewritten query: its reading.
  double (*readText)(const char *text) = nullptr;
  bool streamed = false;           // blob query: handed to the sink, not kept
  std::vector<char> buffer;        // bound buffer: one value of `width` bytes per row of the array
  SQLLEN width = 0;                // bytes of one value in the buffer
  std::vector<SQLLEN> indicators;  // one per row of the array
};

// Names and types of the result columns; false after the logged failure.
bool DescribeColumns(SQLHSTMT stmt, SQLSMALLINT count, std::vector<Column> &columns);

// Cell `index` of the builder's current row: the typed value of the fetched bytes; false
// when memory runs out or the bytes do not convert.
bool SetValue(dictionary::ResultBuilder &rows, int32_t index, const Column &c, const char *data,
              SQLLEN length, bool isNull);

// ---- statements and fetching (odbc_provider.cpp) -----------------------------------------------

// Runs a query and builds its result set. `prepared`: SQLPrepare + SQLExecute (blob query)
// instead of SQLExecDirect. With a sink, long and binary columns go to it.
ResultSet *RunQuery(ConnectionHandle *connection, const char *statement, bool prepared,
                    BlobChunkSink sink, void *context);

// The end of an executed update: its result checked and its row count read into *rowCount
// (may be NULL). 1 on success.
int FinishUpdate(ConnectionHandle *connection, SQLHSTMT stmt, SQLRETURN rc, int64_t *rowCount);

// ---- database hooks ------------------------------------------------------------------------

// What a database behind the driver changes in how a query runs, supplied by that database's
// side (odbc_sqlite.cpp) so that the generic provider never writes a database's own SQL.
// Chosen at connect time by the DBMS name the driver reports.
struct QueryHook {
  const char *dbmsName;  // SQL_DBMS_NAME of the database, compared without regard to case
  // Prepares `statement` on `stmt` the database's way. Sets `described` when it also
  // described the columns (DescribeColumns, adjusted to how they are handed over). False
  // when the query does not prepare: the caller then runs it its own way and reports why.
  bool (*prepare)(SQLHSTMT stmt, const char *statement, std::vector<Column> &columns,
                  bool &described);
  // Values may be longer than the size the driver describes (the database keeps no declared
  // size): rows are then fetched one at a time, so that a long value can be read again whole.
  bool sizesUnchecked;
};

// The hooks the provider knows.
extern const QueryHook kSqliteQueryHook;

}  // namespace corbel::odbc
