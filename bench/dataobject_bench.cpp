// Data objects, each figure beside a peer's from the same run (medians of five rounds):
//   FindRowUnit over a data object of 200,000 units against std::unordered_map::find on the
//   same key strings (in memory);
//   GetDataObject of a join of 10,000 parents with 10 children each against a plain fetch of
//   the same query into row objects, on SQLite;
//   SaveDataObject of 10,000 new units against a prepared INSERT with bound parameters run in
//   one transaction, on SQLite.
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include <corbel/corbel.h>
#include <corbel/dialect.h>

#include "bench/engines_env.h"
#include "bench/odbc_connection.h"

namespace {

// Each figure is the median of kRounds timings; with 5 rounds, Median takes the third smallest.
constexpr int kRounds = 5;
constexpr int kUnits = 200000;
constexpr int kParents = 10000;
constexpr int kChildren = 10;
constexpr int kSaveUnits = 10000;

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Sorts a copy and takes the element at size / 2; with an even count this is the upper of the two
// middle values, not their mean.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

ColumnDefn *Column(const char *name, uint8_t type) {
  return CreateColumnDefn(name, type, nullptr, 0, 0, nullptr, nullptr, 40, 1, nullptr);
}

// Registers the table with "id" as its key, plus an optional foreign key from fkLocal to fkTable's
// id, and maps it to the data source "bench" that main connects.
void Define(const std::string &name, std::vector<ColumnDefn *> columns, const char *fkLocal,
            const std::string &fkTable) {
  Vector *list = CreateVector();
  for (ColumnDefn *c : columns) AddElementValue(list, c);
  const char *key[] = {"id"};
  ConstraintDefn *constraints = CreateConstraintDefn(key, 1);
  if (fkLocal != nullptr)
    AddForeignKeyDefn(constraints, CreateForeignKeyDefn(fkLocal, "id", fkTable.c_str(), 0, 0, 0));
  AddTableDefn(CreateTableDefn(name.c_str(), nullptr, list, constraints));
  AddDataSourceMapEntry(CreateDataSourceMapEntry(name.c_str(), "bench"));
}

// A unit of (id, a) in the data object's pool.
RowUnit *Unit(DataObject *d, const char *table, int32_t id) {
  // The value array and the value copies come from the data object's pool rather than the heap, so
  // nothing in this file frees them one by one; FreeDataObject is the only release here.
  void **values = static_cast<void **>(PoolAlloc(d->pool, 2 * sizeof(void *)));
  int32_t *lengths = MakeLengthList(d, 2, 4, 4);
  values[0] = PoolMemDup(d->pool, &id, 4);
  // a is twice the id (id 7 gives a = 14), the same rows PlainInsert writes, so both save paths
  // insert identical data.
  const int32_t a = id * 2;
  values[1] = PoolMemDup(d->pool, &a, 4);
  return CreateRowUnit(table, values, lengths, d->pool);
}

// Every unit is inserted once and then looked up by its own pointer; the map holds the same units
// keyed by table name plus id, e.g. "bench_find42", so both sides do kUnits lookups per round.
void RunFind() {
  const std::string table = "bench_find";
  Define(table, {Column("id", ZEL_SQL_INT), Column("a", ZEL_SQL_INT)}, nullptr, "");
  DataObject *d = CreateDataObject();
  AddTableToDO(d, table.c_str(), nullptr);
  std::vector<RowUnit *> probes;
  std::vector<std::string> keys;
  std::unordered_map<std::string, RowUnit *> map;
  for (int32_t i = 0; i < kUnits; ++i) {
    RowUnit *u = Unit(d, table.c_str(), i);
    InsertRowUnit(u, d);
    probes.push_back(u);
    keys.push_back(table + std::to_string(i));
    map.emplace(keys.back(), u);
  }
  std::vector<double> find, peer;
  size_t hits = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    // hits adds up the successful lookups of both sides over all rounds and is printed, so the
    // results of the loops are used; if every lookup succeeds it reaches 2 × 5 × 200,000 =
    // 2,000,000.
    for (RowUnit *u : probes) hits += FindRowUnit(u, d) == u;
    find.push_back(Seconds(start));
    start = std::chrono::steady_clock::now();
    for (const std::string &k : keys) hits += map.find(k) != map.end();
    peer.push_back(Seconds(start));
  }
  // Per-lookup figures are the median round time × 1e9 / kUnits, in nanoseconds.
  std::printf(
      "memory     FindRowUnit, %d units: %.1f ns  unordered_map::find %.1f ns  ratio %.2f"
      " (%zu hits, %d buckets)\n",
      kUnits, Median(find) * 1e9 / kUnits, Median(peer) * 1e9 / kUnits, Median(find) / Median(peer),
      hits, d->keyTable.bucketCount);
  FreeDataObject(d);
}

