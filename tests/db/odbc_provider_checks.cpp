// The ODBC provider on each engine (shared bodies; one program per engine): connection
// strings, typed values in the dictionary's form, binary values, transactions, failures,
// and sequences drawn by threads and by processes.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/lasterror.h>
#include <corbel/dbprovider.h>
#include <corbel/dialect.h>
#include <corbel/firebird.h>
#include <corbel/odbc.h>
#include <corbel/resultset.h>
#include <corbel/sequence.h>

#include "tests/db/db_fixture.h"
#include "tests/db/db_engines.h"

namespace corbel::testing {
namespace {

// True only for the ODBC provider; the native SQLite and Firebird providers run these same bodies,
// and several tests branch or skip on it.
bool IsOdbc(const EngineContext &ctx) {
  return std::strcmp(ctx.provider, "ODBC") == 0;
}

// Each test runs against the one engine of this program, given as the parameter: the data source
// "db" is stored and established through a pool, and one handle of it is held in connection_.
// Tables made by Table or KeyedTable are recorded in tables_ and dropped again in TearDown.
class OdbcProviderTest : public EngineTest {
 protected:
  void SetUp() override {
    const EngineContext &ctx = GetParam();
    CORBEL_REQUIRE_ENGINE(ctx);
    // Stores the engine's parameters under the name "db", the name every handle lookup and data
    // source map entry in this suite uses.
    StoreConnParamsEntry(DataSourceOf(ctx, "db"));
    // The pool is established with 8 as its size argument; the lock test takes a second handle of
    // "db" in another thread while connection_ is still held.
    ASSERT_TRUE(EstablishDBConnectionPool(8));
    connection_ = GetConnectionHandle("db");
    ASSERT_NE(connection_, nullptr);
  }
  void TearDown() override {
    // The drops run on connection_, which KeyedTable and some tests replace with a newly taken
    // handle; their results are not checked, so a table that a test already dropped costs nothing.
    for (const std::string &t : tables_) ExecuteUpdate(connection_, ("DROP TABLE " + t).c_str());
  }
  // A table private to this process, dropped after the test.
  std::string Table(const std::string &stem, const std::string &columns) {
    const EngineContext &ctx = GetParam();
    // UniqueName gives a name of this process, so that programs running at the same time against
    // one server do not share tables.
    std::string name = UniqueName(stem);
    // Drops a table of the same name left by an earlier run; the failure when there is none is
    // ignored.
    ExecuteUpdate(connection_, ("DROP TABLE " + name).c_str());
    // EXPECT rather than ASSERT, as a fatal assertion cannot be used in a function that returns a
    // value; the engine's create_table_suffix follows the column list.
    EXPECT_EQ(ExecuteUpdate(connection_, ("CREATE TABLE " + name + " (" + columns + ")" +
                                          ctx.create_table_suffix).c_str()),
              1);
    // Recorded even when the create failed, so TearDown tries the drop either way.
    tables_.push_back(name);
    return name;
  }
  // A dictionary table keyed by its column "id", created in the database by the framework
  // and dropped after the test.
  std::string KeyedTable(const std::string &stem, Vector *columns) {
    InitDialects();
    SetDSNMapValid(1, 0);
    const std::string t = UniqueName(stem);
    // Maps the table to the data source "db", so that CreateTableInDB knows where to create it.
    AddDataSourceMapEntry(CreateDataSourceMapEntry(t.c_str(), "db"));
    const char *key[] = {"id"};
    // A constraint of the single column "id" makes the table keyed, as the row tests' generated
    // statements need.
    EXPECT_TRUE(AddTableDefn(CreateTableDefn(t.c_str(), nullptr, columns, CreateConstraintDefn(key, 1))));
    // Drops a leftover of the same name before the framework creates it; the failure when there is
    // none is ignored.
    ExecuteUpdate(connection_, ("DROP TABLE " + t).c_str());
    // The handle is handed back while the framework creates the table and taken again after, so
    // connection_ may afterwards be another handle of the pool.
    ReleaseConnectionHandle("db");
    EXPECT_TRUE(CreateTableInDB(t.c_str(), "db")) << log_.Text();
    connection_ = GetConnectionHandle("db");
    tables_.push_back(t);
    return t;
  }
  // Captures the log, so that tests can search it and print it when an expectation fails.
  CapturedLog log_;
  DbState state_;
  // Reassigned by KeyedTable and by the tests that release "db" and take it again.
  ConnectionHandle *connection_ = nullptr;
  // Names of tables to drop in TearDown; a test that drops its table itself clears this.
  std::vector<std::string> tables_;
};

TEST_P(OdbcProviderTest, ConnectsWithTheBuiltStringAndWithAFullString) {
  const EngineContext &ctx = GetParam();
  // Parameters built from the engine context under the name "built", opened directly rather than
  // through the pool, and freed by the test.
  ConnParamsEntry *built = DataSourceOf(ctx, "built");
  ConnectionHandle *c = OpenDBConnection(built);
  ASSERT_NE(c, nullptr) << log_.Text();
  // OneRowQuery gives a query of exactly one row on this engine.
  ResultSet *set = ExecuteQuery(c, OneRowQuery(ctx).c_str());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->rowCount, 1);
  FreeResultSet(set);
  EXPECT_TRUE(CloseDBConnection(c));
  FreeConnParamsEntry(built);
  if (!IsOdbc(ctx)) return;  // a native provider has no connection string

  // An entry that carries the engine's whole connection string, with flag 1; opening it must
  // succeed on its own.
  ConnParamsEntry *full = CreateConnParamsEntry("l", 0, "ignored", nullptr, nullptr, 0, "full", 1,
                                                ctx.ConnectionString().c_str(), "ODBC", "SQLITE");
  c = OpenDBConnection(full);
  EXPECT_NE(c, nullptr);
  if (c != nullptr) CloseDBConnection(c);
  FreeConnParamsEntry(full);

