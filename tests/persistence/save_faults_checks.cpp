// Saving under failure, on each engine (one program per engine, linked with the framework's
// component libraries for the fault seam): a store workload (SaveTable) and a data-object
// workload (SaveDataObject, parents and children) run with their Nth database operation
// failing, for every N until a run no longer reaches N (PostgreSQL and MariaDB: a sample of N),
// once per kind of failure: the operation refused, the transaction rolled back by the
// database, the connection lost. After every run the database itself is compared with what the
// store and the data object say is stored: rows marked stored are exactly the database's rows,
// with the values last saved, and nothing else changed. Then, with nothing failing, a save
// saves everything that is left (nothing was broken for good).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/dataobject.h>
#include <corbel/firebird.h>
#include <corbel/odbc.h>
#include <corbel/persistence.h>
#include <corbel/sqlite.h>
#include <corbel/store.h>

#include "framework/db/provider_faults.h"
#include "framework/persistence/tables/save_path.h"
#include "tests/persistence/app_root.h"

namespace corbel::testing {
namespace {

namespace faults = corbel::db::faults;

using Image = std::map<int, std::pair<std::string, int>>;  // id -> (text, number)

// The test's own connection to the engine's database, through the provider itself: outside
// the framework's pool and the fault seam, it sees only what is committed.
class Checker {
 public:
  explicit Checker(const EngineContext &ctx) {
    if (std::strcmp(ctx.provider, "SQLITE") == 0)
      provider_ = &gv_sqliteProvider;
    else if (std::strcmp(ctx.provider, "FIREBIRD") == 0)
      provider_ = &gv_firebirdProvider;
    else
      provider_ = &gv_odbcProvider;
    ConnParamsEntry *params = DataSourceOf(ctx, "check");
    connection_ = provider_->connect(params);
    FreeConnParamsEntry(params);
  }
  ~Checker() {
    if (connection_ == nullptr) return;
    provider_->disconnect(connection_);
    std::free(connection_->connectionName);
    std::free(connection_);
  }
  Checker(const Checker &) = delete;
  Checker &operator=(const Checker &) = delete;

  bool Ready() const { return connection_ != nullptr; }
  // Runs the statements in one transaction; false when one fails.
  bool Run(const std::vector<std::string> &statements) {
    if (provider_->beginTransaction(connection_) != 1) return false;
    for (const std::string &s : statements) {
      if (provider_->executeUpdate(connection_, s.c_str()) != 1) {
        provider_->rollbackTransaction(connection_);
        return false;
      }
    }
    return provider_->commitTransaction(connection_) == 1;
  }
  // The rows (id, text, number) of a query of three such columns.
  Image Rows(const std::string &query) {
    Image out;
    ResultSet *set = provider_->executeQuery(connection_, query.c_str());
    EXPECT_NE(set, nullptr) << query;
    if (set == nullptr) return out;
    CheckSession::Rows rows;
    TakeResultRows(set, &rows);
    for (auto &row : rows) {
      std::string text = row[1].value_or("NULL");
      text.erase(text.find_last_not_of(' ') + 1);  // Firebird pads CHAR columns
      out[std::stoi(*row[0])] = {text, std::stoi(row[2].value_or("0"))};
    }
    return out;
  }
  // The item and note tables' rows, read in one transaction (a commit less on engines that
  // write one per statement otherwise).
  std::pair<Image, Image> Tables(const std::string &item, const std::string &note) {
    const bool began = provider_->beginTransaction(connection_) == 1;
    std::pair<Image, Image> out{Rows("SELECT id, name, qty FROM " + item),
                                Rows("SELECT id, body, item_id FROM " + note)};
    if (began) provider_->commitTransaction(connection_);
    return out;
  }

 private:
  const DBProvider *provider_ = nullptr;
  ConnectionHandle *connection_ = nullptr;
};

class SaveFaultsTest : public AppEngineTest {
 public:
  // SQLite checks foreign keys only where a connection asks for it (a renewed one too).
  void ForeignKeysOn() {
    if (GetParam().kind != EngineKind::kSqlite) return;
    ConnectionHandle *c = GetConnectionHandle("db");
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(ExecuteUpdate(c, "PRAGMA foreign_keys = ON"), 1);
    ReleaseConnectionHandle("db");
  }
  // No transaction is left open on the framework's connection.
  void ExpectNoTransaction(const std::string &where) {
    ConnectionHandle *c = GetConnectionHandle("db");
    ASSERT_NE(c, nullptr) << where;
    EXPECT_EQ(c->inTransaction, 0) << where;
    const DBProvider *p = GetProviderAt(c->providerIndex);
    if (p->transactionState != nullptr) {
      EXPECT_NE(p->transactionState(c), 1) << where;
    }
    ReleaseConnectionHandle("db");
  }
  std::optional<Checker> checker_;

