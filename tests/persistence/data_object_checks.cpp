// Data objects on each engine (shared bodies; one program per engine): rows inserted into a
// data object and saved, fetched back, edited, saved again and fetched again, as an
// application does it; and two threads fetching at the same time.
#include <string>
#include <thread>
#include <vector>

#include <corbel/dataobject.h>
#include <corbel/persistence.h>

#include "tests/persistence/app_root.h"

namespace corbel::testing {
namespace {

class DataObjectEngineTest : public AppEngineTest {
 protected:
  void SetUp() override {
    AppEngineTest::SetUp();
    if (!Ready()) return;
    root_->Remove("loadtablelist.txt");
    ASSERT_TRUE(root_->Start()) << root_->Log();
  }
  // A query of every column of the item table, ordered by id.
  SelectQuery *ItemQuery() {
    SelectQuery *q = CreateSelectQuery();
    AppendQueryTable(q, CreateQueryTable(root_->item.c_str(), nullptr, q->pool));
    Vector *sort = CreatePoolVector(q->pool);
    AddVectorColumn(
        q->pool, CreateQueryColumn(root_->item.c_str(), nullptr, "id", nullptr, 0, 5, 0, q->pool),
        sort);
    SetQuerySort(q, CreateSort(sort, 1, q->pool));
    return q;
  }
  // (id, name, qty) of every unit of the item table.
  Rows Units(DataObject *d) {
    Rows rows;
    for (RowUnit *u = GetFirstRowUnit(root_->item.c_str(), d); u != nullptr; u = u->nextRowUnit)
      rows.push_back({std::to_string(*static_cast<int32_t *>(u->values[0])),
                      std::string(static_cast<char *>(u->values[1])),
                      std::to_string(*static_cast<int32_t *>(u->values[2]))});
    return rows;
  }
};

TEST_P(DataObjectEngineTest, FetchedEditedSavedAndFetchedAgain) {
  const char *item = root_->item.c_str();
  DataObject *d = CreateDataObject();
  ASSERT_TRUE(AddTableToDO(d, item, nullptr));
  for (const char *id : {"1", "2", "3"})
    ASSERT_TRUE(InsertStringRowIntoDO(d, item, id, (std::string("n") + id).c_str(), id));
  ASSERT_TRUE(SaveDataObject(d));
  SaveDataObject(d);  // nothing pending: no duplicate rows
  FreeDataObject(d);
  EXPECT_EQ(Query("SELECT id, name, qty FROM " + root_->item + " ORDER BY id"),
            (Rows{{"1", "n1", "1"}, {"2", "n2", "2"}, {"3", "n3", "3"}}));

  SelectQuery *q = ItemQuery();
  d = GetDataObject(q);
  ASSERT_NE(d, nullptr) << root_->Log();
  EXPECT_EQ(Units(d), (Rows{{"1", "n1", "1"}, {"2", "n2", "2"}, {"3", "n3", "3"}}));
  const int32_t qty = 42;
  GetRowCollection(item, d)->currentRowUnit = GetFirstRowUnit(item, d);  // from the first on
  ASSERT_TRUE(SetValueForAllRowUnits("qty", item, &qty, 4, d));          // units 2 and 3
  ASSERT_TRUE(DeleteRowUnitOnCriteria(item, d, "id = 3"));
  ASSERT_TRUE(InsertStringRowIntoDO(d, item, "4", "it's", "4"));
  SaveDataObject(d);
  SaveDataObject(d);
  FreeDataObject(d);

  d = GetDataObject(q);
  ASSERT_NE(d, nullptr) << root_->Log();
  EXPECT_EQ(Units(d), (Rows{{"1", "n1", "1"}, {"2", "n2", "42"}, {"4", "it's", "4"}}));
  FreeDataObject(d);
  FreeSelectQuery(q);
}

TEST_P(DataObjectEngineTest, TwoThreadsFetchAtOnce) {
  const char *item = root_->item.c_str();
  DataObject *d = CreateDataObject();
  ASSERT_TRUE(AddTableToDO(d, item, nullptr));
  for (int i = 1; i <= 20; ++i) {
    const std::string id = std::to_string(i);
    ASSERT_TRUE(InsertStringRowIntoDO(d, item, id.c_str(), "n", id.c_str()));
  }
  SaveDataObject(d);
  FreeDataObject(d);
  auto fetch = [this](bool *ok) {
    SelectQuery *q = ItemQuery();
    for (int round = 0; round < 10; ++round) {
      DataObject *f = GetDataObject(q);
      ColumnValues *v =
          f != nullptr ? GetColumnValuesFromDO("qty", root_->item.c_str(), f) : nullptr;
      *ok = *ok && v != nullptr && v->count == 20 && *static_cast<int32_t *>(v->values[19]) == 20;
      FreeDataObject(f);
    }
    FreeSelectQuery(q);
  };
  bool ok1 = true, ok2 = true;
  std::thread t1(fetch, &ok1), t2(fetch, &ok2);
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1) << root_->Log();
  EXPECT_TRUE(ok2);
}

INSTANTIATE_TEST_SUITE_P(Engine, DataObjectEngineTest, ::testing::Values(TheEngine()), EngineName);

}  // namespace
}  // namespace corbel::testing
