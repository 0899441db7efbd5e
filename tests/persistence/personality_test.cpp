// Personalities on a provider that records its statements: the configuration rules, the
// lookups, root tables through foreign keys, the key texts, and the index statements that
// loading and AddEntryToIndexTable run.
#include <cstdlib>
#include <cstring>
#include <functional>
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

// Entries that would be holes in the lists (a personality without name or dominant table, a
// constituent that names no table) are left out when the file is read, each with an ERROR
// line; the lists then end at their empty entry and hold everything else.
TEST_F(PersonalityTest, EntriesWithoutNamesAreLeftOutOfTheLists) {
  ASSERT_EQ(Load(R"(<c>
    <PersonalityConfiguration personalityname="First" dominanttableid="Host"/>
    <ConstituentTable tableindex="0" tableid="Host"/>
    <ConstituentTable tableindex="1" tableid=""/>
    <ConstituentTable tableindex="2"/>
    <ConstituentTable tableindex="3" tableid="Disk"/>
    <PersonalityConfiguration description="no name" dominanttableid="Host"/>
    <ConstituentTable tableindex="1" tableid="Cable"/>
    <PersonalityConfiguration personalityname="" dominanttableid="Host"/>
    <PersonalityConfiguration personalityname="Headless"/>
    <ConstituentTable tableindex="1" tableid="Rack"/>
    <PersonalityConfiguration personalityname="Last" dominanttableid="Site"/>
    <ConstituentTable tableindex="1" tableid="Rack"/>
  </c>)"),
            1);
  EXPECT_EQ(Texts(GetPersonalityNames()), (std::vector<std::string>{"First", "Last"}));
  EXPECT_EQ(Texts(GetDominantTables()), (std::vector<std::string>{"Host", "Site"}));
  EXPECT_EQ(Texts(GetConstituentTables("First")), (std::vector<std::string>{"Disk"}));
  EXPECT_EQ(Texts(GetConstituentTables("Last")), (std::vector<std::string>{"Rack"}));
  EXPECT_EQ(GetPersonalityDefn("First")->constituentTableVect->count, 2) << "the placeholder stays";
  for (const char *line :
       {"[ERROR] ConstituentTable 1 of personality First names no table: left out.\n",
        "[ERROR] ConstituentTable 2 of personality First names no table: left out.\n",
        "[ERROR] PersonalityConfiguration (unnamed) has no personalityname: left out.\n",
        "[ERROR] PersonalityConfiguration Headless has no dominanttableid: left out.\n"})
    EXPECT_TRUE(log_.Contains(line)) << line;
  const std::string text = log_.Text();
  size_t unnamed = 0;
  for (size_t at = text.find("has no personalityname"); at != std::string::npos;
       at = text.find("has no personalityname", at + 1))
    ++unnamed;
  EXPECT_EQ(unnamed, 2u) << "the one without name and the one with an empty name";

  // A definition an application adds by hand without names is left out of the lists too.
  auto *bare = static_cast<PersonalityDefn *>(std::calloc(1, sizeof(PersonalityDefn)));
  bare->constituentTableVect = CreateVector();
  ASSERT_TRUE(AddPersonalityDefn(bare));
  EXPECT_EQ(Texts(GetPersonalityNames()), (std::vector<std::string>{"First", "Last"}));
  EXPECT_EQ(Texts(GetDominantTables()), (std::vector<std::string>{"Host", "Site"}));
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

// The answer of the recording provider to the catalog question whether an index table exists.
std::function<ResultSet *(const std::string &)> IndexTablesThatExist(
    std::vector<std::string> existing) {
  return [existing](const std::string &query) -> ResultSet * {
    if (query.find("sqlite_master") == std::string::npos) return nullptr;
    for (const std::string &name : existing)
      if (query.find("lower('" + name + "')") != std::string::npos) return OneInteger(1);
    return OneInteger(0);
  };
}

TEST_F(PersonalityTest, IndexTableStatementsFromTheConfiguration) {
  const std::string probe =
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND lower(name) = lower(";
  Recorded().answer = IndexTablesThatExist({});
  ASSERT_EQ(Load(R"(<c>
    <DominantTableConfig DOMINANTTABLEID="Host" isindexed="TRUE" nonindexlimit="5"/>
    <DominantTableConfig DOMINANTTABLEID="Disk" isindexed="no"/>
    <dominanttableconfig dominanttableid="Tag" ISINDEXED="true"/>
  </c>)"),
            1);
  EXPECT_EQ(Recorded().statements,
            (std::vector<std::string>{probe + "'Host_IDX')",
                                      "CREATE TABLE Host_IDX(HOSTID INT,  TABLENAME VARCHAR(40))",
                                      probe + "'Tag_IDX')",
                                      "CREATE TABLE Tag_IDX(code VARCHAR(20), part INT,  "
                                      "TABLENAME VARCHAR(40))"}));

  // An index table that exists is gone past (DEBUG), the rest are created; one that cannot be
  // created (ERROR) does not stop the others either. The personalities still load.
  Recorded() = Recording{};
  Recorded().answer = IndexTablesThatExist({"Host_IDX"});
  ASSERT_EQ(Load(R"(<c><DominantTableConfig DOMINANTTABLEID="Host" isindexed="true"/>
    <DominantTableConfig DOMINANTTABLEID="Tag" isindexed="true"/>
    <PersonalityConfiguration personalityname="P" dominanttableid="Host"/></c>)"),
            1);
  EXPECT_EQ(Recorded().statements,
            (std::vector<std::string>{probe + "'Host_IDX')", probe + "'Tag_IDX')",
                                      "CREATE TABLE Tag_IDX(code VARCHAR(20), part INT,  "
                                      "TABLENAME VARCHAR(40))"}));
  EXPECT_TRUE(log_.Contains("[DEBUG] Index table Host_IDX exists already.\n"));
  EXPECT_NE(GetPersonalityDefn("P"), nullptr);
  Recorded() = Recording{};
  Recorded().answer = IndexTablesThatExist({});
  Recorded().refuseContaining = "CREATE TABLE Host_IDX";
  ASSERT_EQ(Load(R"(<c><DominantTableConfig DOMINANTTABLEID="Host" isindexed="true"/>
    <DominantTableConfig DOMINANTTABLEID="Tag" isindexed="true"/></c>)"),
            1);
  EXPECT_TRUE(log_.Contains("[ERROR] Cannot create Index Table for Host\n"));
  EXPECT_EQ(Recorded().statements.back(),
            "CREATE TABLE Tag_IDX(code VARCHAR(20), part INT,  TABLENAME VARCHAR(40))");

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

// Every key type of the dictionary has its column type in the index table; a type no key can
// have is refused with an ERROR line, and that index table is not created.
TEST_F(PersonalityTest, IndexTableKeysOfEveryType) {
  const struct {
    ColumnDefn *column;
    const char *text;  // NULL: refused
  } cases[] = {
      {Column("i", ZEL_SQL_TINYINT), "i INT, "},
      {Column("u", ZEL_SQL_UNSIGNED_INT), "u int, "},  // the SQLite dialect's word
      {Column("b", ZEL_SQL_BIGINT), "b int, "},
      {Column("v", ZEL_SQL_VARCHAR, 40), "v VARCHAR(40), "},
      {Column("long", ZEL_SQL_CHAR, 300), "long VARCHAR(300), "},  // a TEXT of the dictionary
      {Column("d", ZEL_SQL_DATE), "d varchar(30), "},
      {Column("x", ZEL_SQL_DOUBLE), "x real, "},
      {Column("f", ZEL_SQL_BOOLEAN), "f boolean, "},
      {Column("t", ZEL_SQL_TEXT), nullptr},
      {Column("blob", ZEL_SQL_BLOB), nullptr},
      {Column("none", ZEL_SQL_NOT_SUPPORTED_TYPE), nullptr},
  };
  for (const auto &c : cases) {
    Vector keys;
    InitVector(&keys, nullptr);
    AddElementValue(&keys, c.column);
    char *text = ConstructPKColumnString(&keys);
    EXPECT_STREQ(text, c.text) << c.column->name;
    std::free(text);
    FreeVector(&keys);
    FreeColumnDefn(c.column);
  }
  EXPECT_TRUE(log_.Contains(
      "[ERROR] Key column blob has a type (20) that an index table cannot hold.\n"));

  AddTable("Doc", {Column("body", ZEL_SQL_TEXT), Column("n")}, {"body"});
  Recorded().answer = IndexTablesThatExist({});
  ASSERT_EQ(Load(R"(<c><DominantTableConfig DOMINANTTABLEID="Doc" isindexed="true"/></c>)"), 1);
  EXPECT_TRUE(log_.Contains("[ERROR] Cannot create Index Table for Doc\n"));
  for (const std::string &statement : Recorded().statements)
    EXPECT_EQ(statement.find("CREATE"), std::string::npos) << statement;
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
  ASSERT_EQ(Load(R"(<c><DominantTableConfig DOMINANTTABLEID="Host" isindexed="true"/>
    <PersonalityConfiguration personalityname="Servers" dominanttableid="Host"/></c>)"),
            1);
  int32_t cable = 1, rack = 4, hostId = 9;
  void *values[] = {&cable, &rack, &hostId};
  int32_t lengths[] = {4, 4, 4};
  RowObject row{values, lengths, ROW_STATE_NEW, nullptr};
  const std::string others = "SELECT COUNT(*) FROM Cable WHERE HOSTID = ";
  const std::string stored = "SELECT HOSTID FROM Cable WHERE CABLEID = 1 ";
  struct Case {
    uint8_t state;
    int32_t otherRows;  // rows of Cable other than this one that refer to the host
    int32_t storedHost; // the row's host in the database
    std::vector<std::string> statements;
  };
  // The reference through FROMRACK ends without a root: the one to Host is indexed, with
  // the value of the column whose key leads there (HOSTID, not FROMRACK). A deleted row takes
  // the entries of its host and table with it when no other row of the table refers to that
  // host; a row moved to another host moves its entry.
  const Case cases[] = {
      {ROW_STATE_NEW, 0, 0, {"INSERT INTO Host_IDX VALUES (9, 'Cable')"}},
      {ROW_STATE_NEW | ROW_STATE_MODIFIED, 0, 0, {"INSERT INTO Host_IDX VALUES (9, 'Cable')"}},
      {ROW_STATE_STORED | ROW_STATE_DELETED,
       0,
       9,
       {others + "9 AND NOT (CABLEID = 1 )",
        "DELETE FROM Host_IDX WHERE HOSTID = 9 AND UPPER(TABLENAME) = UPPER('Cable')"}},
      {ROW_STATE_STORED | ROW_STATE_MODIFIED | ROW_STATE_DELETED,
       2,
       9,
       {others + "9 AND NOT (CABLEID = 1 )"}},
      {ROW_STATE_STORED | ROW_STATE_MODIFIED,
       0,
       7,
       {stored, "INSERT INTO Host_IDX VALUES (9, 'Cable')", others + "7 AND NOT (CABLEID = 1 )",
        "DELETE FROM Host_IDX WHERE HOSTID = 7 AND UPPER(TABLENAME) = UPPER('Cable')"}},
      {ROW_STATE_STORED | ROW_STATE_MODIFIED,
       1,
       7,
       {stored, "INSERT INTO Host_IDX VALUES (9, 'Cable')", others + "7 AND NOT (CABLEID = 1 )"}},
      {ROW_STATE_STORED | ROW_STATE_MODIFIED, 0, 9, {stored}},
      {ROW_STATE_STORED, 0, 0, {}},
      {ROW_STATE_NEW | ROW_STATE_DELETED, 0, 0, {}},
  };
  for (const Case &c : cases) {
    Recorded() = Recording{};
    Recorded().answer = [&c](const std::string &query) {
      return OneInteger(query.rfind("SELECT COUNT", 0) == 0 ? c.otherRows : c.storedHost);
    };
    row.state = c.state;
    EXPECT_TRUE(AddEntryToIndexTable("Cable", &row)) << int(c.state);
    EXPECT_EQ(Recorded().statements, c.statements) << int(c.state);
  }
  EXPECT_TRUE(log_.Contains(
      "[TRACE] Insert Query for Host_IDX: INSERT INTO Host_IDX VALUES (9, 'Cable')\n"));

  // The entry names the table as the dictionary spells it, whatever the caller's spelling.
  Recorded() = Recording{};
  row.state = ROW_STATE_NEW;
  EXPECT_TRUE(AddEntryToIndexTable("CABLE", &row));
  EXPECT_EQ(Recorded().statements,
            (std::vector<std::string>{"INSERT INTO Host_IDX VALUES (9, 'Cable')"}));

  // A table without references, and one whose references lead to no dominant table (Site).
  Recorded() = Recording{};
  EXPECT_TRUE(AddEntryToIndexTable("Host", &row));
  EXPECT_TRUE(log_.Contains("[TRACE] No References.\n"));
  EXPECT_TRUE(AddEntryToIndexTable("Rack", &row));
  EXPECT_TRUE(Recorded().statements.empty());

  // A failing statement fails the call, and nothing after it runs: a refused INSERT, a count
  // that gives no result (no DELETE then), a refused DELETE.
  Recorded().refuseContaining = "Host_IDX";
  EXPECT_FALSE(AddEntryToIndexTable("Disk", &row));
  EXPECT_TRUE(log_.Contains("[ERROR] Cannot Add Entry Into Index Table\n"));
  Recorded() = Recording{};
  row.state = ROW_STATE_STORED | ROW_STATE_DELETED;
  EXPECT_FALSE(AddEntryToIndexTable("Cable", &row));
  EXPECT_EQ(Recorded().statements, (std::vector<std::string>{others + "9 AND NOT (CABLEID = 1 )"}));
  Recorded().answer = [](const std::string &) { return OneInteger(0); };
  Recorded().refuseContaining = "DELETE";
  EXPECT_FALSE(AddEntryToIndexTable("Cable", &row));
  row.state = ROW_STATE_STORED | ROW_STATE_MODIFIED;
  Recorded() = Recording{};
  EXPECT_FALSE(AddEntryToIndexTable("Cable", &row)) << "the stored host cannot be read";
  EXPECT_EQ(Recorded().statements, (std::vector<std::string>{stored}));

  // No table, an unknown one, no row: failures, not successes.
  EXPECT_FALSE(AddEntryToIndexTable("NoSuchTable", &row));
  EXPECT_TRUE(log_.Contains("[ERROR] No table definition found for NoSuchTable\n"));
  EXPECT_FALSE(AddEntryToIndexTable(nullptr, nullptr));
  EXPECT_FALSE(AddEntryToIndexTable("Disk", nullptr));
  EXPECT_FALSE(AddEntryToIndexTable("Host", nullptr));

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

// A dominant table counts as indexed only when its index table was asked for: a personality
// alone does not make one.
TEST_F(PersonalityTest, OnlyTablesWithAnIndexTableAreIndexed) {
  ASSERT_EQ(
      Load(
          R"(<c><PersonalityConfiguration personalityname="Servers" dominanttableid="Host"/></c>)"),
      1);
  int32_t cable = 1, rack = 4, hostId = 9;
  void *values[] = {&cable, &rack, &hostId};
  int32_t lengths[] = {4, 4, 4};
  RowObject row{values, lengths, ROW_STATE_NEW, nullptr};
  EXPECT_TRUE(AddEntryToIndexTable("Cable", &row));
  EXPECT_TRUE(Recorded().statements.empty());
  // After the index table is there (created, or found by a later load), it is kept.
  Recorded().answer = IndexTablesThatExist({"Host_IDX"});
  ASSERT_EQ(Load(R"(<c><DominantTableConfig DOMINANTTABLEID="Host" isindexed="true"/></c>)"), 1);
  Recorded() = Recording{};
  EXPECT_TRUE(AddEntryToIndexTable("Cable", &row));
  EXPECT_EQ(Recorded().statements,
            (std::vector<std::string>{"INSERT INTO Host_IDX VALUES (9, 'Cable')"}));
  // Freeing the personalities forgets it.
  FreeAllPersonalityDefns();
  ASSERT_EQ(InitPersonality(), 1);
  Recorded() = Recording{};
  EXPECT_TRUE(AddEntryToIndexTable("Cable", &row));
  EXPECT_TRUE(Recorded().statements.empty());
}

TEST_F(PersonalityTest, FetchJoinsEveryConstituentThatNamesATable) {
  ASSERT_EQ(Load(R"(<c><PersonalityConfiguration personalityname="Servers" dominanttableid="Host"/>
    <ConstituentTable tableindex="0" tableid="Host"/>
    <ConstituentTable tableindex="1" tableid="Disk"/>
    <ConstituentTable tableindex="2" tableid="Cable"/>
    <ConstituentTable tableindex="3" tableid="Rack"/>
    <ConstituentTable tableindex="4" tableid="Nowhere"/>
    <PersonalityConfiguration personalityname="Direct" dominanttableid="Host"/>
    <ConstituentTable tableindex="1" tableid="Disk"/>
    <ConstituentTable tableid="Cable" tableindex="0"/>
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

  // Without the placeholder entry the first constituent is a table like the others.
  Recorded() = Recording{};
  EXPECT_EQ(GetDOFromPersonality("Direct"), nullptr);
  ASSERT_EQ(Recorded().statements.size(), 1u);
  EXPECT_NE(Recorded().statements[0].find("Host  left join  Disk  on Host.HOSTID = Disk.HOSTID  "
                                          "left join  Cable  on Host.HOSTID = Cable.HOSTID"),
            std::string::npos)
      << Recorded().statements[0];

  Recorded() = Recording{};
  EXPECT_EQ(GetDOFromPersonality("Alone"), nullptr);
  ASSERT_EQ(Recorded().statements.size(), 1u);
  EXPECT_NE(Recorded().statements[0].find("Host"), std::string::npos);
}

}  // namespace
}  // namespace corbel::testing
