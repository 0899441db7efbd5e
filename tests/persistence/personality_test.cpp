// Personalities on a provider that records its statements: the configuration rules, the
// lookups, root tables through foreign keys, the key texts, and the index statements that
// loading and AddEntryToIndexTable run.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/dialect.h>
#include <corbel/dictionary.h>
#include <corbel/mempool.h>
#include <corbel/personality.h>

#include "tests/db/db_fixture.h"
#include "tests/persistence/recording_provider.h"

namespace corbel::testing {
namespace {

ColumnDefn *Column(const char *name, uint8_t type = ZEL_SQL_INT, int32_t size = 0) {
  return CreateColumnDefn(name, type, nullptr, 0, 0, nullptr, nullptr, size, 1, nullptr);
}

std::vector<std::string> Texts(char **list) {
  std::vector<std::string> out;
  for (char **t = list; t != nullptr && **t != '\0'; ++t) out.emplace_back(*t);
  FreePersonalityTextList(list);
  return out;
}

class PersonalityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartOnRecordingProvider();
    AddTable("Host", {Column("HOSTID"), Column("name", ZEL_SQL_VARCHAR, 40)}, {"HOSTID"});
    AddTable("Disk", {Column("DISKID"), Column("HOSTID"), Column("size")}, {"DISKID"},
             {{"HOSTID", "Host", "HOSTID"}});
    // Racks stand on sites; a slot refers to a rack's site, a cable to a rack's key (where
    // the rack does not refer on) and to a host.
    AddTable("Site", {Column("SITEID")}, {"SITEID"});
    AddTable("Rack", {Column("RACKID"), Column("SITEID")}, {"RACKID"},
             {{"SITEID", "Site", "SITEID"}});
    AddTable("Slot", {Column("SLOTID"), Column("SITEID")}, {"SLOTID"},
             {{"SITEID", "Rack", "SITEID"}});
    AddTable("Cable", {Column("CABLEID"), Column("FROMRACK"), Column("HOSTID")}, {"CABLEID"},
             {{"FROMRACK", "Rack", "RACKID"}, {"HOSTID", "Host", "HOSTID"}});
    AddTable("Tag", {Column("code", ZEL_SQL_VARCHAR, 20), Column("part", ZEL_SQL_SMALLINT)},
             {"code", "part"});
    ASSERT_EQ(InitPersonality(), 1);
  }
  void TearDown() override {
    FreeAllPersonalityDefns();
    FreeDialects();
    ShutdownMemPool();
  }
  int Load(const std::string &xml) {
    const auto file = log_.dir().path() / "personality.xml";
    ovr::testing::WriteFile(file, xml);
    return CreatePersonalityFromXMLFile(file.c_str());
  }
  const ConstituentTable *Constituent(const char *personality, int n) {
    PersonalityDefn *p = GetPersonalityDefn(personality);
    VectorNode *node = p != nullptr ? ElementAt(p->constituentTableVect, n) : nullptr;
    return node != nullptr ? static_cast<const ConstituentTable *>(node->element) : nullptr;
  }

  CapturedLog log_;
  DbState db_;
};