 protected:
  void SetUp() override {
    AppEngineTest::SetUp();
    if (!Ready()) return;
    root_->Write("app.xml", root_->FamilyDictionary());
    root_->Remove("loadtablelist.txt");
    // The tables as the dictionary has them, but a note's item cannot be deleted under it (the
    // framework's own create texts cascade deletes, which would take rows a save did not name).
    const EngineContext &ctx = GetParam();
    const std::string &item = root_->item, &note = root_->note;
    ASSERT_EQ(db_.Execute("CREATE TABLE " + item + " (id " + ctx.int_type +
                          " NOT NULL PRIMARY KEY, name VARCHAR(60), qty " + ctx.int_type + ")" +
                          ctx.create_table_suffix),
              "");
    ASSERT_EQ(db_.Execute("CREATE TABLE " + note + " (id " + ctx.int_type +
                          " NOT NULL PRIMARY KEY, body VARCHAR(60), item_id " + ctx.int_type +
                          ", FOREIGN KEY (item_id) REFERENCES " + item + " (id))" +
                          ctx.create_table_suffix),
              "");
    ASSERT_TRUE(root_->Start()) << root_->Log();
    SetLogLevel(2);  // the failures only: thousands of saves follow
    checker_.emplace(GetParam());
    ASSERT_TRUE(checker_->Ready()) << CorbelLastError();
    faults::Install();
  }
  void TearDown() override {
    faults::Remove();
    checker_.reset();
    AppEngineTest::TearDown();
  }
  std::vector<std::string> Tables() const override { return {root_->note, root_->item}; }

  // Every N from 1 on native SQLite and Firebird; a sample of N elsewhere.
  uint64_t NextN(uint64_t n) const {
    const EngineKind kind = GetParam().kind;
    const bool every = kind == EngineKind::kFirebird || GetParam().native_env[0] != '\0';
    return every || n < 3 ? n + 1 : n + 3;
  }

  // The baseline: items 1..6 ("n<i>", i), notes 1..4 ("b<i>", item i); the store's item table
  // loaded from it.
  void Reset() {
    faults::Arm(0, 0, faults::Failure::kRefused);
    std::vector<std::string> s = {"DELETE FROM " + root_->note, "DELETE FROM " + root_->item};
    for (int i = 1; i <= 6; ++i)
      s.push_back("INSERT INTO " + root_->item + " VALUES (" + std::to_string(i) + ", 'n" +
                  std::to_string(i) + "', " + std::to_string(i) + ")");
    for (int i = 1; i <= 4; ++i)
      s.push_back("INSERT INTO " + root_->note + " VALUES (" + std::to_string(i) + ", 'b" +
                  std::to_string(i) + "', " + std::to_string(i) + ")");
    if (GetParam().kind == EngineKind::kFirebird) {
      // One statement: each statement costs Firebird a prepare round trip of its own.
      std::string block = "EXECUTE BLOCK AS BEGIN\n";
      for (const std::string &statement : s) block += statement + ";\n";
      s = {block + "END"};
    }
    ASSERT_TRUE(checker_->Run(s)) << CorbelLastError();
    UnLoadTable(root_->item.c_str());
    ASSERT_TRUE(LoadTable(root_->item.c_str())) << root_->Log();
    ForeignKeysOn();
    notes_ = Baseline(4, "b");
  }
  static Image Baseline(int n, const char *prefix) {
    Image out;
    for (int i = 1; i <= n; ++i) out[i] = {prefix + std::to_string(i), i};
    return out;
  }

  // ---- the store ----------------------------------------------------------------------------

