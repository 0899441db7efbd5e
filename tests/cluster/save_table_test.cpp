// SaveTable on the Galera cluster: the node of the table's data source is killed while a save
// of 10,000 new rows runs. Every row is then either saved once (state 1, present once in the
// database) or unsaved (state unchanged, absent), and a second SaveTable, renewed on an
// alternate node, saves the rest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/log.h>
#include <corbel/persistence.h>
#include <corbel/resultset.h>
#include <corbel/rowobject.h>
#include <corbel/store.h>

#include "tests/cluster/cluster_env.h"
#include "tests/common/temp_dir.h"

namespace corbel::cluster {
namespace {

using ovr::testing::ReadFile;
using ovr::testing::TempDir;
using ovr::testing::WriteFile;

constexpr int32_t kRows = 10000;

// Counts the lines of a growing log file that hold a text, reading on from where it stopped.
class LogCounter {
 public:
  LogCounter(std::filesystem::path file, std::string text)
      : file_(std::move(file)), text_(std::move(text)) {}
  long Count() {
    std::ifstream in(file_);
    in.seekg(offset_);
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written is read next time
      offset_ += static_cast<std::streamoff>(line.size() + 1);
      if (line.find(text_) != std::string::npos) ++count_;
    }
    return count_;
  }

 private:
  std::filesystem::path file_;
  std::string text_;
  std::streamoff offset_ = 0;
  long count_ = 0;
};

// The ids of `table` in the database, read through data source `dataSource` once the node has
// applied every transaction committed before (a node applies other nodes' transactions after
// they commit; wsrep_sync_wait makes the read wait for them).
std::multiset<int32_t> DatabaseIds(const char *dataSource, const std::string &table) {
  std::multiset<int32_t> ids;
  ConnectionHandle *c = GetConnectionHandle(dataSource);
  if (c == nullptr) return ids;
  EXPECT_EQ(ExecuteUpdate(c, "set session wsrep_sync_wait = 1"), 1);
  ResultSet *set = ExecuteQuery(c, ("select id from " + table).c_str());
  while (set != nullptr && GotoNextResultRow(set) != nullptr) {
    int32_t length = 0;
    const void *value = GetResultColumnValue("id", &length, set);
    int32_t id = 0;
    if (value != nullptr) std::memcpy(&id, value, 4);
    ids.insert(id);
  }
  if (set != nullptr) FreeResultSet(set);
  ReleaseConnectionHandle(dataSource);
  return ids;
}

class SaveTableOnClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UseClusterOdbc()) {
      if (std::getenv("CORBEL_REQUIRE_ENGINES") != nullptr) {
        FAIL() << "no cluster started";
      } else {
        GTEST_SKIP() << "no cluster (scripts/cluster.sh start)";
      }
    }
    // The table lives on node 2; node 2's data source names nodes 3 and 1 as alternates.
    std::filesystem::path data = dir_.path() / "root" / "data";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(dir_.path() / "work");
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path() / "work");
    std::string params, alternates;
    for (int n = 1; n <= 3; ++n) {
      params += "node" + std::to_string(n) + " " + std::to_string(n) + " corbel_node" + std::to_string(n) +
                " corbel corbel x node" + std::to_string(n) + " ODBC MYSQL NO\n";
      alternates +=
          NodeName(n) + " " + NodeName(n % 3 + 1) + " " + NodeName((n + 1) % 3 + 1) + "\n";
    }
    WriteFile(data / "connparams.txt", params);
    WriteFile(data / "dsn_alternates.txt", alternates);
    WriteFile(data / "dsn_table_map.txt", std::string(tableName_) + " node2\n");
    WriteFile(data / "loadtablelist.txt", std::string(tableName_) + "\n");
    WriteFile(data / "datadictionary.txt", "app.xml\n");
    WriteFile(data / "app.xml",
              std::string("<?xml version=\"1.0\"?><data-dictionary><table name=\"") + tableName_ +
                  "\"><columns><column name=\"id\"><data-type>ZEL_SQL_INT</data-type></column>"
                  "<column name=\"name\"><data-type>CHAR</data-type><max-size>60</max-size>"
                  "</column></columns><primary-key><primary-key-column>id</primary-key-column>"
                  "</primary-key></table></data-dictionary>");
    InitMutex();
    InitLog();
    // DEBUG: the save logs each row's statement as it builds it.
    SetLogConfig("corbel.log", nullptr, 0, nullptr, 3);
    started_ = InitCorbel((dir_.path() / "root").c_str());
  }
  void TearDown() override {
    if (started_) {
      ConnectionHandle *c = GetConnectionHandle("node1");
      if (c != nullptr)
        ExecuteUpdate(c, (std::string("drop table if exists ") + tableName_).c_str());
      ReleaseConnectionHandle("node1");
      DeInitCorbel();
    }
    if (!previous_.empty()) std::filesystem::current_path(previous_);
    if (killed_ != 0) {
      EXPECT_EQ(ClusterCommand("restart " + std::to_string(killed_)), 0);
    }
  }
  // The end of the log, where a failure's reason is.
  std::string Log() const {
    const std::string log = ReadFile(dir_.path() / "root" / "logs" / "corbel.log");
    return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
  }

  const std::string table_ = "cluster_item_" + std::to_string(getpid());
  const char *const tableName_ = table_.c_str();
  TempDir dir_;
  std::filesystem::path previous_;
  bool started_ = false;
  int killed_ = 0;
};

