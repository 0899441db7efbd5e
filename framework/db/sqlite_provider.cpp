// The native SQLite provider: connections are database files opened through the SQLite
// library, statements run with sqlite3_prepare_v2/sqlite3_step, and values are read from
// SQLite's own storage classes into the in-memory form of the column's type (the dictionary's
// when the result column is a column of a dictionary table, else the declared type's).
// Doubles and 64-bit integers arrive exactly as stored: nothing passes through text.
#include <corbel/sqlite.h>

#include <sqlite3.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/log.h>
#include <corbel/resultset.h>
#include <corbel/root.h>

#include "framework/db/db_internal.h"
#include "framework/db/native_results.h"
#include "framework/db/query_parts.h"
#include "support/object_lock.h"

namespace {

using corbel::db::IsDateType;
using corbel::db::IsIntegerType;
using corbel::db::IsRealType;
using corbel::db::PartsOutcome;
using corbel::db::ReportDBError;
using corbel::dictionary::ResultBuilder;

// The native part of a connection.
struct SqliteConnection {
  sqlite3 *db = nullptr;
  std::string path;  // the file as opened, for messages
};

SqliteConnection *Native(const ConnectionHandle *connection) {
  return static_cast<SqliteConnection *>(connection->handle);
}

// Logs and records the connection's current error; `what` says what was being done.
void Fail(const SqliteConnection *native, const char *what) {
  const int code = sqlite3_extended_errcode(native->db);
  // A broken constraint is SQL's integrity constraint violation, as other engines say it.
  ReportDBError((code & 0xff) == SQLITE_CONSTRAINT ? "23000" : "", code,
                std::string(what) + " on SQLite database " + native->path + ": " +
                    sqlite3_errmsg(native->db) + " (" + std::to_string(code) + ")");
}

// A prepared statement finalized on every path.
struct StmtDeleter {
  void operator()(sqlite3_stmt *s) const noexcept { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

// The column type code a declared column type names; 0 when it names none (the values'
// storage class then decides).
uint8_t TypeOfDeclared(const char *declared) {
  if (declared == nullptr) return 0;
  std::string d = declared;
  for (char &c : d) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto has = [&d](const char *part) { return d.find(part) != std::string::npos; };
  if (has("BIGINT")) return ZEL_SQL_BIGINT;
  if (has("SMALLINT")) return ZEL_SQL_SMALLINT;
  if (has("TINYINT")) return ZEL_SQL_TINYINT;
  if (has("INT")) return ZEL_SQL_INT;
  if (has("BOOL")) return ZEL_SQL_BOOLEAN;
  if (has("DATETIME") || has("TIMESTAMP")) return ZEL_SQL_DATETIME;
  if (has("DATE")) return ZEL_SQL_DATE;
  if (has("TIME")) return ZEL_SQL_TIME;
  if (has("REAL") || has("FLOA") || has("DOUB")) return ZEL_SQL_DOUBLE;
  if (has("DEC") || has("NUM")) return ZEL_SQL_NUMERIC;
  if (has("BLOB") || has("BINARY")) return ZEL_SQL_BLOB;
  if (has("CHAR") || has("TEXT") || has("CLOB")) return ZEL_SQL_VARCHAR;
  return 0;
}

// The type of a column without a declared type, from its first value's storage class.
uint8_t TypeOfStorage(int storage) {
  switch (storage) {
    case SQLITE_INTEGER:
      return ZEL_SQL_BIGINT;
    case SQLITE_FLOAT:
      return ZEL_SQL_DOUBLE;
    case SQLITE_BLOB:
      return ZEL_SQL_BLOB;
    default:
      return ZEL_SQL_VARCHAR;
  }
}

// The text of column `i` of the current row as SQLite gives it.
std::string_view ColumnText(sqlite3_stmt *stmt, int i) {
  const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
  return text != nullptr ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt, i)))
                         : std::string_view();
}

// The value of column `i` as it stands, for a message.
std::string Shown(sqlite3_stmt *stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(stmt, i));
    case SQLITE_FLOAT: {
      char text[32];
      std::snprintf(text, sizeof text, "%.17g", sqlite3_column_double(stmt, i));
      return text;
    }
    default:
      return corbel::db::ShownText(ColumnText(stmt, i));
  }
}

