// Binary values streamed into a statement's parameter and out of a query's long columns.
#include "framework/db/native_results.h"
#include "framework/db/odbc_internal.h"

#include <corbel/log.h>
#include <corbel/odbc.h>

#include <algorithm>

#include "support/object_lock.h"

namespace corbel::odbc {}  // namespace corbel::odbc

using namespace corbel::odbc;

extern "C" {

int ODBCExecuteUpdateBlob(ConnectionHandle *connection, const char *statement,
                          BlobChunkSource source, void *context) {
  LogTrace("Inside ODBCExecuteUpdateBlob\n");
  if (connection == nullptr || statement == nullptr || source == nullptr) return 0;
  // The whole value is gathered first: some drivers store an empty value unless they are
  // told its length before the data arrives.
  std::string value = corbel::db::GatherBlob(source, context);
  // The lock is taken only after the value is gathered, so the source's callbacks run without the
  // connection locked; the lock and stmt are released on every return below.
  ovr::ObjectLockGuard lock(connection);
  Statement stmt(connection);
  if (!stmt) return 0;
  if (!Prepare(connection, stmt.get(), statement)) return 0;
  // SQL_LEN_DATA_AT_EXEC carries the total length; with the value pointer set to 1, SQLExecute
  // answers SQL_NEED_DATA and SQLParamData hands back 1 as the parameter's token.
  SQLLEN indicator = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(value.size()));
  if (!SQL_SUCCEEDED(SQLBindParameter(stmt.get(), 1, SQL_PARAM_INPUT, SQL_C_BINARY,
                                      SQL_LONGVARBINARY, value.size(), 0,
                                      reinterpret_cast<SQLPOINTER>(1), 0, &indicator))) {
    LogError("SQLBindParameter failed\n");
    ReportFailure(connection, SQL_HANDLE_STMT, stmt.get());
    return 0;
  }
  SQLRETURN rc = SQLExecute(stmt.get());
  // After each SQL_NEED_DATA from SQLParamData the value goes in pieces of at most 65536 bytes
  // (150000 bytes: 65536, 65536, 18928); the next SQLParamData returns the statement's result.
  while (rc == SQL_NEED_DATA) {
    SQLPOINTER token = nullptr;
    rc = SQLParamData(stmt.get(), &token);
    if (rc != SQL_NEED_DATA) break;
    size_t at = 0;
    // The do-while makes an empty value still send one SQLPutData call of 0 bytes.
    do {
      const size_t n = std::min<size_t>(65536, value.size() - at);
      if (!SQL_SUCCEEDED(SQLPutData(stmt.get(), value.data() + at, static_cast<SQLLEN>(n)))) {
        // A failed piece ends both loops with SQL_ERROR, which FinishUpdate then checks.
        rc = SQL_ERROR;
        break;
      }
      at += n;
    } while (at < value.size());
    if (rc == SQL_ERROR) break;
  }
  return FinishUpdate(connection, stmt.get(), rc, nullptr);
}

ResultSet *ODBCExecuteQueryBlob(ConnectionHandle *connection, const char *statement,
                                BlobChunkSink sink, void *context) {
  LogTrace("Inside ODBCExecuteQuery\n");
  if (connection == nullptr || statement == nullptr || sink == nullptr) return nullptr;
  ovr::ObjectLockGuard lock(connection);
  // true runs the query prepared; the lock is held for the whole run, during which long and binary
  // columns go to the sink.
  return RunQuery(connection, statement, true, sink, context);
}

}  // extern "C"