  // A DSN word that no data source of the driver manager has: the open fails, and the log keeps
  // the failure line and SQLSTATE IM002, ODBC's state for a data source name that is not found.
  ConnParamsEntry *wrong = CreateConnParamsEntry("l", 0, "no_such_dsn_here", "u", "p", 0, "w", 0,
                                                 nullptr, "ODBC", "SQLITE");
  EXPECT_EQ(OpenDBConnection(wrong), nullptr);
  EXPECT_TRUE(log_.Contains("Connecting to driver failed\n"));
  EXPECT_TRUE(log_.Contains("STATE: IM002\n"));
  FreeConnParamsEntry(wrong);
}

TEST_P(OdbcProviderTest, ValuesArriveInTheDictionaryColumnTypesForm) {
  const EngineContext &ctx = GetParam();
  // The engines' SQL differs only in the id's int_type and the timestamp type; the dictionary
  // below declares each column in its own, engine-free form.
  const std::string t = Table(
      "typed", "id " + std::string(ctx.int_type) + " NOT NULL, flag BOOLEAN, on_day DATE, stamp " +
                   TimestampType(ctx) + ", ratio DOUBLE PRECISION, name VARCHAR(40), big BIGINT");
  Vector *columns = CreateVector();
  // The dictionary's declaration of the seven columns in table order; only the VARCHAR carries a
  // size, 40, as the table does.
  const struct { const char *name; uint8_t type; int32_t size;
  } defs[] = {{"id", ZEL_SQL_INT, 0},       {"flag", ZEL_SQL_BOOLEAN, 0},
              {"on_day", ZEL_SQL_DATE, 0},  {"stamp", ZEL_SQL_DATETIME, 0},
              {"ratio", ZEL_SQL_DOUBLE, 0}, {"name", ZEL_SQL_VARCHAR, 40},
              {"big", ZEL_SQL_BIGINT, 0}};
  for (const auto &d : defs)
    AddElementValue(columns, CreateColumnDefn(d.name, d.type, nullptr, 0, 0, nullptr, nullptr, d.size, 1, nullptr));
  ASSERT_TRUE(AddTableDefn(CreateTableDefn(t.c_str(), nullptr, columns, nullptr)));

  ASSERT_EQ(
      ExecuteUpdate(connection_, ("INSERT INTO " + t + " VALUES (1, " + BooleanLiteral(ctx, true) +
                                  ", '2011-03-07', '2011-03-07 10:11:12', "
                                  "3.141592653589793, " +
                                  Quote(ctx,
                                        "Gr\xC3\xBC\xC3\x9F"
                                        "e") +
                                  ", 9000000000)")
                                     .c_str()),
      1);
  // The second row has false, a NULL date, timestamp and name, 0.1 and -1, to check NULLs and a
  // negative BIGINT.
  ASSERT_EQ(ExecuteUpdate(connection_, ("INSERT INTO " + t + " VALUES (2, " +
                                        BooleanLiteral(ctx, false) + ", NULL, NULL, 0.1, NULL, -1)")
                                           .c_str()),
            1);
  ResultSet *set = ExecuteQuery(
      connection_,
      ("SELECT id, flag, on_day, stamp, ratio, name, big FROM " + t + " ORDER BY id").c_str());
  ASSERT_NE(set, nullptr) << log_.Text();
  ASSERT_EQ(set->rowCount, 2);
  // Whatever type the engine reports, each result column must carry the dictionary type of its
  // position.
  const uint8_t expectedTypes[] = {ZEL_SQL_INT, ZEL_SQL_BOOLEAN, ZEL_SQL_DATE, ZEL_SQL_DATETIME,
                                   ZEL_SQL_DOUBLE, ZEL_SQL_VARCHAR, ZEL_SQL_BIGINT};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(set->resultColumns[i].columnType, expectedTypes[i]) << i;

  ASSERT_NE(GotoNextResultRow(set), nullptr);
  int32_t length = 0;
  // Looks a value up by column name; each call overwrites length, so each length check reads the
  // call just before it.
  auto value = [&](const char *name) { return GetResultColumnValue(name, &length, set); };
  EXPECT_EQ(*static_cast<const int32_t *>(value("id")), 1);
  // An INT arrives as 4 bytes, a boolean as 1.
  EXPECT_EQ(length, 4);
  EXPECT_EQ(*static_cast<const uint8_t *>(value("flag")), 1) << "a true boolean stays true";
  EXPECT_EQ(length, 1);
  const auto *day = static_cast<const ZelDateTime *>(value("on_day"));
  ASSERT_NE(day, nullptr);
  ASSERT_NE(day->date, nullptr);
  EXPECT_EQ(day->time, nullptr) << "a date has no time part";
  EXPECT_EQ(day->date->year, 2011);
  EXPECT_EQ(day->date->month, 3);
  EXPECT_EQ(day->date->day, 7);
  const auto *stamp = static_cast<const ZelDateTime *>(value("stamp"));
  ASSERT_NE(stamp, nullptr);
  ASSERT_NE(stamp->time, nullptr);
  EXPECT_EQ(stamp->date->day, 7);
  EXPECT_EQ(stamp->time->hour, 10);
  EXPECT_EQ(stamp->time->second, 12);
  double ratio = 0;
  std::memcpy(&ratio, value("ratio"), sizeof ratio);
  EXPECT_EQ(ratio, 3.141592653589793) << "doubles arrive without loss";
  // The literal is split because "\x9F" followed by "e" in one literal would be read as one longer
  // hex escape.
  EXPECT_STREQ(static_cast<const char *>(value("name")), "Gr\xC3\xBC\xC3\x9F" "e");
  int64_t big = 0;
  std::memcpy(&big, value("big"), sizeof big);
  EXPECT_EQ(big, 9000000000LL);

  ASSERT_NE(GotoNextResultRow(set), nullptr);
  EXPECT_EQ(*static_cast<const uint8_t *>(value("flag")), 0);
  // The date of the second row is NULL: no pointer, and length set to 0.
  EXPECT_EQ(value("on_day"), nullptr);
  EXPECT_EQ(length, 0) << "a NULL is a missing value of length 0";
  std::memcpy(&ratio, value("ratio"), sizeof ratio);
  EXPECT_EQ(ratio, 0.1);
  // Exactly two rows, then the end.
  EXPECT_EQ(GotoNextResultRow(set), nullptr);
  FreeResultSet(set);

  set = ExecuteQuery(connection_, ("SELECT id FROM " + t + " WHERE id > 99").c_str());
  ASSERT_NE(set, nullptr) << "no rows is an empty result, not a failure";
  EXPECT_EQ(set->rowCount, 0);
  EXPECT_EQ(GotoNextResultRow(set), nullptr);
  FreeResultSet(set);
}

// The parts that Source hands out in order; next is the index of the next part, and each part's
// bytes stay owned here while the provider reads them.
struct Chunks {
  std::vector<std::string> parts;
  size_t next = 0;
};

// Points data at the next part and returns 0, or returns CORBEL_BLOB_NO_MORE_DATA once next
// reaches the end: for parts "ab" and "c" it gives "ab", then "c", then the end mark. The pointer
// stays valid only while the Chunks and its strings live.
int Source(const void **data, int32_t *length, void *context) {
  auto *c = static_cast<Chunks *>(context);
  if (c->next == c->parts.size()) return CORBEL_BLOB_NO_MORE_DATA;
  const std::string &p = c->parts[c->next++];
  *data = p.data();
  *length = static_cast<int32_t>(p.size());
  return 0;
}

// What Sink receives: the bytes in their order of arrival, and how many end marks came; one blob
// read must give exactly one.
struct Collected {
  std::string bytes;
  int ends = 0;
};

// A null data pointer is the end mark and is counted; any other call appends its bytes, and no
// piece may be longer than 1024 bytes.
void Sink(const void *data, int32_t length, void *context) {
  auto *c = static_cast<Collected *>(context);
  if (data == nullptr) {
    ++c->ends;
    return;
  }
  EXPECT_LE(length, 1024);
  c->bytes.append(static_cast<const char *>(data), static_cast<size_t>(length));
}

// Doubles of every magnitude, the extremes included, read back bit for bit, in order, through
// the plain and the blob query. On SQLite and Firebird the values are written as exact
// products of a whole number and powers of two, as the engines' own reading of decimal
// literals can be one unit in the last place off.
std::string ExactLiteral(const EngineContext &ctx, double x) {
  char text[96];
  // Only the SQLite rows get infinities; a literal far beyond the double range is read as infinity
  // there.
  if (std::isinf(x)) return x > 0 ? "9e999" : "-9e999";
  // Other engines, and zero, take the 17-significant-digit form, which reads back to the same
  // double: %.17g of 0.1 is 0.10000000000000001.
  if ((ctx.kind != EngineKind::kSqlite && ctx.kind != EngineKind::kFirebird) || x == 0) {
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
  }
  int e = 0;
  // For 0.5, frexp gives 0.5 with e = 0, so m = 2^53 = 9007199254740992 and k = -53. m is whole
  // because the fraction of a double has at most 53 significant bits.
  const double m = std::ldexp(std::frexp(x, &e), 53);  // x = m * 2^(e-53), m whole
  const int k = e - 53;
  // The exponent is split into k / 2 and k - k / 2, rounded toward zero, so each power stays
  // within the double range: for the smallest subnormal k is -1126, and 2^-1126 alone would be
  // zero, while 2^-563 twice is exact. For 0.5 the powers are -26 and -27. The CAST makes the
  // first factor a double.
  if (ctx.kind == EngineKind::kFirebird) {
    std::snprintf(text, sizeof text,
                  "(CAST(%.0f AS DOUBLE PRECISION) * POWER(2e0, %d) * POWER(2e0, %d))", m, k / 2,
                  k - k / 2);
    return text;
  }
  // The same product in SQLite's form, with its pow function.
  std::snprintf(text, sizeof text, "(%.0f * pow(2, %d) * pow(2, %d))", m, k / 2, k - k / 2);
  return text;
}

TEST_P(OdbcProviderTest, DoublesArriveBitForBit) {
  const EngineContext &ctx = GetParam();
  const std::string t = Table("doubles", "id " + std::string(ctx.int_type) +
                                             " NOT NULL, d DOUBLE PRECISION");
  Vector *columns = CreateVector();
  AddElementValue(columns, CreateColumnDefn("id", ZEL_SQL_INT, nullptr, 0, 0, nullptr, nullptr, 0, 1, nullptr));
  AddElementValue(columns, CreateColumnDefn("d", ZEL_SQL_DOUBLE, nullptr, 0, 0, nullptr, nullptr, 0, 1, nullptr));
  ASSERT_TRUE(AddTableDefn(CreateTableDefn(t.c_str(), nullptr, columns, nullptr)));

  // Named values: thirds and tenths, the largest and smallest normals, the smallest subnormal,
  // zero, and fractions of powers of two.
  std::vector<double> values = {
      3.141592653589793, 0.1, 1.0 / 3, -2.5, 1e23, 9007199254740993.0, 123456789012345678.0,
      1.9788645162864611e+307, 1.2690307875734019e+266, 1.7976931348623157e308,
      -1.7976931348623157e308, 2.2250738585072014e-308, -7.372438025023111e-308,
      4.9406564584124654e-324, 1e-320, 0.0,
      // whole numbers of 1024ths near 4e12 and finer fractions
      3999999999999.9990234375, 4398046511103.5, -0.0009765625, 0.00048828125};
  // A fixed start for a linear congruential walk, so each run reads the same values.
  uint64_t bits = 0x9E3779B97F4A7C15ull;  // a fixed walk over bit patterns
  while (values.size() < 200) {
    bits = bits * 6364136223846793005ull + 1442695040888963407ull;
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // Bit patterns that are NaN, infinite or zero are skipped; the walk adds values until there
    // are 200 in all.
    if (std::isfinite(x) && x != 0) values.push_back(x);
  }
  // Only SQLite rows get the two infinities.
  if (ctx.kind == EngineKind::kSqlite) {
    values.push_back(INFINITY);
    values.push_back(-INFINITY);
  }
  if (ctx.kind == EngineKind::kFirebird) {
    // One row a statement: the engine has no VALUES list of several rows.
    ASSERT_EQ(BeginTransaction(connection_), 1);
    // One pass past the last value inserts the NULL row, whose id equals values.size(): with 200
    // values, ids 0 to 199 hold values and id 200 is NULL.
    for (size_t i = 0; i <= values.size(); ++i) {
      const std::string v = i < values.size() ? ExactLiteral(ctx, values[i]) : "NULL";
      ASSERT_EQ(
          ExecuteUpdate(
              connection_,
              ("INSERT INTO " + t + " VALUES (" + std::to_string(i) + ", " + v + ")").c_str()),
          1)
          << v;
    }
    // The single commit of all inserts.
    ASSERT_EQ(CommitTransaction(connection_), 1);
  } else {
    // All rows in one statement of several VALUES rows, the NULL row last.
    std::string insert = "INSERT INTO " + t + " VALUES ";
    for (size_t i = 0; i < values.size(); ++i)
      insert += (i ? ", (" : "(") + std::to_string(i) + ", " + ExactLiteral(ctx, values[i]) + ")";
    ASSERT_EQ(ExecuteUpdate(connection_,
                            (insert + ", (" + std::to_string(values.size()) + ", NULL)").c_str()),
              1)
        << log_.Text();
  }

  // Newest first: the order of the query holds. On SQLite also with a statement that ends in
  // a comment, and with two columns of the same name.
  std::vector<std::string> queries = {"SELECT id, d FROM " + t + " ORDER BY id DESC"};
  if (ctx.kind == EngineKind::kSqlite) {
    queries.push_back("SELECT id, d FROM " + t + " ORDER BY id DESC -- newest first");
    // A join of the table with itself: each row carries two cells named d, and both must match.
    queries.push_back("SELECT b.id, a.d, b.d FROM " + t + " a JOIN " + t +
                      " b ON a.id = b.id ORDER BY b.id DESC");
  }
  for (const std::string &query : queries) {
    // Each query is read once by ExecuteQuery and once by ExecuteQueryBlob; the Sink's Collected
    // is not checked here.
    for (bool blob : {false, true}) {
      SCOPED_TRACE(query + (blob ? " (blob query)" : ""));
      Collected none;
      ResultSet *set = blob ? ExecuteQueryBlob(connection_, query.c_str(), Sink, &none)
                            : ExecuteQuery(connection_, query.c_str());
      ASSERT_NE(set, nullptr) << log_.Text();
      // All values plus the NULL row.
      ASSERT_EQ(set->rowCount, static_cast<int32_t>(values.size() + 1));
      EXPECT_EQ(set->resultColumns[1].columnType, ZEL_SQL_DOUBLE);
      // Rows come newest first, so the first id read is the NULL row's and each next one is one
      // lower.
      int64_t expectedId = static_cast<int64_t>(values.size());
      int wrong = 0;
      while (GotoNextResultRow(set) != nullptr) {
        const ResultRow *row = set->currentResultRow;
        const ResultCell *idCell = row->firstCell;
        ASSERT_EQ(*static_cast<const int32_t *>(idCell->cellValue), expectedId);
        // Every cell after the id: one in the plain queries, two in the join.
        for (const ResultCell *cell = idCell->nextCell; cell != nullptr; cell = cell->nextCell) {
          if (expectedId == static_cast<int64_t>(values.size())) {
            EXPECT_EQ(cell->cellValue, nullptr) << "NULL stays a missing value";
            EXPECT_EQ(cell->cellLength, 0);
            continue;
          }
          ASSERT_EQ(cell->cellLength, 8);
          double got = 0;
          std::memcpy(&got, cell->cellValue, sizeof got);
          const double want = values[static_cast<size_t>(expectedId)];
          // Bytes are compared, so a difference of one unit in the last place counts as wrong;
          // only the first five are printed, all of them counted.
          if (std::memcmp(&got, &want, sizeof got) != 0 && ++wrong <= 5)
            ADD_FAILURE() << "row " << expectedId << ": " << std::hexfloat << got << " instead of "
                          << want;
        }
        --expectedId;
      }
      // After id 0 the counter stands at -1, which shows that no row was skipped or repeated.
      EXPECT_EQ(expectedId, -1);
      EXPECT_EQ(wrong, 0);
      FreeResultSet(set);
    }
  }

  if (ctx.kind == EngineKind::kSqlite && IsOdbc(ctx)) {
    // A query SQLite cannot run wrapped (here it reads a table of the wrapping's own name)
    // runs as it is, with nothing reported.
    ExecuteUpdate(connection_, "DROP TABLE corbel_exact_values_");
    // A table whose name the test gives as that of the wrapping, recorded for TearDown.
    ASSERT_EQ(ExecuteUpdate(connection_, "CREATE TABLE corbel_exact_values_ (d DOUBLE PRECISION)"), 1);
    tables_.push_back("corbel_exact_values_");
    ASSERT_EQ(ExecuteUpdate(connection_, "INSERT INTO corbel_exact_values_ VALUES (0.5)"), 1);
    // The log's length so far, so that only lines written by this query are searched.
    const size_t start = log_.Text().size();
    ResultSet *set = ExecuteQuery(connection_, "SELECT d FROM corbel_exact_values_");
    ASSERT_NE(set, nullptr) << log_.Text().substr(start);
    ASSERT_NE(GotoNextResultRow(set), nullptr);
    double got = 0;
    std::memcpy(&got, set->currentResultRow->firstCell->cellValue, sizeof got);
    EXPECT_EQ(got, 0.5);
    FreeResultSet(set);
    EXPECT_EQ(log_.Text().find("[ERROR]", start), std::string::npos) << log_.Text().substr(start);
  }

  // A query that fails while it runs reports the failure of the way it was asked to run.
  const size_t before = log_.Text().size();
  // abs of -9223372036854775808, the smallest 64-bit integer, has no 64-bit result, so the
  // statement fails as it evaluates a row.
  const std::string failing = "SELECT d, abs(-9223372036854775807 - 1) FROM " + t;
  EXPECT_EQ(ExecuteQuery(connection_, failing.c_str()), nullptr);
  const std::string logged = log_.Text().substr(before);
  // Over ODBC a query runs by direct execution, so its failure is logged as SQLExecDirect and
  // never as SQLExecute; the native providers write an ERROR line and set the last error.
  if (IsOdbc(ctx)) {
    EXPECT_NE(logged.find("SQLExecDirect failed\n"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("SQLExecute failed\n"), std::string::npos) << logged;
  } else {
    EXPECT_NE(logged.find("[ERROR]"), std::string::npos) << logged;
    EXPECT_NE(CorbelLastError()[0], '\0');
  }
}

TEST_P(OdbcProviderTest, BlobsReadBackIdentical) {
  const EngineContext &ctx = GetParam();
  const std::string t = Table("blobs", "id " + std::string(ctx.int_type) + " NOT NULL, data " + BlobType(ctx));
  // 100,000 bytes of (i * 7919) mod 256: 7919 is odd, so each 256 consecutive bytes hold every
  // byte value once; byte 1 is 239.
  std::string big(100000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) % 256);
  // A three-byte value with a zero and a 0xff byte in one part, and the large value in parts of
  // 30,000, 1 and 69,999 bytes.
  const std::vector<std::vector<std::string>> cases = {
      {std::string("\0\x01\xff", 3)},
      {big.substr(0, 30000), big.substr(30000, 1), big.substr(30001)},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    Chunks chunks{cases[i]};
    std::string whole;
    for (const auto &p : cases[i]) whole += p;
    const std::string id = std::to_string(i + 1);
    // The "?" parameter is filled from Source, part by part.
    ASSERT_EQ(ExecuteUpdateBlob(connection_, ("INSERT INTO " + t + " (id, data) VALUES (" + id + ", ?)").c_str(),
                                Source, &chunks),
              1)
        << log_.Text();
    Collected collected;
    ResultSet *set = ExecuteQueryBlob(connection_, ("SELECT id, data FROM " + t + " WHERE id = " + id).c_str(),
                                      Sink, &collected);
    ASSERT_NE(set, nullptr) << log_.Text();
    EXPECT_EQ(set->rowCount, 1);
    // One row means exactly one end mark.
    EXPECT_EQ(collected.ends, 1);
    EXPECT_EQ(collected.bytes, whole);
    FreeResultSet(set);

    // The same blob read by the plain query arrives whole, as one ZEL_SQL_BLOB value.
    set = ExecuteQuery(connection_, ("SELECT data FROM " + t + " WHERE id = " + id).c_str());
    ASSERT_NE(set, nullptr);
    ASSERT_NE(GotoNextResultRow(set), nullptr);
    EXPECT_EQ(set->resultColumns[0].columnType, ZEL_SQL_BLOB);
    int32_t length = 0;
    const void *value = GetResultColumnValue("data", &length, set);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(value), static_cast<size_t>(length)), whole);
    FreeResultSet(set);
  }
}

