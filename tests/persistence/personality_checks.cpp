// Personalities on each engine (shared bodies; one program per engine), as an application
// uses them: a root whose dictionary holds hosts with their disks and network cards, a
// configuration file of two personalities in the root's data folder, the index tables in the
// database, and fetches of personalities as data objects.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <corbel/dataobject.h>
#include <corbel/mempool.h>
#include <corbel/persistence.h>
#include <corbel/personality.h>
#include <corbel/root.h>
#include <corbel/store.h>

#include "tests/persistence/app_root.h"

namespace corbel::testing {
namespace {

class PersonalityEngineTest : public AppEngineTest {
 protected:
  void SetUp() override {
    AppEngineTest::SetUp();
    if (!Ready()) return;
    root_->Write("app.xml", Dictionary());
    root_->Write("dsn_table_map.txt",
                 host_ + " db\n" + disk_ + " db\n" + nic_ + " db\n" + tag_ + " db\n");
    root_->Remove("loadtablelist.txt");
    root_->Write("personalities.xml", Configuration());
    ASSERT_TRUE(root_->Start()) << root_->Log();
  }
  std::vector<std::string> Tables() const override {
    return {disk_, nic_, host_, tag_, host_ + "_IDX", tag_ + "_IDX"};
  }
  void Exec(const std::string &sql) { ASSERT_EQ(db_.Execute(sql), ""); }

  // Loads the configuration from the root's data folder, as an application does.
  int LoadConfiguration() {
    char *path = ComposeRootDataPath("personalities.xml");
    const int result = CreatePersonalityFromXMLFile(path);
    std::free(path);
    return result;
  }

  // Hosts 1 "web" (two disks, one card) and 2 "db" (nothing).
  void AddMachines() {
    Exec("INSERT INTO " + host_ + " VALUES (1, 'web')");
    Exec("INSERT INTO " + host_ + " VALUES (2, 'db')");
    Exec("INSERT INTO " + disk_ + " VALUES (10, 1, 'd10')");
    Exec("INSERT INTO " + disk_ + " VALUES (11, 1, 'd11')");
    Exec("INSERT INTO " + nic_ + " VALUES (20, 1, 'n20')");
  }

  // A row (id, host, label) of a disk or a card in `state`, as the application saves it.
  static RowObject *Row(int32_t id, int32_t host, uint8_t state) {
    const std::string label = "x";
    const void *values[] = {&id, &host, label.c_str()};
    const int32_t lengths[] = {4, 4, 1};
    const uint8_t types[] = {ZEL_SQL_INT, ZEL_SQL_INT, ZEL_SQL_VARCHAR};
    RowObject *row = CreatePackedRowObject(3, values, lengths, types);
    row->state = state;
    return row;
  }

