// The dialect-free statement texts and the stored row built from a result row.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <corbel/connpool.h>
#include <corbel/dialect.h>
#include <corbel/dictionary.h>
#include <corbel/persistence.h>
#include <corbel/resultset.h>

#include "tests/db/db_fixture.h"

namespace {

// The three statement texts built for one row, in update, insert and delete order; a text a
// builder refused holds "(none)" (see Take).
struct Texts {
  std::string update, insert, remove;
};

// item(id INTEGER key, name VARCHAR(60), flag BOOLEAN, price DOUBLE)
class StatementTextsTest : public ::testing::Test {
 protected:
  // Only id is named in the key constraint, so the where clauses of the update and delete texts
  // compare id alone.
  StatementTextsTest() {
    Vector *columns = CreateVector();
    AddElementValue(columns, CreateColumnDefn("id", ZEL_SQL_INT, nullptr, 0, 1, nullptr, nullptr, 0,
                                              0, nullptr));
    AddElementValue(columns, CreateColumnDefn("name", ZEL_SQL_VARCHAR, nullptr, 0, 0, nullptr,
                                              nullptr, 60, 1, nullptr));
    AddElementValue(columns, CreateColumnDefn("flag", ZEL_SQL_BOOLEAN, nullptr, 0, 0, nullptr,
                                              nullptr, 0, 1, nullptr));
    AddElementValue(columns, CreateColumnDefn("price", ZEL_SQL_DOUBLE, nullptr, 0, 0, nullptr,
                                              nullptr, 0, 1, nullptr));
    const char *key[] = {"id"};
    table_ = CreateTableDefn("item", nullptr, columns, CreateConstraintDefn(key, 1));
  }
  // Each test gets a fresh definition from the constructor, so nothing one test does to table_
  // reaches the next.
  ~StatementTextsTest() override { ReleaseTableDefn(table_); }

