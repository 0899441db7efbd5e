// A plain ODBC connection for the benchmarks' peers: environment and connection handles
// opened from a connection string and released at the end of its scope.
#ifndef CORBEL_BENCH_ODBC_CONNECTION_H
#define CORBEL_BENCH_ODBC_CONNECTION_H

#include <sql.h>
#include <sqlext.h>

#include <string>

struct Odbc {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  explicit Odbc(const std::string &connect) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLDriverConnect(dbc, nullptr, (SQLCHAR *)connect.c_str(), SQL_NTS, nullptr, 0, nullptr,
                     SQL_DRIVER_NOPROMPT);
  }
  ~Odbc() {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  Odbc(const Odbc &) = delete;
  Odbc &operator=(const Odbc &) = delete;
};

#endif