TEST_F(PersonalityTest, ConstituentsFollowTheirPersonalityWithTheirRules) {
  // Nested elements count in document order: each element, then the elements inside it.
  ASSERT_EQ(Load(R"(<config>
    <PersonalityConfiguration personalityname="Servers" description="hosts" dominanttableid="Host">
      <ConstituentTable tableindex="0" tableid="Host"/>
      <constituenttable TABLEID="Disk" tableindex="1" fkconstraint_id="HOSTID" mandatory="true"/>
    </PersonalityConfiguration>
    <Other/>
    <ConstituentTable tableid="Cable"/>
    <PersonalityConfiguration personalityname="Storage" dominanttableid="Host"/>
    <ConstituentTable tableid="HOST" tableindex="1"/>
    <ConstituentTable tableid="Disk" tableindex="0" mandatory="true"/>
    <ConstituentTable tableindex="2" tableid="Cable" mandatory="FALSE"/>
    <ConstituentTable tableindex="3" tableid="Disk" mandatory="no"/>
    <ConstituentTable tableindex="x" tableid="Rack"/>
  </config>)"),
            1);
  EXPECT_EQ(Texts(GetPersonalityNames()), (std::vector<std::string>{"Servers", "Storage"}));
  struct Case {
    const char *personality;
    int n;
    const char *table;  // nullptr: the entry names no table
    int32_t index;
    uint8_t mandatory;
    const char *fk;
  };
  const Case cases[] = {
      {"Servers", 0, nullptr, 0, 0, nullptr},  // "tableindex" 0 ends the reading
      {"Servers", 1, "Disk", 1, 1, "HOSTID"},
      // The dominant table named in another case is dropped; "tableid" before "tableindex"
      // 0 is kept, "mandatory" after it is not read.
      {"Storage", 0, "Disk", 0, 0, nullptr},
      {"Storage", 1, "Cable", 2, 0, nullptr},
      {"Storage", 2, "Disk", 3, 1, nullptr},
      {"Storage", 3, "Rack", 0, 0, nullptr},
  };
  for (const Case &c : cases) {
    const ConstituentTable *t = Constituent(c.personality, c.n);
    ASSERT_NE(t, nullptr) << c.personality << " " << c.n;
    EXPECT_STREQ(t->tableId, c.table) << c.personality << " " << c.n;
    EXPECT_EQ(t->tableIndex, c.index) << c.personality << " " << c.n;
    EXPECT_EQ(t->mandatory, c.mandatory) << c.personality << " " << c.n;
    EXPECT_STREQ(t->fkConstraintId, c.fk) << c.personality << " " << c.n;
    EXPECT_STREQ(t->dominantTable, "Host");
  }
  EXPECT_EQ(GetPersonalityDefn("Servers")->constituentTableVect->count, 2);
  EXPECT_EQ(GetPersonalityDefn("Storage")->constituentTableVect->count, 4);
  EXPECT_EQ(Texts(GetConstituentTables("Storage")),
            (std::vector<std::string>{"Disk", "Cable", "Disk", "Rack"}));
  EXPECT_EQ(Texts(GetConstituentTables("Servers")), (std::vector<std::string>{"Disk"}));
  EXPECT_EQ(Texts(GetDominantTables()), (std::vector<std::string>{"Host", "Host"}));
  EXPECT_TRUE(log_.Contains("[ERROR] tableindex x is not a number.\n"));
  EXPECT_TRUE(Recorded().statements.empty()) << "no index table was asked for";
}

TEST_F(PersonalityTest, LookupsCompareNamesWithRegardToCase) {
  EXPECT_EQ(GetDominantTables(), nullptr) << "no personality yet";
  EXPECT_TRUE(Texts(GetPersonalityNames()).empty());
  ASSERT_EQ(Load(R"(<c><PersonalityConfiguration personalityname="Servers" description="d"
    dominanttableid="Host"/><ConstituentTable tableindex="1" tableid="Disk" fkconstraint_id="F"/></c>)"),
            1);
  EXPECT_NE(GetPersonalityDefn("Servers"), nullptr);
  EXPECT_EQ(GetPersonalityDefn("servers"), nullptr);
  EXPECT_TRUE(log_.Contains("[ERROR] Personality servers not found in gv_personalityDefnVect\n"));
  EXPECT_EQ(GetConstituentTables("servers"), nullptr);
  EXPECT_TRUE(
      log_.Contains("[ERROR] Cannot get constituent tables list.  PersonalityDefn is NULL\n"));
  EXPECT_TRUE(IsDominantTable("Host"));
  EXPECT_FALSE(IsDominantTable("host"));
  EXPECT_FALSE(IsDominantTable("Disk"));
  EXPECT_EQ(GetDOFromPersonality("servers"), nullptr);
  EXPECT_TRUE(log_.Contains("[ERROR] No personality found for servers\n"));
  EXPECT_EQ(GetDOFromPersonality(nullptr), nullptr);
  EXPECT_TRUE(log_.Contains("[ERROR] Cannot get Personality.  personalityName is NULL\n"));

  EXPECT_EQ(PrintPersonalityDefn("Servers"), 1);
  EXPECT_TRUE(
      log_.Contains("\nPersonality Name: Servers\nDescription: d\nDominant Table: Host\n\n"
                    "Constituent Table Information\nConstituent Table Name: Disk\n"
                    "Constituent Table Index: 1\nForeign Key: F\nMandatory Status: 0\n\n\n"));
  EXPECT_EQ(PrintPersonalityDefn("Nobody"), 0);
  EXPECT_TRUE(log_.Contains("[ERROR] Cannot print PersonalityDefn.  personalityDefnPtr is NULL\n"));

  // A second load adds the personality again; lookups find the first.
  ASSERT_EQ(
      Load(
          R"(<c><PersonalityConfiguration personalityname="Servers" dominanttableid="Disk"/></c>)"),
      1);
  EXPECT_EQ(Texts(GetPersonalityNames()), (std::vector<std::string>{"Servers", "Servers"}));
  EXPECT_STREQ(GetPersonalityDefn("Servers")->dominantTable, "Host");

  EXPECT_EQ(Load("<c><broken"), 0);
  EXPECT_TRUE(log_.Contains("[ERROR] Could not parse file "));
}