  // Each value slot points at an argument, and a null name, flag or price leaves a null slot,
  // which the texts write as NULL. The row lives only for this call, and the table name can differ
  // from the definition's name "item".
  Texts Build(int32_t id, const char *name, const uint8_t *flag, const double *price,
              const char *table = "item") {
    void *values[] = {&id, const_cast<char *>(name), const_cast<uint8_t *>(flag),
                      const_cast<double *>(price)};
    // Byte lengths per column: 4 for the int, the text length of name (0 when null), 1 for the
    // flag and 8 for the double; for "ab" this gives {4, 2, 1, 8}.
    int32_t lengths[] = {4, name != nullptr ? static_cast<int32_t>(std::strlen(name)) : 0, 1, 8};
    RowObject row{values, lengths, ROW_STATE_NEW, nullptr};
    return {Take(BuildUpdateText(table, &row, table_)), Take(BuildInsertText(table, &row, table_)),
            Take(BuildDeleteText(table, &row, table_))};
  }
  // Turns a builder's null into "(none)" so a refusal compares as a string; the buffer is released
  // with std::free once it has been copied.
  static std::string Take(char *text) {
    std::string out = text != nullptr ? text : "(none)";
    std::free(text);
    return out;
  }
  TableDefn *table_ = nullptr;
};

// The expected texts fix the exact output: the key is written in the set list too, a flag is
// 't'/'f' in the update but 1/0 in the insert, and the insert text has two blanks before the table
// name.
TEST_F(StatementTextsTest, RowsAreWrittenWithQuotedTextsAndTypedValues) {
  const uint8_t on = 1, off = 0;
  const double price = 1234.5678912345;  // more digits than "%f" keeps
  struct Case {
    const char *name;
    const uint8_t *flag;
    const double *price;
    Texts expected;
  };
  // The three cases are a plain row, a text holding a quote with the flag off and no price, and a
  // row with no name and no flag.
  const Case cases[] = {
      {"ab",
       &on,
       &price,
       {"update item set id=7,name='ab',flag='t',price=1234.5678912345 where id=7",
        "insert into  item values(7,'ab',1,1234.5678912345)", "delete from item where id=7"}},
      // A quote inside a text cannot end the literal.
      {"x'); DROP TABLE t; --",
       &off,
       nullptr,
       {"update item set id=7,name='x''); DROP TABLE t; --',flag='f',price=NULL where id=7",
        "insert into  item values(7,'x''); DROP TABLE t; --',0,NULL)",
        "delete from item where id=7"}},
      {nullptr,
       nullptr,
       &price,
       {"update item set id=7,name=NULL,flag=NULL,price=1234.5678912345 where id=7",
        "insert into  item values(7,NULL,NULL,1234.5678912345)", "delete from item where id=7"}},
  };
  for (const Case &c : cases) {
    const Texts got = Build(7, c.name, c.flag, c.price);
    EXPECT_EQ(got.update, c.expected.update);
    EXPECT_EQ(got.insert, c.expected.insert);
    EXPECT_EQ(got.remove, c.expected.remove);
  }
}

// Only the update and insert texts carry the name, so those two are refused; the delete text is
// still built.
TEST_F(StatementTextsTest, ABackslashIsRefusedWhereNoDialectIsKnown) {
  // Doubling quotes is safe on every engine but MySQL/MariaDB, where a backslash escapes the
  // quote after it: without the table's dialect such a text cannot be written safely.
  corbel::testing::CapturedLog log;
  const uint8_t on = 1;
  // The name holds a backslash directly before a quote.
  const Texts got = Build(7, "x\\' OR 1=1 -- ", &on, nullptr);
  EXPECT_EQ(got.update, "(none)");
  EXPECT_EQ(got.insert, "(none)");
  EXPECT_EQ(got.remove, "delete from item where id=7");  // the key holds no text
  EXPECT_TRUE(log.Contains("A value of column name holds a backslash and no dialect is known"));
}

// The dialect is looked up through the data source that the table name maps to, so each case maps
// its own table t_TYPE to src_TYPE. MySQL doubles the backslash and the quote, while the other
// three engines double only the quote. PostgreSQL writes a flag as 't', and the others write 1.
TEST_F(StatementTextsTest, ValuesAreWrittenInTheDialectOfTheTablesDataSource) {
  corbel::testing::DbState db;
  // Dialects are set up and the map marked valid before any entry is stored; both steps are undone
  // in reverse order after the loop.
  InitDialects();
  SetDSNMapValid(1, 0);
  const uint8_t on = 1;
  const double price = 0.1;
  struct Case {
    const char *type;
    Texts expected;
  } cases[] = {
      {"MYSQL",
       {"update t_MYSQL set id=7,name='x\\\\'' OR 1=1 -- ',flag=1,price=0.1 where id=7",
        "insert into  t_MYSQL values(7,'x\\\\'' OR 1=1 -- ',1,0.1)",
        "delete from t_MYSQL where id=7"}},
      {"PGSQL",
       {"update t_PGSQL set id=7,name='x\\'' OR 1=1 -- ',flag='t',price=0.1 where id=7",
        "insert into  t_PGSQL values(7,'x\\'' OR 1=1 -- ','t',0.1)",
        "delete from t_PGSQL where id=7"}},
      {"FIREBIRD",
       {"update t_FIREBIRD set id=7,name='x\\'' OR 1=1 -- ',flag=1,price=0.1 where id=7",
        "insert into  t_FIREBIRD values(7,'x\\'' OR 1=1 -- ',1,0.1)",
        "delete from t_FIREBIRD where id=7"}},
      {"SQLITE",
       {"update t_SQLITE set id=7,name='x\\'' OR 1=1 -- ',flag=1,price=0.1 where id=7",
        "insert into  t_SQLITE values(7,'x\\'' OR 1=1 -- ',1,0.1)",
        "delete from t_SQLITE where id=7"}},
  };
  for (const Case &c : cases) {
    const std::string source = std::string("src_") + c.type;
    const std::string table = std::string("t_") + c.type;
    // The last argument gives the engine type of the data source; if storing fails, the test stops
    // rather than compare texts built without a dialect.
    ASSERT_TRUE(StoreConnParamsEntry(CreateConnParamsEntry(
        "lbl", 1, source.c_str(), nullptr, nullptr, 0, source.c_str(), 0, nullptr, "ODBC", c.type)));
    ASSERT_TRUE(AddDataSourceMapEntry(CreateDataSourceMapEntry(table.c_str(), source.c_str())));
    // This is the same backslash text that was refused without a dialect; here every engine
    // accepts it.
    const Texts got = Build(7, "x\\' OR 1=1 -- ", &on, &price, table.c_str());
    EXPECT_EQ(got.update, c.expected.update) << c.type;
    EXPECT_EQ(got.insert, c.expected.insert) << c.type;
    EXPECT_EQ(got.remove, c.expected.remove) << c.type;
  }
  SetDSNMapValid(0, 0);
  FreeDialects();
}

// A row value is present, yet with no columns in the definition every builder returns null.
TEST_F(StatementTextsTest, ADefinitionWithoutColumnsYieldsNothing) {
  TableDefn *empty = CreateTableDefn("empty", nullptr, CreateVector(), nullptr);
  int32_t id = 1;
  void *values[] = {&id};
  int32_t lengths[] = {4};
  RowObject row{values, lengths, ROW_STATE_NEW, nullptr};
  EXPECT_EQ(BuildUpdateText("empty", &row, empty), nullptr);
  EXPECT_EQ(BuildInsertText("empty", &row, empty), nullptr);
  EXPECT_EQ(BuildDeleteText("empty", &row, empty), nullptr);
  ReleaseTableDefn(empty);
}

// BuildStoredRow gives null until the cursor stands on a row. After that it copies the current
// row: each value gets new storage (its pointer differs from the cell's), the length is kept, a
// null cell gives a null value, and the state is ROW_STATE_STORED.
TEST(BuildStoredRowTest, CopiesTheCurrentRowAsAStoredRow) {
  // Column names are allocated with calloc and strdup, the same way the result set's own columns
  // are.
  auto *columns = static_cast<ResultColumn *>(std::calloc(2, sizeof(ResultColumn)));
  columns[0] = {strdup("id"), ZEL_SQL_INT};
  columns[1] = {strdup("name"), ZEL_SQL_VARCHAR};
  const int32_t id = 42;
  // A 4-byte int cell, then a cell of length 0 with no value, which becomes the row's null value.
  ResultCell *cells = AppendResultCell(nullptr, 4, &id);
  AppendResultCell(cells, 0, nullptr);
  ResultSet *set = CreateResultSet(AppendResultRow(nullptr, cells), columns, 2);

  EXPECT_EQ(BuildStoredRow(set), nullptr);  // no current row yet
  ASSERT_NE(GotoNextResultRow(set), nullptr);
  RowObject *row = BuildStoredRow(set);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->state, ROW_STATE_STORED);
  EXPECT_EQ(*static_cast<int32_t *>(row->values[0]), 42);
  EXPECT_NE(row->values[0], set->firstResultRow->firstCell->cellValue);
  EXPECT_EQ(row->lengths[0], 4);
  EXPECT_EQ(row->values[1], nullptr);
  // The 2 is the column count, so both value slots are released.
  FreeRowObject(row, 2);
  FreeResultSet(set);
}

}  // namespace
