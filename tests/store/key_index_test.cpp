// The primary-key index: a criteria that fixes the key finds its rows through the index, and
// after every kind of change those rows are exactly the rows a walk over the table finds, in
// the same order. A walk is forced by putting the same criteria under an "or" with itself
// (only conditions under the top-level "and"s use the index).
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "framework/store/store_internal.h"
#include "framework/store/table_state.h"
#include "tests/store/store_fixture.h"

namespace corbel_test {
namespace {

using Texts = std::vector<std::optional<std::string>>;
constexpr auto null = std::nullopt;

std::vector<RowObject *> Rows(ResultData *result) {
  std::vector<RowObject *> rows;
  for (ResultEntry *e = result != nullptr ? result->firstEntry : nullptr; e != nullptr; e = e->next)
    rows.push_back(e->row);
  return rows;
}

// The rows `criteria` selects, or {nullptr} when the selection failed.
std::vector<RowObject *> SelectedRows(const char *table, const std::string &criteria) {
  ResultData *result = SelectRows(table, criteria.c_str());
  if (result == nullptr) return {nullptr};
  std::vector<RowObject *> rows = Rows(result);
  FreeResultData(result);
  return rows;
}

class KeyIndexTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    DefineTable("Keyed", {{"id", ZEL_SQL_INT}, {"name", ZEL_SQL_VARCHAR}, {"qty", ZEL_SQL_INT}},
                {"id"});
    DefineTable("Pair", {{"note", ZEL_SQL_VARCHAR}, {"a", ZEL_SQL_VARCHAR}, {"b", ZEL_SQL_BIGINT}},
                {"a", "b"});
  }

  // Through the index and by a walk, every key asked for selects the same rows in the same
  // order; `criteria` turns a key number into a criteria text.
  static void ExpectAgreement(const char *table, const std::function<std::string(int)> &criteria,
                              int from, int to, const std::string &step) {
    for (int k = from; k <= to; ++k) {
      const std::string fixed = criteria(k);
      const std::string walked = "(" + fixed + ") or (" + fixed + ")";
      EXPECT_EQ(SelectedRows(table, fixed), SelectedRows(table, walked)) << step << ": " << fixed;
    }
  }

  static void AddKeyed(const Texts &texts) { ASSERT_TRUE(AddNewRow("Keyed", Row("Keyed", texts))); }

  // A row chain as LoadTable builds it, rows stored.
  static RowObject *StoredChain(const std::vector<Texts> &rows) {
    RowObject *first = nullptr, *last = nullptr;
    for (const Texts &t : rows) {
      RowObject *row = Row("Keyed", t);
      row->state = ROW_STATE_STORED;
      (last != nullptr ? last->nextRow : first) = row;
      last = row;
    }
    return first;
  }
};

std::string ById(int k) { return "id = " + std::to_string(k); }
std::string ByIdAndQty(int k) { return "qty < 50 and id = " + std::to_string(k); }