// An integer of `type` from column `i`; false when the value is no whole number of that range.
bool ReadInteger(sqlite3_stmt *stmt, int i, uint8_t type, int64_t &out) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      out = sqlite3_column_int64(stmt, i);
      return corbel::db::IntegerFits(type, out);
    case SQLITE_FLOAT:
      return corbel::db::IntegerOfReal(type, sqlite3_column_double(stmt, i), out);
    default:
      return corbel::db::IntegerOfText(type, ColumnText(stmt, i), out);
  }
}

// Cell `i` of the current row (row number `row`, from 1): column `i` as a value of `type`. False
// after the recorded failure when memory runs out or the value cannot take the type.
bool SetColumn(ResultBuilder &rows, sqlite3_stmt *stmt, int i, uint8_t type, int64_t row) {
  const int storage = sqlite3_column_type(stmt, i);
  if (storage == SQLITE_NULL) return true;  // the cell is NULL already
  const bool number = storage == SQLITE_INTEGER || storage == SQLITE_FLOAT;
  auto refuse = [&](const char *state) {
    return corbel::db::RefuseCell(state, row, sqlite3_column_name(stmt, i), type, Shown(stmt, i));
  };
  if (IsIntegerType(type)) {
    int64_t v = 0;
    if (!ReadInteger(stmt, i, type, v)) return refuse(number ? "22003" : "22018");
    return rows.SetInteger(i, type, v);
  }
  if (IsRealType(type)) {
    double v = 0;
    if (number)
      v = sqlite3_column_double(stmt, i);
    else if (!corbel::db::RealOfText(ColumnText(stmt, i), v))
      return refuse("22018");
    if (!corbel::db::RealFits(type, v)) return refuse("22003");
    return rows.SetReal(i, type, v);
  }
  if (type == ZEL_SQL_BOOLEAN) {
    const int b = number ? (sqlite3_column_double(stmt, i) != 0 ? 1 : 0)
                         : corbel::db::BooleanOfText(ColumnText(stmt, i));
    if (b < 0) return refuse("22018");
    const uint8_t flag = static_cast<uint8_t>(b);
    return rows.Set(i, 1, &flag);
  }
  if (IsDateType(type)) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
    if (corbel::db::SetDateText(rows, i, text, type)) return true;
    return refuse("22007");
  }
  if (storage == SQLITE_BLOB) {
    const void *bytes = sqlite3_column_blob(stmt, i);
    const int n = sqlite3_column_bytes(stmt, i);
    return rows.Set(i, n, bytes != nullptr ? bytes : "");
  }
  const unsigned char *text = sqlite3_column_text(stmt, i);
  return rows.Set(i, sqlite3_column_bytes(stmt, i),
                  text != nullptr ? text : reinterpret_cast<const unsigned char *>(""));
}

// The first statement of `text` prepared into `stmt` (empty when the text holds only blanks
// or comments); false after the recorded failure.
bool Prepare(SqliteConnection *native, const char *text, const char **tail, Stmt &stmt) {
  sqlite3_stmt *s = nullptr;
  const int rc = sqlite3_prepare_v2(native->db, text, -1, &s, tail);
  stmt.reset(s);
  if (rc == SQLITE_OK) return true;
  Fail(native, "Preparing a statement failed");
  return false;
}