  RowObject *StoreRow(int32_t id) {
    TableData *t = GetTableDataByName(root_->item.c_str());
    for (RowObject *r = t != nullptr ? t->firstRow : nullptr; r != nullptr; r = r->nextRow)
      if (*static_cast<int32_t *>(r->values[0]) == id && (r->state & ROW_STATE_NEW) == 0) return r;
    return nullptr;
  }
  void AddItem(int32_t id, const std::string &name) {
    const int32_t qty = id;
    const void *values[] = {&id, name.c_str(), &qty};
    const int32_t lengths[] = {4, static_cast<int32_t>(name.size()), 4};
    RowObject *row = CreateTableRowObject(root_->item.c_str(), values, lengths);
    ASSERT_TRUE(AddNewRow(root_->item.c_str(), row));
  }
  // What the database must hold after a save, from the store's states: a stored row with its
  // values, a stored row with pending changes as it was before, nothing else.
  Image StoreImage(const Image &before) {
    Image out;
    TableData *t = GetTableDataByName(root_->item.c_str());
    for (RowObject *r = t->firstRow; r != nullptr; r = r->nextRow) {
      if ((r->state & ROW_STATE_STORED) == 0) continue;
      const int32_t id = *static_cast<int32_t *>(r->values[0]);
      if (r->state == ROW_STATE_STORED) {
        std::string name(static_cast<const char *>(r->values[1]));
        name.erase(name.find_last_not_of(' ') + 1);
        out[id] = {name, *static_cast<int32_t *>(r->values[2])};
      } else {
        const auto it = before.find(id);
        EXPECT_NE(it, before.end()) << "row " << id << " is marked stored but was never saved";
        if (it != before.end()) out[id] = it->second;
      }
    }
    return out;
  }
  // Checks the database against the store after a save; the image becomes the new `before`.
  void CheckStore(Image &before, const std::string &where) {
    const Image expected = StoreImage(before);
    const auto [items, notes] = checker_->Tables(root_->item, root_->note);
    EXPECT_EQ(items, expected) << where;
    EXPECT_EQ(notes, notes_) << where;
    ExpectNoTransaction(where);
    before = expected;
  }

  // Changes of every kind, rows that fail (a key taken, an item a note refers to), two saves.
  void StoreWorkload(const std::string &where) {
    const char *item = root_->item.c_str();
    Image image = Baseline(6, "n");
    const int32_t twenty = 20;
    ASSERT_TRUE(UpdateRowObject(item, StoreRow(1), "name", "u1", 2));
    ASSERT_TRUE(UpdateRowObject(item, StoreRow(2), "qty", &twenty, 4));
    ASSERT_EQ(DeleteRowObject(item, StoreRow(3)), 1);  // fails: note 3 refers to it
    ASSERT_EQ(DeleteRowObject(item, StoreRow(5)), 1);
    AddItem(7, "n7");
    AddItem(1, "dup");  // fails: the key is taken
    AddItem(8, "n8");
    SaveTable(item);
    CheckStore(image, where + ", first save");
    if (StoreRow(6) != nullptr) {
      ASSERT_EQ(DeleteRowObject(item, StoreRow(6)), 1);
    }
    if (StoreRow(7) != nullptr) {
      ASSERT_TRUE(UpdateRowObject(item, StoreRow(7), "name", "u7", 2));
    }
    SaveTable(item);
    CheckStore(image, where + ", second save");

    // Nothing fails any more: all that is pending but the two failing rows is saved.
    Disarm();
    TableData *t = GetTableDataByName(item);
    for (RowObject *r = t->firstRow; r != nullptr; r = r->nextRow) {
      if ((r->state & ROW_STATE_NEW) != 0 && *static_cast<int32_t *>(r->values[0]) == 1) {
        ASSERT_EQ(DeleteRowObject(item, r), 1);  // a new row is unlinked at once
        break;
      }
    }
    ASSERT_EQ(
        checker_->Rows("SELECT id, body, item_id FROM " + root_->note + " WHERE id = 3").size(),
        1u);
    ASSERT_TRUE(checker_->Run({"DELETE FROM " + root_->note + " WHERE id = 3"}));
    notes_.erase(3);
    EXPECT_TRUE(SaveTable(item)) << where << "\n" << CorbelLastError();
    CheckStore(image, where + ", save without failures");
    for (RowObject *r = t->firstRow; r != nullptr; r = r->nextRow)
      EXPECT_EQ(r->state, ROW_STATE_STORED) << where;
  }

  // ---- the data object ----------------------------------------------------------------------

  static RowUnit *Unit(DataObject *d, const std::string &table, int32_t id) {
    for (RowUnit *u = GetFirstRowUnit(table.c_str(), d); u != nullptr; u = u->nextRowUnit)
      if (*static_cast<int32_t *>(u->values[0]) == id) return u;
    return nullptr;
  }
  // Gives column `at` of the unit a new text and marks it changed, as an application does.
  static void SetText(DataObject *d, RowUnit *u, int at, const char *text) {
    u->values[at] = PoolMemDup(d->pool, text, std::strlen(text) + 1);
    u->lengths[at] = static_cast<int32_t>(std::strlen(text));
    u->rowState |= ROW_STATE_MODIFIED;
  }
  static Image UnitImage(DataObject *d, const std::string &table, const Image &before) {
    Image out;
    for (RowUnit *u = GetFirstRowUnit(table.c_str(), d); u != nullptr; u = u->nextRowUnit) {
      if ((u->rowState & ROW_STATE_STORED) == 0) continue;
      const int32_t id = *static_cast<int32_t *>(u->values[0]);
      if (u->rowState == ROW_STATE_STORED) {
        std::string text(static_cast<const char *>(u->values[1]));
        text.erase(text.find_last_not_of(' ') + 1);
        out[id] = {text, *static_cast<int32_t *>(u->values[2])};
      } else {
        const auto it = before.find(id);
        EXPECT_NE(it, before.end())
            << table << " unit " << id << " is marked stored but was never saved";
        if (it != before.end()) out[id] = it->second;
      }
    }
    return out;
  }
  void CheckUnits(DataObject *d, Image &items, Image &notes, const std::string &where) {
    const Image expectedItems = UnitImage(d, root_->item, items);
    const Image expectedNotes = UnitImage(d, root_->note, notes);
    const auto [inItems, inNotes] = checker_->Tables(root_->item, root_->note);
    EXPECT_EQ(inItems, expectedItems) << where;
    EXPECT_EQ(inNotes, expectedNotes) << where;
    ExpectNoTransaction(where);
    items = expectedItems;
    notes = expectedNotes;
  }