TEST_F(KeyIndexTest, LookupsAndWalksAgreeThroughEveryChange) {
  ASSERT_TRUE(CreateTable("Keyed"));
  int next = 100;
  struct Step {
    const char *name;
    std::function<void()> change;
    int expectedRows;
  };
  const std::vector<Step> steps = {
      {"add", [&] {
         for (int i = 0; i < 40; ++i) AddKeyed({std::to_string(i % 30), "n" + std::to_string(i), std::to_string(i)});
         AddKeyed({null, "no key", "1"});
       }, 41},
      {"load", [&] {
         std::vector<Texts> rows;
         for (int i = 0; i < 30; ++i) rows.push_back({std::to_string(20 + i), "stored", std::to_string(i)});
         ASSERT_TRUE(corbel::store::AddRowChain("Keyed", StoredChain(rows)));
       }, 71},
      {"delete a new row by its key", [] { ASSERT_TRUE(DeleteRowObjectByCriteria("Keyed", "id = 3")); }, 69},
      {"delete a stored row by its key (marked, kept)", [] {
         ASSERT_TRUE(DeleteRowObjectByCriteria("Keyed", "id = 45"));
       }, 69},
      {"delete by other columns", [] { ASSERT_TRUE(DeleteRowObjectByCriteria("Keyed", "qty >= 35 and qty < 39")); }, 65},
      {"delete single rows, each before the next", [] {
         TableData *table = GetTableDataByName("Keyed");
         // The second row, then the row that followed it: the index must know its new
         // predecessor.
         RowObject *second = table->firstRow->nextRow;
         RowObject *third = second->nextRow;
         ASSERT_EQ(DeleteRowObject("Keyed", second), 1);
         ASSERT_EQ(DeleteRowObject("Keyed", third), 1);
         ASSERT_EQ(DeleteRowObject("Keyed", table->lastRow), 1);  // stored: marked, kept
       }, 63},
      {"update a value that is not the key", [] {
         std::vector<RowObject *> rows = SelectedRows("Keyed", "id = 7");
         ASSERT_EQ(rows.size(), 1u);
         const int32_t qty = 5;
         ASSERT_TRUE(UpdateRowObject("Keyed", rows[0], "qty", &qty, 4));
         const int32_t id = 8;
         ASSERT_FALSE(UpdateRowObject("Keyed", rows[0], "ID", &id, 4));
       }, 63},
      {"add after deletions", [&] {
         for (int i = 0; i < 5; ++i) AddKeyed({std::to_string(next++ % 103), "late", "2"});
       }, 68},
      {"delete all (stored rows stay, marked)", [] { ASSERT_TRUE(DeleteAllTableRowObjects("Keyed")); }, 30},
      {"unload", [] { ASSERT_TRUE(RemoveTableData("Keyed")); ASSERT_TRUE(CreateTable("Keyed")); }, 0},
      {"reload", [] {
         std::vector<Texts> rows;
         for (int i = 0; i < 60; ++i) rows.push_back({std::to_string(i / 2), "again", std::to_string(i)});
         ASSERT_TRUE(corbel::store::AddRowChain("Keyed", StoredChain(rows)));
       }, 60},
  };
  for (const Step &step : steps) {
    step.change();
    ASSERT_FALSE(HasFatalFailure()) << step.name;
    EXPECT_EQ(GetTableDataByName("Keyed")->rowCount, step.expectedRows) << step.name;
    ExpectAgreement("Keyed", ById, -1, 105, step.name);
    ExpectAgreement("Keyed", ByIdAndQty, 0, 60, step.name);
  }
  // Not an empty agreement: keys given twice come out twice, in the order they were added.
  std::vector<RowObject *> twice = SelectedRows("Keyed", "id = 4");
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_EQ(twice[0]->nextRow, twice[1]);
  EXPECT_EQ(SelectedRows("Keyed", "id = 30").size(), 0u);
  // A key value that does not convert, or that no row can hold, selects nothing.
  EXPECT_EQ(SelectedRows("Keyed", "id = 'x'").size(), 0u);
  EXPECT_EQ(SelectedRows("Keyed", "id = 99999999999").size(), 0u);
  int32_t length = 0;
  const char *name = static_cast<const char *>(GetColumnValue("Keyed", "name", "id = 29", &length));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "again");
}