TEST_F(PersonalityTest, IndexTableStatementsFromTheConfiguration) {
  ASSERT_EQ(Load(R"(<c>
    <DominantTableConfig DOMINANTTABLEID="Host" isindexed="TRUE" nonindexlimit="5"/>
    <DominantTableConfig DOMINANTTABLEID="Disk" isindexed="no"/>
    <dominanttableconfig dominanttableid="Tag" ISINDEXED="true"/>
  </c>)"),
            1);
  EXPECT_EQ(Recorded().statements,
            (std::vector<std::string>{"CREATE TABLE Host_IDX(HOSTID INT,  TABLENAME VARCHAR(40))",
                                      "CREATE TABLE Tag_IDX(code VARCHAR(20), part INT,  "
                                      "TABLENAME VARCHAR(40))"}));

  // A failing CREATE (the table exists) stops the walk; the personalities still load.
  Recorded() = Recording{};
  Recorded().refuseContaining = "Host_IDX";
  ASSERT_EQ(Load(R"(<c><DominantTableConfig DOMINANTTABLEID="Host" isindexed="true"/>
    <DominantTableConfig DOMINANTTABLEID="Tag" isindexed="true"/>
    <PersonalityConfiguration personalityname="P" dominanttableid="Host"/></c>)"),
            1);
  EXPECT_EQ(Recorded().statements.size(), 1u);
  EXPECT_NE(GetPersonalityDefn("P"), nullptr);

  // "isindexed" before "DOMINANTTABLEID" finds no table; an unknown table reaches no SQL.
  Recorded() = Recording{};
  for (
      const char *xml :
      {R"(<c><DominantTableConfig isindexed="true" DOMINANTTABLEID="Host"/></c>)",
       R"(<c><DominantTableConfig DOMINANTTABLEID="Host(x INT); DROP TABLE Disk; --" isindexed="true"/></c>)"})
    ASSERT_EQ(Load(xml), 1);
  EXPECT_TRUE(log_.Contains("[ERROR] Cannot get PKColumnInfo.  TableName is NULL\n"));
  EXPECT_TRUE(log_.Contains("[ERROR] Cannot create Index Table for (null)\n"));
  EXPECT_TRUE(
      log_.Contains("[ERROR] No table definition found for Host(x INT); DROP TABLE Disk; --.\n"));
  EXPECT_TRUE(Recorded().statements.empty());
}

TEST_F(PersonalityTest, RootTablesThroughForeignKeys) {
  struct Case {
    const char *table;
    const char *column;
    std::vector<std::string> roots;  // "table.column", ".": no column
  };
  const Case cases[] = {
      {"Host", nullptr, {"Host."}},
      {"Disk", nullptr, {"Host.HOSTID"}},
      {"Slot", nullptr, {"Site.SITEID"}},
      // Rack's key column is not where Rack refers on: that branch ends without a root.
      {"Cable", nullptr, {"Host.HOSTID"}},
      {"Cable", "HOSTID", {"Host.HOSTID"}},
      {"Rack", "RACKID", {}},
      {"Nowhere", nullptr, {}},
  };
  for (const Case &c : cases) {
    Vector tables, columns;
    InitVector(&tables, nullptr);
    InitVector(&columns, nullptr);
    FindRootTable(c.table, c.column, &tables, &columns);
    std::vector<std::string> roots;
    VectorNode *col = ElementAt(&columns, 0);
    for (VectorNode *t = ElementAt(&tables, 0); t != nullptr; t = t->next, col = col->next)
      roots.push_back(std::string(static_cast<char *>(t->element)) + "." +
                      (col->element != nullptr ? static_cast<char *>(col->element) : ""));
    EXPECT_EQ(roots, c.roots) << c.table;
    FreeVector(&tables);
    FreeVector(&columns);
  }
  EXPECT_TRUE(log_.Contains("[ERROR] No table definition found for Nowhere\n"));

  // References in a circle end instead of running forever.
  AddTable("A", {Column("id"), Column("b")}, {"id"}, {{"b", "B", "id"}});
  AddTable("B", {Column("id"), Column("a")}, {"id"}, {{"id", "A", "b"}});
  Vector tables, columns;
  InitVector(&tables, nullptr);
  InitVector(&columns, nullptr);
  FindRootTable("A", nullptr, &tables, &columns);
  EXPECT_EQ(tables.count, 0);
  FreeVector(&tables);
  FreeVector(&columns);

  EXPECT_EQ(GetColIndex("size", "Disk", nullptr), 2);
  EXPECT_EQ(GetColIndex("SIZE", "Disk", nullptr), -1);
  EXPECT_EQ(GetColIndex("HOSTID", nullptr, GetTableDefn("Cable")), 2);
}

