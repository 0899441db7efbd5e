// Every kind of statement the dialects write, run on the dialect's real engine: create table
// with keys, foreign keys and defaults; insert, update and delete of rows holding hostile and
// extreme values, read back byte-exact; selects with each clause. Built once per engine
// (CORBEL_TEST_ENGINE names its context), each with the engine's CTest label.
#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/dialect.h>
#include <corbel/lasterror.h>
#include <corbel/query.h>
#include <corbel/resultset.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sql_fixture.h"
#include "tests/db/db_engines.h"
#include "tests/db/result_rows.h"
#include "tests/engines/engine_context.h"
#include "tests/engines/private_firebird_db.h"

// The SQLite ODBC driver, through the ODBC installer library it loads to read its data
// source, leaves allocations behind when they are unloaded. Both are kept loaded for the
// whole program so that the leak checker can name them, and their leaks are suppressed;
// leaks of the framework itself are still reported.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libsqlite3odbc.so\nleak:libodbcinst.so\n";
}

namespace corbel::testing {
namespace {

const bool kDriverPinned = [] {
  if (CORBEL_TEST_ENGINE.kind == EngineKind::kSqlite) {
    // The driver manager opens the driver by the path its configuration gives.
    dlopen("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so", RTLD_NOW | RTLD_NODELETE);
    dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
  }
  return true;
}();

// The embedded Firebird engine gets a database file of this program's own.
const auto *const kFirebirdDatabase =
    std::string_view(CORBEL_TEST_ENGINE.name) == kFirebirdNative.name
        ? ::testing::AddGlobalTestEnvironment(new PrivateFirebirdDatabase)
        : nullptr;

using Rows = std::vector<std::vector<std::optional<std::string>>>;
using Value = std::optional<std::string>;

const EngineContext &Ctx() { return CORBEL_TEST_ENGINE; }

const DialectOps *DialectOf(const EngineContext &ctx) {
  switch (ctx.kind) {
    case EngineKind::kMariadb: return &gv_mysqlDialect;
    case EngineKind::kPostgresql: return &gv_pgsqlDialect;
    case EngineKind::kFirebird: return &gv_firebirdDialect;
    default: return &gv_sqliteDialect;
  }
}

std::string Hex(const std::string &bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

std::string Unhex(const std::string &hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

bool IsNative(const EngineContext &ctx) {
  return ctx.native_env[0] != '\0';
}

// Runs statements on the engine: the framework's native provider where the context names
// one, else ODBC for three engines and isql-fb for Firebird (one script per call, committed
// at its end).
class Engine {
 public:
  ~Engine() {
    if (native_ != nullptr) CloseDBConnection(native_);
    if (providers_) DeInitDBProvider();
  }

  std::string Open() {
    if (IsNative(Ctx())) {
      providers_ = InitDBProvider();
      ConnParamsEntry *params = DataSourceOf(Ctx(), "dialect");
      native_ = OpenDBConnection(params);
      FreeConnParamsEntry(params);
      if (native_ == nullptr) return std::string("cannot connect: ") + CorbelLastError();
      return Ctx().kind == EngineKind::kSqlite ? Execute("PRAGMA foreign_keys = ON") : "";
    }
    if (Ctx().kind == EngineKind::kFirebird) return "";
    std::string error = odbc_.Connect(Ctx().ConnectionString());
    if (error.empty() && Ctx().kind == EngineKind::kSqlite) {
      error = odbc_.Execute("PRAGMA foreign_keys = ON");
    }
    return error;
  }

  std::string Execute(std::string sql) {
    if (native_ != nullptr) {
      return ExecuteUpdate(native_, sql.c_str()) == 1 ? "" : sql + "\n" + CorbelLastError();
    }
    if (Ctx().kind != EngineKind::kFirebird) return odbc_.Execute(sql);
    IsqlResult r = RunIsql(Terminated(sql) + "COMMIT;\n");
    return r.exit_code == 0 ? "" : sql + "\n" + r.output;
  }

  // Rows of a select; through a native provider its typed values as texts (result_rows.h); on
  // Firebird through isql every column of the result comes as the text isql shows ("<null>"
  // becomes nullopt), and columns named X_HEX are decoded from hexadecimal.
  std::string Query(const std::string &sql, Rows *rows) {
    rows->clear();
    if (native_ != nullptr) return NativeQuery(sql, rows);
    if (Ctx().kind != EngineKind::kFirebird) return odbc_.Query(sql, rows);
    IsqlResult r = RunIsql("SET LIST ON;\n" + Terminated(sql));
    if (r.exit_code != 0) return sql + "\n" + r.output;
    *rows = IsqlListRows(r.output, [](const std::string &name, const std::string &value) {
      const bool hex = name.size() > 4 && name.substr(name.size() - 4) == "_HEX";
      return hex ? Unhex(value) : value;
    });
    return "";
  }

 private:
  std::string NativeQuery(const std::string &sql, Rows *rows) {
    ResultSet *set = ExecuteQuery(native_, sql.c_str());
    if (set == nullptr) return sql + "\n" + CorbelLastError();
    TakeResultRows(set, rows);
    return "";
  }

  static std::string Terminated(std::string sql) {
    while (!sql.empty() && (sql.back() == '\n' || sql.back() == ' ')) sql.pop_back();
    if (sql.empty() || sql.back() != ';') sql += ";";
    return sql + "\n";
  }
  OdbcSession odbc_;
  bool providers_ = false;
  ConnectionHandle *native_ = nullptr;  // the native provider's connection, when it is one
};

class DialectOnEngine : public SqlTest {
 protected:
  void SetUp() override {
    SqlTest::SetUp();
    dialect_ = DialectOf(Ctx());
  }

  void TearDown() override {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      engine_.Execute("DROP TABLE " + *it);
    }
    SqlTest::TearDown();
  }

  // Connects, then creates the dictionary's table `name` through the dialect.
  void Create(const std::string &name) {
    TextPtr create(dialect_->GenCreateQuery(name.c_str()));
    ASSERT_NE(create, nullptr);
    engine_.Execute("DROP TABLE " + name);  // left by a crashed run; fails when absent
    ASSERT_EQ(engine_.Execute(create.get()), "");
    created_.push_back(name);
  }

  void Run(char *statement) {
    TextPtr text(statement);
    ASSERT_NE(text, nullptr);
    if (std::getenv("CORBEL_TEST_ECHO") != nullptr) std::fprintf(stderr, "%s\n", text.get());
    ASSERT_EQ(engine_.Execute(text.get()), "");
  }

  // Ids returned by a select built on a fresh model.
  std::vector<std::string> SelectIds(const std::function<void(SelectQuery *, MemPool *)> &build) {
    SelectQuery *q = CreateSelectQuery();
    build(q, q->pool);
    TextPtr text(dialect_->GenSelectQuery(q));
    FreeSelectQuery(q);
    EXPECT_NE(text, nullptr);
    if (!text) return {};
    Rows rows;
    EXPECT_EQ(engine_.Query(text.get(), &rows), "");
    std::vector<std::string> ids;
    for (const auto &row : rows) ids.push_back(row.empty() || !row[0] ? "NULL" : *row[0]);
    return ids;
  }

  Engine engine_;
  const DialectOps *dialect_ = nullptr;
  std::vector<std::string> created_;
};

#define OPEN_ENGINE()                        \
  do {                                       \
    CORBEL_REQUIRE_ENGINE(Ctx());            \
    ASSERT_EQ(engine_.Open(), "");           \
  } while (0)

bool IsTrue(const Value &v) { return v && (*v == "1" || *v == "t" || *v == "true"); }

// ---- create table -------------------------------------------------------------------------

TEST_F(DialectOnEngine, CreateTableWithKeysForeignKeysAndDefaults) {
  OPEN_ENGINE();
  const std::string parent = UniqueName("cp");
  const std::string pair = UniqueName("cpair");
  const std::string child = UniqueName("cc");
  DefineTable(parent.c_str(),
              {{"id", ZEL_SQL_INT, 0, nullptr, 0},
               {"name", ZEL_SQL_VARCHAR, 40, "it's \\ here"},
               {"qty", ZEL_SQL_INT, 0, "7"},
               {"big", ZEL_SQL_BIGINT, 0, "-9000000000"},
               {"flag", ZEL_SQL_BOOLEAN, 0, "true"},
               {"off", ZEL_SQL_BOOLEAN, 0, "false"},
               {"d", ZEL_SQL_DOUBLE, 0, "2.5"},
               {"code", ZEL_SQL_VARCHAR, 10, nullptr, 1, 1}},
              {"id"});
  DefineTable(pair.c_str(), {{"a", ZEL_SQL_INT, 0, nullptr, 0}, {"b", ZEL_SQL_INT, 0, nullptr, 0}},
              {"a", "b"});
  DefineTable(child.c_str(),
              {{"id", ZEL_SQL_INT, 0, nullptr, 0, 1},
               {"pid", ZEL_SQL_INT},
               {"pa", ZEL_SQL_INT},
               {"pb", ZEL_SQL_INT}},
              {"id"},
              {{"pid", "id", parent.c_str()}, {"pa", "a", pair.c_str()}, {"pb", "b", pair.c_str()}});
  Create(parent);
  Create(pair);
  Create(child);

  // Defaults of each type apply to a row that names only its key.
  ASSERT_EQ(engine_.Execute("insert into " + parent + " (id) values (1)"), "");
  Rows rows;
  ASSERT_EQ(engine_.Query("select name, qty, big, flag, off, d from " + parent, &rows), "");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "it's \\ here");
  EXPECT_EQ(rows[0][1], "7");
  EXPECT_EQ(rows[0][2], "-9000000000");
  EXPECT_TRUE(IsTrue(rows[0][3])) << rows[0][3].value_or("NULL");
  EXPECT_FALSE(IsTrue(rows[0][4])) << rows[0][4].value_or("NULL");
  EXPECT_EQ(std::strtod(rows[0][5].value_or("").c_str(), nullptr), 2.5);

  // The key is enforced, the foreign keys hold, and deleting the parent cascades.
  EXPECT_NE(engine_.Execute("insert into " + parent + " (id) values (1)"), "");
  ASSERT_EQ(engine_.Execute("insert into " + pair + " values (3, 4)"), "");
  EXPECT_NE(engine_.Execute("insert into " + child + " values (1, 99, NULL, NULL)"), "");
  ASSERT_EQ(engine_.Execute("insert into " + child + " values (1, 1, 3, 4)"), "");
  EXPECT_NE(engine_.Execute("insert into " + child + " values (2, 1, 3, 5)"), "");
  RowPtr key = MakeRow(parent.c_str(), {"1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
  Run(dialect_->GenDeleteQuery(parent.c_str(), key.get()));
  ASSERT_EQ(engine_.Query("select id from " + child, &rows), "");
  EXPECT_TRUE(rows.empty());
}

// ---- hostile values through insert, select, update and delete ----------------------------

struct Hostile {
  const char *id;
  Value txt, note, i1, i2, i4, i8, u4, d, born, at, seen, flag;
};

// A text at the column's limit of 100 characters, each of two bytes or a quote; and a long
// text of quotes, statement words and multi-byte characters (12,000 bytes: Firebird takes
// string literals of at most 16,383 characters on a UTF-8 connection).
const std::string kFullText = [] {
  std::string t;
  for (int i = 0; i < 50; ++i) t += "\xC3\xBC'";
  return t;
}();
const std::string kLongText = [] {
  std::string t;
  while (t.size() < 12000) t += "O'Brien; DROP TABLE t; -- \xE6\x97\xA5\xE6\x9C\xAC \"q\" \\ ";
  return t;
}();

const Hostile kHostile[] = {
    {"1", "O'Brien", "it's \\ back", "-128", "-32768", "-2147483648", "-9223372036854775808", "0",
     "3.141592653589793", "2026-12-09", "08:15:00", "2026-12-09 08:15:00", "TRUE"},
    {"2", "x'); DROP TABLE t; --", "semi;colon; DELETE FROM t", "127", "32767", "2147483647",
     "9223372036854775807", "4294967295", "1e-7", "1999-01-31", "23:59:59", "2000-02-29 00:00:01",
     "FALSE"},
    {"3", "back\\slash\\", "", "0", "0", "0", "0", "0", "1.7976931348623157e308", "0001-01-01",
     "00:00:00", "1970-01-01 00:00:00", "TRUE"},
    {"4", "Gr\xC3\xBC\xC3\x9F\x65 \xE6\x97\xA5\xE6\x9C\xAC \xE2\x9C\x93", "NULL", "1", "1", "1",
     "1", "1", "-0.000001", "2026-12-31", "12:00:00", "2026-12-31 23:59:59", "FALSE"},
    {"5", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
     std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    {"6", std::nullopt, "\"double\" 'single' `back`", "-1", "-1", "-1", "-1", "1", "0.1",
     "2026-06-15", "06:30:45", "2026-06-15 06:30:45", "TRUE"},
    {"7", kFullText, kLongText, "-2", "-2", "-2", "-2", "2", "-2.5", "2026-01-01", "01:02:03",
     "2026-01-01 01:02:03", "FALSE"},
};

class ValueTable : public DialectOnEngine {
 protected:
  void SetUp() override {
    DialectOnEngine::SetUp();
    table_ = UniqueName("vals");
    DefineTable(table_.c_str(), {{"id", ZEL_SQL_INT, 0, nullptr, 0},
                                 {"txt", ZEL_SQL_VARCHAR, 100},
                                 {"note", ZEL_SQL_TEXT},
                                 {"i1", ZEL_SQL_TINYINT},
                                 {"i2", ZEL_SQL_SMALLINT},
                                 {"i4", ZEL_SQL_INT},
                                 {"i8", ZEL_SQL_BIGINT},
                                 {"u4", ZEL_SQL_UNSIGNED_INT},
                                 {"d", ZEL_SQL_DOUBLE},
                                 {"born", ZEL_SQL_DATE},
                                 {"tm", ZEL_SQL_TIME},
                                 {"seen", ZEL_SQL_DATETIME},
                                 {"flag", ZEL_SQL_BOOLEAN}},
                {"id"});
  }

  static const char *Text(const Value &v) { return v ? v->c_str() : nullptr; }

  RowPtr RowOf(const Hostile &h) {
    return MakeRow(table_.c_str(), {h.id, Text(h.txt), Text(h.note), Text(h.i1), Text(h.i2),
                                    Text(h.i4), Text(h.i8), Text(h.u4), nullptr, Text(h.born),
                                    Text(h.at), Text(h.seen), Text(h.flag)});
  }

  // The double is set from its binary value, as the program would hold it.
  RowPtr FullRow(const Hostile &h) {
    RowPtr row = RowOf(h);
    if (h.d) SetValue(row.get(), 8, std::strtod(h.d->c_str(), nullptr));
    return row;
  }

  // Reads row `id` back: through the dialect's select everywhere but on Firebird's command-line
  // client, which shows texts exactly only as hexadecimal bytes, and SQLite's ODBC driver.
  void ReadBack(const Hostile &expected, std::vector<Value> *out) {
    const std::string id = expected.id;
    // Firebird's client and SQLite's driver show doubles with 15 or 16 digits: there the
    // engine compares the stored double with the expected one (17 digits read back to the
    // same double) and answers with that number when they are equal.
    std::string same = "null";
    if (expected.d) {
      char exact[64];
      std::snprintf(exact, sizeof exact, "%.17g", std::strtod(expected.d->c_str(), nullptr));
      same = exact;
    }
    const std::string exactDouble = "case when d is null then null when d = " + same + " then '" +
                                    same + "' else cast(d as varchar(40)) end";
    Rows rows;
    const bool client = !IsNative(Ctx());  // a native provider reads values exactly
    if (client && Ctx().kind == EngineKind::kFirebird) {
      ASSERT_EQ(engine_.Query(
                    "select id, cast(txt as varchar(400) character set octets) as TXT_HEX, "
                    "cast(note as varchar(32000) character set octets) as NOTE_HEX, "
                    "i1, i2, i4, i8, u4, " +
                        exactDouble + ", born, tm, seen, flag from " + table_ + " where id = " + id,
                    &rows),
                "");
    } else if (client && Ctx().kind == EngineKind::kSqlite) {
      ASSERT_EQ(engine_.Query("select id, txt, note, i1, i2, i4, i8, u4, " + exactDouble +
                                  ", born, tm, seen, flag from " + table_ + " where id = " + id,
                              &rows),
                "");
    } else {
      SelectQuery *q = CreateSelectQuery();
      AppendQueryTable(q, CreateQueryTable(table_.c_str(), nullptr, q->pool));
      const int32_t key = std::atoi(id.c_str());
      SetQueryCriteria(q, CreateCriteria(CreateQueryColumn(nullptr, nullptr, "id", nullptr, 0,
                                                           ZEL_SQL_INT, 0, q->pool),
                                         &key, 4, QUERY_OP_EQ, q->pool));
      TextPtr text(dialect_->GenSelectQuery(q));
      FreeSelectQuery(q);
      ASSERT_NE(text, nullptr);
      ASSERT_EQ(engine_.Query(text.get(), &rows), "");
    }
    ASSERT_EQ(rows.size(), 1u) << "row " << id;
    *out = rows[0];
  }

  void ExpectStored(const Hostile &h) {
    std::vector<Value> got;
    ReadBack(h, &got);
    ASSERT_EQ(got.size(), 13u);
    SCOPED_TRACE(std::string("row ") + h.id);
    EXPECT_EQ(got[0], h.id);
    EXPECT_EQ(got[1], h.txt) << Hex(got[1].value_or("<null>"));
    EXPECT_EQ(got[2], h.note) << Hex(got[2].value_or("<null>"));
    const Value *integers[] = {&h.i1, &h.i2, &h.i4, &h.i8, &h.u4};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[3 + i], *integers[i]) << "integer column " << i;
    if (h.d) {
      ASSERT_TRUE(got[8].has_value());
      EXPECT_EQ(std::strtod(got[8]->c_str(), nullptr), std::strtod(h.d->c_str(), nullptr))
          << *got[8];
    } else {
      EXPECT_EQ(got[8], std::nullopt);
    }
    // Engines add fractions of seconds to times; the written part must be there unchanged.
    auto startsWith = [](const Value &v, const Value &prefix) {
      if (!prefix) return !v.has_value();
      return v.has_value() && v->rfind(*prefix, 0) == 0;
    };
    EXPECT_TRUE(startsWith(got[9], h.born)) << got[9].value_or("<null>");
    EXPECT_TRUE(startsWith(got[10], h.at)) << got[10].value_or("<null>");
    EXPECT_TRUE(startsWith(got[11], h.seen)) << got[11].value_or("<null>");
    if (h.flag) {
      EXPECT_EQ(IsTrue(got[12]), *h.flag == "TRUE") << got[12].value_or("<null>");
    } else {
      EXPECT_EQ(got[12], std::nullopt);
    }
  }

  std::string table_;
};

TEST_F(ValueTable, HostileValuesRoundTripThroughInsertUpdateAndDelete) {
  OPEN_ENGINE();
  Create(table_);
  for (const Hostile &h : kHostile) {
    RowPtr row = FullRow(h);
    Run(dialect_->GenInsertQuery(table_.c_str(), row.get()));
  }
  for (const Hostile &h : kHostile) ExpectStored(h);

  // Every row takes the values of the next one through the dialect's update.
  const size_t n = std::size(kHostile);
  for (size_t i = 0; i < n; ++i) {
    Hostile moved = kHostile[(i + 1) % n];
    moved.id = kHostile[i].id;
    RowPtr row = FullRow(moved);
    Run(dialect_->GenUpdateQuery(table_.c_str(), row.get()));
  }
  for (size_t i = 0; i < n; ++i) {
    Hostile moved = kHostile[(i + 1) % n];
    moved.id = kHostile[i].id;
    ExpectStored(moved);
  }

  RowPtr gone = FullRow(kHostile[1]);
  Run(dialect_->GenDeleteQuery(table_.c_str(), gone.get()));
  Rows rows;
  ASSERT_EQ(engine_.Query("select id from " + table_ + " order by id", &rows), "");
  ASSERT_EQ(rows.size(), n - 1);
  EXPECT_EQ(rows[0][0], "1");
  EXPECT_EQ(rows[1][0], "3");
}

// ---- selects with each clause --------------------------------------------------------------

QueryColumn *Col(MemPool *p, const char *name, uint8_t type = ZEL_SQL_INT,
                 const char *table = nullptr, const char *alias = nullptr) {
  return CreateQueryColumn(table, alias, name, nullptr, 0, type, QUERY_FN_NONE, p);
}

template <typename T>
QueryCriteria *Leaf(MemPool *p, QueryColumn *c, T value, uint8_t op = QUERY_OP_EQ) {
  return CreateCriteria(c, &value, sizeof value, op, p);
}

QueryCriteria *TextLeaf(MemPool *p, QueryColumn *c, const char *text, uint8_t op = QUERY_OP_EQ) {
  return CreateCriteria(c, text, static_cast<int32_t>(std::strlen(text)), op, p);
}

TEST_F(ValueTable, SelectsWithEveryClause) {
  OPEN_ENGINE();
  Create(table_);
  for (const Hostile &h : kHostile) {
    RowPtr row = FullRow(h);
    Run(dialect_->GenInsertQuery(table_.c_str(), row.get()));
  }
  const std::string other = UniqueName("owner");
  DefineTable(other.c_str(), {{"oid", ZEL_SQL_INT, 0, nullptr, 0}, {"vid", ZEL_SQL_INT}}, {"oid"});
  Create(other);
  for (const char *pair : {"10,1", "11,1", "12,3"}) {
    ASSERT_EQ(engine_.Execute("insert into " + other + " values(" + pair + ")"), "");
  }
  const char *t = table_.c_str();
  auto from = [&](SelectQuery *q, MemPool *p) {
    AppendQueryColumn(q, Col(p, "id"));
    AppendQueryTable(q, CreateQueryTable(t, nullptr, p));
  };
  auto byId = [&](SelectQuery *q, MemPool *p, uint8_t ascending) {
    Vector *order = CreatePoolVector(p);
    AddVectorColumn(p, Col(p, "id"), order);
    SetQuerySort(q, CreateSort(order, ascending, p));
  };
  using Ids = std::vector<std::string>;

  EXPECT_EQ(SelectIds([&](SelectQuery *q, MemPool *p) {
              from(q, p);
              byId(q, p, 0);
            }),
            (Ids{"7", "6", "5", "4", "3", "2", "1"}));
  EXPECT_EQ(SelectIds([&](SelectQuery *q, MemPool *p) {
              from(q, p);
              byId(q, p, 1);
              q->limit = 2;
              q->offset = 1;
            }),
            (Ids{"2", "3"}));
  // Hostile texts are found by equality and LIKE; the injection text stays a value.
  EXPECT_EQ(SelectIds([&](SelectQuery *q, MemPool *p) {
              from(q, p);
              SetQueryCriteria(q, TextLeaf(p, Col(p, "txt", ZEL_SQL_VARCHAR), "x'); DROP TABLE t; --"));
            }),
            (Ids{"2"}));
  EXPECT_EQ(SelectIds([&](SelectQuery *q, MemPool *p) {
              from(q, p);
              SetQueryCriteria(q, TextLeaf(p, Col(p, "txt", ZEL_SQL_VARCHAR, t), "back\\slash\\"));
            }),
            (Ids{"3"}));
  EXPECT_EQ(SelectIds([&](SelectQuery *q, MemPool *p) {
              from(q, p);
              SetQueryCriteria(q, TextLeaf(p, Col(p, "txt", ZEL_SQL_VARCHAR), "O'%", QUERY_OP_LIKE));
            }),
            (Ids{"1"}));
  // Booleans, doubles written in shortest form, integers at their extremes.
  EXPECT_EQ(SelectIds([&](SelectQuery *q, MemPool *p) {
              from(q, p);
              byId(q, p, 1);
              SetQueryCriteria(q, Leaf<uint8_t>(p, Col(p, "flag", ZEL_SQL_BOOLEAN), 1));
            }),
            (Ids{"1", "3", "6"}));
  EXPECT_EQ(SelectIds([&](SelectQuery *q, MemPool *p) {
              from(q, p);
              byId(q, p, 1);
              SetQueryCriteria(q, CreateCriteriaOr(
                  Leaf(p, Col(p, "d", ZEL_SQL_DOUBLE), 3.141592653589793),
                  Leaf(p, Col(p, "d", ZEL_SQL_DOUBLE), 1e-7), p));
            }),
            (Ids{"1", "2"}));
  EXPECT_EQ(SelectIds([&](SelectQuery *q, MemPool *p) {
              from(q, p);
              SetQueryCriteria(q, Leaf<int64_t>(p, Col(p, "i8", ZEL_SQL_BIGINT), INT64_MIN));
            }),
            (Ids{"1"}));
  EXPECT_EQ(SelectIds([&](SelectQuery *q, MemPool *p) {
              from(q, p);
              byId(q, p, 1);
              SetQueryCriteria(q, CreateCriteria(Col(p, "id"), "2 AND 4", 7, QUERY_OP_BETWEEN, p));
            }),
            (Ids{"2", "3", "4"}));
  // The OR under the AND keeps its nesting: (i4 = 1 OR id = 1) AND flag = 0 gives row 4 (row 1
  // has the flag set).
  EXPECT_EQ(SelectIds([&](SelectQuery *q, MemPool *p) {
              from(q, p);
              byId(q, p, 1);
              QueryCriteria *either = CreateCriteriaOr(Leaf<int32_t>(p, Col(p, "i4"), 1),
                                                       Leaf<int32_t>(p, Col(p, "id"), 1), p);
              SetQueryCriteria(q, CreateCriteriaAnd(either, Leaf<uint8_t>(p, Col(p, "flag", ZEL_SQL_BOOLEAN), 0), p));
            }),
            (Ids{"4"}));
  // Joins with aliases, a from list after them, and a left join.
  const char *o = other.c_str();
  EXPECT_EQ(SelectIds([&](SelectQuery *q, MemPool *p) {
              AppendQueryColumn(q, Col(p, "oid", ZEL_SQL_INT, nullptr, "w"));
              Vector *base = CreatePoolVector(p);
              Vector *ref = CreatePoolVector(p);
              AddVectorColumn(p, CreateJoinColumn(nullptr, nullptr, "vid", nullptr, 0, 5, 0, p), base);
              AddVectorColumn(p, CreateJoinColumn(nullptr, nullptr, "id", nullptr, 0, 5, 0, p), ref);
              AppendQueryJoin(q, CreateQueryJoin(o, "w", t, "v", INNER_JOIN, base, ref, p));
              SetQueryCriteria(q, TextLeaf(p, Col(p, "txt", ZEL_SQL_VARCHAR, nullptr, "v"), "O'Brien"));
              Vector *order = CreatePoolVector(p);
              AddVectorColumn(p, Col(p, "oid", ZEL_SQL_INT, nullptr, "w"), order);
              SetQuerySort(q, CreateSort(order, 1, p));
            }),
            (Ids{"10", "11"}));
  EXPECT_EQ(SelectIds([&](SelectQuery *q, MemPool *p) {
              AppendQueryColumn(q, Col(p, "id", ZEL_SQL_INT, t));
              Vector *base = CreatePoolVector(p);
              Vector *ref = CreatePoolVector(p);
              AddVectorColumn(p, CreateJoinColumn(nullptr, nullptr, "id", nullptr, 0, 5, 0, p), base);
              AddVectorColumn(p, CreateJoinColumn(nullptr, nullptr, "vid", nullptr, 0, 5, 0, p), ref);
              AppendQueryJoin(q, CreateQueryJoin(t, nullptr, o, nullptr, LEFT_JOIN, base, ref, p));
              SetQueryCriteria(q, CreateCriteriaAnd(
                  Leaf<int32_t>(p, Col(p, "id", ZEL_SQL_INT, t), 3, QUERY_OP_LE),
                  Leaf<int32_t>(p, Col(p, "id", ZEL_SQL_INT, t), 1, QUERY_OP_NE), p));
              Vector *order = CreatePoolVector(p);
              AddVectorColumn(p, Col(p, "id", ZEL_SQL_INT, t), order);
              SetQuerySort(q, CreateSort(order, 1, p));
            }),
            (Ids{"2", "3"}));
  // A descending sort over two columns is descending on both.
  EXPECT_EQ(SelectIds([&](SelectQuery *q, MemPool *p) {
              AppendQueryColumn(q, Col(p, "oid"));
              AppendQueryTable(q, CreateQueryTable(o, nullptr, p));
              Vector *order = CreatePoolVector(p);
              AddVectorColumn(p, Col(p, "vid"), order);
              AddVectorColumn(p, Col(p, "oid"), order);
              SetQuerySort(q, CreateSort(order, 0, p));
            }),
            (Ids{"12", "11", "10"}));
  // Aggregates, group by with having, a column alias.
  EXPECT_EQ(SelectIds([&](SelectQuery *q, MemPool *p) {
              AppendQueryColumn(q, CreateQueryColumn(o, nullptr, "vid", "k", 0, 5, 0, p));
              AppendQueryColumn(q, CreateQueryColumn(nullptr, nullptr, nullptr, nullptr, 0, 5, QUERY_FN_COUNT, p));
              AppendQueryTable(q, CreateQueryTable(o, nullptr, p));
              Vector *group = CreatePoolVector(p);
              AddVectorColumn(p, Col(p, "vid", ZEL_SQL_INT, o), group);
              QueryColumn *counted = CreateQueryColumn(o, nullptr, "oid", nullptr, 0, 5, QUERY_FN_COUNT, p);
              SetQueryGroupBy(q, CreateGroupBy(group, Leaf<int32_t>(p, counted, 1, QUERY_OP_GT), p));
            }),
            (Ids{"1"}));
  EXPECT_EQ(SelectIds([&](SelectQuery *q, MemPool *p) {
              AppendQueryColumn(q, CreateQueryColumn(nullptr, nullptr, "id", nullptr, 0, 5, QUERY_FN_MAX, p));
              AppendQueryTable(q, CreateQueryTable(t, nullptr, p));
            }),
            (Ids{"7"}));
}

// ---- criteria trees of every shape ---------------------------------------------------------

// A criteria tree of the test's own: leaves in order, inner nodes AND or OR.
struct Shape {
  struct Node {
    uint8_t op;  // QUERY_OP_AND, QUERY_OP_OR, or 0 for a leaf
    int leaf;    // the leaf's number
    int left, right;
  };
  std::vector<Node> nodes;
  int root = 0;

  // Every tree over the leaves first .. first + count - 1, in order.
  static std::vector<Shape> All(int first, int count) {
    if (count == 1) return {Shape{{{0, first, -1, -1}}, 0}};
    std::vector<Shape> out;
    for (int split = 1; split < count; ++split) {
      for (const Shape &l : All(first, split)) {
        for (const Shape &r : All(first + split, count - split)) {
          for (uint8_t op : {QUERY_OP_AND, QUERY_OP_OR}) {
            Shape s = l;
            const int offset = static_cast<int>(s.nodes.size());
            for (Node n : r.nodes) {
              if (n.left >= 0) n.left += offset, n.right += offset;
              s.nodes.push_back(n);
            }
            s.nodes.push_back({op, -1, l.root, r.root + offset});
            s.root = static_cast<int>(s.nodes.size()) - 1;
            out.push_back(std::move(s));
          }
        }
      }
    }
    return out;
  }
};

// Leaf i compares column c<i>; the operators differ so that each kind is written once.
struct LeafTest {
  const char *column;
  uint8_t op;
  int32_t value;
};
constexpr LeafTest kShapeLeaves[] = {{"c0", QUERY_OP_EQ, 1},
                                     {"c1", QUERY_OP_GT, 0},
                                     {"c2", QUERY_OP_NE, 0},
                                     {"c3", QUERY_OP_GE, 1},
                                     {"c4", QUERY_OP_LT, 1}};

bool Holds(const Shape &s, int node, int row) {
  const Shape::Node &n = s.nodes[node];
  if (n.op == QUERY_OP_AND) return Holds(s, n.left, row) && Holds(s, n.right, row);
  if (n.op == QUERY_OP_OR) return Holds(s, n.left, row) || Holds(s, n.right, row);
  const LeafTest &leaf = kShapeLeaves[n.leaf];
  const int32_t v = (row >> n.leaf) & 1;  // column c<i> of row r holds bit i of r
  switch (leaf.op) {
    case QUERY_OP_EQ: return v == leaf.value;
    case QUERY_OP_GT: return v > leaf.value;
    case QUERY_OP_NE: return v != leaf.value;
    case QUERY_OP_GE: return v >= leaf.value;
    default: return v < leaf.value;
  }
}

QueryCriteria *Build(const Shape &s, int node, MemPool *p) {
  const Shape::Node &n = s.nodes[node];
  if (n.op == QUERY_OP_AND) return CreateCriteriaAnd(Build(s, n.left, p), Build(s, n.right, p), p);
  if (n.op == QUERY_OP_OR) return CreateCriteriaOr(Build(s, n.left, p), Build(s, n.right, p), p);
  const LeafTest &leaf = kShapeLeaves[n.leaf];
  return Leaf<int32_t>(p, Col(p, leaf.column), leaf.value, leaf.op);
}

// Every tree of up to five comparisons with every choice of AND and OR (275 trees), written
// by the dialect and run on the engine over the 32 rows that give the comparisons every
// combination of truth values: each returns exactly the rows the tree itself accepts.
TEST_F(DialectOnEngine, CriteriaTreesOfEveryShapeSelectTheRowsTheyDescribe) {
  OPEN_ENGINE();
  const std::string table = UniqueName("shapes");
  DefineTable(table.c_str(),
              {{"id", ZEL_SQL_INT, 0, nullptr, 0},
               {"c0", ZEL_SQL_INT},
               {"c1", ZEL_SQL_INT},
               {"c2", ZEL_SQL_INT},
               {"c3", ZEL_SQL_INT},
               {"c4", ZEL_SQL_INT}},
              {"id"});
  Create(table);
  // Row r holds in c<i> the bit i of r; all 32 rows in one statement.
  const char *from = Ctx().kind == EngineKind::kFirebird ? " FROM RDB$DATABASE" : "";
  std::string rows32;
  for (int r = 0; r < 32; ++r) {
    rows32 += r == 0 ? "SELECT " : " UNION ALL SELECT ";
    rows32 += std::to_string(r);
    for (int bit = 0; bit < 5; ++bit) rows32 += "," + std::to_string((r >> bit) & 1);
    rows32 += from;
  }
  ASSERT_EQ(engine_.Execute("insert into " + table + " " + rows32), "");

  std::vector<Shape> shapes;
  for (int leaves = 1; leaves <= 5; ++leaves) {
    for (Shape &s : Shape::All(0, leaves)) shapes.push_back(std::move(s));
  }
  ASSERT_EQ(shapes.size(), 275u);
  // The trees' statements go to the engine in batches, each tree's rows tagged with its number.
  constexpr size_t kBatch = 60;
  for (size_t first = 0; first < shapes.size(); first += kBatch) {
    std::string batch;
    std::set<std::pair<int, int>> expected;
    for (size_t i = first; i < std::min(first + kBatch, shapes.size()); ++i) {
      SelectQuery *q = CreateSelectQuery();
      AppendQueryColumn(q, Col(q->pool, "id"));
      AppendQueryTable(q, CreateQueryTable(table.c_str(), nullptr, q->pool));
      SetQueryCriteria(q, Build(shapes[i], shapes[i].root, q->pool));
      TextPtr text(dialect_->GenSelectQuery(q));
      FreeSelectQuery(q);
      ASSERT_NE(text, nullptr);
      if (!batch.empty()) batch += " UNION ALL ";
      batch += "SELECT " + std::to_string(i) + " AS shape, s.id FROM (" + text.get() + ") s";
      for (int r = 0; r < 32; ++r) {
        if (Holds(shapes[i], shapes[i].root, r)) expected.emplace(static_cast<int>(i), r);
      }
    }
    Rows rows;
    ASSERT_EQ(engine_.Query(batch, &rows), "");
    std::set<std::pair<int, int>> got;
    for (const auto &row : rows) {
      ASSERT_EQ(row.size(), 2u);
      got.emplace(std::atoi(row[0].value_or("-1").c_str()), std::atoi(row[1].value_or("-1").c_str()));
    }
    EXPECT_EQ(got.size(), rows.size()) << "a row came twice";
    for (const auto &[shape, id] : expected) {
      if (got.count({shape, id}) == 0) {
        ADD_FAILURE() << "row " << id << " missing from tree " << shape;
        break;
      }
    }
    for (const auto &[shape, id] : got) {
      if (expected.count({shape, id}) == 0) {
        ADD_FAILURE() << "row " << id << " selected by tree " << shape << " that rejects it";
        break;
      }
    }
  }
}

}  // namespace
}  // namespace corbel::testing