  // A parent and its child removed, a parent and its child added (the child listed first), a
  // child whose parent does not exist (it fails), changes to both tables; two saves.
  void DataObjectWorkload(const std::string &where) {
    const std::string &item = root_->item, &note = root_->note;
    Disarm();  // the fetch is not part of the workload
    SelectQuery *q = CreateSelectQuery();
    AppendQueryTable(q, CreateQueryTable(note.c_str(), nullptr, q->pool));
    AppendQueryTable(q, CreateQueryTable(item.c_str(), nullptr, q->pool));
    DataObject *d = GetDataObject(q);
    ASSERT_NE(d, nullptr) << root_->Log();
    Image items = Baseline(6, "n"), notes = notes_;
    ASSERT_EQ(UnitImage(d, item, items), items);
    faults::Arm(armedAt_, faults::kEveryOperation, failure_);

    SetText(d, Unit(d, item, 1), 1, "u1");
    ASSERT_TRUE(DeleteRowUnit(Unit(d, item, 2), d));
    ASSERT_TRUE(DeleteRowUnit(Unit(d, note, 2), d));
    ASSERT_TRUE(InsertStringRowIntoDO(d, note.c_str(), "7", "b7", "7"));
    ASSERT_TRUE(InsertStringRowIntoDO(d, item.c_str(), "7", "n7", "7"));
    ASSERT_TRUE(InsertStringRowIntoDO(d, note.c_str(), "8", "orphan", "99"));  // fails
    SetText(d, Unit(d, note, 3), 1, "c3");
    SaveDataObject(d);
    CheckUnits(d, items, notes, where + ", first save");
    if (RowUnit *u = Unit(d, note, 1); u != nullptr && u->rowState == ROW_STATE_STORED)
      SetText(d, u, 1, "c1");
    if (RowUnit *u = Unit(d, item, 6); u != nullptr) {
      ASSERT_TRUE(DeleteRowUnit(u, d));
    }
    SaveDataObject(d);
    CheckUnits(d, items, notes, where + ", second save");

    // Nothing fails any more: all that is pending but the orphan is saved.
    Disarm();
    ASSERT_TRUE(DeleteRowUnit(Unit(d, note, 8), d));  // new and deleted: nothing to save
    EXPECT_TRUE(SaveDataObject(d)) << where << "\n" << CorbelLastError();
    CheckUnits(d, items, notes, where + ", save without failures");
    for (const std::string *t : {&item, &note})
      for (RowUnit *u = GetFirstRowUnit(t->c_str(), d); u != nullptr; u = u->nextRowUnit)
        EXPECT_TRUE(u->rowState == ROW_STATE_STORED ||
                    u->rowState == (ROW_STATE_NEW | ROW_STATE_DELETED))
            << where << " " << *t << " " << *static_cast<int32_t *>(u->values[0]);
    FreeDataObject(d);
    FreeSelectQuery(q);
  }

  // Runs a workload under every failure point of one kind.
  template <typename Workload>
  void EveryFailurePoint(const char *name, faults::Failure failure, Workload workload) {
    const char *kind = failure == faults::Failure::kRefused      ? "refused"
                       : failure == faults::Failure::kRolledBack ? "rolled back"
                                                                 : "connection lost";
    uint64_t points = 0;
    for (uint64_t n = 1; n < 2000; n = NextN(n)) {
      Reset();
      if (HasFatalFailure()) return;
      const std::string where =
          std::string(name) + ", " + kind + " at operation " + std::to_string(n);
      armedAt_ = n;
      failure_ = failure;
      fired_ = false;
      const bool failedBefore = HasFailure();
      faults::Arm(n, faults::kEveryOperation, failure);
      workload(where);
      Disarm();
      if (HasFailure() && !failedBefore) {
        ADD_FAILURE() << "stopped at: " << where << "\n" << root_->Log().substr(logStart_);
        return;
      }
      logStart_ = LogSize();
      if (!fired_) break;
      ++points;
    }
    std::printf("%s (%s): %llu failure points\n", name, kind,
                static_cast<unsigned long long>(points));
    RecordProperty("failure_points", static_cast<int>(points));
    EXPECT_GT(points, 5u) << "the workload reaches too few operations to prove anything";
  }