TEST_F(SaveTableOnClusterTest, ANodeKilledDuringASaveLosesNoRowAndSavesNoneTwice) {
  ASSERT_TRUE(started_) << Log();
  for (int32_t id = 1; id <= kRows; ++id) {
    const std::string name = "row " + std::to_string(id);
    const void *values[] = {&id, name.c_str()};
    const int32_t lengths[] = {4, static_cast<int32_t>(name.size())};
    RowObject *row = CreateTableRowObject(tableName_, values, lengths);
    ASSERT_NE(row, nullptr);
    row->state = ROW_STATE_NEW;
    ASSERT_TRUE(AddNewRow(tableName_, row));
  }
  // Node 2 is killed once the save has built the statements of a third of the rows (it runs
  // them in chunks of 500 as it goes).
  std::atomic<bool> saving{true}, killedDuring{false};
  LogCounter built(dir_.path() / "root" / "logs" / "corbel.log", "Generated Insert Query");
  built.Count();
  const long before = built.Count();
  std::thread killer([&] {
    while (saving) {
      if (built.Count() - before >= kRows / 3) {
        killedDuring = saving.load();
        if (ClusterCommand("kill 2") == 0) killed_ = 2;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const bool first = SaveTable(tableName_);
  saving = false;
  killer.join();
  EXPECT_TRUE(killedDuring) << "the save ended before node 2 was killed";
  EXPECT_FALSE(first) << "a save whose node went away cannot have committed";

  // Every row is saved once (state 1, in the database once) or unsaved (state 2, absent).
  const std::multiset<int32_t> inDatabase = DatabaseIds("node1", table_);
  TableData *table = GetTableDataByName(tableName_);
  ASSERT_NE(table, nullptr);
  int stored = 0, unsaved = 0;
  for (RowObject *r = table->firstRow; r != nullptr; r = r->nextRow) {
    const int32_t id = *static_cast<int32_t *>(r->values[0]);
    const size_t present = inDatabase.count(id);
    if (r->state == ROW_STATE_STORED) {
      ++stored;
      EXPECT_EQ(present, 1u) << "row " << id << " is stored but " << present
                             << " times in the database";
    } else {
      ++unsaved;
      EXPECT_EQ(r->state, ROW_STATE_NEW) << "row " << id;
      EXPECT_EQ(present, 0u) << "unsaved row " << id << " is in the database";
    }
  }
  EXPECT_EQ(stored + unsaved, kRows);
  EXPECT_EQ(inDatabase.size(), static_cast<size_t>(stored));

  // The second save runs on an alternate node and saves the rest.
  ASSERT_TRUE(SaveTable(tableName_)) << Log();
  for (RowObject *r = table->firstRow; r != nullptr; r = r->nextRow)
    ASSERT_EQ(r->state, ROW_STATE_STORED) << "row " << *static_cast<int32_t *>(r->values[0]);
  const std::multiset<int32_t> after = DatabaseIds("node3", table_);
  EXPECT_EQ(after.size(), static_cast<size_t>(kRows));
  EXPECT_EQ(std::set<int32_t>(after.begin(), after.end()).size(), static_cast<size_t>(kRows))
      << "no row twice";
  EXPECT_EQ(*after.begin(), 1);
  EXPECT_EQ(*after.rbegin(), kRows);
}

}  // namespace
}  // namespace corbel::cluster
