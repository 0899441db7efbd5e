// What the database-access tests need per engine beyond tests/engines/engine_context.h:
// data-source parameters from the engine's env file and the column types that differ.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>

#include "tests/engines/engine_context.h"

namespace corbel::testing {

// The engine of this test program (defined by its <engine>_db_test.cpp).
const EngineContext &TheEngine();

inline std::string Env(const char *name) {
  const char *v = std::getenv(name);
  return v != nullptr ? v : "";
}

// Parameters of a data source named `name` on the engine's DSN with its user and password.
inline ConnParamsEntry *DataSourceOf(const EngineContext &ctx, const char *name) {
  std::string dsn, user, password;
  const char *type = "SQLITE";
  if (ctx.native_env[0] != '\0') {
    const bool firebird = ctx.kind == EngineKind::kFirebird;
    dsn = Env(ctx.native_env);
    if (firebird) user = Env("CORBEL_FIREBIRD_USER"), password = Env("CORBEL_FIREBIRD_PASSWORD");
    return CreateConnParamsEntry("lbl", 1, dsn.c_str(), user.empty() ? nullptr : user.c_str(),
                                 password.empty() ? nullptr : password.c_str(), 0, name, 0, nullptr,
                                 ctx.provider, firebird ? "FIREBIRD" : "SQLITE");
  }
  switch (ctx.kind) {
    case EngineKind::kPostgresql:
      dsn = Env("CORBEL_PG_DSN"), user = Env("CORBEL_PG_USER"), type = "PGSQL";
      break;
    case EngineKind::kMariadb:
      dsn = Env("CORBEL_MARIADB_DSN"), user = Env("CORBEL_MARIADB_USER"),
      password = Env("CORBEL_MARIADB_PASSWORD"), type = "MYSQL";
      break;
    default:
      dsn = Env("CORBEL_SQLITE_DSN");
  }
  return CreateConnParamsEntry("lbl", 1, dsn.c_str(), user.empty() ? nullptr : user.c_str(),
                               password.empty() ? nullptr : password.c_str(), 0, name, 0,
                               nullptr, "ODBC", type);
}

// What a process of seq_worker connects with: the DSN word of a native provider, else the
// ODBC connection string.
inline std::string WorkerTarget(const EngineContext &ctx) {
  return ctx.native_env[0] != '\0' ? Env(ctx.native_env) : ctx.ConnectionString();
}

inline const char *DBTypeOf(const EngineContext &ctx) {
  switch (ctx.kind) {
    case EngineKind::kPostgresql:
      return "PGSQL";
    case EngineKind::kMariadb:
      return "MYSQL";
    case EngineKind::kFirebird:
      return "FIREBIRD";
    default:
      return "SQLITE";
  }
}

// A boolean literal the engine takes for a BOOLEAN column.
inline std::string BooleanLiteral(const EngineContext &ctx, bool value) {
  if (ctx.kind == EngineKind::kFirebird) return value ? "TRUE" : "FALSE";
  return value ? "'1'" : "'0'";
}

// A query of one row and one column.
inline std::string OneRowQuery(const EngineContext &ctx) {
  return ctx.kind == EngineKind::kFirebird ? "SELECT 1 FROM RDB$DATABASE" : "SELECT 1";
}

inline std::string TimestampType(const EngineContext &ctx) {
  return ctx.kind == EngineKind::kMariadb ? "DATETIME" : "TIMESTAMP";
}

inline std::string BlobType(const EngineContext &ctx) {
  switch (ctx.kind) {
    case EngineKind::kPostgresql: return "BYTEA";
    case EngineKind::kMariadb: return "LONGBLOB";
    default: return "BLOB";
  }
}

// SeqGenState as an application schema declares it; shared by the test programs of an
// engine, so it is created when missing and never dropped.
inline void PrepareSequenceTable(ConnectionHandle *connection) {
  if (std::strcmp(GetProviderAt(connection->providerIndex)->name, "FIREBIRD") == 0) {
    // No IF NOT EXISTS here: a table that exists already makes the statement fail.
    ExecuteUpdate(connection,
                  "CREATE TABLE SeqGenState (SEQNAME VARCHAR(64) NOT NULL PRIMARY KEY, "
                  "CURRENTBATCHEND INTEGER NOT NULL)");
    return;
  }
  ExecuteUpdate(connection,
                "CREATE TABLE IF NOT EXISTS SeqGenState (SEQNAME VARCHAR(64) NOT NULL PRIMARY "
                "KEY, CURRENTBATCHEND INTEGER NOT NULL)");
}

}  // namespace corbel::testing