// A parameter that is no blob takes what its column holds: a longer value is refused with the
// engine's own truncation error (also beyond 32,767 bytes, the most a text parameter carries),
// never stored cut or empty and reported as success.
TEST_P(OdbcProviderTest, ATextParameterLongerThanItsColumnIsRefused) {
  const EngineContext &ctx = GetParam();
  if (ctx.kind != EngineKind::kFirebird) GTEST_SKIP() << "the Firebird provider's parameters";
  const std::string t = Table("longtext", "id INTEGER NOT NULL, name VARCHAR(100)");
  const struct {
    size_t size;
    bool stored;
  } cases[] = {{100, true},     {101, false},    {32767, false}, {32768, false},
               {40000, false},  {65536, false},  {65636, false}, {0, true}};
  int id = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.size);
    Chunks chunks{{std::string(c.size, 'a')}};
    CorbelClearLastError();
    const std::string insert = "INSERT INTO " + t + " (id, name) VALUES (" + std::to_string(++id) + ", ?)";
    // A stored value gives 1; a refused one gives 0, with SQLSTATE 22001 and a message naming
    // truncation.
    EXPECT_EQ(ExecuteUpdateBlob(connection_, insert.c_str(), Source, &chunks), c.stored ? 1 : 0);
    if (!c.stored) {
      EXPECT_STREQ(CorbelLastSqlState(), "22001") << CorbelLastError();
      EXPECT_NE(std::string(CorbelLastError()).find("truncation"), std::string::npos)
          << CorbelLastError();
    }
  }
  // Firebird reports unquoted names in upper case, hence "ID" and "N" below.
  ResultSet *set =
      ExecuteQuery(connection_, ("SELECT id, char_length(name) AS n FROM " + t + " ORDER BY id").c_str());
  ASSERT_NE(set, nullptr);
  std::vector<std::pair<int32_t, int64_t>> rows;
  while (GotoNextResultRow(set) != nullptr) {
    int32_t length = 0;
    const int32_t row = *static_cast<const int32_t *>(GetResultColumnValue("ID", &length, set));
    const void *n = GetResultColumnValue("N", &length, set);
    int64_t chars = 0;
    // Copies as many bytes as the column reports into a zeroed 64-bit value.
    std::memcpy(&chars, n, static_cast<size_t>(length));
    rows.emplace_back(row, chars);
  }
  FreeResultSet(set);
  // Only case 1, of 100 characters, and case 8, the empty text, are stored.
  const std::vector<std::pair<int32_t, int64_t>> expected = {{1, 100}, {8, 0}};
  EXPECT_EQ(rows, expected) << "only the values that fit are stored, whole";
}