  size_t LogSize() const {
    std::error_code ignored;
    return std::filesystem::file_size(root_->Dir() / "root" / "logs" / "corbel.log", ignored);
  }

  // Stops failing; remembers whether the armed failure happened.
  void Disarm() {
    fired_ = fired_ || faults::Fired();
    faults::Arm(0, 0, faults::Failure::kRefused);
  }

  bool fired_ = false;
  Image notes_;
  uint64_t armedAt_ = 0;
  faults::Failure failure_ = faults::Failure::kRefused;
  size_t logStart_ = 0;
};

// One test per workload and kind of failure, so that they can run side by side.
TEST_P(SaveFaultsTest, SaveTableWithAnOperationRefused) {
  EveryFailurePoint("SaveTable workload", faults::Failure::kRefused,
                    [this](const std::string &where) { StoreWorkload(where); });
}

TEST_P(SaveFaultsTest, SaveTableWithTheTransactionRolledBack) {
  EveryFailurePoint("SaveTable workload", faults::Failure::kRolledBack,
                    [this](const std::string &where) { StoreWorkload(where); });
}

TEST_P(SaveFaultsTest, SaveTableWithTheConnectionLost) {
  EveryFailurePoint("SaveTable workload", faults::Failure::kConnectionLost,
                    [this](const std::string &where) { StoreWorkload(where); });
}

TEST_P(SaveFaultsTest, SaveDataObjectWithAnOperationRefused) {
  EveryFailurePoint("SaveDataObject workload", faults::Failure::kRefused,
                    [this](const std::string &where) { DataObjectWorkload(where); });
}

TEST_P(SaveFaultsTest, SaveDataObjectWithTheTransactionRolledBack) {
  EveryFailurePoint("SaveDataObject workload", faults::Failure::kRolledBack,
                    [this](const std::string &where) { DataObjectWorkload(where); });
}

TEST_P(SaveFaultsTest, SaveDataObjectWithTheConnectionLost) {
  EveryFailurePoint("SaveDataObject workload", faults::Failure::kConnectionLost,
                    [this](const std::string &where) { DataObjectWorkload(where); });
}

// ---- a model of the application -------------------------------------------------------------
//
// Random steps of an application on the store's item table and on a data object of the note
// table (a note refers to an item): add, change, delete, save (half of the saves with a
// failure injected at a random operation), reload or fetch again. A plain model says what
// each save must do (new rows with a free key and notes with an existing item are inserted,
// changes and deletes of stored rows are written, an item a note refers to is not deleted);
// after every step the database, the store, the data object and the model agree. Without a
// failure every row ends as the model says; with one, each row ends as the model says or as
// it was. The steps follow a seed: CORBEL_MODEL_SEED picks one (else a fixed few run),
// CORBEL_MODEL_STEPS the number of steps; the seed is printed with any failure.

struct ModelRow {
  RowObject *row;  // the store's row (a unit: RowUnit *, below)
  int id;
  std::string text;  // name / body
  int number;        // qty / item_id
  uint8_t state;     // as the store keeps it
};

class ApplicationModel {
 public:
  ApplicationModel(SaveFaultsTest &test, const std::string &item, const std::string &note,
                   uint64_t seed)
      : test_(test), item_(item), note_(note), random_(seed) {}

  // Items 1..6 and notes 1..4 stored, as Reset() leaves them.
  void Start(const Image &items, const Image &notes) {
    db_ = items;
    dbNotes_ = notes;
    ReloadStore();
    FetchNotes();
  }
  ~ApplicationModel() {
    FreeDataObject(notes_);
    FreeSelectQuery(query_);
  }

  void Step(int step) {
    where_ = "step " + std::to_string(step);
    switch (Pick(10)) {
      case 0:
      case 1:
        AddItem();
        break;
      case 2:
        ChangeItem();
        break;
      case 3:
        DeleteItem();
        break;
      case 4:
        SaveItems();
        break;
      case 5:
        AddNote();
        break;
      case 6:
        ChangeOrDeleteNote();
        break;
      case 7:
        SaveNotes();
        break;
      case 8:
        Pick(4) == 0 ? ReloadStore() : FetchNotes();
        break;
      default:
        Pick(2) == 0 ? SaveItems() : SaveNotes();
        break;
    }
    Agree();
  }

