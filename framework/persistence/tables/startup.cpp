// Framework start-up and shutdown: the subsystems come up in a fixed order and go down in
// their own. Start-up runs once per process until the framework is taken down again:
// repeating its steps would load the dictionary twice and leak a pool user.
#include <corbel/persistence.h>

#include <strings.h>

#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/dialect.h>
#include <corbel/dictionary.h>
#include <corbel/lasterror.h>
#include <corbel/log.h>
#include <corbel/mempool.h>
#include <corbel/root.h>
#include <corbel/sequence.h>
#include <corbel/store.h>

#include "framework/persistence/tables/out_of_memory.h"
#include "framework/persistence/tables/save_path.h"
#include "framework/persistence/tables/shutdown_steps.h"
#include "framework/sql/sql_literals.h"
#include "support/last_error.h"

namespace corbel::persistence {
namespace {
std::vector<void (*)()> gv_shutdownSteps;
}  // namespace

void AddShutdownStep(void (*step)()) {
  for (auto *known : gv_shutdownSteps)
    if (known == step) return;
  gv_shutdownSteps.push_back(step);
}

void RunShutdownSteps() {
  std::vector<void (*)()> steps;
  steps.swap(gv_shutdownSteps);
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
}

}  // namespace corbel::persistence

namespace {

// Set from the start of InitCorbel (also when it fails part-way) until DeInitCorbel.
bool gv_corbelStarted = false;

const char *const kDBTypeNames[] = {"MYSQL", "PGSQL", "FIREBIRD", "SQLITE"};

bool Fail(const char *message) {
  LogError("%s", message);
  return false;
}

// A step that failed, with its cause: "<what>: <cause>". The cause is what the step recorded
// as the thread's last error (its SQLSTATE kept) when that names `subject` (a file, a data
// source), else `where`, which says where the step looked. The last error is cleared before
// every step, so no cause of an earlier step is named.
bool StepFailed(const char *what, const char *subject, const std::string &where) {
  const std::string recorded = CorbelLastError();
  const std::string state = CorbelLastSqlState();
  const long native = CorbelLastNativeError();
  const bool named =
      !recorded.empty() && (subject == nullptr || recorded.find(subject) != std::string::npos);
  const std::string message = std::string(what) + ": " + (named ? recorded : where);
  LogError("%s\n", message.c_str());
  if (named && !state.empty()) ovr::last_error::RecordDatabase(message, state, native);
  return false;
}

// Where a data file is looked for: "../data/<file>" of the working directory, then the root's.
std::string Places(const char *fileName) {
  std::error_code ec;
  const std::filesystem::path working = std::filesystem::current_path(ec);
  std::string where = std::string(fileName) + " is neither in ../data/ of the working directory (" +
                      (ec ? std::string("?") : working.string()) + ")";
  if (char *rooted = ComposeRootDataPath(fileName)) {
    where += " nor at " + std::string(rooted);
    std::free(rooted);
  } else {
    where += " and no framework root is set";
  }
  return where;
}

// Map mode follows the first data source: on for a known database type, unless the source
// is opened by a full connection string.
void ChooseDataSourceMode() {
  VectorNode *first = ElementAt(GetConnParamsList(), 0);
  const auto *params = static_cast<const ConnParamsEntry *>(first->element);
  if (params->useConnectionString || params->dbType == nullptr) return;
  for (uint8_t i = 0; i < 4; ++i) {
    if (strcasecmp(params->dbType, kDBTypeNames[i]) == 0) {
      SetDSNMapValid(1, i);
      return;
    }
  }
}

enum class Presence { kPresent, kAbsent, kUnknown };

// Whether the table is in the data source's database, asked of the engine's catalog (names
// compared without regard to case, as unquoted names are). kUnknown when the type has no
// catalog query here or the query fails.
Presence TableInCatalog(ConnectionHandle *connection, const char *type, const char *table) {
  if (type == nullptr) return Presence::kUnknown;
  const std::string name = corbel::sql::QuoteText(table, strcasecmp(type, "MYSQL") == 0);
  std::string query;
  if (strcasecmp(type, "SQLITE") == 0) {
    query = "select 1 from sqlite_master where type = 'table' and lower(name) = lower(" + name +
            ")";
  } else if (strcasecmp(type, "PGSQL") == 0) {
    query =
        "select 1 from information_schema.tables where table_schema = current_schema() and "
        "lower(table_name) = lower(" +
        name + ")";
  } else if (strcasecmp(type, "MYSQL") == 0) {
    query =
        "select 1 from information_schema.tables where table_schema = database() and "
        "lower(table_name) = lower(" +
        name + ")";
  } else if (strcasecmp(type, "FIREBIRD") == 0) {
    query =
        "select 1 from rdb$relations where upper(trim(rdb$relation_name)) = upper(" + name + ")";
  } else {
    return Presence::kUnknown;
  }
  ResultSet *set = ExecuteQuery(connection, query.c_str());
  if (set == nullptr) return Presence::kUnknown;
  const bool present = GotoNextResultRow(set) != nullptr;
  FreeResultSet(set);
  return present ? Presence::kPresent : Presence::kAbsent;
}

// Creates the dictionary's tables in dictionary order, walking until a table is there
// already or cannot be created; true when every table was created (a fresh database). A table
// that exists is found in the engine's catalog first, so a start on an existing database logs
// no failure; where the catalog cannot tell, the create statement's failure tells.
bool CreateDictionaryTables() {
  for (VectorNode *n = ElementAt(GetTableDefnList(), 0); n != nullptr; n = n->next) {
    const char *name = static_cast<const TableDefn *>(n->element)->name;
    const char *source = IsDSNMapValid() ? GetConnectionNameForTable(name) : nullptr;
    if (IsDSNMapValid() && source == nullptr) return false;
    const char *type = IsDSNMapValid() ? GetDBTypeForConnection(source) : GetFrameworkDBType();
    corbel::persistence::HeldConnection connection(source);
    if (connection.get() == nullptr) return false;
    const Presence presence = TableInCatalog(connection.get(), type, name);
    if (presence == Presence::kPresent) {
      LogDebug("Table %s exists: the database is not new.\n", name);
      return false;
    }
    char *text = GenerateCreateTableQuery(name);
    const bool created = text != nullptr && ExecuteUpdate(connection.get(), text) == 1;
    std::free(text);
    if (!created) return false;
  }
  return true;
}

}  // namespace