// Rows fetched many at a time must keep their order, their NULLs and their own values; a text
// far longer than the size the driver describes arrives whole, amid short ones.
TEST_P(OdbcProviderTest, ManyRowsKeepTheirOrderNullsAndLongTexts) {
  const EngineContext &ctx = GetParam();
  // Firebird's long text is a text blob; the other engines take TEXT.
  const std::string longText = ctx.kind == EngineKind::kFirebird ? "BLOB SUB_TYPE TEXT" : "TEXT";
  const std::string t =
      Table("many", "id " + std::string(ctx.int_type) + " NOT NULL, name VARCHAR(40), note " +
                        longText + ", ratio DOUBLE PRECISION");
  constexpr int kRows = 600;
  // Every seventh name from i = 3 on (3, 10, 17, ...) is empty, which quoted writes as NULL.
  auto name = [](int i) { return i % 7 == 3 ? std::string() : "n" + std::to_string(i); };
  // Longer than the buffer of a TEXT column as PostgreSQL's driver describes it (8190
  // characters of up to 4 bytes); Firebird takes string literals up to 32765 bytes in its 4-byte
  // UTF8 measure.
  const size_t longLength = ctx.kind == EngineKind::kFirebird ? 8000 : 40000;
  // Every fifth note (0, 5, 10, ...) is NULL; row 301 carries the long text, of lowercase letters
  // only so that it needs no quoting; the others are short.
  auto note = [longLength](int i) {
    if (i % 5 == 0) return std::string();
    if (i == 301) {
      std::string big(longLength, ' ');
      for (size_t k = 0; k < big.size(); ++k)
        big[k] = static_cast<char>('a' + (k * k + k / 7) % 26);
      return big;
    }
    return "note " + std::to_string(i);
  };
  // An empty value is written as NULL, and text() reads a NULL back as an empty string, so the two
  // compare equal.
  auto quoted = [](const std::string &v) {
    return v.empty() ? std::string("NULL") : "'" + v + "'";
  };
  // One transaction around the 600 inserts.
  ASSERT_EQ(BeginTransaction(connection_), 1);
  for (int i = 0; i < kRows; ++i) {
    // Every eleventh ratio is NULL; row 7 holds 7.25.
    const std::string ratio = i % 11 == 0 ? "NULL" : std::to_string(i) + ".25";
    ASSERT_EQ(
        ExecuteUpdate(connection_, ("INSERT INTO " + t + " VALUES (" + std::to_string(i) + ", " +
                                    quoted(name(i)) + ", " + quoted(note(i)) + ", " + ratio + ")")
                                       .c_str()),
        1)
        << i;
  }
  ASSERT_EQ(CommitTransaction(connection_), 1);
  ResultSet *set = ExecuteQuery(
      connection_, ("SELECT id, name, note, ratio FROM " + t + " ORDER BY id").c_str());
  ASSERT_NE(set, nullptr) << log_.Text();
  ASSERT_EQ(set->rowCount, kRows);
  auto text = [&set](const char *column) {
    int32_t length = -1;
    const void *v = GetResultColumnValue(column, &length, set);
    return v == nullptr ? std::string() : std::string(static_cast<const char *>(v), length);
  };
  for (int i = 0; i < kRows; ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(GotoNextResultRow(set), nullptr);
    int32_t length = 0;
    const void *id = GetResultColumnValue("id", &length, set);
    ASSERT_NE(id, nullptr);
    int64_t idValue = 0;
    // At most 8 bytes are copied, as the id may arrive 4 or 8 wide, and the value is compared as
    // 32 bits.
    std::memcpy(&idValue, id, static_cast<size_t>(std::min<int32_t>(length, 8)));
    EXPECT_EQ(static_cast<int32_t>(idValue), i);
    EXPECT_EQ(text("name"), name(i));
    {
      const std::string got = text("note"), want = note(i);
      size_t k = 0;
      while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
      EXPECT_EQ(got, want) << got.size() << " differs at " << k << ": " << got.substr(k, 40);
    }
    const void *ratio = GetResultColumnValue("ratio", &length, set);
    if (i % 11 == 0) {
      EXPECT_EQ(ratio, nullptr);
      EXPECT_EQ(length, 0);
    } else {
      ASSERT_NE(ratio, nullptr);
      // A double, or a float where the driver describes the column as SQL_FLOAT.
      if (length == static_cast<int32_t>(sizeof(float))) {
        float r = 0;
        std::memcpy(&r, ratio, sizeof r);
        // i + 0.25 with i below 600 is exact as a float, so the comparison is exact too.
        EXPECT_EQ(r, static_cast<float>(i + 0.25));
      } else {
        ASSERT_EQ(length, static_cast<int32_t>(sizeof(double)));
        double r = 0;
        std::memcpy(&r, ratio, sizeof r);
        EXPECT_EQ(r, i + 0.25);
      }
    }
  }
  EXPECT_EQ(GotoNextResultRow(set), nullptr);
  FreeResultSet(set);
}