 private:
  int Pick(int n) { return static_cast<int>(random_() % static_cast<uint64_t>(n)); }
  std::string Text() { return std::string("t") + std::to_string(Pick(1000)); }

  ModelRow *AnyLive(std::vector<ModelRow> &rows) {
    std::vector<ModelRow *> live;
    for (ModelRow &r : rows)
      if ((r.state & ROW_STATE_DELETED) == 0) live.push_back(&r);
    return live.empty() ? nullptr : live[static_cast<size_t>(Pick(static_cast<int>(live.size())))];
  }

  // ---- items in the store
  void AddItem() {
    const int32_t id = Pick(12) + 1, qty = Pick(100);
    const std::string name = Text();
    const void *values[] = {&id, name.c_str(), &qty};
    const int32_t lengths[] = {4, static_cast<int32_t>(name.size()), 4};
    RowObject *row = CreateTableRowObject(item_.c_str(), values, lengths);
    ASSERT_TRUE(AddNewRow(item_.c_str(), row)) << where_;
    items_.push_back({row, id, name, qty, ROW_STATE_NEW});
  }
  void ChangeItem() {
    ModelRow *r = AnyLive(items_);
    if (r == nullptr) return;
    const std::string name = Text();
    ASSERT_TRUE(UpdateRowObject(item_.c_str(), r->row, "name", name.c_str(),
                                static_cast<int32_t>(name.size())))
        << where_;
    r->text = name;
    r->state |= ROW_STATE_MODIFIED;
  }
  void DeleteItem() {
    ModelRow *r = AnyLive(items_);
    if (r == nullptr) return;
    const bool stored = (r->state & ROW_STATE_STORED) != 0;
    ASSERT_EQ(DeleteRowObject(item_.c_str(), r->row), 1) << where_;
    if (stored) {
      r->state |= ROW_STATE_DELETED;
    } else {
      items_.erase(items_.begin() + (r - items_.data()));  // a new row leaves at once
    }
  }
  void SaveItems() {
    Arm();
    const bool saved = SaveTable(item_.c_str());
    const bool fired = Disarm();
    // What the model says, row by row in chain order (the order the statements run).
    Image db = db_;
    std::set<RowObject *> inChain;
    TableData *t = GetTableDataByName(item_.c_str());
    for (RowObject *r = t->firstRow; r != nullptr; r = r->nextRow) inChain.insert(r);
    bool all = true;
    std::vector<ModelRow> next;
    for (ModelRow &m : items_) {
      const Change change = ChangeFor(m.state);
      bool ok = false;
      if (change == Change::kInsert) ok = db.count(m.id) == 0;
      if (change == Change::kUpdate) ok = db.count(m.id) == 1;
      if (change == Change::kDelete) ok = !Referenced(m.id);
      const bool gone = inChain.count(m.row) == 0;
      const bool didSave = gone || (change != Change::kNone && m.row->state == ROW_STATE_STORED);
      if (change != Change::kNone && !ok) all = false;
      if (didSave != ok && (!fired || didSave)) {
        ADD_FAILURE() << where_ << ": item " << m.id << " in state " << int(m.state)
                      << (didSave ? " was saved" : " was not saved")
                      << (fired ? " (a failure was injected)" : "");
      }
      if (!didSave) {
        EXPECT_EQ(m.row->state, m.state) << where_ << ": item " << m.id;
        next.push_back(m);
        continue;
      }
      if (change == Change::kDelete) {
        db.erase(m.id);
        continue;
      }
      db[m.id] = {m.text, m.number};
      m.state = ROW_STATE_STORED;
      next.push_back(m);
    }
    if (!fired) {
      EXPECT_EQ(saved, all) << where_;
    }
    items_.swap(next);
    db_.swap(db);
  }
  bool Referenced(int id) const {
    for (const auto &[note, values] : dbNotes_)
      if (values.second == id) return true;
    return false;
  }
  void ReloadStore() {
    UnLoadTable(item_.c_str());
    ASSERT_TRUE(LoadTable(item_.c_str())) << where_;
    items_.clear();
    for (RowObject *r = GetTableDataByName(item_.c_str())->firstRow; r != nullptr; r = r->nextRow) {
      const int32_t id = *static_cast<int32_t *>(r->values[0]);
      items_.push_back({r, id, db_.at(id).first, db_.at(id).second, ROW_STATE_STORED});
    }
  }