  // The keys (first column) of the table's units.
  static std::vector<int> Keys(DataObject *d, const std::string &table) {
    std::vector<int> keys;
    for (RowUnit *u = GetFirstRowUnit(table.c_str(), d); u != nullptr; u = u->nextRowUnit)
      keys.push_back(u->values[0] != nullptr ? *static_cast<int32_t *>(u->values[0]) : -1);
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  struct Content {
    std::vector<int> hosts, disks, nics;
    bool operator==(const Content &) const = default;
    friend void PrintTo(const Content &c, std::ostream *os) {
      *os << ::testing::PrintToString(c.hosts) << ::testing::PrintToString(c.disks)
          << ::testing::PrintToString(c.nics);
    }
  };
  Content Of(DataObject *d) const { return {Keys(d, host_), Keys(d, disk_), Keys(d, nic_)}; }

  const std::string host_ = UniqueName("phost");
  const std::string disk_ = UniqueName("pdisk");
  const std::string nic_ = UniqueName("pnic");
  const std::string tag_ = UniqueName("ptag");

 private:
  std::string Dictionary() const {
    auto column = [](const char *name, const char *type, const char *size = nullptr) {
      return std::string("<column name=\"") + name + "\"><data-type>" + type + "</data-type>" +
             (size != nullptr ? std::string("<max-size>") + size + "</max-size>" : "") +
             "</column>";
    };
    auto table = [](const std::string &name, const std::string &columns, const char *key,
                    const std::string &refersTo) {
      std::string fk;
      if (!refersTo.empty())
        fk = "<foreign-keys><foreign-key reference-table-name=\"" + refersTo +
             "\"><fk-columns><fk-column><fk-local-column>HOSTID</fk-local-column>"
             "<fk-reference-column>HOSTID</fk-reference-column></fk-column></fk-columns>"
             "</foreign-key></foreign-keys>";
      return "<table name=\"" + name + "\"><columns>" + columns +
             "</columns><primary-key><primary-key-column>" + key +
             "</primary-key-column></primary-key>" + fk + "</table>";
    };
    return "<?xml version=\"1.0\"?><data-dictionary>" +
           table(host_, column("HOSTID", "ZEL_SQL_INT") + column("name", "CHAR", "40"), "HOSTID",
                 "") +
           table(disk_,
                 column("DISKID", "ZEL_SQL_INT") + column("HOSTID", "ZEL_SQL_INT") +
                     column("label", "CHAR", "40"),
                 "DISKID", host_) +
           table(nic_,
                 column("NICID", "ZEL_SQL_INT") + column("HOSTID", "ZEL_SQL_INT") +
                     column("mac", "CHAR", "40"),
                 "NICID", host_) +
           table(tag_, column("code", "CHAR", "20") + column("note", "CHAR", "40"), "code", "") +
           "</data-dictionary>";
  }
  std::string Configuration() const {
    return "<?xml version=\"1.0\"?>\n<personalities>\n"
           "  <DominantTableConfig DOMINANTTABLEID=\"" +
           host_ +
           "\" isindexed=\"TRUE\" nonindexlimit=\"10\"/>\n"
           "  <DominantTableConfig DOMINANTTABLEID=\"" +
           tag_ +
           "\" isindexed=\"true\"/>\n"
           "  <PersonalityConfiguration personalityname=\"Servers\" description=\"hosts\" "
           "dominanttableid=\"" +
           host_ + "\"/>\n  <ConstituentTable tableindex=\"0\" tableid=\"" + host_ +
           "\"/>\n  <ConstituentTable tableindex=\"1\" tableid=\"" + disk_ +
           "\" fkconstraint_id=\"HOSTID\" mandatory=\"true\"/>\n"
           "  <ConstituentTable tableindex=\"2\" tableid=\"" +
           nic_ +
           "\" fkconstraint_id=\"HOSTID\" mandatory=\"false\"/>\n"
           "  <PersonalityConfiguration personalityname=\"Storage\" dominanttableid=\"" +
           host_ + "\"/>\n  <ConstituentTable tableindex=\"0\" tableid=\"" + host_ +
           "\"/>\n  <ConstituentTable tableindex=\"1\" tableid=\"" + disk_ +
           "\"/>\n</personalities>\n";
  }
};

TEST_P(PersonalityEngineTest, TheIndexTablesAreCreatedOnceAndASecondLoadStopsAtTheCreate) {
  ASSERT_EQ(InitPersonality(), 1);
  ASSERT_EQ(LoadConfiguration(), 1) << root_->Log();
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + host_ + "_IDX"), (Rows{{"0"}}));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + tag_ + "_IDX"), (Rows{{"0"}}));
  const char *names[] = {"Servers", "Storage"};
  char **loaded = GetPersonalityNames();
  for (int i = 0; i < 2; ++i) EXPECT_STREQ(loaded[i], names[i]);
  EXPECT_STREQ(loaded[2], "");
  FreePersonalityTextList(loaded);

  const size_t firstLoad = root_->Log().size();
  ASSERT_EQ(LoadConfiguration(), 1);
  const std::string second = root_->Log().substr(firstLoad);
  EXPECT_NE(second.find("[ERROR]"), std::string::npos) << "the CREATE failed";
  EXPECT_EQ(GetPersonalityDefnList()->count, 4);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + host_ + "_IDX"), (Rows{{"0"}}));

  // Shutting the framework down frees them; a new start loads its configuration afresh.
  DeInitCorbel();
  EXPECT_EQ(GetPersonalityDefnList(), nullptr);
}