TEST_P(OdbcProviderTest, UpdatesTransactionsAndFailures) {
  const EngineContext &ctx = GetParam();
  const std::string t = Table("txn", "id " + std::string(ctx.int_type) + " NOT NULL");
  EXPECT_EQ(ExecuteUpdate(connection_, ("UPDATE " + t + " SET id = 2 WHERE id = 1").c_str()), 1)
      << "an update that changes no rows succeeds";
  // -2 is a sentinel that the call must overwrite.
  int64_t rows = -2;
  EXPECT_EQ(ExecuteUpdateWithCount(connection_, ("DELETE FROM " + t).c_str(), &rows), 1);
  EXPECT_EQ(rows, 0);

  // Insert 1 is rolled back and insert 2 committed, which must leave exactly one row, id 2.
  ASSERT_EQ(BeginTransaction(connection_), 1);
  ExecuteUpdate(connection_, ("INSERT INTO " + t + " VALUES (1)").c_str());
  EXPECT_EQ(RollbackTransaction(connection_), 1);
  ASSERT_EQ(BeginTransaction(connection_), 1);
  ExecuteUpdate(connection_, ("INSERT INTO " + t + " VALUES (2)").c_str());
  EXPECT_EQ(CommitTransaction(connection_), 1);
  EXPECT_EQ(CommitTransaction(connection_), 0) << "nothing begun";
  ResultSet *set = ExecuteQuery(connection_, ("SELECT id FROM " + t).c_str());
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->rowCount, 1) << "the rolled-back row is gone, the committed one stays";
  GotoNextResultRow(set);
  int32_t length = 0;
  EXPECT_EQ(*static_cast<const int32_t *>(GetResultColumnValue("id", &length, set)), 2);
  FreeResultSet(set);
  // The single row updated gives a count of 1.
  EXPECT_EQ(ExecuteUpdateWithCount(connection_, ("UPDATE " + t + " SET id = 3").c_str(), &rows), 1);
  EXPECT_EQ(rows, 1);
  ASSERT_EQ(ExecuteUpdate(connection_, ("INSERT INTO " + t + " VALUES (4)").c_str()), 1);
  EXPECT_EQ(ExecuteUpdate(connection_, ("SELECT id FROM " + t).c_str()), 1)
      << "a query of several rows given as an update runs";
  if (ctx.kind == EngineKind::kFirebird) {
    // A RETURNING insert yields a row, yet given as an update it must still succeed.
    EXPECT_EQ(ExecuteUpdate(connection_, ("INSERT INTO " + t + " VALUES (5) RETURNING id").c_str()),
              1)
        << log_.Text();
  }

  EXPECT_EQ(ExecuteUpdate(connection_, "UPDATE no_such_table_here SET x = 1"), 0);
  EXPECT_EQ(ExecuteQuery(connection_, "SELECT x FROM no_such_table_here"), nullptr);
  // ODBC diagnostics go to the log; the native providers set the engine's message and code as the
  // last error.
  if (IsOdbc(ctx)) {
    EXPECT_TRUE(log_.Contains("STATE: ")) << "the driver's diagnostics are logged";
  } else {
    EXPECT_NE(strcasestr(CorbelLastError(), "no_such_table_here"), nullptr)
        << "the engine's message is the last error: " << CorbelLastError();
    EXPECT_NE(CorbelLastNativeError(), 0);
  }
  EXPECT_EQ(connection_->broken, 0) << "a bad statement is no connection error";
}

// On the native providers a value that the dictionary's column type cannot carry fails the
// query with the row, column and value named, instead of arriving cut or made up.
TEST_P(OdbcProviderTest, ValuesTheDictionaryTypeCannotCarryFailTheQuery) {
  const EngineContext &ctx = GetParam();
  if (IsOdbc(ctx)) GTEST_SKIP() << "the native providers' conversion";
  const std::string t = Table("narrow", "id " + std::string(ctx.int_type) +
                                            " NOT NULL, big BIGINT, word VARCHAR(20)");
  Vector *columns = CreateVector();
  // All three columns are INT in the dictionary, whatever the table holds.
  for (const char *name : {"id", "big", "word"})
    AddElementValue(columns, CreateColumnDefn(name, ZEL_SQL_INT, nullptr, 0, 0, nullptr, nullptr,
                                              0, 1, nullptr));
  ASSERT_TRUE(AddTableDefn(CreateTableDefn(t.c_str(), nullptr, columns, nullptr)));
  // Row 1 fits: 5 and '17'. Row 2 holds 2^40 = 1099511627776, beyond 32 bits, and 'x7', which is
  // no number; the error names row 2.
  for (const char *row : {"1, 5, '17'", "2, 1099511627776, 'x7'"})
    ASSERT_EQ(ExecuteUpdate(connection_, ("INSERT INTO " + t + " VALUES (" + row + ")").c_str()), 1);
  const struct {
    const char *column, *value;
  } cases[] = {{"big", "1099511627776"}, {"word", "'x7'"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.column);
    const std::string query = "SELECT " + std::string(c.column) + " FROM " + t + " ORDER BY id";
    EXPECT_EQ(ExecuteQuery(connection_, query.c_str()), nullptr);
    std::string column = c.column;  // as the engine names the result column
    // Firebird reports unquoted names in upper case, so the message names BIG and WORD.
    if (ctx.kind == EngineKind::kFirebird)
      for (char &ch : column) ch = static_cast<char>(std::toupper(ch));
    EXPECT_EQ(CorbelLastError(),
              "Cannot convert row 2, column " + column + " to INT: " + c.value);
  }
  ResultSet *set = ExecuteQuery(connection_, ("SELECT word FROM " + t + " WHERE id = 1").c_str());
  ASSERT_NE(set, nullptr) << "a text that is a number reads as one";
  GotoNextResultRow(set);
  int32_t length = 0;
  // The text '17' converts to the INT 17.
  EXPECT_EQ(*static_cast<const int32_t *>(GetResultColumnValue("word", &length, set)), 17);
  FreeResultSet(set);
}