  // ---- notes in a data object (a unit's pointer stays valid until the data object goes)
  struct ModelUnit {
    RowUnit *unit;
    int id;
    std::string text;
    int number;
    uint8_t state;
  };
  void FetchNotes() {
    FreeDataObject(notes_);
    notes_ = nullptr;
    if (query_ == nullptr) {
      query_ = CreateSelectQuery();
      AppendQueryTable(query_, CreateQueryTable(note_.c_str(), nullptr, query_->pool));
    }
    notes_ = GetDataObject(query_);
    units_.clear();
    if (notes_ == nullptr) {  // an empty table gives no data object
      ASSERT_TRUE(dbNotes_.empty()) << where_;
      notes_ = CreateDataObject();
      ASSERT_TRUE(AddTableToDO(notes_, note_.c_str(), nullptr));
      return;
    }
    for (RowUnit *u = GetFirstRowUnit(note_.c_str(), notes_); u != nullptr; u = u->nextRowUnit) {
      const int32_t id = *static_cast<int32_t *>(u->values[0]);
      units_.push_back({u, id, dbNotes_.at(id).first, dbNotes_.at(id).second, ROW_STATE_STORED});
    }
  }
  void AddNote() {
    const int id = Pick(12) + 1, item = Pick(14) + 1;
    const std::string body = Text();
    const bool taken = [&] {
      for (const ModelUnit &u : units_)
        if (u.id == id) return true;
      return false;
    }();
    const bool added = InsertStringRowIntoDO(notes_, note_.c_str(), std::to_string(id).c_str(),
                                             body.c_str(), std::to_string(item).c_str());
    ASSERT_EQ(added, !taken) << where_ << ": note " << id;
    if (added)
      units_.push_back({GetLastRowUnit(note_.c_str(), notes_), id, body, item, ROW_STATE_NEW});
  }
  void ChangeOrDeleteNote() {
    std::vector<ModelUnit *> live;
    for (ModelUnit &u : units_)
      if ((u.state & ROW_STATE_DELETED) == 0) live.push_back(&u);
    if (live.empty()) return;
    ModelUnit &u = *live[static_cast<size_t>(Pick(static_cast<int>(live.size())))];
    if (Pick(2) == 0) {
      ASSERT_TRUE(DeleteRowUnit(u.unit, notes_));
      u.state |= ROW_STATE_DELETED;
      return;
    }
    u.text = Text();
    u.unit->values[1] = PoolMemDup(notes_->pool, u.text.c_str(), u.text.size() + 1);
    u.unit->lengths[1] = static_cast<int32_t>(u.text.size());
    u.unit->rowState |= ROW_STATE_MODIFIED;
    u.state |= ROW_STATE_MODIFIED;
  }
  void SaveNotes() {
    Arm();
    const bool saved = SaveDataObject(notes_);
    const bool fired = Disarm();
    // Inserts and updates in chain order, then deletes.
    Image db = dbNotes_;
    bool all = true;
    std::vector<ModelUnit> next;
    std::vector<std::pair<ModelUnit *, bool>> outcome;
    for (int pass = 0; pass < 2; ++pass) {
      for (ModelUnit &m : units_) {
        const Change change = ChangeFor(m.state);
        if ((change == Change::kDelete) != (pass == 1)) continue;
        bool ok = false;
        if (change == Change::kInsert) ok = db.count(m.id) == 0 && db_.count(m.number) == 1;
        if (change == Change::kUpdate) ok = db.count(m.id) == 1;
        if (change == Change::kDelete) ok = db.count(m.id) == 1;
        const bool didSave = change != Change::kNone && (m.unit->rowState == ROW_STATE_STORED ||
                                                         m.unit->rowState == ROW_STATE_DELETED);
        if (change != Change::kNone && !ok) all = false;
        if (didSave != ok && (!fired || didSave)) {
          ADD_FAILURE() << where_ << ": note " << m.id << " in state " << int(m.state)
                        << (didSave ? " was saved" : " was not saved")
                        << (fired ? " (a failure was injected)" : "");
        }
        if (didSave && change == Change::kDelete) db.erase(m.id);
        if (didSave && change != Change::kDelete) db[m.id] = {m.text, m.number};
        outcome.emplace_back(&m, didSave);
      }
    }
    for (ModelUnit &m : units_) {
      bool didSave = false;
      for (const auto &[u, d] : outcome)
        if (u == &m) didSave = d;
      if (!didSave) {
        EXPECT_EQ(m.unit->rowState, m.state) << where_ << ": note " << m.id;
        next.push_back(m);
      } else if (ChangeFor(m.state) != Change::kDelete) {
        m.state = ROW_STATE_STORED;
        next.push_back(m);
      }
    }
    if (!fired) {
      EXPECT_EQ(saved, all) << where_;
    }
    units_.swap(next);
    dbNotes_.swap(db);
  }