TEST_F(PersonalityTest, KeyTexts) {
  Vector *keys = GetPKColumnInfo("Tag");
  ASSERT_NE(keys, nullptr);
  char *columns = ConstructPKColumnString(keys);
  EXPECT_STREQ(columns, "code VARCHAR(20), part INT, ");
  std::free(columns);
  FreeVector(keys);
  std::free(keys);
  EXPECT_EQ(GetPKColumnInfo("Nowhere"), nullptr);
  EXPECT_TRUE(log_.Contains("[ERROR] No table definition found for Nowhere.\n"));

  // The unit holds every column in definition order; texts are quoted literals.
  int16_t part = 7;
  void *values[] = {const_cast<char *>("it's"), &part};
  int32_t lengths[] = {4, 2};
  RowUnit tag{const_cast<char *>("Tag"), 2, values, lengths, ROW_STATE_STORED, nullptr};
  char *condition = ConstructPKValueString("Tag", &tag);
  EXPECT_STREQ(condition, "code = 'it''s'  AND part = 7 ");
  std::free(condition);
  int32_t id = 12;
  void *hostValues[] = {&id, nullptr};
  int32_t hostLengths[] = {4, 0};
  RowUnit host{const_cast<char *>("Host"), 2, hostValues, hostLengths, ROW_STATE_STORED, nullptr};
  condition = ConstructPKValueString("Host", &host);
  EXPECT_STREQ(condition, "HOSTID = 12 ");
  std::free(condition);

  // DeepRetrieveDO runs the select on the index table; without entries it yields none.
  EXPECT_EQ(DeepRetrieveDO("Host", &host), nullptr);
  EXPECT_EQ(Recorded().statements,
            (std::vector<std::string>{"SELECT TABLENAME FROM Host_IDX WHERE HOSTID = 12 "}));
  EXPECT_TRUE(
      log_.Contains("[ERROR] Query: SELECT TABLENAME FROM Host_IDX WHERE HOSTID = 12 . No "
                    "tables indexed.  Cannot deep retrieve DO for Host\n"));
  EXPECT_EQ(DeepRetrieveDO("Nowhere", &host), nullptr);
  EXPECT_TRUE(log_.Contains("[ERROR] No primary keys in dominant table Nowhere\n"));
}