// An update of a row that another transaction holds waits for the lock timeout, then fails with
// the engine's code: in a transaction of its own (tried again no longer than the lock timeout,
// not 50 times as a conflict) and in an explicit one. The wait is 60 s unless set; here 1 s. Should the wait not
// end, the holder gives up after 30 s, and the test fails instead of hanging.
TEST_P(OdbcProviderTest, AnUpdateWaitingForARowLockGivesUpAfterTheLockTimeout) {
  const EngineContext &ctx = GetParam();
  if (ctx.kind != EngineKind::kFirebird) GTEST_SKIP() << "the Firebird provider's lock timeout";
  // The default is CORBEL_FIREBIRD_LOCK_TIMEOUT_S; 0 and 32768 are refused, 1 is taken.
  EXPECT_EQ(GetFirebirdLockTimeout(), CORBEL_FIREBIRD_LOCK_TIMEOUT_S);
  EXPECT_FALSE(SetFirebirdLockTimeout(0));
  EXPECT_FALSE(SetFirebirdLockTimeout(32768));
  ASSERT_TRUE(SetFirebirdLockTimeout(1));
  const std::string t = Table("locked", "id INTEGER NOT NULL, n INTEGER");
  ASSERT_EQ(ExecuteUpdate(connection_, ("INSERT INTO " + t + " VALUES (1, 0)").c_str()), 1);
  // connection_ opens a transaction and changes the row, holding its lock through both rounds.
  ASSERT_EQ(BeginTransaction(connection_), 1);
  ASSERT_EQ(ExecuteUpdate(connection_, ("UPDATE " + t + " SET n = 1 WHERE id = 1").c_str()), 1);
  for (bool explicitTransaction : {false, true}) {
    SCOPED_TRACE(explicitTransaction ? "explicit transaction" : "statement alone");
    std::atomic<bool> done{false};
    int result = -1;
    std::string state, error;
    // The contender takes another pooled handle of "db" in its own thread; in the second round it
    // wraps its update in a transaction that it rolls back.
    std::thread other([&] {
      ConnectionHandle *c = GetConnectionHandle("db");
      if (c != nullptr) {
        if (explicitTransaction) BeginTransaction(c);
        CorbelClearLastError();
        result = ExecuteUpdate(c, ("UPDATE " + t + " SET n = 2 WHERE id = 1").c_str());
        state = CorbelLastSqlState();
        error = CorbelLastError();
        if (explicitTransaction) RollbackTransaction(c);
        ReleaseConnectionHandle("db");
      }
      done = true;
    });
    // Polls up to 300 times 100 ms, that is 30 s.
    for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const bool ended = done;
    if (!ended) RollbackTransaction(connection_);  // lets the waiting update through
    other.join();
    ASSERT_TRUE(ended) << "the update still waited after 30 s";
    // Each round must fail with 0 and SQLSTATE 40001, and a message with the 1 s timeout and the
    // engine's conflict text.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(state, "40001") << error;
    EXPECT_NE(error.find("another transaction holds or changed (lock timeout 1 s)"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("update conflicts with concurrent update"), std::string::npos) << error;
  }
  // Ends the holder's transaction; 1 shows that it was still open after both rounds.
  EXPECT_EQ(RollbackTransaction(connection_), 1);
  // Restores the default: the timeout is set without a connection, so it would outlast this test.
  SetFirebirdLockTimeout(CORBEL_FIREBIRD_LOCK_TIMEOUT_S);
}

// Updates of a connection share one statement handle: what one leaves behind (the rows of a
// query given as an update, a failure) must not reach the next.
TEST_P(OdbcProviderTest, AnUpdateAfterAQueryOrAFailureRunsAlone) {
  const EngineContext &ctx = GetParam();
  const std::string t = Table("after", "id " + std::string(ctx.int_type) + " NOT NULL PRIMARY KEY");
  const std::string insert = "INSERT INTO " + t + " VALUES (";
  // Rows 1, 2 and 3.
  for (int i = 1; i <= 3; ++i)
    ASSERT_EQ(ExecuteUpdate(connection_, (insert + std::to_string(i) + ")").c_str()), 1);
  // Run before each insert: a query given as an update, which succeeds; a duplicate key, which
  // fails; a missing table, which fails.
  const struct {
    std::string before;
    int result;
  } cases[] = {{"SELECT id FROM " + t + " ORDER BY id", 1},
               {insert + "1)", 0},
               {"UPDATE no_such_table_here SET x = 1", 0}};
  // The inserts after them use ids 4, 5 and 6.
  int next = 4;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.before);
    EXPECT_EQ(ExecuteUpdate(connection_, c.before.c_str()), c.result);
    int64_t rows = -2;
    // Each insert must succeed and count exactly one row, whatever the statement before it left.
    EXPECT_EQ(
        ExecuteUpdateWithCount(connection_, (insert + std::to_string(next++) + ")").c_str(), &rows),
        1)
        << log_.Text();
    EXPECT_EQ(rows, 1);
  }
  EXPECT_EQ(ExecuteUpdate(connection_, ("DROP TABLE " + t).c_str()), 1)
      << "no statement of the connection still reads the table: " << log_.Text();
  // The table is gone, so TearDown has nothing to drop.
  tables_.clear();
}

TEST_P(OdbcProviderTest, AFailedUpdateIsReportedAsItsExecution) {
  const EngineContext &ctx = GetParam();
  if (!IsOdbc(ctx)) GTEST_SKIP() << "the messages of the ODBC provider";
  const std::string t = Table("steps", "id " + std::string(ctx.int_type) + " NOT NULL PRIMARY KEY");
  // Row 1 exists, so a second insert of 1 violates the key.
  ASSERT_EQ(ExecuteUpdate(connection_, ("INSERT INTO " + t + " VALUES (1)").c_str()), 1);
  // A key violation, a syntax error, a table that does not exist.
  const std::string cases[] = {"INSERT INTO " + t + " VALUES (1)", "INSERT INTO " + t + " VALUES (",
                               "UPDATE no_such_table_here SET x = 1"};
  for (const std::string &statement : cases) {
    SCOPED_TRACE(statement);
    const size_t before = log_.Text().size();
    CorbelClearLastError();
    int64_t rows = -2;
    EXPECT_EQ(ExecuteUpdateWithCount(connection_, statement.c_str(), &rows), 0);
    EXPECT_EQ(rows, -1) << "no count for a failed statement";
    const std::string logged = log_.Text().substr(before);
    EXPECT_NE(logged.find("[ERROR] SQLExecute failed\n"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("SQLExecDirect"), std::string::npos) << logged;
    EXPECT_NE(logged.find("STATE: "), std::string::npos) << "the driver's diagnostics: " << logged;
    // The last error starts with the failed step, then the driver's message.
    EXPECT_EQ(std::string(CorbelLastError()).rfind("SQLExecute failed: ", 0), 0u)
        << CorbelLastError();
  }
  int64_t left = -1;
  // DELETE counts 1, the only row.
  EXPECT_EQ(ExecuteUpdateWithCount(connection_, ("DELETE FROM " + t).c_str(), &left), 1);
  EXPECT_EQ(left, 1) << "the statements that failed changed nothing";
}

TEST_P(OdbcProviderTest, FailuresLeaveTheirMessageAndSqlStateOnTheCallingThread) {
  CorbelClearLastError();
  EXPECT_EQ(ExecuteQuery(connection_, "SELECT x FROM no_such_table_here"), nullptr);
  // All three parts of the record are read right after the failure.
  const std::string message = CorbelLastError();
  const std::string state = CorbelLastSqlState();
  const long native = CorbelLastNativeError();
  const EngineContext &ctx = GetParam();
  EXPECT_NE(strcasestr(message.c_str(), "no_such_table_here"), nullptr) << message;
  if (IsOdbc(ctx)) {
    // What failed, then the driver's own message of its first diagnostic record.
    EXPECT_EQ(message.rfind("SQLExecDirect failed: ", 0), 0u) << message;
    EXPECT_EQ(state.size(), 5u) << state;
    EXPECT_TRUE(log_.Contains("STATE: " + state + "\n")) << "the record is the logged diagnostic";
    // The native code, like the state, matches the logged diagnostic.
    EXPECT_TRUE(log_.Contains("NAT: " + std::to_string(native) + "\n"));
    EXPECT_TRUE(log_.Contains("[ERROR] SQLExecDirect failed\n")) << "the log keeps its lines";
  } else {
    // The engine's message and code; SQLite has no SQLSTATEs, Firebird has.
    EXPECT_NE(native, 0);
    EXPECT_EQ(state.size(), ctx.kind == EngineKind::kFirebird ? 5u : 0u) << state;
    EXPECT_TRUE(log_.Contains("[ERROR] " + message + "\n")) << "the record is the logged line";
  }

  // Another thread's failure is that thread's; it is no database failure.
  std::string otherMessage, otherState = "unread";
  // A thread of its own passes a null connection: its record is set on that thread only, without
  // an SQLSTATE, and this thread's record stays as it was.
  std::thread([&] {
    EXPECT_EQ(ExecuteQuery(nullptr, "SELECT 1"), nullptr);
    otherMessage = CorbelLastError();
    otherState = CorbelLastSqlState();
  }).join();
  EXPECT_EQ(otherMessage, "ConnectionHandle NULL in ExecuteQuery for Query SELECT 1");
  EXPECT_EQ(otherState, "");
  EXPECT_EQ(CorbelLastError(), message);

  ResultSet *fine = ExecuteQuery(connection_, OneRowQuery(ctx).c_str());
  ASSERT_NE(fine, nullptr) << log_.Text();
  FreeResultSet(fine);
  EXPECT_EQ(CorbelLastError(), message) << "success leaves the record";
  // Clearing empties the message and the state and zeroes the code.
  CorbelClearLastError();
  EXPECT_STREQ(CorbelLastError(), "");
  EXPECT_STREQ(CorbelLastSqlState(), "");
  EXPECT_EQ(CorbelLastNativeError(), 0);
}

TEST_P(OdbcProviderTest, SequenceContinuesAfterItsRowAndThreadsDrawDistinctIds) {
  PrepareSequenceTable(connection_);
  const std::string name = UniqueName("SEQ_T");
  ExecuteUpdate(connection_, ("DELETE FROM SeqGenState WHERE SEQNAME = '" + name + "'").c_str());
  // Stores 900 as the batch end, so the generator's first id must be 901, the one after it.
  ASSERT_EQ(ExecuteUpdate(connection_, ("INSERT INTO SeqGenState VALUES ('" + name + "', 900)").c_str()), 1);
  AddGeneratedTable("Item", name.c_str());
  // The test holds no handle of "db" while the generator and the threads run; it takes one again
  // afterwards.
  ReleaseConnectionHandle("db");
  ASSERT_TRUE(SequenceGenerator()) << log_.Text();
  const ColumnDefn *column = GetColumnDefnEntry("Item", "id");
  EXPECT_EQ(GenerateID("Item", column), 901);
  SetLogLevel(2);

  // 8 threads times 10,000 ids: 80,000 ids.
  constexpr int kThreads = 8, kIds = 10000;
  std::vector<std::vector<int32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread keeps its ids in its own vector, so the test needs no lock of its own.
      for (int i = 0; i < kIds; ++i) drawn[t].push_back(GenerateID("Item", column));
    });
  }
  for (auto &th : threads) th.join();
  // seen starts with 901, so a repeat of it also fails.
  std::set<int32_t> seen{901};
  for (const auto &ids : drawn) {
    for (int32_t id : ids) {
      ASSERT_GT(id, 901);
      ASSERT_TRUE(seen.insert(id).second) << id << " twice";
    }
  }
  connection_ = GetConnectionHandle("db");
  ResultSet *set = ExecuteQuery(connection_, ("SELECT CURRENTBATCHEND FROM SeqGenState WHERE SEQNAME = '" + name + "'").c_str());
  ASSERT_NE(set, nullptr);
  GotoNextResultRow(set);
  int32_t length = 0;
  const void *end = GetResultColumnValue("CURRENTBATCHEND", &length, set);
  ASSERT_NE(end, nullptr);
  // The stored batch end must be at least the largest id drawn, so no id handed out lies beyond
  // what the table reserved.
  EXPECT_GE(*static_cast<const int32_t *>(end), *seen.rbegin());
  FreeResultSet(set);
  ExecuteUpdate(connection_, ("DELETE FROM SeqGenState WHERE SEQNAME = '" + name + "'").c_str());
}