  // ---- agreement after every step
  void Agree() {
    const auto [items, notes] = test_.checker_->Tables(item_, note_);
    ASSERT_EQ(items, db_) << where_ << ": the database's items";
    ASSERT_EQ(notes, dbNotes_) << where_ << ": the database's notes";
    // The store holds the model's rows, in order, with their values and states.
    TableData *t = GetTableDataByName(item_.c_str());
    ASSERT_NE(t, nullptr);
    size_t i = 0;
    for (RowObject *r = t->firstRow; r != nullptr; r = r->nextRow, ++i) {
      ASSERT_LT(i, items_.size()) << where_;
      const ModelRow &m = items_[i];
      ASSERT_EQ(r, m.row) << where_ << ": store row " << i;
      EXPECT_EQ(*static_cast<int32_t *>(r->values[0]), m.id) << where_;
      std::string name(static_cast<const char *>(r->values[1]));
      name.erase(name.find_last_not_of(' ') + 1);
      EXPECT_EQ(name, m.text) << where_ << ": item " << m.id;
      EXPECT_EQ(r->state, m.state) << where_ << ": item " << m.id;
    }
    EXPECT_EQ(i, items_.size()) << where_;
    i = 0;
    for (RowUnit *u = GetFirstRowUnit(note_.c_str(), notes_); u != nullptr;
         u = u->nextRowUnit, ++i) {
      ASSERT_LT(i, units_.size()) << where_;
      const ModelUnit &m = units_[i];
      ASSERT_EQ(u, m.unit) << where_ << ": unit " << i;
      std::string body(static_cast<const char *>(u->values[1]));
      body.erase(body.find_last_not_of(' ') + 1);
      EXPECT_EQ(body, m.text) << where_ << ": note " << m.id;
      EXPECT_EQ(u->rowState, m.state) << where_ << ": note " << m.id;
    }
    EXPECT_EQ(i, units_.size()) << where_;
    test_.ExpectNoTransaction(where_);
  }

  // Half of the saves run with a failure at a random operation of theirs.
  void Arm() {
    test_.ForeignKeysOn();
    if (Pick(2) == 0) return;
    const faults::Failure kinds[] = {faults::Failure::kRefused, faults::Failure::kRolledBack,
                                     faults::Failure::kConnectionLost};
    faults::Arm(static_cast<uint64_t>(Pick(20) + 1), faults::kEveryOperation, kinds[Pick(3)]);
  }
  bool Disarm() {
    const bool fired = faults::Fired();
    faults::Arm(0, 0, faults::Failure::kRefused);
    ++saves;
    failures += fired ? 1 : 0;
    return fired;
  }

 public:
  int saves = 0, failures = 0;  // saves run, and those a failure hit

 private:
  using Change = corbel::persistence::Change;
  static Change ChangeFor(uint8_t state) { return corbel::persistence::ChangeFor(state); }

  SaveFaultsTest &test_;
  const std::string item_, note_;
  std::mt19937_64 random_;
  std::string where_ = "start";
  Image db_, dbNotes_;
  std::vector<ModelRow> items_;
  std::vector<ModelUnit> units_;
  SelectQuery *query_ = nullptr;
  DataObject *notes_ = nullptr;
};

TEST_P(SaveFaultsTest, ARandomApplicationAgreesWithTheDatabase) {
  const char *seedText = std::getenv("CORBEL_MODEL_SEED");
  const char *stepsText = std::getenv("CORBEL_MODEL_STEPS");
  const bool slow = GetParam().kind == EngineKind::kFirebird;
  const int steps = stepsText != nullptr ? std::atoi(stepsText) : slow ? 60 : 150;
  std::vector<uint64_t> seeds = {1, 2, 3};
  if (seedText != nullptr) seeds = {std::strtoull(seedText, nullptr, 10)};
  for (uint64_t seed : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (CORBEL_MODEL_SEED=" + std::to_string(seed) +
                 " repeats it)");
    Reset();
    ASSERT_FALSE(HasFatalFailure());
    ApplicationModel model(*this, root_->item, root_->note, seed);
    model.Start(Baseline(6, "n"), notes_);
    for (int step = 1; step <= steps && !HasFatalFailure(); ++step) model.Step(step);
    std::printf("seed %llu: %d steps, %d saves, %d of them hit by a failure\n",
                static_cast<unsigned long long>(seed), steps, model.saves, model.failures);
    if (HasFailure()) {
      std::printf("model run failed with seed %llu\n", static_cast<unsigned long long>(seed));
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, SaveFaultsTest, ::testing::Values(TheEngine()), EngineName);

}  // namespace
}  // namespace corbel::testing
