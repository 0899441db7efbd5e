// Transactions on an ODBC connection: autocommit off to begin, SQLEndTran to end.
#include "framework/db/odbc_internal.h"

#include <corbel/log.h>
#include <corbel/odbc.h>

#include "support/object_lock.h"

namespace corbel::odbc {

namespace {

// Switches autocommit; false after the logged failure.
bool SetAutocommit(ConnectionHandle *connection, bool on, const char *failure) {
  SQLRETURN rc = SQLSetConnectAttr(Native(connection)->dbc, SQL_ATTR_AUTOCOMMIT,
                                   reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(
                                       on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                                   SQL_IS_UINTEGER);
  if (SQL_SUCCEEDED(rc)) return true;
  LogError("%s", failure);
  LogError("Error in starting transaction\n");
  ReportFailure(connection, SQL_HANDLE_DBC, Native(connection)->dbc);
  return false;
}

// After a rollback that failed: switching autocommit on would commit the work the caller
// asked to throw away, so the connection is given up instead. Closing it ends the
// transaction without its work; the record stays (statements on it fail until then) and
// the pool opens a new connection at its next hand-out.
void GiveUpConnection(ConnectionHandle *connection) {
  connection->broken = 1;
  if (!SQL_SUCCEEDED(SQLDisconnect(Native(connection)->dbc)))
    ReportFailure(connection, SQL_HANDLE_DBC, Native(connection)->dbc);
  LogError("The connection %s is closed: its transaction could not be rolled back\n",
           connection->connectionName != nullptr ? connection->connectionName : "");
}

int EndTransaction(ConnectionHandle *connection, SQLSMALLINT completion, const char *failure) {
  if (connection == nullptr) return 0;
  ovr::ObjectLockGuard lock(connection);
  if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, Native(connection)->dbc, completion))) {
    LogError("%s", failure);
    LogError("Error in starting transaction\n");
    ReportFailure(connection, SQL_HANDLE_DBC, Native(connection)->dbc);
    // Switching autocommit on would commit what a failed commit left open: it is rolled
    // back first, and a connection whose transaction cannot be ended is given up.
    if (completion == SQL_ROLLBACK ||
        !SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, Native(connection)->dbc, SQL_ROLLBACK)))
      GiveUpConnection(connection);
    else
      SetAutocommit(connection, true, "Error in setting SQL_AUTOCOMMIT_ON\n");
    return 0;
  }
  return SetAutocommit(connection, true, "Error in setting SQL_AUTOCOMMIT_ON\n") ? 1 : 0;
}

}  // namespace

}  // namespace corbel::odbc

using namespace corbel::odbc;

extern "C" {

int ODBCBeginTransaction(ConnectionHandle *connection) {
  LogTrace("\t@@@@@ ODBCBeginTransaction() @@@@@\n");
  if (connection == nullptr) return 0;
  ovr::ObjectLockGuard lock(connection);
  return SetAutocommit(connection, false, "Error in setting SQL_AUTOCOMMIT_OFF\n") ? 1 : 0;
}

int ODBCCommitTransaction(ConnectionHandle *connection) {
  LogTrace("\t@@@@@ ODBCCommitTransaction() @@@@@\n");
  return EndTransaction(connection, SQL_COMMIT, "Error in commiting transaction\n");
}

int ODBCRollbackTransaction(ConnectionHandle *connection) {
  LogTrace("\t@@@@@ ODBCRollbackTransaction() @@@@@\n");
  return EndTransaction(connection, SQL_ROLLBACK, "Error in rollbacking transaction\n");
}

int ODBCTransactionState(ConnectionHandle *connection) {
  if (connection == nullptr || connection->handle == nullptr) return 0;
  ovr::ObjectLockGuard lock(connection);
  if (connection->broken != 0) return 0;
  SQLUINTEGER autocommit = SQL_AUTOCOMMIT_ON;
  if (!SQL_SUCCEEDED(SQLGetConnectAttr(Native(connection)->dbc, SQL_ATTR_AUTOCOMMIT, &autocommit,
                                       SQL_IS_UINTEGER, nullptr)))
    return -1;
  return autocommit == SQL_AUTOCOMMIT_ON ? 0 : -1;
}

}  // extern "C"
