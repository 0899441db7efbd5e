// Personalities on each engine (shared bodies; one program per engine), as an application
// uses them: a root whose dictionary holds hosts with their disks and network cards, a
// configuration file of two personalities in the root's data folder, the index tables in the
// database, and fetches of personalities as data objects.
#include <algorithm>
#include <cctype>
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
    root_->Write("dsn_table_map.txt", host_ + " db\n" + disk_ + " db\n" + nic_ + " db\n" + tag_ +
                                          " db\n" + doc_ + " db\n" + big_ + " db\n");
    root_->Remove("loadtablelist.txt");
    root_->Write("personalities.xml", Configuration());
    ASSERT_TRUE(root_->Start()) << root_->Log();
  }
  std::vector<std::string> Tables() const override {
    return {disk_, nic_, host_, tag_, doc_, big_, host_ + "_IDX", tag_ + "_IDX", doc_ + "_IDX",
            big_ + "_IDX"};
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
  const std::string doc_ = UniqueName("pdoc");  // a key of CHAR(260): TEXT in the dictionary
  // Whether the engine takes a TEXT key (MariaDB wants a length, Firebird's text is a BLOB).
  bool LongTextKeys() const {
    return GetParam().kind == EngineKind::kSqlite || GetParam().kind == EngineKind::kPostgresql;
  }
  const std::string big_ = UniqueName("pbig");  // keys of BIGINT and DATETIME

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
           (LongTextKeys() ? table(doc_, column("code", "CHAR", "260") + column("note", "CHAR", "40"),
                                   "code", "")
                           : std::string()) +
           "<table name=\"" + big_ + "\"><columns>" + column("id", "BIGINT") +
           column("seen", "DATETIME") +
           "</columns><primary-key><primary-key-column>id</primary-key-column>"
           "<primary-key-column>seen</primary-key-column></primary-key></table>"
           "</data-dictionary>";
  }
  std::string Configuration() const {
    return "<?xml version=\"1.0\"?>\n<personalities>\n"
           "  <DominantTableConfig DOMINANTTABLEID=\"" +
           host_ +
           "\" isindexed=\"TRUE\" nonindexlimit=\"10\"/>\n"
           "  <DominantTableConfig DOMINANTTABLEID=\"" +
           tag_ +
           "\" isindexed=\"true\"/>\n" +
           (LongTextKeys() ? "  <DominantTableConfig DOMINANTTABLEID=\"" + doc_ +
                                 "\" isindexed=\"true\"/>\n"
                           : std::string()) +
           "  <DominantTableConfig DOMINANTTABLEID=\"" + big_ + "\" isindexed=\"true\"/>\n"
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
           "\"/>\n"
           // No placeholder: the first constituent is a table (its "tableid" before "tableindex").
           "  <PersonalityConfiguration personalityname=\"Direct\" dominanttableid=\"" +
           host_ + "\"/>\n  <ConstituentTable tableid=\"" + disk_ +
           "\" tableindex=\"0\"/>\n  <ConstituentTable tableindex=\"1\" tableid=\"" + nic_ +
           "\"/>\n</personalities>\n";
  }
};