TEST_F(KeyIndexTest, TwoColumnKeysAndViews) {
  ASSERT_TRUE(CreateTable("Pair"));
  for (int i = 0; i < 300; ++i)
    ASSERT_TRUE(AddNewRow("Pair", Row("Pair", {"r" + std::to_string(i), "k" + std::to_string(i % 7),
                                               std::to_string(i % 11 - 5)})));
  ASSERT_TRUE(AddNewRow("Pair", Row("Pair", {"half key", "k1", null})));
  auto pair = [](int k) {
    return "a = 'k" + std::to_string(k % 7) + "' and b = " + std::to_string(k % 11 - 5);
  };
  // Both columns fixed, in either order, also beside other conditions.
  auto swapped = [](int k) {
    return "note != 'r1' and b = " + std::to_string(k % 11 - 5) + " and a = 'k" + std::to_string(k % 7) + "'";
  };
  ExpectAgreement("Pair", pair, 0, 80, "two columns");
  ExpectAgreement("Pair", swapped, 0, 80, "two columns, swapped");
  EXPECT_EQ(SelectedRows("Pair", "a = 'k3' and b = 2").size(), 3u);
  // One key column alone is not the key: the rows come from a walk, and they are right.
  EXPECT_EQ(SelectedRows("Pair", "a = 'k1'").size(), 44u);
  ASSERT_TRUE(DeleteRowObjectByCriteria("Pair", "b = 0 and a = 'k5'"));
  ExpectAgreement("Pair", pair, 0, 80, "after a deletion");

  // A view beside the table: filled and listed as before, and selected without criteria only.
  Vector *columns = CreateVector();
  AddElementValue(columns, CreateViewColumnDefn("label", 0, 0, GetColumnDefnEntry("Pair", "note")));
  auto **names = static_cast<char **>(std::calloc(1, sizeof(char *)));
  names[0] = strdup("Pair");
  ASSERT_TRUE(CreateCustomViewData("PairView", CreateCustomViewDefn(1, names, columns)));
  for (int i = 0; i < 3; ++i) {
    auto **values = static_cast<void **>(std::calloc(1, sizeof(void *)));
    auto *lengths = static_cast<int32_t *>(std::calloc(1, sizeof(int32_t)));
    values[0] = strdup(("v" + std::to_string(i)).c_str());
    lengths[0] = 2;
    ASSERT_TRUE(AddNewRow("PairView", CreateNewRowObject(values, lengths)));
  }
  EXPECT_EQ(SelectedRows("PairView", "label = 'v1'"), std::vector<RowObject *>{nullptr});
  ResultData *all = SelectRows("PairView", nullptr);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->rowCount, 3);
  FreeResultData(all);
  char *listing = ToStringTableData("PairView");
  ASSERT_NE(listing, nullptr);
  EXPECT_STREQ(listing, "label\t\nv0\t\nv1\t\nv2\t\n");
  std::free(listing);
  ExpectAgreement("Pair", pair, 0, 80, "with a view");
}

// Random adds and deletions of rows with few distinct keys (many duplicates, some null), the
// index growing and shrinking: after every few steps each key selects through the index what
// a walk selects.
TEST_F(KeyIndexTest, RandomChangesAgainstWalks) {
  ASSERT_TRUE(CreateTable("Keyed"));
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  for (int step = 0; step < 1500; ++step) {
    const int key = pick(60);
    switch (pick(8)) {
      case 0:
        ASSERT_TRUE(DeleteRowObjectByCriteria("Keyed", ById(key).c_str()));
        break;
      case 1: {
        TableData *table = GetTableDataByName("Keyed");
        RowObject *row = table->firstRow;
        for (int n = table->rowCount > 0 ? pick(table->rowCount) : 0; row != nullptr && n > 0; --n)
          row = row->nextRow;
        if (row != nullptr) {
          ASSERT_EQ(DeleteRowObject("Keyed", row), 1);
        }
        break;
      }
      case 2: {
        RowObject *row = Row("Keyed", {std::to_string(key), "stored", "1"});
        row->state = ROW_STATE_STORED;
        ASSERT_TRUE(AddNewRow("Keyed", row));
        break;
      }
      case 3:
        AddKeyed({null, "no key", "1"});
        break;
      default:
        AddKeyed({std::to_string(key), "new", std::to_string(step % 100)});
        break;
    }
    if (step % 100 == 99) ExpectAgreement("Keyed", ById, 0, 59, "step " + std::to_string(step));
    if (HasFailure()) break;
  }
  EXPECT_GT(GetTableDataByName("Keyed")->rowCount, 300);
}

