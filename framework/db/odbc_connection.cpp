// ODBC connections: the connection string from the parameters, connecting through the
// driver manager, disconnecting.
#include "framework/db/odbc_internal.h"

#include <corbel/log.h>
#include <corbel/odbc.h>

#include <strings.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "framework/db/db_internal.h"

namespace corbel::odbc {

namespace {

// A connection-string value, in braces when it holds characters the syntax reserves.
std::string Attribute(const char *value) {
  std::string v = value;
  bool brace = v.find_first_of(";{}") != std::string::npos ||
               (!v.empty() && (v.front() == ' ' || v.back() == ' '));
  if (!brace) return v;
  std::string out = "{";
  for (char c : v) {
    out += c;
    if (c == '}') out += '}';
  }
  return out + "}";
}

// The hook of the database named `dbms`, or nullptr.
const QueryHook *QueryHookFor(const char *dbms) {
  static const QueryHook *const kHooks[] = {&kSqliteQueryHook};
  for (const QueryHook *hook : kHooks)
    if (strcasecmp(hook->dbmsName, dbms) == 0) return hook;
  return nullptr;
}

// Read-only access: the driver's access mode is only a hint that many drivers ignore, so
// the servers that have one are also told to make every transaction of the session
// read-only.
void MakeSessionReadOnly(SQLHDBC dbc, const std::string &dbms) {
  SQLSetConnectAttr(dbc, SQL_ATTR_ACCESS_MODE, reinterpret_cast<SQLPOINTER>(SQL_MODE_READ_ONLY),
                    0);
  const char *statement = nullptr;
  if (dbms.find("PostgreSQL") != std::string::npos)
    statement = "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY";
  else if (dbms.find("MySQL") != std::string::npos || dbms.find("MariaDB") != std::string::npos)
    statement = "SET SESSION TRANSACTION READ ONLY";
  if (statement == nullptr) return;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) return;
  if (!SQL_SUCCEEDED(SQLExecDirect(stmt, Text(statement), SQL_NTS)))
    LogDiagnostics(SQL_HANDLE_STMT, stmt);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

}  // namespace

}  // namespace corbel::odbc

using namespace corbel::odbc;

extern "C" {

char *BuildODBCConnectionString(const ConnParamsEntry *params) {
  if (params == nullptr) return nullptr;
  if (params->useConnectionString && params->connectionString != nullptr)
    return corbel::db::Dup(params->connectionString);
  if (params->dsn == nullptr) return nullptr;
  // The provider name is the framework's, not a driver's: a Driver= keyword would make some
  // drivers ignore the settings of the DSN.
  std::string text = "DSN=" + Attribute(params->dsn) + ";";
  if (params->userId != nullptr) text += "UID=" + Attribute(params->userId) + ";";
  if (params->password != nullptr) text += "PWD=" + Attribute(params->password) + ";";
  return corbel::db::Dup(text);
}

ConnectionHandle *ODBCConnect(const ConnParamsEntry *params) {
  if (params == nullptr || (params->dsn == nullptr && !(params->useConnectionString &&
                                                        params->connectionString != nullptr))) {
    LogError("ODBC connection Parameter missing\n");
    return nullptr;
  }
  auto native = std::make_unique<OdbcConnection>();
  if (!SQL_SUCCEEDED(SQLAllocEnv(&native->env))) {
    LogError("Allocating Env Handle failed\n");
    return nullptr;
  }
  if (!SQL_SUCCEEDED(SQLAllocConnect(native->env, &native->dbc))) {
    LogError("Allocating connection Handle failed\n");
    SQLFreeEnv(native->env);
    return nullptr;
  }
  char *text = BuildODBCConnectionString(params);
  if (text == nullptr) {
    LogError("Unable to allocate memory\n");
    SQLFreeConnect(native->dbc);
    SQLFreeEnv(native->env);
    return nullptr;
  }
  SQLCHAR out[1025];
  SQLSMALLINT outLength = 0;
  SQLRETURN rc = SQLDriverConnect(native->dbc, nullptr, Text(text), SQL_NTS, out, sizeof out,
                                  &outLength, SQL_DRIVER_NOPROMPT);
  std::free(text);
  if (!SQL_SUCCEEDED(rc)) {
    LogError("Connecting to driver failed\n");
    LogDiagnostics(SQL_HANDLE_DBC, native->dbc);
    SQLFreeConnect(native->dbc);
    SQLFreeEnv(native->env);
    return nullptr;
  }
  auto *connection = static_cast<ConnectionHandle *>(std::calloc(1, sizeof(ConnectionHandle)));
  char *name = connection != nullptr ? corbel::db::Dup(params->connectionName) : nullptr;
  if (connection == nullptr || (params->connectionName != nullptr && name == nullptr)) {
    std::free(connection);
    SQLDisconnect(native->dbc);
    SQLFreeConnect(native->dbc);
    SQLFreeEnv(native->env);
    return nullptr;
  }
  SQLCHAR dbms[64] = "";
  SQLSMALLINT dbmsLength = 0;
  if (SQL_SUCCEEDED(SQLGetInfo(native->dbc, SQL_DBMS_NAME, dbms, sizeof dbms, &dbmsLength)))
    native->hook = QueryHookFor(reinterpret_cast<char *>(dbms));
  if (IsCorbelReadOnly()) MakeSessionReadOnly(native->dbc, reinterpret_cast<char *>(dbms));
  // Row arrays where a value longer than its described size can still be read whole: the
  // driver lets SQLGetData read a row of the fetched array after positioning on it.
  SQLUINTEGER getData = 0;
  native->rowArrays = (native->hook == nullptr || !native->hook->sizesUnchecked) &&
                      SQL_SUCCEEDED(SQLGetInfo(native->dbc, SQL_GETDATA_EXTENSIONS, &getData,
                                               sizeof getData, nullptr)) &&
                      (getData & SQL_GD_BLOCK) != 0 && (getData & SQL_GD_BOUND) != 0;
  connection->handle = native.release();
  connection->connectionName = name;
  return connection;
}

bool ODBCDisconnect(ConnectionHandle *connection) {
  if (connection == nullptr || connection->handle == nullptr) return false;
  OdbcConnection *native = Native(connection);
  if (native->updateStmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, native->updateStmt);
  SQLDisconnect(native->dbc);
  SQLFreeConnect(native->dbc);
  SQLFreeEnv(native->env);
  delete native;
  connection->handle = nullptr;
  return true;
}

}  // extern "C"