// Runs a query and hands its rows to `take` as result sets, which `take` then owns: one set of
// every row when `rowsPerPart` is 0, else sets of at most that many rows (at least one set,
// empty for a query without rows). Parts need each column's type before the first row: when
// neither the dictionary nor a declared type gives one, the rows come as one set. Columns of
// blob type go to `sink` when one is given.
PartsOutcome StepQuery(ConnectionHandle *connection, const char *statement, BlobChunkSink sink,
                       void *context, int32_t rowsPerPart,
                       const std::function<bool(ResultSet *)> &take) {
  SqliteConnection *native = Native(connection);
  const char *tail = nullptr;
  Stmt stmt;
  if (!Prepare(native, statement, &tail, stmt)) return PartsOutcome::kQueryFailed;
  sqlite3_stmt *s = stmt.get();
  // The columns are described after the first step: a statement whose tables changed since
  // the connection read the schema (another connection altered one) is prepared again by
  // that step, and only then are its columns the tables' own.
  int rc = s != nullptr ? sqlite3_step(s) : SQLITE_DONE;
  const int count = s != nullptr ? sqlite3_column_count(s) : 0;
  std::vector<std::string> names(static_cast<size_t>(count));
  std::vector<uint8_t> types(static_cast<size_t>(count), 0);
  const bool dictionary = GetTableDefnList()->count > 0;
  for (int i = 0; i < count; ++i) {
    names[static_cast<size_t>(i)] = sqlite3_column_name(s, i);
    const ColumnDefn *d = dictionary
                              ? corbel::db::FindDictionaryColumn(sqlite3_column_table_name(s, i),
                                                                 sqlite3_column_origin_name(s, i))
                              : nullptr;
    types[static_cast<size_t>(i)] =
        d != nullptr ? d->type : TypeOfDeclared(sqlite3_column_decltype(s, i));
    if (types[static_cast<size_t>(i)] == 0) rowsPerPart = 0;
  }
  auto rows = std::make_unique<ResultBuilder>(count);
  int32_t inPart = 0;
  int64_t row = 0;
  for (; rc == SQLITE_ROW; rc = sqlite3_step(s)) {
    if (rowsPerPart > 0 && inPart == rowsPerPart) {
      ResultSet *part = rows->Finish(names, types);
      if (part == nullptr) return PartsOutcome::kQueryFailed;
      if (!take(part)) return PartsOutcome::kStopped;
      rows = std::make_unique<ResultBuilder>(count);
      inPart = 0;
    }
    if (!rows->BeginRow()) return PartsOutcome::kQueryFailed;
    ++inPart;
    ++row;
    for (int i = 0; i < count; ++i) {
      uint8_t &type = types[static_cast<size_t>(i)];
      if (type == 0 && sqlite3_column_type(s, i) != SQLITE_NULL)
        type = TypeOfStorage(sqlite3_column_type(s, i));
      if (sink != nullptr && type == ZEL_SQL_BLOB) {
        if (sqlite3_column_type(s, i) != SQLITE_NULL)
          corbel::db::StreamToSink(sink, context, sqlite3_column_blob(s, i),
                                   static_cast<size_t>(sqlite3_column_bytes(s, i)));
        else
          sink(nullptr, 0, context);
        continue;  // the row holds NULL for a streamed column
      }
      if (!SetColumn(*rows, s, i, type, row)) return PartsOutcome::kQueryFailed;
    }
  }
  if (rc != SQLITE_DONE) {
    Fail(native, "Running a query failed");
    return PartsOutcome::kQueryFailed;
  }
  for (uint8_t &t : types) {
    if (t == 0) t = ZEL_SQL_VARCHAR;  // only NULLs or no rows: text, as nothing says otherwise
  }
  ResultSet *last = rows->Finish(names, types);
  if (last == nullptr) return PartsOutcome::kQueryFailed;
  return take(last) ? PartsOutcome::kDone : PartsOutcome::kStopped;
}

// Runs a query and builds its whole result set.
ResultSet *RunQuery(ConnectionHandle *connection, const char *statement, BlobChunkSink sink,
                    void *context) {
  ResultSet *set = nullptr;
  StepQuery(connection, statement, sink, context, 0, [&set](ResultSet *whole) {
    set = whole;
    return true;
  });
  return set;
}

// Runs every statement of `text`; *rowCount receives the rows the last one changed.
int RunUpdate(SqliteConnection *native, const char *text, int64_t *rowCount,
              const std::string *blob) {
  const char *next = text;
  bool any = false;
  while (next != nullptr && *next != '\0') {
    const char *tail = nullptr;
    Stmt stmt;
    if (!Prepare(native, next, &tail, stmt)) return 0;
    next = tail;
    if (stmt.get() == nullptr) continue;  // only blanks or a comment
    if (blob != nullptr && sqlite3_bind_parameter_count(stmt.get()) > 0 &&
        sqlite3_bind_blob64(stmt.get(), 1, blob->empty() ? "" : blob->data(), blob->size(),
                            SQLITE_STATIC) != SQLITE_OK) {
      Fail(native, "Binding a value failed");
      return 0;
    }
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      Fail(native, "Running a statement failed");
      return 0;
    }
    any = true;
  }
  if (rowCount != nullptr) *rowCount = any ? sqlite3_changes64(native->db) : 0;
  return 1;
}

// Runs a transaction-control statement; 1 on success.
int Control(ConnectionHandle *connection, const char *text) {
  if (connection == nullptr || connection->handle == nullptr) return 0;
  ovr::ObjectLockGuard lock(connection);
  return RunUpdate(Native(connection), text, nullptr, nullptr);
}

// The end of a transaction; a commit that fails is rolled back, so that the connection is
// back in autocommit mode either way.
int EndTransaction(ConnectionHandle *connection, const char *text) {
  if (Control(connection, text) == 1) return 1;
  if (connection != nullptr && connection->handle != nullptr &&
      sqlite3_get_autocommit(Native(connection)->db) == 0)
    Control(connection, "ROLLBACK");
  return 0;
}

