// Framework start-up and shutdown: the subsystems come up in a fixed order and go down in
// their own. Start-up runs once per process until the framework is taken down again:
// repeating its steps would load the dictionary twice and leak a pool user.
#include <corbel/persistence.h>

#include <strings.h>

#include <vector>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/dialect.h>
#include <corbel/dictionary.h>
#include <corbel/log.h>
#include <corbel/mempool.h>
#include <corbel/root.h>
#include <corbel/sequence.h>
#include <corbel/store.h>

#include "framework/persistence/tables/shutdown_steps.h"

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

}  // namespace

extern "C" {

bool InitCorbel(const char *root) {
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
  if (!LoadAllDataDictFiles()) return Fail("LoadAllDataDictFiles failed.\n");
  if (!LoadDataSourceMapEntryFromFile("..\\data\\dsn_table_map.txt"))
    return Fail("LoadDataSourceMapEntryFromFile failed.\n");
  if (!LoadConnParamsEntryFromFile("..\\data\\connparams.txt"))
    return Fail("LoadConnParamsEntryFromFile failed.\n");
  if (GetConnParamsList()->count == 0)
    return Fail("No entires in data source vector. InitCorbel failed.\n");
  ChooseDataSourceMode();
  if (!EstablishDBConnections()) return Fail("EstablishDBConnections failed.\n");
  // A database that already holds the first table is not fresh: it gets no default data.
  // Read-only access writes nothing: key batches are then reserved when a key is drawn.
  const bool readOnly = IsCorbelReadOnly();
  const bool freshDatabase = !readOnly && CreateAllTables();
  if (!readOnly && !SequenceGenerator()) return Fail("SequenceGenerator failed.\n");
  if (!LoadAllTables()) {
    LogError(
        "Error in loading tables from loadtablelist.txt.  Please check if there are any entries "
        "in your loadtablelist.txt or load the required tables manually.\n");
  }
  if (freshDatabase && !SaveDefaultData()) return Fail("Cannot save default data.\n");
  LogDebug(
      "\nWelcome to Corbel.  You have successfully initialised the appropriate parameters, "
      "loaded the mentioned files/tables and established connection with the DB.\n");
  return true;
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