// Loading goes on past an index table that exists (an earlier run made it), creates the
// others, and a second load creates nothing and logs no error. Keys of every type get a
// column that holds them: a long text, a BIGINT beyond 32 bits, a DATETIME.
TEST_P(PersonalityEngineTest, IndexTablesAreCreatedOnceAndLoadsGoOnPastThoseThatExist) {
  Exec("CREATE TABLE " + host_ + "_IDX (HOSTID INT, TABLENAME VARCHAR(40))");
  ASSERT_EQ(InitPersonality(), 1);
  const size_t before = root_->Log().size();
  ASSERT_EQ(LoadConfiguration(), 1) << root_->Log();
  const std::string first = root_->Log().substr(before);
  EXPECT_EQ(first.find("[ERROR]"), std::string::npos) << first;
  EXPECT_NE(first.find("[DEBUG] Index table " + host_ + "_IDX exists already.\n"),
            std::string::npos)
      << first;
  std::vector<std::string> indexed{host_, tag_, big_};
  if (LongTextKeys()) indexed.push_back(doc_);
  for (const std::string &t : indexed)
    EXPECT_EQ(Query("SELECT COUNT(*) FROM " + t + "_IDX"), (Rows{{"0"}})) << t;
  const char *names[] = {"Servers", "Storage", "Direct"};
  char **loaded = GetPersonalityNames();
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(loaded[i], names[i]);
  EXPECT_STREQ(loaded[3], "");
  FreePersonalityTextList(loaded);

  const size_t firstLoad = root_->Log().size();
  ASSERT_EQ(LoadConfiguration(), 1);
  const std::string second = root_->Log().substr(firstLoad);
  EXPECT_EQ(second.find("[ERROR]"), std::string::npos) << second;
  for (const std::string &t : indexed)
    EXPECT_NE(second.find("Index table " + t + "_IDX exists already."), std::string::npos) << t;
  EXPECT_EQ(GetPersonalityDefnList()->count, 6);

  // The dominant rows' keys fit the index tables' key columns.
  Exec("INSERT INTO " + big_ + " VALUES (5000000000, '2026-12-09 08:15:00')");
  Exec("INSERT INTO " + big_ + "_IDX SELECT id, seen, '" + big_ + "' FROM " + big_);
  EXPECT_EQ(Query("SELECT id FROM " + big_ + "_IDX"), (Rows{{"5000000000"}}));
  if (LongTextKeys()) {
    const std::string longCode(260, 'x');
    Exec("INSERT INTO " + doc_ + " VALUES (" + Quote(GetParam(), longCode) + ", 'n')");
    Exec("INSERT INTO " + doc_ + "_IDX SELECT code, '" + doc_ + "' FROM " + doc_);
    EXPECT_EQ(
        Query("SELECT COUNT(*) FROM " + doc_ + "_IDX d JOIN " + doc_ + " t ON d.code = t.code"),
        (Rows{{"1"}}));
  }

  // Shutting the framework down frees them; a new start loads its configuration afresh.
  DeInitCorbel();
  EXPECT_EQ(GetPersonalityDefnList(), nullptr);
}

