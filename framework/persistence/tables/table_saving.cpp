// Saving the store's pending row changes to the databases, and writing default data.
//
// A table is saved in one transaction: one commit instead of one per row is what makes large
// saves fast. A failing row is rolled back to a savepoint of its own, alone, and the other
// rows are still saved (rows run in chunks under one savepoint until one of them fails). Row states
// change only once the commit has succeeded.
//
// On PostgreSQL the ODBC driver does this itself: in its default mode ("Level of rollback on
// errors: Statement", Protocol=7.4-2) it sets a savepoint before every statement of a
// transaction and rolls a failed one back to it. Savepoints of our own there would be
// released or rolled back together with the driver's, so none are set on PostgreSQL.
#include <corbel/persistence.h>

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/lasterror.h>
#include <corbel/log.h>
#include <corbel/root.h>
#include <corbel/store.h>
#include <corbel/tabledata.h>

#include "framework/persistence/tables/list_files.h"
#include "framework/persistence/tables/row_saving.h"
#include "framework/store/store_internal.h"
#include "framework/store/table_state.h"
#include "support/last_error.h"

namespace corbel::persistence {

// The statement a row's state calls for, tested in this order.
Change ChangeFor(uint8_t state) {
  if (state == 0 || state == ROW_STATE_STORED) return Change::kNone;
  if (state == (ROW_STATE_STORED | ROW_STATE_MODIFIED)) return Change::kUpdate;
  if ((state & ROW_STATE_STORED) != 0 && (state & ROW_STATE_DELETED) != 0) return Change::kDelete;
  if (state == ROW_STATE_NEW || state == (ROW_STATE_NEW | ROW_STATE_MODIFIED))
    return Change::kInsert;
  return Change::kNone;
}

char *StatementFor(Change change, const char *tableName, RowObject *row) {
  switch (change) {
    case Change::kUpdate:
      return GenerateUpdateQuery(tableName, row);
    case Change::kDelete:
      return GenerateDeleteQuery(tableName, row);
    case Change::kInsert:
      return GenerateInsertQuery(tableName, row);
    default:
      return nullptr;
  }
}

constexpr const char *kSavepoint = "SAVEPOINT corbel_row";
constexpr const char *kRollbackToSavepoint = "ROLLBACK TO SAVEPOINT corbel_row";
constexpr const char *kReleaseSavepoint = "RELEASE SAVEPOINT corbel_row";
constexpr const char *kChunkSavepoint = "SAVEPOINT corbel_rows";
constexpr const char *kRollbackToChunk = "ROLLBACK TO SAVEPOINT corbel_rows";
constexpr const char *kReleaseChunk = "RELEASE SAVEPOINT corbel_rows";

bool UsesSavepoints(const char *connectionName) {
  const char *type = GetDBTypeForConnection(connectionName);
  return type == nullptr || strcasecmp(type, "PGSQL") != 0;
}

void LogStatementFailure(const char *statement) {
  const std::string cause = CorbelLastError();
  const std::string state = CorbelLastSqlState();
  const long native = CorbelLastNativeError();
  LogError("Error in executing update query \n");
  LogError("QUERY : %s\n", statement);
  if (!cause.empty())
    ovr::last_error::RecordDatabase(cause + " (QUERY : " + statement + ")", state, native);
}

namespace {
bool Failed(const char *statement) {
  LogStatementFailure(statement);
  return false;
}
}  // namespace

bool SaveRow(ConnectionHandle *connection, const char *statement, bool savepoints) {
  if (savepoints && ExecuteUpdate(connection, kSavepoint) != 1) return Failed(kSavepoint);
  if (ExecuteUpdate(connection, statement) != 1) {
    if (savepoints) ExecuteUpdate(connection, kRollbackToSavepoint);
    return Failed(statement);
  }
  if (savepoints) ExecuteUpdate(connection, kReleaseSavepoint);
  return true;
}

void SaveChunk(ConnectionHandle *connection, const std::vector<const char *> &statements,
               bool savepoints, std::vector<bool> &ran) {
  ran.assign(statements.size(), false);
  if (savepoints && ExecuteUpdate(connection, kChunkSavepoint) == 1) {
    bool all = true;
    for (const char *statement : statements) {
      all = ExecuteUpdate(connection, statement) == 1;
      if (!all) break;
    }
    if (all) {
      ExecuteUpdate(connection, kReleaseChunk);
      ran.assign(statements.size(), true);
      return;
    }
    ExecuteUpdate(connection, kRollbackToChunk);
    ExecuteUpdate(connection, kReleaseChunk);
  }
  for (size_t i = 0; i < statements.size(); ++i)
    ran[i] = SaveRow(connection, statements[i], savepoints);
}

}  // namespace corbel::persistence