// The peer of SaveDataObject: a prepared INSERT of (id, a) in one transaction.
double PlainInsert(const std::string &connect, const std::string &table) {
  // The peer uses an ODBC connection of its own built from the same connection string, not the
  // framework's handle.
  Odbc odbc(connect);
  SQLHSTMT stmt;
  SQLAllocHandle(SQL_HANDLE_STMT, odbc.dbc, &stmt);
  // The clock starts before autocommit is switched off and the INSERT is prepared, so both count
  // in the peer's time.
  auto start = std::chrono::steady_clock::now();
  SQLSetConnectAttr(odbc.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, SQL_IS_UINTEGER);
  SQLPrepare(stmt, (SQLCHAR *)("INSERT INTO " + table + " VALUES (?, ?)").c_str(), SQL_NTS);
  SQLINTEGER id = 0, a = 0;
  SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
  SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, nullptr);
  // The bound variables id and a are read at each SQLExecute; rows 1..kSaveUnits with a = 2i match
  // the units RunSave builds.
  for (int i = 1; i <= kSaveUnits; ++i) {
    id = i, a = i * 2;
    SQLExecute(stmt);
  }
  // A single commit ends the transaction; without it the inserts would not be committed.
  SQLEndTran(SQL_HANDLE_DBC, odbc.dbc, SQL_COMMIT);
  const double s = Seconds(start);
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return s;
}

// The DROP may fail when the table does not exist yet (first round); its result is ignored and the
// table is then created from the dictionary definition.
void Recreate(ConnectionHandle *c, const std::string &table) {
  ExecuteUpdate(c, ("DROP TABLE " + table).c_str());
  char *create = GenerateCreateTableQuery(table.c_str());
  ExecuteUpdate(c, create);
  std::free(create);
}

void RunSave(ConnectionHandle *c, const std::string &connect) {
  // The process id in the name keeps two benchmark processes on one database on different tables.
  const std::string table = "bench_dosave_" + std::to_string(getpid());
  Define(table, {Column("id", ZEL_SQL_INT), Column("a", ZEL_SQL_INT)}, nullptr, "");
  std::vector<double> save, peer;
  for (int round = 0; round < kRounds; ++round) {
    // Recreated before each side, so both save into an empty table and the ids 1..kSaveUnits never
    // collide with the previous round's rows.
    Recreate(c, table);
    DataObject *d = CreateDataObject();
    AddTableToDO(d, table.c_str(), nullptr);
    for (int32_t i = 1; i <= kSaveUnits; ++i) InsertRowUnit(Unit(d, table.c_str(), i), d);
    // Only SaveDataObject is timed; building the units happens before the clock starts.
    auto start = std::chrono::steady_clock::now();
    SaveDataObject(d);
    save.push_back(Seconds(start));
    FreeDataObject(d);
    Recreate(c, table);
    peer.push_back(PlainInsert(connect, table));
  }
  std::printf(
      "sqlite     SaveDataObject %d new units %.3f s  prepared INSERT, one transaction %.3f s"
      "  ratio %.2f\n",
      kSaveUnits, Median(save), Median(peer), Median(save) / Median(peer));
  ExecuteUpdate(c, ("DROP TABLE " + table).c_str());
}