TEST_P(PersonalityEngineTest, IndexEntriesFollowTheSavedRowsAndLeadTheDeepRetrieval) {
  ASSERT_EQ(InitPersonality(), 1);
  ASSERT_EQ(LoadConfiguration(), 1) << root_->Log();
  AddMachines();
  // The content DeepRetrieveDO gives for a host (empty for none).
  const auto deep = [&](int32_t host) {
    void *values[] = {&host, const_cast<char *>("web")};
    int32_t lengths[] = {4, 3};
    RowUnit unit{const_cast<char *>(host_.c_str()), 2, values, lengths, ROW_STATE_STORED, nullptr};
    DataObject *d = DeepRetrieveDO(host_.c_str(), &unit);
    const Content content = d != nullptr ? Of(d) : Content{};
    FreeDataObject(d);
    return content;
  };
  EXPECT_EQ(deep(1), Content{});
  EXPECT_TRUE(root_->Logged("No tables indexed.  Cannot deep retrieve DO for " + host_ + "\n"));
  // The application calls it for each row before it saves the row.
  const auto save = [&](const std::string &table, int32_t id, int32_t host, uint8_t state) {
    RowObject *row = Row(id, host, state);
    EXPECT_TRUE(AddEntryToIndexTable(table.c_str(), row)) << root_->Log();
    FreeRowObject(row, 3);
  };

  save(disk_, 10, 1, ROW_STATE_NEW);
  save(disk_, 11, 1, ROW_STATE_NEW);
  save(nic_, 20, 1, ROW_STATE_NEW | ROW_STATE_MODIFIED);
  save(disk_, 11, 1, ROW_STATE_STORED | ROW_STATE_MODIFIED);  // changed, but on the same host
  EXPECT_EQ(Query("SELECT HOSTID, TABLENAME FROM " + host_ + "_IDX ORDER BY TABLENAME"),
            (Rows{{"1", disk_}, {"1", disk_}, {"1", nic_}}));
  // Two disks give two entries: the tables are fetched once each.
  EXPECT_EQ(deep(1), (Content{{1}, {10, 11}, {20}}));

  // The entry names the table as the dictionary spells it; an entry an older version wrote in
  // the caller's spelling is read as the same table.
  std::string shouting = disk_;
  for (char &c : shouting) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  save(shouting, 10, 1, ROW_STATE_NEW);
  Exec("INSERT INTO " + host_ + "_IDX VALUES (1, '" + shouting + "')");
  size_t spelled = 0;
  for (const auto &entry : Query("SELECT TABLENAME FROM " + host_ + "_IDX"))
    spelled += entry[0] == disk_ ? 1 : 0;
  EXPECT_EQ(spelled, 3u) << "the new entry is spelled as the dictionary spells the table";
  EXPECT_EQ(deep(1), (Content{{1}, {10, 11}, {20}})) << root_->Log();

  // Disk 10 is deleted: disk 11 still refers to host 1, so its entries stay.
  save(disk_, 10, 1, ROW_STATE_STORED | ROW_STATE_DELETED);
  Exec("DELETE FROM " + disk_ + " WHERE DISKID = 10");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + host_ + "_IDX WHERE HOSTID = 1"), (Rows{{"5"}}));
  EXPECT_EQ(deep(1), (Content{{1}, {11}, {20}}));

  // The card moves to host 2: its entry goes with it.
  save(nic_, 20, 2, ROW_STATE_STORED | ROW_STATE_MODIFIED);
  Exec("UPDATE " + nic_ + " SET HOSTID = 2 WHERE NICID = 20");
  EXPECT_EQ(Query("SELECT HOSTID FROM " + host_ + "_IDX WHERE TABLENAME = '" + nic_ + "'"),
            (Rows{{"2"}}));
  EXPECT_EQ(deep(2), (Content{{2}, {}, {20}}));
  EXPECT_EQ(deep(1), (Content{{1}, {11}, {}}));

  // The last disk of host 1 goes: so do its entries, in every spelling.
  save(disk_, 11, 1, ROW_STATE_STORED | ROW_STATE_DELETED);
  Exec("DELETE FROM " + disk_ + " WHERE DISKID = 11");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM " + host_ + "_IDX WHERE HOSTID = 1"), (Rows{{"0"}}));
  EXPECT_EQ(deep(1), Content{});
}

// A dominant table is indexed only when its index table was asked for: with a configuration
// that names host as a personality's dominant table and asks for no index table, saving a
// disk needs no index table and fails on none.
TEST_P(PersonalityEngineTest, APersonalityWithoutIndexTableIndexesNothing) {
  root_->Write("plain.xml", "<?xml version=\"1.0\"?><p><PersonalityConfiguration "
                            "personalityname=\"Servers\" dominanttableid=\"" +
                                host_ + "\"/></p>");
  ASSERT_EQ(InitPersonality(), 1);
  char *path = ComposeRootDataPath("plain.xml");
  ASSERT_EQ(CreatePersonalityFromXMLFile(path), 1);
  std::free(path);
  AddMachines();
  const size_t before = root_->Log().size();
  RowObject *row = Row(12, 1, ROW_STATE_NEW);
  EXPECT_TRUE(AddEntryToIndexTable(disk_.c_str(), row));
  FreeRowObject(row, 3);
  EXPECT_EQ(root_->Log().find("[ERROR]", before), std::string::npos) << root_->Log().substr(before);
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
  // Without the placeholder entry, the first constituent (disks) is joined too.
  DataObject *direct = GetDOFromPersonality("Direct");
  ASSERT_NE(direct, nullptr) << root_->Log();
  EXPECT_EQ(Of(direct), (Content{{1, 2}, {10, 11}, {20}}));
  FreeDataObject(direct);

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
