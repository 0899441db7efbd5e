// A provider that records every statement and can be told to refuse some, for the tests of
// saving: which statements a save runs, in which order, and what a refused statement or
// commit leaves behind. Its data source has the SQLite dialect; AddTable defines tables on it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/dialect.h>
#include <corbel/dictionary.h>
#include <corbel/mempool.h>
#include <corbel/resultset.h>

namespace corbel::testing {

struct Recording {
  std::vector<std::string> statements;  // every statement, "BEGIN"/"COMMIT"/"ROLLBACK" too
  std::string refuseContaining;         // a statement holding this text fails
  bool refuseCommit = false;
  bool emptyResults = false;  // a query returns a result without rows (else none)
  // The result of a query (the provider's to free: a set of CreateResultSet); when set, it
  // answers instead of emptyResults (none: the query gives no result, as when it fails).
  std::function<ResultSet *(const std::string &query)> answer;
  // A statement holding this text runs, then the connection's native handle is replaced, as a
  // renewal by another thread replaces it.
  std::string renewContaining;
  // How long a BEGIN takes: room for another thread to come between a save's statements.
  std::chrono::microseconds beginTakes{0};
};

// A result of one row holding one integer.
inline ResultSet *OneInteger(int32_t value) {
  auto *column = static_cast<ResultColumn *>(std::calloc(1, sizeof(ResultColumn)));
  column->columnName = strdup("VALUE");
  column->columnType = ZEL_SQL_INT;
  return CreateResultSet(AppendResultRow(nullptr, AppendResultCell(nullptr, 4, &value)), column, 1);
}

inline Recording &Recorded() {
  static Recording r;
  return r;
}

inline ConnectionHandle *RecConnect(const ConnParamsEntry *params) {
  auto *c = static_cast<ConnectionHandle *>(std::calloc(1, sizeof(ConnectionHandle)));
  c->handle = c;
  c->connectionName = strdup(params->connectionName);
  return c;
}
inline bool RecDisconnect(ConnectionHandle *) {
  return true;
}
inline int RecUpdate(ConnectionHandle *connection, const char *statement) {
  Recorded().statements.emplace_back(statement);
  const std::string &renew = Recorded().renewContaining;
  if (!renew.empty() && std::strstr(statement, renew.c_str()) != nullptr)
    connection->handle = &Recorded();
  const std::string &refuse = Recorded().refuseContaining;
  return refuse.empty() || std::strstr(statement, refuse.c_str()) == nullptr ? 1 : 0;
}
inline ResultSet *RecQuery(ConnectionHandle *, const char *statement) {
  Recorded().statements.emplace_back(statement);
  if (Recorded().answer) return Recorded().answer(statement);
  return Recorded().emptyResults ? CreateResultSet(nullptr, nullptr, 0) : nullptr;
}
inline int RecBegin(ConnectionHandle *) {
  Recorded().statements.emplace_back("BEGIN");
  if (Recorded().beginTakes.count() > 0) std::this_thread::sleep_for(Recorded().beginTakes);
  return 1;
}
inline int RecCommit(ConnectionHandle *) {
  Recorded().statements.emplace_back("COMMIT");
  return Recorded().refuseCommit ? 0 : 1;
}
inline int RecRollback(ConnectionHandle *) {
  Recorded().statements.emplace_back("ROLLBACK");
  return 1;
}

inline const DBProvider kRecordingProvider = {"RECORDING",   RecConnect, RecUpdate, RecQuery,
                                              RecDisconnect, RecBegin,   RecCommit, RecRollback,
                                              nullptr,       nullptr,    nullptr,
                                              nullptr};

// Registers the provider and one data source "rec" on it.
inline bool LoadRecordingProvider() {
  if (FindProvider("RECORDING") == nullptr) RegisterProvider(&kRecordingProvider);
  if (!LoadProvider("RECORDING")) return false;
  return StoreConnParamsEntry(CreateConnParamsEntry("lbl", 1, "rec", nullptr, nullptr, 0, "rec", 0,
                                                    nullptr, "RECORDING", "SQLITE"));
}

// Pools, an empty dictionary, the dialects and a connection to "rec" with a fresh recording
// (the test's DbState releases them, and it shuts the pools down).
inline void StartOnRecordingProvider() {
  ASSERT_TRUE(InitializeMemPool());
  Recorded() = Recording{};
  InitDataDictionary();
  InitDialects();
  SetDSNMapValid(1, 0);
  ASSERT_TRUE(LoadRecordingProvider());
  ASSERT_TRUE(EstablishDBConnections());
}

// A foreign key of AddTable.
struct Fk {
  const char *local, *refTable, *refColumn;
};

// Adds a table of the data source "rec" with the columns, key and foreign keys.
inline void AddTable(const char *name, std::vector<ColumnDefn *> columns,
                     std::vector<const char *> key, std::vector<Fk> fks = {}) {
  Vector *list = CreateVector();
  for (ColumnDefn *c : columns) AddElementValue(list, c);
  ConstraintDefn *constraints = CreateConstraintDefn(key.data(), static_cast<int32_t>(key.size()));
  for (const Fk &f : fks)
    AddForeignKeyDefn(constraints, CreateForeignKeyDefn(f.local, f.refColumn, f.refTable, 0, 0, 0));
  ASSERT_TRUE(AddTableDefn(CreateTableDefn(name, nullptr, list, constraints)));
  AddDataSourceMapEntry(CreateDataSourceMapEntry(name, "rec"));
}

}  // namespace corbel::testing