TEST_P(PersonalityEngineTest, IndexEntriesFollowTheSavedRowsAndLeadTheDeepRetrieval) {
  ASSERT_EQ(InitPersonality(), 1);
  ASSERT_EQ(LoadConfiguration(), 1) << root_->Log();
  AddMachines();
  int32_t id = 1;
  void *values[] = {&id, const_cast<char *>("web")};
  int32_t lengths[] = {4, 3};
  RowUnit web{const_cast<char *>(host_.c_str()), 2, values, lengths, ROW_STATE_STORED, nullptr};
  EXPECT_EQ(DeepRetrieveDO(host_.c_str(), &web), nullptr);
  EXPECT_TRUE(root_->Logged("No tables indexed.  Cannot deep retrieve DO for " + host_ + "\n"));

  struct Saved {
    const std::string &table;
    int32_t id;
    uint8_t state;
  };
  for (const Saved &s : {Saved{disk_, 10, ROW_STATE_NEW}, Saved{disk_, 11, ROW_STATE_NEW},
                         Saved{nic_, 20, ROW_STATE_NEW | ROW_STATE_MODIFIED},
                         Saved{disk_, 12, ROW_STATE_STORED | ROW_STATE_MODIFIED}}) {
    RowObject *row = Row(s.id, 1, s.state);
    EXPECT_TRUE(AddEntryToIndexTable(s.table.c_str(), row)) << root_->Log();
    FreeRowObject(row, 3);
  }
  EXPECT_EQ(Query("SELECT HOSTID, TABLENAME FROM " + host_ + "_IDX ORDER BY TABLENAME"),
            (Rows{{"1", disk_}, {"1", disk_}, {"1", nic_}}));

  // Two disks give two entries: the tables are fetched once each.
  DataObject *deep = DeepRetrieveDO(host_.c_str(), &web);
  ASSERT_NE(deep, nullptr) << root_->Log();
  EXPECT_EQ(Of(deep), (Content{{1}, {10, 11}, {20}}));
  FreeDataObject(deep);

  // A referring row saved as deleted removes every entry of its host.
  RowObject *gone = Row(10, 1, ROW_STATE_STORED | ROW_STATE_DELETED);
  EXPECT_TRUE(AddEntryToIndexTable(disk_.c_str(), gone));
  FreeRowObject(gone, 3);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + host_ + "_IDX"), (Rows{{"0"}}));
  EXPECT_EQ(DeepRetrieveDO(host_.c_str(), &web), nullptr);
}

TEST_P(PersonalityEngineTest, TextKeysAreQuotedInTheIndexQuery) {
  ASSERT_EQ(InitPersonality(), 1);
  ASSERT_EQ(LoadConfiguration(), 1) << root_->Log();
  AddMachines();
  // Keys with a quote and a backslash (an escape character on MariaDB), each with an entry.
  for (const char *code : {"it's", "back\\slash", "plain"}) {
    Exec("INSERT INTO " + tag_ + " VALUES (" + Quote(GetParam(), code) + ", 'n')");
    Exec("INSERT INTO " + tag_ + "_IDX VALUES (" + Quote(GetParam(), code) + ", '" + disk_ + "')");
  }
  struct Case {
    const char *code;
    bool found;
  };
  for (const Case &c : {Case{"it's", true}, Case{"back\\slash", true},
                        Case{"x' OR 'a' = 'a", false}, Case{"x\\' OR 'a' = 'a", false}}) {
    void *values[] = {const_cast<char *>(c.code), const_cast<char *>("n")};
    int32_t lengths[] = {static_cast<int32_t>(std::string(c.code).size()), 1};
    RowUnit unit{const_cast<char *>(tag_.c_str()), 2, values, lengths, ROW_STATE_STORED, nullptr};
    DataObject *d = DeepRetrieveDO(tag_.c_str(), &unit);
    EXPECT_EQ(d != nullptr, c.found) << c.code << "\n" << root_->Log();
    FreeDataObject(d);
  }
}