TEST_F(PersonalityTest, IndexEntriesOfARowBeingSaved) {
  ASSERT_EQ(
      Load(
          R"(<c><PersonalityConfiguration personalityname="Servers" dominanttableid="Host"/></c>)"),
      1);
  int32_t cable = 1, rack = 4, hostId = 9;
  void *values[] = {&cable, &rack, &hostId};
  int32_t lengths[] = {4, 4, 4};
  RowObject row{values, lengths, ROW_STATE_NEW, nullptr};
  struct Case {
    uint8_t state;
    std::vector<std::string> statements;
  };
  // The reference through FROMRACK ends without a root: the one to Host is indexed, with
  // the value of the column whose key leads there (HOSTID, not FROMRACK).
  const Case cases[] = {
      {ROW_STATE_NEW, {"INSERT INTO Host_IDX VALUES (9, 'Cable')"}},
      {ROW_STATE_NEW | ROW_STATE_MODIFIED, {"INSERT INTO Host_IDX VALUES (9, 'Cable')"}},
      {ROW_STATE_STORED | ROW_STATE_DELETED, {"DELETE FROM Host_IDX WHERE HOSTID = 9"}},
      {ROW_STATE_STORED | ROW_STATE_MODIFIED | ROW_STATE_DELETED,
       {"DELETE FROM Host_IDX WHERE HOSTID = 9"}},
      {ROW_STATE_STORED, {}},
      {ROW_STATE_STORED | ROW_STATE_MODIFIED, {}},
      {ROW_STATE_NEW | ROW_STATE_DELETED, {}},
  };
  for (const Case &c : cases) {
    Recorded() = Recording{};
    row.state = c.state;
    EXPECT_TRUE(AddEntryToIndexTable("Cable", &row));
    EXPECT_EQ(Recorded().statements, c.statements) << int(c.state);
  }
  EXPECT_TRUE(log_.Contains(
      "[TRACE] Insert Query for Host_IDX: INSERT INTO Host_IDX VALUES (9, 'Cable')\n"));

  // A table without references, and one whose references lead to no dominant table (Site).
  Recorded() = Recording{};
  row.state = ROW_STATE_NEW;
  EXPECT_TRUE(AddEntryToIndexTable("Host", &row));
  EXPECT_TRUE(log_.Contains("[TRACE] No References.\n"));
  EXPECT_TRUE(AddEntryToIndexTable("Rack", &row));
  EXPECT_TRUE(Recorded().statements.empty());

  // A refused statement fails the call.
  Recorded().refuseContaining = "Host_IDX";
  EXPECT_FALSE(AddEntryToIndexTable("Disk", &row));
  EXPECT_TRUE(log_.Contains("[ERROR] Cannot Add Entry Into Index Table\n"));
  EXPECT_FALSE(AddEntryToIndexTable("Disk", nullptr));

  // The table name is written as a literal with its quotes doubled.
  Recorded() = Recording{};
  AddTable("Disk's", {Column("DISKID"), Column("HOSTID")}, {"DISKID"},
           {{"HOSTID", "Host", "HOSTID"}});
  int32_t pair[] = {1, 5};
  void *diskValues[] = {&pair[0], &pair[1]};
  RowObject disk{diskValues, lengths, ROW_STATE_NEW, nullptr};
  EXPECT_TRUE(AddEntryToIndexTable("Disk's", &disk));
  EXPECT_EQ(Recorded().statements,
            (std::vector<std::string>{"INSERT INTO Host_IDX VALUES (5, 'Disk''s')"}));
}

TEST_F(PersonalityTest, FetchJoinsTheConstituentsFromTheSecondOn) {
  ASSERT_EQ(Load(R"(<c><PersonalityConfiguration personalityname="Servers" dominanttableid="Host"/>
    <ConstituentTable tableindex="0" tableid="Host"/>
    <ConstituentTable tableindex="1" tableid="Disk"/>
    <ConstituentTable tableindex="2" tableid="Cable"/>
    <ConstituentTable tableindex="3" tableid="Rack"/>
    <ConstituentTable tableindex="4" tableid="Nowhere"/>
    <PersonalityConfiguration personalityname="Alone" dominanttableid="Host"/></c>)"),
            1);
  EXPECT_EQ(GetDOFromPersonality("Servers"), nullptr);  // the recording provider has no rows
  ASSERT_EQ(Recorded().statements.size(), 1u);
  const std::string select = Recorded().statements[0];
  EXPECT_NE(select.find("Host  left join  Disk  on Host.HOSTID = Disk.HOSTID  left join  Cable  "
                        "on Host.HOSTID = Cable.HOSTID"),
            std::string::npos)
      << select;
  EXPECT_EQ(select.find("Rack"), std::string::npos) << "Rack does not refer to Host";
  EXPECT_EQ(select.find("Nowhere"), std::string::npos);
  EXPECT_TRUE(log_.Contains(
      "[ERROR] Cannot join Rack: its foreign keys do not lead to the key of Host.\n"));
  EXPECT_TRUE(log_.Contains("[ERROR] Cannot get DO for personality Servers\n"));

  Recorded() = Recording{};
  EXPECT_EQ(GetDOFromPersonality("Alone"), nullptr);
  ASSERT_EQ(Recorded().statements.size(), 1u);
  EXPECT_NE(Recorded().statements[0].find("Host"), std::string::npos);
}

}  // namespace
}  // namespace corbel::testing