TEST_P(OdbcProviderTest, FourProcessesNeverDrawTheSameId) {
  const EngineContext &ctx = GetParam();
  if (ctx.kind == EngineKind::kSqlite && IsOdbc(ctx))
    GTEST_SKIP() << "run against the server engines and the native providers";
  if (ctx.kind == EngineKind::kFirebird && std::strchr(WorkerTarget(ctx).c_str(), ':') == nullptr)
    GTEST_SKIP() << "the embedded engine holds its file alone: run against the Firebird server";
  // Native providers: 4 processes of 4 threads, 5,000 ids each; servers: 8 threads, 10,000.
  const int threads = IsOdbc(ctx) ? 8 : 4, ids = IsOdbc(ctx) ? 10000 : 5000;
  PrepareSequenceTable(connection_);
  const std::string name = UniqueName("SEQ_P");
  ExecuteUpdate(connection_, ("DELETE FROM SeqGenState WHERE SEQNAME = '" + name + "'").c_str());
  ovr::testing::TempDir dir;
  std::vector<pid_t> children;
  // Four children, each running seq_worker with the target, database type, sequence name, thread
  // count, id count, output file and provider.
  for (int p = 0; p < 4; ++p) {
    const std::string out = dir / ("ids" + std::to_string(p));
    pid_t pid = fork();
    if (pid == 0) {
      execl(OVR_BIN_DIR "/seq_worker", "seq_worker", WorkerTarget(ctx).c_str(), DBTypeOf(ctx),
            name.c_str(), std::to_string(threads).c_str(), std::to_string(ids).c_str(), out.c_str(),
            ctx.provider, static_cast<char *>(nullptr));
      // Reached only when execl fails; _exit leaves without running the exit handlers the child
      // inherited from the test program.
      _exit(127);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A worker that did not exit with status 0 fails the test, though its ids are still read.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker status " << status;
  }
  std::set<int32_t> seen;
  size_t total = 0;
  for (int p = 0; p < 4; ++p) {
    std::ifstream in(dir / ("ids" + std::to_string(p)));
    int32_t id;
    while (in >> id) {
      ++total;
      ASSERT_TRUE(seen.insert(id).second) << id << " drawn twice";
    }
  }
  // Over ODBC 4 × 8 × 10,000 = 320,000 ids, natively 4 × 4 × 5,000 = 80,000.
  EXPECT_EQ(total, 4u * static_cast<size_t>(threads) * static_cast<size_t>(ids));
  ExecuteUpdate(connection_, ("DELETE FROM SeqGenState WHERE SEQNAME = '" + name + "'").c_str());
}

TEST_P(OdbcProviderTest, RowLoadedAndSavedBackUnchangedKeepsItsValues) {
  const EngineContext &ctx = GetParam();
  // The dbType of "db", which ConvertResultRow takes to read the row.
  const char *type = GetConnParamsEntry("db")->dbType;
  Vector *columns = CreateVector();
  // Values of each kind, the name with an apostrophe that the generated insert must quote.
  const struct { const char *name; uint8_t type; int32_t size; const char *text;
  } defs[] = {{"id", ZEL_SQL_INT, 0, "1"},
              {"flag", ZEL_SQL_BOOLEAN, 0, "TRUE"},
              {"on_day", ZEL_SQL_DATE, 0, "2011-03-07"},
              {"stamp", ZEL_SQL_DATETIME, 0, "2011-03-07 10:11:12"},
              {"ratio", ZEL_SQL_DOUBLE, 0, "0.5"},
              {"name", ZEL_SQL_VARCHAR, 40, "O'Brien"}};
  const int count = 6;
  for (const auto &d : defs)
    AddElementValue(columns, CreateColumnDefn(d.name, d.type, nullptr, 0, 0, nullptr, nullptr, d.size, 1, nullptr));
  const std::string t = KeyedTable("saved", columns);
  ASSERT_FALSE(HasFailure());

  auto **values = static_cast<void **>(std::calloc(count, sizeof(void *)));
  auto *lengths = static_cast<int32_t *>(std::calloc(count, sizeof(int32_t)));
  for (int i = 0; i < count; ++i) {
    lengths[i] = static_cast<int32_t>(std::strlen(defs[i].text));
    // Each value is made from its text in its dictionary type; its length is passed by pointer.
    values[i] = ConvertStringToValue(defs[i].text, &lengths[i], defs[i].type);
  }
  RowObject *original = CreateNewRowObject(values, lengths);
  char *insert = GenerateInsertQuery(t.c_str(), original);
  ASSERT_NE(insert, nullptr);
  ASSERT_EQ(ExecuteUpdate(connection_, insert), 1) << insert;
  std::free(insert);

  const std::string select = "SELECT id, flag, on_day, stamp, ratio, name FROM " + t;
  // Round 2 reads the row as round 1's update wrote it, so an update that changed any value shows
  // there.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ResultSet *set = ExecuteQuery(connection_, select.c_str());
    ASSERT_NE(set, nullptr);
    ASSERT_NE(GotoNextResultRow(set), nullptr);
    RowObject *loaded = ConvertResultRow(set, type, t.c_str());
    FreeResultSet(set);
    ASSERT_NE(loaded, nullptr);
    for (int i = 0; i < count; ++i) {
      SCOPED_TRACE(defs[i].name);
      if (defs[i].type == ZEL_SQL_DATE) {
        // A date read from a DATE column carries no time part; the date is what counts.
        const auto *want = static_cast<const ZelDateTime *>(original->values[i]);
        const auto *got = static_cast<const ZelDateTime *>(loaded->values[i]);
        ASSERT_TRUE(got != nullptr && got->date != nullptr);
        EXPECT_EQ(got->date->year, want->date->year);
        EXPECT_EQ(got->date->month, want->date->month);
        EXPECT_EQ(got->date->day, want->date->day);
        continue;
      }
      // Values other than dates are compared by their text forms in the dictionary type.
      char *want = ConvertValueToString(original->values[i], defs[i].type);
      char *got = ConvertValueToString(loaded->values[i], defs[i].type);
      EXPECT_STREQ(got, want);
      std::free(want);
      std::free(got);
    }
    // Marks the loaded row modified before its update is generated.
    loaded->state |= ROW_STATE_MODIFIED;
    char *update = GenerateUpdateQuery(t.c_str(), loaded);
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(ExecuteUpdate(connection_, update), 1) << update;
    std::free(update);
    FreeRowObject(loaded, count);
  }
  FreeRowObject(original, count);
  (void)ctx;
}