extern "C" {

bool InitCorbel(const char *root) try {
  if (gv_corbelStarted) {
    LogError("InitCorbel refused: the framework is already started. Call DeInitCorbel first.\n");
    return false;
  }
  gv_corbelStarted = true;
  SetCorbelRoot(root);
  if (!InitLog() || !OpenLogFile()) return false;
  LogTrace("@@ Inside InitCorbel @@\n");
  if (InitializeMemPool() != 1) return Fail("InitializeMemPool failed.\n");
  if (!InitDBProvider()) LogError("InitDBProvider failed. Already initialized.\n");
  InitDataDictionary();
  InitDialects();
  InitSequenceTable();
  InitDataSourceMap();
  InitTableList();
  // Each failing step names its cause; none of an earlier step is left for the caller.
  CorbelClearLastError();
  if (!LoadAllDataDictFiles())
    return StepFailed("LoadAllDataDictFiles failed", "datadictionary.txt",
                      Places("datadictionary.txt"));
  CorbelClearLastError();
  if (!LoadDataSourceMapEntryFromFile("..\\data\\dsn_table_map.txt"))
    return StepFailed("LoadDataSourceMapEntryFromFile failed", "dsn_table_map.txt",
                      Places("dsn_table_map.txt"));
  CorbelClearLastError();
  if (!LoadConnParamsEntryFromFile("..\\data\\connparams.txt"))
    return StepFailed("LoadConnParamsEntryFromFile failed", "connparams.txt",
                      Places("connparams.txt"));
  if (GetConnParamsList()->count == 0)
    return Fail("No data source in connparams.txt: it lists none. InitCorbel failed.\n");
  ChooseDataSourceMode();
  CorbelClearLastError();
  if (!EstablishDBConnections())
    return StepFailed("EstablishDBConnections failed", nullptr, "no connection could be opened");
  // A database that already holds the first table is not fresh: it gets no default data.
  // Read-only access writes nothing: key batches are then reserved when a key is drawn.
  const bool readOnly = IsCorbelReadOnly();
  const bool freshDatabase = !readOnly && CreateDictionaryTables();
  CorbelClearLastError();
  if (!readOnly && !SequenceGenerator())
    return StepFailed("SequenceGenerator failed", nullptr, "no key batch could be reserved");
  if (!LoadAllTables()) {
    LogError(
        "Error in loading tables from loadtablelist.txt.  Please check if there are any entries "
        "in your loadtablelist.txt or load the required tables manually.\n");
  }
  CorbelClearLastError();
  if (freshDatabase && !SaveDefaultData())
    return StepFailed("Cannot save default data", nullptr, "see the lines above");
  // A start that succeeded leaves no cause behind (a table that existed already, for one).
  CorbelClearLastError();
  LogDebug(
      "\nWelcome to Corbel.  You have successfully initialised the appropriate parameters, "
      "loaded the mentioned files/tables and established connection with the DB.\n");
  return true;
} catch (const std::bad_alloc &) {
  return corbel::persistence::OutOfMemory(false);
}

bool IsCorbelStarted(void) { return gv_corbelStarted; }

void DeInitCorbel(void) {
  LogTrace("Inside DeInitCorbel.\n");
  corbel::persistence::RunShutdownSteps();
  UnLoadAllTable();
  FreeSequenceTable();
  FreeConnectionPool();
  FreeAllConnParamsEntries();
  FreeAllDataSourceMapEntries();
  FreeAllTableDefns();
  FreeDialects();
  DeInitDBProvider();
  // Back to the mode of a fresh process: no map, the framework-wide type "MYSQL".
  SetDSNMapValid(0, 0);
  ShutdownMemPool();
  CloseLogFile();
  ReleaseLogSettings();
  gv_corbelStarted = false;
}

}  // extern "C"