// A file path as a URI file name: the characters a URI gives a meaning of its own escaped.
std::string FileUri(const std::string &path) {
  std::string uri = "file:";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  return uri;
}

// Opens the file for reading only and reads its header. A database in WAL mode needs its
// -shm file, which cannot be made in a directory we may not write: such a file is opened
// as immutable (read as it lies, without locks), which is all a reader there can have.
sqlite3 *OpenFileReadOnly(const std::string &path) {
  auto open = [](const std::string &name, int flags, sqlite3 **db) {
    int rc = sqlite3_open_v2(name.c_str(), db, flags | SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_extended_result_codes(*db, 1);
      sqlite3_busy_timeout(*db, CORBEL_SQLITE_BUSY_TIMEOUT_MS);
      rc = sqlite3_exec(*db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
    }
    return rc;
  };
  sqlite3 *db = nullptr;
  int rc = open(path, 0, &db);
  const int primary = rc & 0xff;
  if ((primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY) &&
      std::strncmp(path.c_str(), "file:", 5) != 0 &&
      path != ":memory:") {
    sqlite3_close_v2(db);
    db = nullptr;
    rc = open(FileUri(path) + "?immutable=1", SQLITE_OPEN_URI, &db);
  }
  if (rc == SQLITE_OK) return db;
  const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  ReportDBError("", rc,
                "Cannot open SQLite database " + path + " for reading: " + message + " (" +
                    std::to_string(rc) + ")");
  sqlite3_close_v2(db);
  return nullptr;
}

// Opens and checks the file; nullptr after the recorded failure.
sqlite3 *OpenFile(const std::string &path) {
  if (IsCorbelReadOnly()) return OpenFileReadOnly(path);
  sqlite3 *db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  auto refuse = [&](const std::string &message, int code) {
    ReportDBError(
        "", code,
        "Cannot open SQLite database " + path + ": " + message + " (" + std::to_string(code) + ")");
    sqlite3_close_v2(db);
    return nullptr;
  };
  if (rc != SQLITE_OK) return refuse(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc), rc);
  // A file we may not write is opened read-only: refused before its header is read, as reading
  // a database in WAL mode creates its -wal and -shm files beside it.
  if (sqlite3_db_readonly(db, "main") == 1)
    return refuse(sqlite3_errstr(SQLITE_READONLY), SQLITE_READONLY);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, CORBEL_SQLITE_BUSY_TIMEOUT_MS);
  // The journal mode reads the file's header: a file that is no database fails here, before
  // anything is written beside it.
  sqlite3_stmt *stmt = nullptr;
  rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    rc = rc == SQLITE_ROW ? SQLITE_OK : sqlite3_extended_errcode(db);
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_OK) return refuse(sqlite3_errmsg(db), rc);
  return db;
}

}  // namespace