TEST_P(PersonalityEngineTest, APersonalityHoldsEachDominantRowWithItsConstituents) {
  ASSERT_EQ(InitPersonality(), 1);
  ASSERT_EQ(LoadConfiguration(), 1) << root_->Log();
  AddMachines();

  DataObject *all = GetDOFromPersonality("Servers");
  ASSERT_NE(all, nullptr) << root_->Log();
  // Host 2 has no disk and no card: its joined columns are empty, and no unit stands for them.
  EXPECT_EQ(Of(all), (Content{{1, 2}, {10, 11}, {20}}));
  EXPECT_EQ(all->selectQuery, nullptr);
  FreeDataObject(all);

  int32_t id = 1;
  void *values[] = {&id, const_cast<char *>("web")};
  int32_t lengths[] = {4, 3};
  RowUnit web{const_cast<char *>(host_.c_str()), 2, values, lengths, ROW_STATE_STORED, nullptr};
  DataObject *one = GetDOFromPersonalityByRowUnit("Servers", &web);
  ASSERT_NE(one, nullptr) << root_->Log();
  EXPECT_EQ(Of(one), (Content{{1}, {10, 11}, {20}}));
  FreeDataObject(one);

  MemPool *pool = CreateSubPool();
  QueryCriteria *named = CreateCriteria(
      CreateQueryColumn(host_.c_str(), nullptr, "name", nullptr, 0, ZEL_SQL_VARCHAR, 0, pool),
      "web", 3, QUERY_OP_EQ, pool);
  DataObject *byName = GetDOFromPersonalityByCriteria("Servers", named);
  ASSERT_NE(byName, nullptr) << root_->Log();
  EXPECT_EQ(Of(byName), (Content{{1}, {10, 11}, {20}}));
  FreeDataObject(byName);

  Vector names;
  InitVector(&names, nullptr);
  AddElementValue(&names, const_cast<char *>("Storage"));
  AddElementValue(&names, const_cast<char *>("Servers"));
  DataObject *merged = GetDOFromPersonalities(&names);
  ASSERT_NE(merged, nullptr) << root_->Log();
  EXPECT_EQ(Of(merged), (Content{{1, 2}, {10, 11}, {20}}));
  FreeDataObject(merged);
  merged = GetDOFromPersonalitiesByCriteria(&names, named);
  ASSERT_NE(merged, nullptr) << root_->Log();
  EXPECT_EQ(Of(merged), (Content{{1}, {10, 11}, {20}}));
  FreeDataObject(merged);
  merged = GetDOFromPersonalitiesByRowUnit(&names, &web);
  ASSERT_NE(merged, nullptr) << root_->Log();
  EXPECT_EQ(Of(merged), (Content{{1}, {10, 11}, {20}}));
  FreeDataObject(merged);
  AddElementValue(&names, const_cast<char *>("servers"));
  EXPECT_EQ(GetDOFromPersonalities(&names), nullptr);
  EXPECT_TRUE(root_->Logged("[ERROR] Cannot Merge DO's.\n"));
  FreeVector(&names);
  DestroySubPool(pool);
}

INSTANTIATE_TEST_SUITE_P(Engine, PersonalityEngineTest, ::testing::Values(TheEngine()), EngineName);

}  // namespace
}  // namespace corbel::testing