namespace {

using corbel::persistence::Change;
using corbel::persistence::ChangeFor;
using corbel::persistence::ListPlace;
using corbel::persistence::StatementFor;

using RowSave = corbel::persistence::ChunkedSave<RowObject>;
using SavedRow = RowSave::Saved;

// Runs the statements of every pending row in one transaction. True when it was committed;
// `saved` then lists the rows whose statement ran, in chain order.
bool RunSave(TableData *table, ConnectionHandle *connection, bool savepoints,
             std::vector<SavedRow> &saved) {
  if (BeginTransaction(connection) != 1) {
    LogError("Cannot begin the transaction saving %s\n", table->name);
    return false;
  }
  RowSave save(connection, savepoints);
  for (RowObject *row = table->firstRow; row != nullptr; row = row->nextRow) {
    const Change change = ChangeFor(row->state);
    char *statement = StatementFor(change, table->name, row);
    if (statement != nullptr) save.Add(row, change, statement);
  }
  saved = std::move(save.Finish());
  if (CommitTransaction(connection) != 1) {
    // A failed commit has ended the transaction: nothing of it is in the database.
    LogError("Cannot commit the changes of %s: no row of it was saved\n", table->name);
    saved.clear();
    return false;
  }
  return true;
}

// Brings the saved rows to their new state; deleted rows are unlinked and returned, to be
// announced and freed once the store lock is released.
std::vector<RowObject *> ApplySaved(TableData *table, const std::vector<SavedRow> &saved) {
  std::vector<RowObject *> removed;
  removed.reserve(saved.size());  // no allocation can fail once rows change
  const auto deletes = static_cast<std::size_t>(std::count_if(
      saved.begin(), saved.end(), [](const SavedRow &s) { return s.change == Change::kDelete; }));
  corbel::store::UnlinkingRows unlinking(table, table->state, deletes);
  size_t next = 0;
  RowObject *previous = nullptr;
  for (RowObject *row = table->firstRow; row != nullptr && next < saved.size();) {
    RowObject *following = row->nextRow;
    if (row != saved[next].item) {
      previous = row;
      row = following;
      continue;
    }
    if (saved[next++].change == Change::kDelete) {
      row->state = ROW_STATE_DELETED;
      corbel::store::UnlinkRow(table, previous, row);
      removed.push_back(row);
    } else {
      row->state = ROW_STATE_STORED;
      previous = row;
    }
    row = following;
  }
  return removed;
}

// The default-data file named by `word` of a list opened at `place`.
std::string DefaultDataPath(ListPlace place, const std::string &word) {
  if (place == ListPlace::kWorkingData) return corbel::persistence::kWorkingDataDir + word;
  const char *root = GetCorbelRoot();
  return std::string(root != nullptr ? root : "") + "/data/" + word;
}

// Saves the collected tables in order and starts a new batch.
void SaveBatch(std::vector<std::string> &batch) {
  for (const std::string &name : batch) SaveTable(name.c_str());
  batch.clear();
}

}  // namespace