// Thousands of rows of one key (the store does not ask keys to be unique) among rows of
// their own keys: added, deleted a few at a time and then in numbers, and saved away as a
// save does, each key still selects what a walk selects.
TEST_F(KeyIndexTest, ManyRowsOfOneKey) {
  ASSERT_TRUE(CreateTable("Keyed"));
  for (int i = 0; i < 3000; ++i) {
    AddKeyed({"7", "same", std::to_string(i)});
    if (i % 10 == 0) AddKeyed({std::to_string(100 + i), "own", std::to_string(i)});
  }
  ExpectAgreement("Keyed", ById, 6, 8, "added");
  EXPECT_EQ(SelectedRows("Keyed", "id = 7").size(), 3000u);
  ASSERT_TRUE(DeleteRowObjectByCriteria("Keyed", "id = 7 and qty = 1500"));
  ASSERT_TRUE(DeleteRowObjectByCriteria("Keyed", "id = 7 and qty < 3"));
  ExpectAgreement("Keyed", ById, 6, 8, "a few deleted");
  ASSERT_TRUE(DeleteRowObjectByCriteria("Keyed", "qty >= 1000 and qty < 2500"));
  ExpectAgreement("Keyed", ById, 6, 8, "many deleted");
  ExpectAgreement("Keyed", ById, 1000, 1300, "many deleted");
  EXPECT_EQ(SelectedRows("Keyed", "id = 7").size(), 1497u);

  // As a save leaves it: every other row stored, the rest taken out of the chain.
  TableData *table = GetTableDataByName("Keyed");
  {
    corbel::store::TableLock lock(table, corbel::store::TableLock::kExclusive);
    corbel::store::UnlinkingRows unlinking(table, lock.State(), static_cast<std::size_t>(table->rowCount / 2));
    RowObject *previous = nullptr;
    bool odd = false;
    for (RowObject *row = table->firstRow; row != nullptr;) {
      RowObject *next = row->nextRow;
      if ((odd = !odd)) {
        row->state = ROW_STATE_STORED;
        previous = row;
      } else {
        corbel::store::UnlinkRow(table, previous, row);
        FreeRowObject(row, table->columnCount);
      }
      row = next;
    }
  }
  ExpectAgreement("Keyed", ById, 6, 8, "saved");
  ExpectAgreement("Keyed", ById, 100, 400, "saved");
  EXPECT_GT(SelectedRows("Keyed", "id = 7").size(), 700u);
}

// An index big enough to live in the system's pages rather than on the heap: it grows into
// them, answers from them, and gives them back when the table goes.
TEST_F(KeyIndexTest, ALargeIndex) {
  SetLogLevel(1);  // ninety thousand rows' trace lines would only slow the test down
  ASSERT_TRUE(CreateTable("Keyed"));
  constexpr int kRows = 90000;
  std::vector<RowObject *> rows;
  for (int i = 0; i < kRows; ++i) {
    RowObject *row = Row("Keyed", {std::to_string(i), "r", std::to_string(i % 50)});
    rows.push_back(row);
    ASSERT_TRUE(AddNewRow("Keyed", row));
  }
  for (int k : {0, 1, 4097, 65536, kRows - 1}) EXPECT_EQ(SelectedRows("Keyed", ById(k)), std::vector<RowObject *>{rows[k]});
  ExpectAgreement("Keyed", ById, kRows - 3, kRows + 1, "large");
  ASSERT_TRUE(DeleteRowObjectByCriteria("Keyed", "qty = 7"));
  EXPECT_EQ(SelectedRows("Keyed", ById(7)).size(), 0u);
  EXPECT_EQ(SelectedRows("Keyed", ById(8)), std::vector<RowObject *>{rows[8]});
  ASSERT_TRUE(RemoveTableData("Keyed"));
}

// Memory running out while the index grows, at each of its allocations in turn: the table
// goes on without the index (no row lost, every answer as a walk gives it) and builds it
// again once memory is there.
TEST_F(KeyIndexTest, IndexOutOfMemory) {
  for (long failAt = 0; failAt < 12; ++failAt) {
    SCOPED_TRACE("allocation " + std::to_string(failAt) + " fails");
    ASSERT_TRUE(CreateTable("Keyed"));
    corbel::store::SetIndexAllocationsLeft(failAt);
    for (int i = 0; i < 150; ++i) AddKeyed({std::to_string(i % 40), "r", std::to_string(i)});
    ASSERT_TRUE(DeleteRowObjectByCriteria("Keyed", "id = 5"));
    EXPECT_EQ(GetTableDataByName("Keyed")->rowCount, 146);
    ExpectAgreement("Keyed", ById, 0, 41, "out of memory");
    EXPECT_EQ(SelectedRows("Keyed", "id = 6").size(), 4u);
    corbel::store::SetIndexAllocationsLeft(-1);
    ExpectAgreement("Keyed", ById, 0, 41, "memory back");
    EXPECT_TRUE(GetTableDataByName("Keyed")->state->indexed);
    ASSERT_TRUE(RemoveTableData("Keyed"));
  }
}