extern "C" {

char *ResolveSQLitePath(const char *dsn) {
  if (dsn == nullptr) return nullptr;
  if (dsn[0] == '/' || std::strcmp(dsn, ":memory:") == 0 || std::strncmp(dsn, "file:", 5) == 0)
    return corbel::db::Dup(dsn);
  return corbel::db::UnderDataDirectory(dsn);
}

ConnectionHandle *SQLiteConnect(const ConnParamsEntry *params) {
  LogTrace("Inside SQLiteConnect\n");
  if (params == nullptr || params->dsn == nullptr) {
    ReportDBError("", 0, "SQLite connection Parameter missing");
    return nullptr;
  }
  const std::unique_ptr<char, void (*)(void *)> path(ResolveSQLitePath(params->dsn), std::free);
  if (path == nullptr) return nullptr;
  auto native = std::make_unique<SqliteConnection>();
  native->path = path.get();
  native->db = OpenFile(native->path);
  if (native->db == nullptr) return nullptr;
  ConnectionHandle *connection =
      corbel::db::NewConnectionHandle(native.get(), params->connectionName);
  if (connection == nullptr) {
    sqlite3_close_v2(native->db);
    return nullptr;
  }
  native.release();
  return connection;
}

bool SQLiteDisconnect(ConnectionHandle *connection) {
  if (connection == nullptr || connection->handle == nullptr) return false;
  SqliteConnection *native = Native(connection);
  sqlite3_close_v2(native->db);
  delete native;
  connection->handle = nullptr;
  return true;
}

int SQLiteExecuteUpdateCount(ConnectionHandle *connection, const char *statement,
                             int64_t *rowCount) {
  if (connection == nullptr || connection->handle == nullptr || statement == nullptr) return 0;
  ovr::ObjectLockGuard lock(connection);
  return RunUpdate(Native(connection), statement, rowCount, nullptr);
}

int SQLiteExecuteUpdate(ConnectionHandle *connection, const char *statement) {
  return SQLiteExecuteUpdateCount(connection, statement, nullptr);
}

int SQLiteExecuteUpdateBlob(ConnectionHandle *connection, const char *statement,
                            BlobChunkSource source, void *context) {
  LogTrace("Inside SQLiteExecuteUpdateBlob\n");
  if (connection == nullptr || connection->handle == nullptr || statement == nullptr ||
      source == nullptr)
    return 0;
  const std::string value = corbel::db::GatherBlob(source, context);
  ovr::ObjectLockGuard lock(connection);
  return RunUpdate(Native(connection), statement, nullptr, &value);
}

ResultSet *SQLiteExecuteQuery(ConnectionHandle *connection, const char *statement) {
  LogTrace("Inside SQLiteExecuteQuery\n");
  if (connection == nullptr || connection->handle == nullptr || statement == nullptr)
    return nullptr;
  ovr::ObjectLockGuard lock(connection);
  return RunQuery(connection, statement, nullptr, nullptr);
}

ResultSet *SQLiteExecuteQueryBlob(ConnectionHandle *connection, const char *statement,
                                  BlobChunkSink sink, void *context) {
  LogTrace("Inside SQLiteExecuteQueryBlob\n");
  if (connection == nullptr || connection->handle == nullptr || statement == nullptr ||
      sink == nullptr)
    return nullptr;
  ovr::ObjectLockGuard lock(connection);
  return RunQuery(connection, statement, sink, context);
}

// Transactions take the write lock at once: one that first read and then wrote could not
// get it while another connection writes, and would fail instead of waiting.
int SQLiteBeginTransaction(ConnectionHandle *connection) {
  LogTrace("\t@@@@@ SQLiteBeginTransaction() @@@@@\n");
  return Control(connection, "BEGIN IMMEDIATE");
}

int SQLiteCommitTransaction(ConnectionHandle *connection) {
  LogTrace("\t@@@@@ SQLiteCommitTransaction() @@@@@\n");
  return EndTransaction(connection, "COMMIT");
}

int SQLiteRollbackTransaction(ConnectionHandle *connection) {
  LogTrace("\t@@@@@ SQLiteRollbackTransaction() @@@@@\n");
  return EndTransaction(connection, "ROLLBACK");
}

// The engine rolls a transaction back by itself when a statement fails with some errors (a
// trigger's RAISE(ROLLBACK), a full disk, no memory); the connection is then back in
// autocommit mode.
int SQLiteTransactionState(ConnectionHandle *connection) {
  if (connection == nullptr || connection->handle == nullptr) return 0;
  ovr::ObjectLockGuard lock(connection);
  return sqlite3_get_autocommit(Native(connection)->db) == 0 ? 1 : 0;
}

const DBProvider gv_sqliteProvider = {
    "SQLITE",
    SQLiteConnect,
    SQLiteExecuteUpdate,
    SQLiteExecuteQuery,
    SQLiteDisconnect,
    SQLiteBeginTransaction,
    SQLiteCommitTransaction,
    SQLiteRollbackTransaction,
    SQLiteExecuteUpdateBlob,
    SQLiteExecuteQueryBlob,
    SQLiteExecuteUpdateCount,
    SQLiteTransactionState,
};

bool RegisterSQLiteProvider(void) {
  return RegisterProvider(&gv_sqliteProvider);
}

}  // extern "C"

namespace corbel::db {

PartsOutcome SQLiteQueryInParts(ConnectionHandle *connection, const char *statement,
                                int32_t rowsPerPart, const QueryPart &each) {
  LogTrace("Inside SQLiteExecuteQuery\n");
  if (connection == nullptr || connection->handle == nullptr || statement == nullptr)
    return PartsOutcome::kQueryFailed;
  ovr::ObjectLockGuard lock(connection);
  return StepQuery(connection, statement, nullptr, nullptr, rowsPerPart < 1 ? 1 : rowsPerPart,
                   [&each](ResultSet *part) {
                     const bool goOn = each(part);
                     FreeResultSet(part);
                     return goOn;
                   });
}

}  // namespace corbel::db
