// The ODBC driver's diagnostics: the first record logged, and a connection the failure
// shows to be dead marked broken.
#include "framework/db/odbc_internal.h"

#include <corbel/log.h>

#include "support/last_error.h"

namespace corbel::odbc {

// Logs the first diagnostic record of `handle` at ERROR and returns its SQLSTATE. The thread's
// last error becomes the failure logged just before, with the driver's message, SQLSTATE and
// native code.
std::string LogDiagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6] = "";
  SQLCHAR message[SQL_MAX_MESSAGE_LENGTH + 1] = "";
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  if (!SQL_SUCCEEDED(
          SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length)))
    return "";
  const std::string failure = ovr::last_error::Message();
  LogError("STATE: %s\n", reinterpret_cast<char *>(state));
  LogError("NAT: %ld\n", static_cast<long>(native));
  LogError("MSG: %s\n", reinterpret_cast<char *>(message));
  const std::string driverMessage = reinterpret_cast<char *>(message);
  ovr::last_error::RecordDatabase(failure.empty() ? driverMessage : failure + ": " + driverMessage,
                                  reinterpret_cast<char *>(state), static_cast<long>(native));
  return reinterpret_cast<char *>(state);
}

// After a failed call: the diagnostics, and the connection marked broken when the failure
// was a connection error (or the driver reports the connection dead), so that the pool
// renews it at its next hand-out.
void ReportFailure(ConnectionHandle *connection, SQLSMALLINT type, SQLHANDLE handle) {
  std::string state = LogDiagnostics(type, handle);
  // Class 08 is a connection exception; 57P0x is a server shut down or restarting.
  bool dead = state.compare(0, 2, "08") == 0 || state.compare(0, 4, "57P0") == 0;
  if (!dead) {
    SQLUINTEGER flag = SQL_CD_FALSE;
    if (SQL_SUCCEEDED(SQLGetConnectAttr(Native(connection)->dbc, SQL_ATTR_CONNECTION_DEAD, &flag,
                                        SQL_IS_UINTEGER, nullptr)))
      dead = flag == SQL_CD_TRUE;
  }
  if (dead) connection->broken = 1;
}

bool Prepare(ConnectionHandle *connection, SQLHSTMT stmt, const char *statement) {
  if (SQL_SUCCEEDED(SQLPrepare(stmt, Text(statement), SQL_NTS))) return true;
  LogError("SQLPrepare failed\n");
  ReportFailure(connection, SQL_HANDLE_STMT, stmt);
  return false;
}

}  // namespace corbel::odbc