// Prepared criteria are kept per table and text; a change of the table's definition drops
// them, so that a text binds to the columns as they now stand.
TEST_F(KeyIndexTest, CachedCriteriaFollowTheDefinition) {
  DefineTable("Shift", {{"a", ZEL_SQL_INT}, {"b", ZEL_SQL_INT}}, {"a"});
  ASSERT_TRUE(CreateTable("Shift"));
  ASSERT_TRUE(AddNewRow("Shift", Row("Shift", {"1", "2"})));
  ASSERT_TRUE(AddNewRow("Shift", Row("Shift", {"2", "1"})));
  TableData *table = GetTableDataByName("Shift");
  RowObject *first = table->firstRow;
  RowObject *second = first->nextRow;
  EXPECT_EQ(SelectedRows("Shift", "b = 2"), std::vector<RowObject *>{first});
  EXPECT_EQ(SelectedRows("Shift", "a = 2"), std::vector<RowObject *>{second});

  // The same name defined again with its columns the other way round (and the key on the
  // other column), the old definition freed: the table's values now read as (b, a).
  TableDefn *old = table->tableDefn;
  DefineTable("Shift", {{"b", ZEL_SQL_INT}, {"a", ZEL_SQL_INT}}, {"b"});
  Vector *defns = GetTableDefnList();
  TableDefn *replacement = static_cast<TableDefn *>(ElementAt(defns, defns->count - 1)->element);
  ASSERT_NE(replacement, old);
  table->tableDefn = replacement;
  ASSERT_TRUE(FreeTableDefn("Shift"));  // the first of that name: the old one
  EXPECT_EQ(GetTableDefn("Shift"), replacement);

  EXPECT_EQ(SelectedRows("Shift", "b = 2"), std::vector<RowObject *>{second});
  EXPECT_EQ(SelectedRows("Shift", "a = 2"), std::vector<RowObject *>{first});
  EXPECT_EQ(SelectedRows("Shift", "(b = 2) or (b = 2)"), std::vector<RowObject *>{second});
}

// A listener hears of every change after the table's lock is released: it may read the
// table it hears about, even while its rows are being deleted.
TEST_F(KeyIndexTest, ListenersMayReadTheTableTheyHearAbout) {
  ASSERT_TRUE(CreateTable("Keyed"));
  static std::vector<int> seen;
  seen.clear();
  auto listen = [](IMDSNotification *n, const char *) {
    ResultData *result = SelectRows("Keyed", nullptr);
    seen.push_back(result != nullptr ? result->rowCount : -1);
    FreeResultData(result);
    (void)n;
  };
  std::vector<char *> tables{const_cast<char *>("Keyed"), nullptr};
  ASSERT_TRUE(AddNotificationListener(strdup("reader"), 0, listen, 1, tables.data()));
  AddKeyed({"1", "a", "1"});
  AddKeyed({"2", "b", "2"});
  RowObject *row = SelectedRows("Keyed", "id = 2")[0];
  const int32_t qty = 9;
  ASSERT_TRUE(UpdateRowObject("Keyed", row, "qty", &qty, 4));
  ASSERT_TRUE(DeleteRowObjectByCriteria("Keyed", "id = 1"));
  ASSERT_TRUE(DeleteAllTableRowObjects("Keyed"));
  // A loaded chain is in the table whole before its rows are announced, one by one.
  ASSERT_TRUE(corbel::store::AddRowChain("Keyed", StoredChain({{"5", "e", "5"}, {"6", "f", "6"}})));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 2, 1, 0, 2, 2}));
  EXPECT_EQ(SelectedRows("Keyed", "id = 6").size(), 1u);
}

}  // namespace
}  // namespace corbel_test