void RunJoin(ConnectionHandle *c) {
  const std::string parent = "bench_parent_" + std::to_string(getpid());
  const std::string child = "bench_child_" + std::to_string(getpid());
  Define(parent, {Column("id", ZEL_SQL_INT), Column("name", ZEL_SQL_VARCHAR)}, nullptr, "");
  Define(child,
         {Column("id", ZEL_SQL_INT), Column("parent", ZEL_SQL_INT), Column("qty", ZEL_SQL_INT)},
         "parent", parent);
  Recreate(c, parent);
  Recreate(c, child);
  // The test data is loaded with plain statements in one transaction and is not part of any
  // figure.
  BeginTransaction(c);
  for (int p = 1; p <= kParents; ++p) {
    ExecuteUpdate(c, ("INSERT INTO " + parent + " VALUES (" + std::to_string(p) + ", 'parent " +
                      std::to_string(p) + "')")
                         .c_str());
    for (int k = 0; k < kChildren; ++k) {
      // Child ids are p × 10 + k, so parent 1 owns 10..19 and parent 2 owns 20..29, and no two
      // children share an id.
      const int id = p * kChildren + k;
      ExecuteUpdate(c, ("INSERT INTO " + child + " VALUES (" + std::to_string(id) + ", " +
                        std::to_string(p) + ", " + std::to_string(k) + ")")
                           .c_str());
    }
  }
  CommitTransaction(c);

  // The query is an inner join of the parent's id to the child's parent column; its text is
  // generated once and reused by the peer in every round.
  SelectQuery *q = CreateSelectQuery();
  Vector *base = CreatePoolVector(q->pool), *ref = CreatePoolVector(q->pool);
  AddVectorColumn(q->pool,
                  CreateJoinColumn(parent.c_str(), nullptr, "id", nullptr, 0, 5, 0, q->pool), base);
  AddVectorColumn(
      q->pool, CreateJoinColumn(child.c_str(), nullptr, "parent", nullptr, 0, 5, 0, q->pool), ref);
  AppendQueryJoin(q, CreateQueryJoin(parent.c_str(), nullptr, child.c_str(), nullptr, INNER_JOIN,
                                     base, ref, q->pool));
  char *text = GenerateSelectQuery(q);
  // These are the types of the five cells each result row is packed from, in the order of the two
  // definitions' columns.
  const uint8_t types[] = {ZEL_SQL_INT, ZEL_SQL_VARCHAR, ZEL_SQL_INT, ZEL_SQL_INT, ZEL_SQL_INT};
  std::vector<double> fetch, peer;
  int units = 0, rows = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    DataObject *d = GetDataObject(q);
    fetch.push_back(Seconds(start));
    // Units are counted after the clock has stopped, so walking the collections is not part of the
    // fetch time.
    units = 0;
    for (RowCollection *col = d != nullptr ? d->firstRowCollection : nullptr; col != nullptr;
         col = col->nextRowCollection)
      for (RowUnit *u = col->firstRowUnit; u != nullptr; u = u->nextRowUnit) ++units;
    FreeDataObject(d);

    // The peer's time covers running the query, packing each row into a row object and freeing the
    // result set; freeing the row objects happens after the clock stops.
    start = std::chrono::steady_clock::now();
    ResultSet *set = ExecuteQuery(c, text);
    RowObject *first = nullptr, *last = nullptr;
    rows = 0;
    for (ResultRow *r = set != nullptr ? set->firstResultRow : nullptr; r != nullptr;
         r = r->nextResultRow) {
      const void *values[5] = {};
      int32_t lengths[5] = {};
      int i = 0;
      // At most five cells are taken; a row with fewer leaves the rest as null with length 0.
      for (ResultCell *cell = r->firstCell; cell != nullptr && i < 5; cell = cell->nextCell, ++i) {
        values[i] = cell->cellValue;
        lengths[i] = cell->cellLength;
      }
      RowObject *row = CreatePackedRowObject(5, values, lengths, types);
      (last != nullptr ? last->nextRow : first) = row;
      last = row;
      ++rows;
    }
    FreeResultSet(set);
    peer.push_back(Seconds(start));
    while (first != nullptr) {
      RowObject *next = first->nextRow;
      FreeRowObject(first, 5);
      first = next;
    }
  }
  std::printf(
      "sqlite     GetDataObject, join of %d x %d (%d units) %.3f s  plain fetch into row objects"
      " (%d rows) %.3f s  ratio %.2f\n",
      kParents, kChildren, units, Median(fetch), rows, Median(peer), Median(fetch) / Median(peer));
  std::free(text);
  FreeSelectQuery(q);
  ExecuteUpdate(c, ("DROP TABLE " + child).c_str());
  ExecuteUpdate(c, ("DROP TABLE " + parent).c_str());
}

}  // namespace

int main() {
  // The in-memory parts are started first, so RunFind runs without any database; the rest needs
  // the test engines and CORBEL_SQLITE_CONNECT.
  InitMutex();
  InitializeMemPool();
  InitDataDictionary();
  InitDataSourceMap();
  RunFind();
  if (!LoadEngines(OVR_SOURCE_DIR)) {
    std::printf("bench_dataobject: the test engines are not available; database figures skipped\n");
    return 0;
  }
  const char *connect = std::getenv("CORBEL_SQLITE_CONNECT");
  // Without a connection string the program ends successfully after the memory figure alone.
  if (connect == nullptr) return 0;
  InitDBProvider();
  InitDialects();
  InitTableList();
  InitSequenceTable();
  // The data source "bench" is opened over ODBC with the given string; Define maps every benchmark
  // table to this name.
  StoreConnParamsEntry(CreateConnParamsEntry("b", 0, "x", nullptr, nullptr, 0, "bench", 1, connect,
                                             "ODBC", "SQLITE"));
  SetDSNMapValid(1, CORBEL_DBTYPE_SQLITE);
  if (!EstablishDBConnections()) {
    std::printf("sqlite: cannot connect, skipped\n");
    return 0;
  }
  // One handle serves both RunJoin and RunSave and is released before DeInitCorbel.
  ConnectionHandle *c = GetConnectionHandle("bench");
  RunJoin(c);
  RunSave(c, connect);
  ReleaseConnectionHandle("bench");
  DeInitCorbel();
  return 0;
}