extern "C" {

bool SaveTable(const char *tableName) {
  LogTrace("@@@ Inside SaveTable @@@\n");
  TableData *table = GetTableDataByName(tableName);
  if (table == nullptr) return false;
  const void *storeLock = GetStoreLockKey();
  LockObject(storeLock);
  // The table alone: its rows' states change once the save is committed.
  std::optional<corbel::store::TableLock> tableLock(std::in_place, table,
                                                     corbel::store::TableLock::kExclusive);
  DataSourceMapEntry *entry = GetDataSourceMapEntry(tableName);
  ConnectionHandle *connection = entry != nullptr && tableLock->Held()
                                     ? GetConnectionHandle(entry->connectionName)
                                     : nullptr;
  if (connection == nullptr) {
    tableLock.reset();
    UnlockObject(storeLock);
    return false;
  }
  std::vector<SavedRow> saved;
  std::vector<RowObject *> removed;
  std::string name;
  const int32_t columnCount = table->columnCount;
  bool committed = false;
  try {
    name = table->name;
    const bool savepoints = corbel::persistence::UsesSavepoints(entry->connectionName);
    committed = RunSave(table, connection, savepoints, saved);
    if (committed) removed = ApplySaved(table, saved);
  } catch (const std::bad_alloc &) {
    LogError("MEMORY_ALLOCATION_FAILURE\n");
    if (connection->inTransaction) RollbackTransaction(connection);
  }
  ReleaseConnectionHandle(entry->connectionName);
  tableLock.reset();
  UnlockObject(storeLock);
  for (RowObject *row : removed) {
    SendNotification(row, name.c_str());
    FreeRowObject(row, columnCount);
  }
  return committed;
}

bool SaveAllTables(void) {
  LogTrace("@@@ Inside SaveAllTables @@@\n");
  // Names first: a save must not walk a list that a listener might change.
  std::vector<std::string> names;
  for (VectorNode *n = ElementAt(GetStoreTableList(), 0); n != nullptr; n = n->next)
    names.emplace_back(static_cast<TableData *>(n->element)->name);
  for (const std::string &name : names) SaveTable(name.c_str());
  return true;
}

bool SaveTablesFromList(void) {
  LogTrace("@@@ Inside SaveTablesFromList @@@\n");
  std::ifstream in;
  if (corbel::persistence::OpenListFile("savetableslist.txt", true, in) == ListPlace::kNone) {
    LogError("No tables to be saved.\n");
    return true;
  }
  std::string line;
  while (corbel::persistence::ReadListLine(in, line)) {
    const std::string name = line.substr(0, line.find(' '));
    if (!name.empty()) SaveTable(name.c_str());
  }
  return true;
}

bool SaveDefaultData(void) {
  LogTrace("@@@ Inside SaveDefaultData @@@\n");
  std::ifstream in;
  const ListPlace place = corbel::persistence::OpenListFile("defaultdata.txt", false, in);
  if (place == ListPlace::kNone) {
    LogError("No default data to be prepopulated.\n");
    return true;
  }
  std::vector<std::string> paths;
  std::string word;
  while (in >> word) paths.push_back(DefaultDataPath(place, word));
  in.close();
  if (paths.empty()) {
    LogDebug("defaultdata.txt names no file: no default data to be prepopulated.\n");
    return true;
  }
  bool ok = true;
  for (const std::string &path : paths) ok = SaveDataInXML(path.c_str()) && ok;
  return ok;
}

bool SaveDataInXML(const char *path) {
  LogTrace("@@@ Inside SaveDataInXML @@@\n");
  if (path == nullptr) return false;
  if (!ConstructTableDataFromXMLFile(path)) {
    LogError("Cannot create DO from %s.\n", path);
    return false;
  }
  xmlDocPtr document = xmlParseFile(path);
  if (document == nullptr) {
    LogError("Error: could not parse file : %s\n", path);
    return false;
  }
  constexpr size_t kBatchSize = 50;
  std::vector<std::string> batch;
  xmlNodePtr root = xmlDocGetRootElement(document);
  for (xmlNodePtr child = root != nullptr ? root->children : nullptr; child != nullptr;
       child = child->next) {
    if (child->type != XML_ELEMENT_NODE) continue;
    const char *name = reinterpret_cast<const char *>(child->name);
    bool known = false;
    for (const std::string &b : batch) known = known || strcasecmp(b.c_str(), name) == 0;
    if (known) continue;
    batch.emplace_back(name);
    if (batch.size() == kBatchSize) SaveBatch(batch);
  }
  SaveBatch(batch);
  xmlFreeDoc(document);
  // libxml2's global clean-up is the application's, at its very end: other threads (or the
  // application itself) may be using the library.
  return true;
}

}  // extern "C"