// Doubles written by the dialect's insert and update read back bit for bit. SQLite 3.40
// reads some decimal texts one unit in the last place off (84114.698695305, 9.858e-13), and
// Firebird others (7.712581e-17, 1.9788645162864611e+307) and none below about 1e-290: those
// are written so that the engine reads them exactly.
TEST_P(OdbcProviderTest, DoublesWrittenByTheDialectReadBackBitForBit) {
  const char *type = GetConnParamsEntry("db")->dbType;
  Vector *columns = CreateVector();
  AddElementValue(columns, CreateColumnDefn("id", ZEL_SQL_INT, nullptr, 0, 0, nullptr, nullptr, 0, 1, nullptr));
  AddElementValue(columns, CreateColumnDefn("d", ZEL_SQL_DOUBLE, nullptr, 0, 0, nullptr, nullptr, 0, 1, nullptr));
  const std::string t = KeyedTable("written", columns);
  ASSERT_FALSE(HasFailure());

  std::vector<double> values = {84114.698695305,
                                9.858e-13,
                                6.43482294302668e+29,
                                2.2530690775364473e-302,
                                1.9788645162864611e+307,
                                7.712581e-17,
                                -4.7158405358333e-16,
                                9007199254740991.0,
                                0.5,
                                19.99,
                                -3.25,
                                0.1,
                                1e23,
                                4.9406564584124654e-324,
                                1.7976931348623157e308,
                                -2.2250738585072014e-308};
  // And a fixed walk over bit patterns and over decimals of 1 to 17 digits: about one in
  // two hundred of the first and one in ten thousand of the second is misread by SQLite 3.40.
  uint64_t bits = 0xD1B54A32D192ED03ull;
  auto next = [&bits] { return bits = bits * 6364136223846793005ull + 1442695040888963407ull; };
  // The 16 listed values, then bit patterns until there are 1013 values, then decimals until 2013.
  while (values.size() < 1013) {
    double x;
    const uint64_t b = next();
    std::memcpy(&x, &b, sizeof x);
    if (std::isfinite(x) && x != 0) values.push_back(x);
  }
  while (values.size() < 2013) {
    // A digit count from the top bits of one draw; the mantissa is cut to that many digits, and
    // the exponent comes from six top bits, lowered by 32 and the digit count. With 3 digits,
    // mantissa 123456 and top bits 40, the text is "456e5".
    const int digits = 1 + static_cast<int>(next() >> 60) % 17;
    const uint64_t mantissa = (next() >> 4) % 100000000000000000ull;
    const int exponent = static_cast<int>(next() >> 58) - 32 - digits;
    char text[48];
    std::snprintf(text, sizeof text, "%llue%d",
                  static_cast<unsigned long long>(mantissa % static_cast<uint64_t>(std::pow(10.0, digits))),
                  exponent);
    values.push_back(std::strtod(text, nullptr));
  }
  // Builds a two-column row (id, d) from newly allocated copies; each row is released after use
  // with FreeRowObject(r, 2).
  auto row = [](int32_t id, double d) {
    auto **v = static_cast<void **>(std::calloc(2, sizeof(void *)));
    auto *lengths = static_cast<int32_t *>(std::calloc(2, sizeof(int32_t)));
    v[0] = std::malloc(sizeof id);
    std::memcpy(v[0], &id, sizeof id);
    v[1] = std::malloc(sizeof d);
    std::memcpy(v[1], &d, sizeof d);
    lengths[0] = sizeof id;
    lengths[1] = sizeof d;
    return CreateNewRowObject(v, lengths);
  };
  // Reads the rows in id order, converts each through the dialect and compares its double bit for
  // bit; the first five misreads are printed.
  auto readBack = [&](const std::vector<double> &want) {
    ResultSet *set = ExecuteQuery(connection_, ("SELECT id, d FROM " + t + " ORDER BY id").c_str());
    ASSERT_NE(set, nullptr) << log_.Text();
    int wrong = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_NE(GotoNextResultRow(set), nullptr);
      RowObject *loaded = ConvertResultRow(set, type, t.c_str());
      ASSERT_NE(loaded, nullptr);
      double got = 0;
      std::memcpy(&got, loaded->values[1], sizeof got);
      if (std::memcmp(&got, &want[i], sizeof got) != 0 && ++wrong <= 5)
        ADD_FAILURE() << "row " << i << ": " << std::hexfloat << got << " instead of " << want[i];
      FreeRowObject(loaded, 2);
    }
    EXPECT_EQ(wrong, 0);
    FreeResultSet(set);
  };

  // Row i written with want[i] by the insert or the update generator, in one transaction.
  auto write = [&](const std::vector<double> &want, bool update) {
    ASSERT_EQ(BeginTransaction(connection_), 1);
    for (size_t i = 0; i < want.size(); ++i) {
      RowObject *r = row(static_cast<int32_t>(i), want[i]);
      // Marks the row modified before its update is generated.
      if (update) r->state |= ROW_STATE_MODIFIED;
      char *statement = update ? GenerateUpdateQuery(t.c_str(), r) : GenerateInsertQuery(t.c_str(), r);
      ASSERT_NE(statement, nullptr);
      EXPECT_EQ(ExecuteUpdate(connection_, statement), 1) << statement;
      std::free(statement);
      FreeRowObject(r, 2);
    }
    ASSERT_EQ(CommitTransaction(connection_), 1);
  };
  write(values, false);
  readBack(values);

  // Each row updated to the value of the row before it.
  std::vector<double> shifted(values.size());
  // Row 0 gets the last value and row i the value of row i - 1, so each update changes a value:
  // for a, b, c it writes c, a, b.
  for (size_t i = 0; i < values.size(); ++i) shifted[i] = values[(i + values.size() - 1) % values.size()];
  write(shifted, true);
  readBack(shifted);
}

TEST_P(OdbcProviderTest, CreateAllTablesStopsAtTheFirstFailure) {
  InitDialects();
  SetDSNMapValid(1, 0);
  const std::string first = UniqueName("made_first"), second = UniqueName("made_second");
  // Both tables are defined in the dictionary, mapped to "db", cleared of leftovers and recorded
  // for TearDown.
  for (const std::string &t : {first, second}) {
    Vector *columns = CreateVector();
    AddElementValue(columns, CreateColumnDefn("id", ZEL_SQL_INT, nullptr, 0, 0, nullptr, nullptr, 0, 1, nullptr));
    ASSERT_TRUE(AddTableDefn(CreateTableDefn(t.c_str(), nullptr, columns, nullptr)));
    AddDataSourceMapEntry(CreateDataSourceMapEntry(t.c_str(), "db"));
    ExecuteUpdate(connection_, ("DROP TABLE " + t).c_str());
    tables_.push_back(t);
  }
  ReleaseConnectionHandle("db");
  // The first run creates both tables.
  ASSERT_TRUE(CreateAllTables()) << log_.Text();
  connection_ = GetConnectionHandle("db");
  // Dropping only the first leaves the second in place for the next run to fail on.
  ASSERT_EQ(ExecuteUpdate(connection_, ("DROP TABLE " + first).c_str()), 1);
  ReleaseConnectionHandle("db");
  EXPECT_FALSE(CreateAllTables()) << "the second table exists already";
  connection_ = GetConnectionHandle("db");
  // The first table, which comes before the failing one, exists again.
  ResultSet *set = ExecuteQuery(connection_, ("SELECT id FROM " + first).c_str());
  EXPECT_NE(set, nullptr) << "the table before the failure was created";
  FreeResultSet(set);
}

// One instance a program: TheEngine() is the engine that the program's own file returns, and
// EngineName gives the instance its name.
INSTANTIATE_TEST_SUITE_P(Engine, OdbcProviderTest, ::testing::Values(TheEngine()), EngineName);

}  // namespace
}  // namespace corbel::testing
