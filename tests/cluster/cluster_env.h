// The cluster started by scripts/cluster.sh for the cluster tests: its ODBC configuration, the
// framework's data sources on its three nodes (each naming the other two as alternates) and
// the script's kill and restart of a node.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/resultset.h>

namespace corbel::cluster {

inline std::string ClusterDir() {
  const char *dir = std::getenv("CORBEL_CLUSTER_DIR");
  return dir != nullptr ? dir : "";
}

// Points ODBC at the cluster's configuration; false when no cluster was started.
inline bool UseClusterOdbc() {
  const std::string dir = ClusterDir();
  if (dir.empty() || std::system(("test -f '" + dir + "/env.sh'").c_str()) != 0) return false;
  setenv("ODBCSYSINI", (dir + "/odbc").c_str(), 1);
  setenv("ODBCINI", (dir + "/odbc/odbc.ini").c_str(), 1);
  return true;
}

inline std::string NodeName(int node) {
  return "node" + std::to_string(node);
}

// Data sources node1..node3 (DSNs corbel_node1..3), each with the two others as alternates in
// ring order. Call after InitDBProvider.
inline void AddClusterDataSources() {
  for (int n = 1; n <= 3; ++n) {
    const std::string name = NodeName(n), dsn = "corbel_" + name;
    StoreConnParamsEntry(CreateConnParamsEntry("node", static_cast<int16_t>(n), dsn.c_str(),
                                               "corbel", "corbel", 0, name.c_str(), 0, nullptr,
                                               "ODBC", "MYSQL"));
    const std::string alternates = NodeName(n % 3 + 1) + " " + NodeName((n + 1) % 3 + 1);
    SetConnectionAlternates(name.c_str(), alternates.c_str());
  }
}

// Runs scripts/cluster.sh with `args` on the test's cluster; its exit status.
inline int ClusterCommand(const std::string &args) {
  const char *script = std::getenv("CORBEL_CLUSTER_SCRIPT");
  if (script == nullptr) return -1;
  return std::system((std::string(script) + " -d '" + ClusterDir() + "' " + args).c_str());
}

// The first column of the first row as text (integers in decimal), or "<none>".
inline std::string FirstValue(ResultSet *set) {
  if (set == nullptr) return "<failed>";
  std::string text = "<none>";
  if (GotoNextResultRow(set) != nullptr) {
    const char *column = GetResultColumnName(0, set);
    int32_t length = 0;
    const void *value = GetResultColumnValue(column, &length, set);
    const uint8_t type = GetResultColumnType(column, set);
    if (value == nullptr) {
      text = "<null>";
    } else if (type == ZEL_SQL_BIGINT || type == ZEL_SQL_UNSIGNED_LONG_INT) {
      int64_t v;
      std::memcpy(&v, value, 8);
      text = std::to_string(v);
    } else if (type == ZEL_SQL_INT || type == ZEL_SQL_UNSIGNED_INT) {
      int32_t v;
      std::memcpy(&v, value, 4);
      text = std::to_string(v);
    } else {
      text.assign(static_cast<const char *>(value), static_cast<size_t>(length));
    }
  }
  FreeResultSet(set);
  return text;
}

}  // namespace corbel::cluster
