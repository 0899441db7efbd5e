// Running stored queries: the runner that builds, runs and logs every stored query, and the
// builds of a single one.
//
// The runner may be a program of its own or one step of an application that has started
// the framework: it brings up only what is not running yet (the log, the providers, the
// dictionary, the dialects, the data sources, the connections) and takes exactly that down
// again, so that the process carries on as it was.
#include <corbel/storedquery.h>

#include <cstdlib>
#include <cstring>

#include <corbel/connpool.h>
#include <corbel/dialect.h>
#include <corbel/dictionary.h>
#include <corbel/log.h>
#include <corbel/mempool.h>
#include <corbel/resultset.h>

#include "framework/persistence/storedqueries/stored_query_internal.h"
#include "support/log.h"

namespace {

using corbel::persistence::storedq::Lease;
using corbel::persistence::storedq::ReadIdList;

const char kListStatement[] = "SELECT QUERY_ID FROM QueryDetails";

// What the runner brought up itself, taken down in the reverse order when it ends.
class RunnerSession {
 public:
  RunnerSession() {
    if (!ovr::log::IsOpen()) {
      InitLog();
      CreateLogFile();
      log_ = true;
    }
    LogTrace("@@ Inside RunStoredQueries @@\n");
    pool_ = InitializeMemPool() == 1;
    if (GetProviderAt(0) == nullptr) providers_ = InitDBProvider();
    if (GetTableDefnList()->count == 0) {
      InitDataDictionary();
      dictionary_ = true;
    }
    if (FindDialect("FIREBIRD") == nullptr) {
      InitDialects();
      dialects_ = true;
    }
    if (GetConnParamsList()->count == 0) {
      // A runner of its own works on one FIREBIRD database.
      SetDSNMapValid(0, CORBEL_DBTYPE_FIREBIRD);
      dataSources_ = true;
    }
    if (dictionary_) {
      LoadAllDataDictFiles();
      PrintAllTableDefns();
    }
    if (dataSources_) {
      InitDataSourceMap();
      LoadDataSourceMapEntryFromFile("..\\data\\dsn_table_map.txt");
      LoadConnParamsEntryFromFile("..\\data\\connparams.txt");
    }
    if (GetConnectionPool()->count == 0) {
      EstablishDBConnections();
      connections_ = true;
    }
  }
  ~RunnerSession() {
    if (connections_) FreeConnectionPool();
    if (dataSources_) {
      FreeAllConnParamsEntries();
      FreeAllDataSourceMapEntries();
      SetDSNMapValid(0, CORBEL_DBTYPE_MYSQL);
    }
    if (dialects_) FreeDialects();
    if (dictionary_) FreeAllTableDefns();
    if (providers_) DeInitDBProvider();
    if (pool_) ShutdownMemPool();
    if (log_) {
      CloseLogFile();
      ReleaseLogSettings();
    }
  }
  RunnerSession(const RunnerSession &) = delete;
  RunnerSession &operator=(const RunnerSession &) = delete;

 private:
  bool log_ = false;
  bool pool_ = false;
  bool providers_ = false;
  bool dictionary_ = false;
  bool dialects_ = false;
  bool dataSources_ = false;
  bool connections_ = false;
};

// Builds, runs and logs one stored query on `connection`.
void RunOne(int32_t queryId, ConnectionHandle *connection) {
  SelectQuery *query = LoadStoredQuery(queryId);
  if (query == nullptr) return;
  char *text = GenerateSelectQuery(query);
  if (text != nullptr) {
    ResultSet *set = ExecuteQuery(connection, text);
    PrintResultSet(set);
    FreeResultSet(set);
    std::free(text);
  }
  FreeSelectQuery(query);
}

}  // namespace

extern "C" {

bool RunStoredQueries(void) {
  RunnerSession session;
  Lease lease("QueryDetails");
  const auto ids = ReadIdList(lease.get(), kListStatement);
  if (!ids) {
    LogError("Query failed\n");
    return false;
  }
  for (const int32_t id : *ids) RunOne(id, lease.get());
  return true;
}

bool BuildStoredQuery(int32_t queryId) {
  LogTrace("@@ Inside BuildStoredQuery @@\n");
  InitializeMemPool();
  if (SelectQuery *query = LoadStoredQuery(queryId)) {
    std::free(GenerateSelectQuery(query));
    FreeSelectQuery(query);
  }
  ShutdownMemPool();
  return true;
}

int32_t *GetStoredQueryIds(int32_t *count) {
  LogTrace("@@ Inside GetStoredQueryIds @@\n");
  Lease lease("QueryDetails");
  const auto ids = ReadIdList(lease.get(), kListStatement);
  if (count != nullptr) *count = ids ? static_cast<int32_t>(ids->size()) : -1;
  if (!ids || ids->empty()) {
    if (!ids) LogError("Query failed\n");
    return nullptr;
  }
  auto *out = static_cast<int32_t *>(std::malloc(ids->size() * sizeof(int32_t)));
  if (out == nullptr) {
    if (count != nullptr) *count = -1;
    return nullptr;
  }
  std::memcpy(out, ids->data(), ids->size() * sizeof(int32_t));
  return out;
}

}  // extern "C"
