// Exact statement texts of the four dialects, blanks and line ends included.
#include <cmath>
#include <corbel/dialect.h>
#include <corbel/query.h>

#include <functional>

#include "sql_fixture.h"

namespace corbel::testing {
namespace {

// Listed in the same order as the fields of Expect, so one index d picks both the generator and
// its expected text in every loop below.
const DialectOps *const kDialects[] = {&gv_mysqlDialect, &gv_pgsqlDialect, &gv_firebirdDialect,
                                       &gv_sqliteDialect};

// Expected text per dialect, in the order MySQL, PostgreSQL, Firebird, SQLite; "<null>"
// when the generator refuses.
struct Expect {
  const char *mysql;
  const char *pgsql;
  const char *firebird;
  const char *sqlite;
  // Maps an index from 0 to 3 onto the fields in dialect order, which lets tests loop over
  // kDialects and Expect with one counter.
  const char *operator[](int i) const {
    const char *all[] = {mysql, pgsql, firebird, sqlite};
    return all[i];
  }
};

// Used when all four dialects must produce identical text, including the "<null>" expected when
// every generator refuses.
Expect Same(const char *text) { return {text, text, text, text}; }

// One parameterised select case: name becomes the test name suffix, build fills a fresh query
// through its pool, and expect holds the four texts.
struct SelectCase {
  const char *name;
  std::function<void(SelectQuery *, MemPool *)> build;
  Expect expect;
};

// Lets googletest print a failing parameter by its name rather than as raw bytes of the struct.
void PrintTo(const SelectCase &c, std::ostream *os) { *os << c.name; }

// Builds a plain column with no alias and no function, owned by pool p; type defaults to int and
// table to none, so the text is just the column name.
QueryColumn *Col(MemPool *p, const char *column, uint8_t type = ZEL_SQL_INT,
                 const char *table = nullptr) {
  return CreateQueryColumn(table, nullptr, column, nullptr, 0, type, QUERY_FN_NONE, p);
}

// Passes the address of the local value with sizeof value, which is 4 bytes, so the generator
// reads it as a 32-bit integer, for example "a =  1 ".
QueryCriteria *IntLeaf(MemPool *p, const char *column, int32_t value, uint8_t op = QUERY_OP_EQ) {
  return CreateCriteria(Col(p, column), &value, sizeof value, op, p);
}

// The length comes from strlen and so counts no terminator; "x" gives length 1 and is written
// quoted as 'x'.
QueryCriteria *TextLeaf(MemPool *p, const char *column, const char *value) {
  return CreateCriteria(Col(p, column, ZEL_SQL_VARCHAR), value,
                        static_cast<int32_t>(std::strlen(value)), QUERY_OP_EQ, p);
}

// Most cases start from this single table t with no alias, which yields "from t".
void FromT(SelectQuery *q, MemPool *p) { AppendQueryTable(q, CreateQueryTable("t", nullptr, p)); }

// Combines the SqlTest fixture with a SelectCase parameter so each entry of kSelectCases runs as
// its own test.
class SelectText : public SqlTest, public ::testing::WithParamInterface<SelectCase> {};

// Each dialect gets a freshly built query, so nothing one generator does to the query can leak
// into the next dialect's check.
TEST_P(SelectText, EveryDialectWritesItsText) {
  const SelectCase &c = GetParam();
  for (int d = 0; d < 4; ++d) {
    SelectQuery *q = CreateSelectQuery();
    ASSERT_NE(q, nullptr);
    // build receives the query's own pool, so every node it creates is released together with the
    // query by FreeSelectQuery.
    c.build(q, q->pool);
    // The text is held by TextPtr and compared through OrNull, so a refused (null) result can
    // match the "<null>" expectation.
    TextPtr text(kDialects[d]->GenSelectQuery(q));
    EXPECT_EQ(OrNull(text), c.expect[d]) << kDialects[d]->name;
    FreeSelectQuery(q);
  }
}

// Across these cases Firebird writes two spaces after select when selecting *, and puts first/skip
// before the column list where the other dialects put limit/offset at the end.
const SelectCase kSelectCases[] = {
    {"AllColumns",
     FromT,
     {"select * from t\n", "select * from t\n", "select  * from t\n", "select * from t\n"}},
    {"LimitAndOffset",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       // With limit 10 and offset 20, MySQL writes "limit 20 , 10" (offset first), while
       // PostgreSQL and SQLite write "limit 10 offset 20" and Firebird "first 10 skip 20".
       q->limit = 10;
       q->offset = 20;
     },
     {"select * from t\nlimit 20 , 10", "select * from t\nlimit 10 offset 20",
      "select first 10 skip 20  * from t\n", "select * from t\nlimit 10 offset 20"}},
    {"OffsetWithoutLimit",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       // With no limit set, only Firebird keeps the offset (as skip 20); the other three dialects
       // drop it entirely.
       q->offset = 20;
     },
     {"select * from t\n", "select * from t\n", "select skip 20  * from t\n", "select * from t\n"}},
    {"LimitWithColumns",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       // An explicit column list ends in " \n" and moves from onto its own line, unlike the
       // "select * from t" form.
       AppendQueryColumn(q, Col(p, "a"));
       q->limit = 5;
     },
     {"select a \nfrom t\nlimit 5", "select a \nfrom t\nlimit 5", "select first 5 a \nfrom t\n",
      "select a \nfrom t\nlimit 5"}},
    {"ColumnAliasAndCount",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       // Column t.a with alias x is written "t.a as x"; a COUNT column with a null column name is
       // written COUNT(*). Type is passed as the raw number 5.
       AppendQueryColumn(q, CreateQueryColumn("t", nullptr, "a", "x", 0, 5, QUERY_FN_NONE, p));
       AppendQueryColumn(q, CreateQueryColumn(nullptr, nullptr, nullptr, nullptr, 0, 5,
                                              QUERY_FN_COUNT, p));
     },
     Same("select t.a as x , COUNT(*) \nfrom t\n")},
    {"FunctionOfQualifiedColumn",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       // Under a function the table alias u qualifies the column in place of t, and the column
       // alias "ignored" does not appear in the expected text.
       AppendQueryColumn(q, CreateQueryColumn("t", "u", "a", "ignored", 0, 5, QUERY_FN_MAX, p));
     },
     Same("select  MAX(u.a) \nfrom t\n")},
    {"TablesWithAliases",
     [](SelectQuery *q, MemPool *p) {
       // Table aliases are written "t as u" except in Firebird, which writes "t u"; tables are
       // separated by " , ".
       AppendQueryTable(q, CreateQueryTable("t", "u", p));
       AppendQueryTable(q, CreateQueryTable("s", nullptr, p));
     },
     {"select * from t as u , s\n", "select * from t as u , s\n", "select  * from t u , s\n",
      "select * from t as u , s\n"}},
    {"JoinThenTables",
     [](SelectQuery *q, MemPool *p) {
       // base and ref hold the join columns paired by position: base columns belong to the first
       // table, ref columns to the joined one.
       Vector *base = CreatePoolVector(p);
       Vector *ref = CreatePoolVector(p);
       AddVectorColumn(p, CreateJoinColumn(nullptr, nullptr, "id", nullptr, 0, 5, 0, p), base);
       AddVectorColumn(p, CreateJoinColumn(nullptr, nullptr, "aid", nullptr, 0, 5, 0, p), ref);
       // Base columns are qualified by the first table's alias x, ref columns by b, which has no
       // alias; this gives "on x.id = b.aid".
       AppendQueryJoin(q, CreateQueryJoin("a", "x", "b", nullptr, INNER_JOIN, base, ref, p));
       // The plain table after a join is appended as ",c" with no space before it.
       AppendQueryTable(q, CreateQueryTable("c", nullptr, p));
     },
     {"select * from  a as x  inner join  b  on x.id = b.aid ,c\n",
      "select * from  a as x  inner join  b  on x.id = b.aid ,c\n",
      "select  * from  a x  inner join  b  on x.id = b.aid ,c\n",
      "select * from  a as x  inner join  b  on x.id = b.aid ,c\n"}},
    {"LeftJoinOnTwoColumns",
     [](SelectQuery *q, MemPool *p) {
       Vector *base = CreatePoolVector(p);
       Vector *ref = CreatePoolVector(p);
       AddVectorColumn(p, CreateJoinColumn(nullptr, nullptr, "k1", nullptr, 0, 5, 0, p), base);
       // k2 names table a explicitly yet is written a.k2 just like k1, which has no table; pairs
       // are joined with "and" in order k1/r1, then k2/r2.
       AddVectorColumn(p, CreateJoinColumn("a", nullptr, "k2", nullptr, 0, 5, 0, p), base);
       AddVectorColumn(p, CreateJoinColumn(nullptr, nullptr, "r1", nullptr, 0, 5, 0, p), ref);
       AddVectorColumn(p, CreateJoinColumn(nullptr, nullptr, "r2", nullptr, 0, 5, 0, p), ref);
       // Without a plain table the join text ends with a space and no line end, unlike the
       // previous case.
       AppendQueryJoin(q, CreateQueryJoin("a", nullptr, "b", "y", LEFT_JOIN, base, ref, p));
     },
     {"select * from  a  left join  b as y  on a.k1 = y.r1 and a.k2 = y.r2 ",
      "select * from  a  left join  b as y  on a.k1 = y.r1 and a.k2 = y.r2 ",
      "select  * from  a  left join  b y  on a.k1 = y.r1 and a.k2 = y.r2 ",
      "select * from  a  left join  b as y  on a.k1 = y.r1 and a.k2 = y.r2 "}},
    {"AnOrUnderAnAndInParentheses",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       // An OR under an AND needs parentheses to keep its meaning, so the expected text wraps it:
       // "(a =  1  OR b =  2 ) AND c =  3 ".
       QueryCriteria *orNode = CreateCriteriaOr(IntLeaf(p, "a", 1), IntLeaf(p, "b", 2), p);
       SetQueryCriteria(q, CreateCriteriaAnd(orNode, IntLeaf(p, "c", 3), p));
     },
     {"select * from t\nwhere (a =  1  OR b =  2 ) AND c =  3 ",
      "select * from t\nwhere (a =  1  OR b =  2 ) AND c =  3 ",
      "select  * from t\nwhere (a =  1  OR b =  2 ) AND c =  3 ",
      "select * from t\nwhere (a =  1  OR b =  2 ) AND c =  3 "}},
    {"AnAndUnderAnOrWithoutParentheses",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       // An AND under an OR binds tighter anyway, so it is written bare; the nested OR on the left
       // is flattened into one chain.
       QueryCriteria *andNode = CreateCriteriaAnd(IntLeaf(p, "a", 1), IntLeaf(p, "b", 2), p);
       QueryCriteria *chain = CreateCriteriaOr(CreateCriteriaOr(IntLeaf(p, "c", 3), andNode, p),
                                               IntLeaf(p, "d", 4), p);
       SetQueryCriteria(q, chain);
     },
     {"select * from t\nwhere c =  3  OR a =  1  AND b =  2  OR d =  4 ",
      "select * from t\nwhere c =  3  OR a =  1  AND b =  2  OR d =  4 ",
      "select  * from t\nwhere c =  3  OR a =  1  AND b =  2  OR d =  4 ",
      "select * from t\nwhere c =  3  OR a =  1  AND b =  2  OR d =  4 "}},
    {"AndChainsWithAnOrOnTheRightInParentheses",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       // The OR on the right of the inner AND is parenthesised, while the two ANDs flatten into a
       // single chain around it.
       QueryCriteria *either = CreateCriteriaOr(IntLeaf(p, "b", 2), IntLeaf(p, "c", 3), p);
       QueryCriteria *both = CreateCriteriaAnd(IntLeaf(p, "a", 1), either, p);
       SetQueryCriteria(q, CreateCriteriaAnd(both, IntLeaf(p, "d", 4), p));
     },
     {"select * from t\nwhere a =  1  AND (b =  2  OR c =  3 ) AND d =  4 ",
      "select * from t\nwhere a =  1  AND (b =  2  OR c =  3 ) AND d =  4 ",
      "select  * from t\nwhere a =  1  AND (b =  2  OR c =  3 ) AND d =  4 ",
      "select * from t\nwhere a =  1  AND (b =  2  OR c =  3 ) AND d =  4 "}},
    {"TextCriteriaQuotedOnEveryDialect",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       // Integers are written bare and texts in single quotes; each value has two spaces before it
       // and one after.
       SetQueryCriteria(q, CreateCriteriaAnd(IntLeaf(p, "a", 5), TextLeaf(p, "b", "x"), p));
     },
     {"select * from t\nwhere a =  5  AND b =  'x' ",
      "select * from t\nwhere a =  5  AND b =  'x' ",
      "select  * from t\nwhere a =  5  AND b =  'x' ",
      "select * from t\nwhere a =  5  AND b =  'x' "}},
    {"HostileTextEscaped",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       // The C literal ends in one backslash. Every dialect doubles the single quote, and only
       // MySQL also doubles the backslash, so the value stays inside one quoted literal.
       SetQueryCriteria(q, TextLeaf(p, "b", "x'); DROP TABLE t; --\\"));
     },
     {"select * from t\nwhere b =  'x''); DROP TABLE t; --\\\\' ",
      "select * from t\nwhere b =  'x''); DROP TABLE t; --\\' ",
      "select  * from t\nwhere b =  'x''); DROP TABLE t; --\\' ",
      "select * from t\nwhere b =  'x''); DROP TABLE t; --\\' "}},
    {"QualifiedLikeCriteria",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       // The function argument is 0 and the column is qualified by its alias u; LIKE criteria
       // start with an extra leading space.
       QueryColumn *c = CreateQueryColumn("t", "u", "name", nullptr, 0, ZEL_SQL_CHAR, 0, p);
       SetQueryCriteria(q, CreateCriteria(c, "O%", 2, QUERY_OP_LIKE, p));
     },
     {"select * from t\nwhere  u.name LIKE  'O%' ", "select * from t\nwhere  u.name LIKE  'O%' ",
      "select  * from t\nwhere  u.name LIKE  'O%' ", "select * from t\nwhere  u.name LIKE  'O%' "}},
    {"BooleanCriteria",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       const uint8_t on = 1;
       // A boolean with byte 1 is written 't' for PostgreSQL and 1 for the others.
       SetQueryCriteria(q, CreateCriteria(Col(p, "flag", ZEL_SQL_BOOLEAN), &on, 1, QUERY_OP_EQ, p));
     },
     {"select * from t\nwhere flag =  1 ", "select * from t\nwhere flag =  't' ",
      "select  * from t\nwhere flag =  1 ", "select * from t\nwhere flag =  1 "}},
    {"DoublesInShortestForm",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       const double pi = 3.141592653589793;
       const double tiny = 1e-7;
       // Doubles are expected in shortest round-trip form; 1e-7 comes out as "1e-07".
       SetQueryCriteria(q, CreateCriteriaOr(
           CreateCriteria(Col(p, "x", ZEL_SQL_DOUBLE), &pi, 8, QUERY_OP_GE, p),
           CreateCriteria(Col(p, "x", ZEL_SQL_DOUBLE), &tiny, 8, QUERY_OP_LT, p), p));
     },
     {"select * from t\nwhere x >=  3.141592653589793  OR x <  1e-07 ",
      "select * from t\nwhere x >=  3.141592653589793  OR x <  1e-07 ",
      "select  * from t\nwhere x >=  3.141592653589793  OR x <  1e-07 ",
      "select * from t\nwhere x >=  3.141592653589793  OR x <  1e-07 "}},
    {"DoublesSqliteWouldMisreadWrittenExactly",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       // SQLite 3.40 reads 84114.698695305 one unit in the last place off.
       const double misread = 84114.698695305;
       // The SQLite text writes the value as an exact fraction, 5780318080147661 divided by 2^36.
       // Negative infinity is the quoted '-Infinity' elsewhere, but SQLite gets -9e999, a literal
       // beyond the double range.
       const double low = -INFINITY;
       SetQueryCriteria(q, CreateCriteriaOr(
           CreateCriteria(Col(p, "x", ZEL_SQL_DOUBLE), &misread, 8, QUERY_OP_EQ, p),
           CreateCriteria(Col(p, "x", ZEL_SQL_DOUBLE), &low, 8, QUERY_OP_GT, p), p));
     },
     {"select * from t\nwhere x =  84114.698695305  OR x >  '-Infinity' ",
      "select * from t\nwhere x =  84114.698695305  OR x >  '-Infinity' ",
      "select  * from t\nwhere x =  84114.698695305  OR x >  '-Infinity' ",
      "select * from t\nwhere x =  (CAST(5780318080147661 AS REAL) / 68719476736)  OR x >  "
      "-9e999 "}},
    {"DoublesFirebirdWouldMisreadWrittenExactly",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       // Firebird scales the digits 7712581 by 10^-23, which is not exact; 19.99 it reads
       // exactly (1999 / 10^2).
       const double misread = 7.712581e-17;
       // Firebird and SQLite expect 782148634716707 divided by 2^62 and then by 2^41; their
       // product, 2^103, does not fit in a 64-bit integer. The cast target differs: DOUBLE
       // PRECISION versus REAL. 19.99 stays plain.
       const double price = 19.99;
       SetQueryCriteria(
           q, CreateCriteriaOr(
                  CreateCriteria(Col(p, "x", ZEL_SQL_DOUBLE), &misread, 8, QUERY_OP_EQ, p),
                  CreateCriteria(Col(p, "x", ZEL_SQL_DOUBLE), &price, 8, QUERY_OP_LE, p), p));
     },
     {"select * from t\nwhere x =  7.712581e-17  OR x <=  19.99 ",
      "select * from t\nwhere x =  7.712581e-17  OR x <=  19.99 ",
      "select  * from t\nwhere x =  (CAST(782148634716707 AS DOUBLE PRECISION) / "
      "4611686018427387904 / 2199023255552)  OR x <=  19.99 ",
      "select * from t\nwhere x =  (CAST(782148634716707 AS REAL) / 4611686018427387904 / "
      "2199023255552)  OR x <=  19.99 "}},
    {"BetweenTextBoundsQuoted",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       // The 18 bytes are 'O''Brien' (10), " and " (5) and x\y (3). The lowercase and becomes AND,
       // the already-quoted first bound is kept, and the bare second bound is quoted, with its
       // backslash doubled only for MySQL.
       SetQueryCriteria(q, CreateCriteria(Col(p, "n", ZEL_SQL_VARCHAR), "'O''Brien' and x\\y",
                                          18, QUERY_OP_BETWEEN, p));
     },
     {"select * from t\nwhere n BETWEEN  'O''Brien' AND 'x\\\\y' ",
      "select * from t\nwhere n BETWEEN  'O''Brien' AND 'x\\y' ",
      "select  * from t\nwhere n BETWEEN  'O''Brien' AND 'x\\y' ",
      "select * from t\nwhere n BETWEEN  'O''Brien' AND 'x\\y' "}},
    // A bound that is not a number of the column's type, or a text without its AND, could
    // only be written as SQL of the caller's: the select is refused.
    {"BetweenInjectionRefused",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       // The 21 bytes are "1 AND 5" plus "; DROP TABLE t". The upper bound is not an int for
       // column a, so every dialect returns null.
       SetQueryCriteria(q, CreateCriteria(Col(p, "a"), "1 AND 5; DROP TABLE t", 21,
                                          QUERY_OP_BETWEEN, p));
     },
     Same("<null>")},
    {"BetweenWithoutAndRefused",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       // A single bound with no AND cannot be split into two bounds, so the whole select is
       // refused.
       SetQueryCriteria(q, CreateCriteria(Col(p, "a"), "5", 1, QUERY_OP_BETWEEN, p));
     },
     Same("<null>")},
    {"BetweenNumberBounds",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       // Both bounds are ints of the int column, so "1 AND 5" (7 bytes) is written unchanged after
       // BETWEEN.
       SetQueryCriteria(q, CreateCriteria(Col(p, "a"), "1 AND 5", 7, QUERY_OP_BETWEEN, p));
     },
     {"select * from t\nwhere a BETWEEN  1 AND 5 ", "select * from t\nwhere a BETWEEN  1 AND 5 ",
      "select  * from t\nwhere a BETWEEN  1 AND 5 ", "select * from t\nwhere a BETWEEN  1 AND 5 "}},
    {"GroupByHavingAndSort",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       AppendQueryColumn(q, Col(p, "a", ZEL_SQL_INT, "t"));
       Vector *group = CreatePoolVector(p);
       AddVectorColumn(p, Col(p, "a", ZEL_SQL_INT, "t"), group);
       // The grouped column t.b with alias bb is written by its alias, so the group list reads
       // "t.a,bb" with no spaces.
       AddVectorColumn(p, CreateQueryColumn("t", nullptr, "b", "bb", 0, 5, 0, p), group);
       const int32_t one = 1;
       QueryColumn *counted = CreateQueryColumn("t", nullptr, "a", nullptr, 0, 5, QUERY_FN_COUNT, p);
       // The having criterion is COUNT over t.a compared with the 4-byte int 1; the text adds
       // spaces around the function and operator.
       SetQueryGroupBy(q, CreateGroupBy(group, CreateCriteria(counted, &one, 4, QUERY_OP_GT, p), p));
       Vector *order = CreatePoolVector(p);
       AddVectorColumn(p, Col(p, "a", ZEL_SQL_INT, "t"), order);
       AddVectorColumn(p, Col(p, "b"), order);
       // Sort flag 0 gives desc after each column. After having, "order by" follows on the same
       // line rather than after a line end.
       SetQuerySort(q, CreateSort(order, 0, p));
     },
     {"select t.a \nfrom t\ngroup by t.a,bb\nhaving  COUNT(t.a)  >  1 order by t.a desc,b  desc ",
      "select t.a \nfrom t\ngroup by t.a,bb\nhaving  COUNT(t.a)  >  1 order by t.a desc,b  desc ",
      "select t.a \nfrom t\ngroup by t.a,bb\nhaving  COUNT(t.a)  >  1 order by t.a desc,b  desc ",
      "select t.a \nfrom t\ngroup by t.a,bb\nhaving  COUNT(t.a)  >  1 order by t.a desc,b  desc "}},
    {"SortAscendingAndGroupWithoutTable",
     [](SelectQuery *q, MemPool *p) {
       FromT(q, p);
       Vector *group = CreatePoolVector(p);
       AddVectorColumn(p, Col(p, "a"), group);
       SetQueryGroupBy(q, CreateGroupBy(group, nullptr, p));
       Vector *order = CreatePoolVector(p);
       AddVectorColumn(p, Col(p, "a"), order);
       // Sort flag 1 gives asc. With no having, the group by line ends in "\n" before order by.
       SetQuerySort(q, CreateSort(order, 1, p));
     },
     {"select * from t\ngroup by a\norder by a  asc ",
      "select * from t\ngroup by a\norder by a  asc ",
      "select  * from t\ngroup by a\norder by a  asc ",
      "select * from t\ngroup by a\norder by a  asc "}},
    {"NoTables", [](SelectQuery *, MemPool *) {}, Same("<null>")},
    {"InvalidJoinType",
     [](SelectQuery *q, MemPool *p) {
       // An unknown join type makes the whole select refused, even though a valid table is
       // appended afterwards.
       AppendQueryJoin(q, CreateQueryJoin("a", nullptr, "b", nullptr, 7, nullptr, nullptr, p));
       FromT(q, p);
     },
     Same("<null>")},
};

// Names each instantiated test after its case, so failures read as, for example,
// Cases/SelectText.EveryDialectWritesItsText/NoTables.
INSTANTIATE_TEST_SUITE_P(Cases, SelectText, ::testing::ValuesIn(kSelectCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Calls the dialect functions directly, so the checks can read the fixture's log after each
// refusal.
TEST_F(SqlTest, SelectWithoutTablesLogsTheReason) {
  SelectQuery *q = CreateSelectQuery();
  // An empty query has no tables; MySQL returns null and logs the "No Tables" error along with its
  // trace banner.
  EXPECT_EQ(MysqlGenSelectQuery(q), nullptr);
  // The join added here is expected to make PostgreSQL log "Invalid Join Type", as the second log
  // search confirms.
  AppendQueryJoin(q, CreateQueryJoin("a", nullptr, "b", nullptr, 2, nullptr, nullptr, q->pool));
  EXPECT_EQ(PgsqlGenSelectQuery(q), nullptr);
  FreeSelectQuery(q);
  const std::string log = LogText();
  EXPECT_NE(log.find("[ERROR] \nNo Tables To Be Selected\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR] Invalid Join Type\n"), std::string::npos) << log;
  EXPECT_NE(log.find("@@@@@@@@@@@ - INSIDE MysqlGenSelectQuery - @@@@@@@@@@@@@"),
            std::string::npos);
}

// Trees far deeper than any call stack: chains of 100,000 nodes on either side, an OR chain
// under an AND chain, and a node shared by both operands of its parents (written under each).
TEST_F(SqlTest, CriteriaOfAnyDepthAreWritten) {
  constexpr int kDepth = 100000;
  SelectQuery *q = CreateSelectQuery();
  MemPool *p = q->pool;
  // Both chains start from a = 0 and grow by one leaf per loop, ending with 100,001 leaves each.
  QueryCriteria *leftDeep = IntLeaf(p, "a", 0);
  QueryCriteria *rightDeep = IntLeaf(p, "a", 0);
  for (int i = 1; i <= kDepth; ++i) {
    // The new leaf goes on the right of AND, so the tree deepens to the left and reads in
    // ascending order from 0.
    leftDeep = CreateCriteriaAnd(leftDeep, IntLeaf(p, "a", i), p);
    // The new leaf goes on the left of OR, so the last leaf added, a = 100000, is written first
    // and the order descends.
    rightDeep = CreateCriteriaOr(IntLeaf(p, "a", i), rightDeep, p);
  }
  const auto expectChain = [&](const char *text, const char *op, bool ascending) {
    ASSERT_NE(text, nullptr);
    std::string expected;
    for (int i = 0; i <= kDepth; ++i) {
      // Leaves are joined by " OP ", so i = 0 and 1 give "a =  0  AND a =  1 ": two spaces each
      // side of the operator, counting each leaf's own trailing space.
      if (i > 0) expected += std::string(" ") + op + " ";
      expected += "a =  " + std::to_string(ascending ? i : kDepth - i) + " ";
    }
    // EXPECT_TRUE with a 200-character excerpt keeps a failure from printing the full
    // multi-megabyte strings.
    EXPECT_TRUE(expected == text) << std::string(text).substr(0, 200);
  };
  expectChain(MysqlGenCriteriaString(leftDeep, p), "AND", true);
  expectChain(SqliteGenCriteriaString(rightDeep, p), "OR", false);

  // The whole right-deep OR chain sits under an AND, so it is wrapped in a single pair of
  // parentheses.
  QueryCriteria *both = CreateCriteriaAnd(IntLeaf(p, "b", 1), rightDeep, p);
  const char *text = PgsqlGenCriteriaString(both, p);
  ASSERT_NE(text, nullptr);
  // Checks only the ends: the first OR leaf is a = 100000, whose prefix "a =  10" ends the first
  // 20 characters.
  EXPECT_EQ(std::string(text).substr(0, 20), "b =  1  AND (a =  10");
  EXPECT_EQ(std::string(text).substr(std::strlen(text) - 12), " OR a =  0 )");

  QueryCriteria *shared = IntLeaf(p, "c", 7);
  // Each pass makes one node both operands of a new OR, so three passes give 2^3 = 8 leaves
  // written from one shared leaf.
  for (int i = 0; i < 3; ++i) shared = CreateCriteriaOr(shared, shared, p);
  EXPECT_STREQ(FirebirdGenCriteriaString(CreateCriteriaAnd(shared, IntLeaf(p, "d", 1), p), p),
               "(c =  7  OR c =  7  OR c =  7  OR c =  7  OR c =  7  OR c =  7  OR c =  7  OR "
               "c =  7 ) AND d =  1 ");
  FreeSelectQuery(q);
}

// These clause helpers write into pool p, which is why their results are not wrapped in TextPtr
// and go away with FreeSelectQuery.
TEST_F(SqlTest, ClauseOperationsReturnPoolTexts) {
  SelectQuery *q = CreateSelectQuery();
  MemPool *p = q->pool;
  AppendQueryColumn(q, Col(p, "a", ZEL_SQL_INT, "t"));
  AppendQueryTable(q, CreateQueryTable("t", "u", p));
  // Columns end in " \n". Firebird's table alias has no "as", while SQLite's does.
  EXPECT_STREQ(FirebirdGenerateColumnsStr(&q->columns, p), "t.a \n");
  EXPECT_STREQ(FirebirdGenerateTableListStr(&q->tables, p), "t u \n");
  EXPECT_STREQ(SqliteGenerateTableListStr(&q->tables, p), "t as u \n");
  QueryCriteria *leaf = IntLeaf(p, "a", 256);
  // MysqlGenerateCriteriaStr prefixes "where " to the bare criteria text that
  // MysqlGenCriteriaString returns.
  EXPECT_STREQ(MysqlGenerateCriteriaStr(leaf, p), "where a =  256 ");
  EXPECT_STREQ(MysqlGenCriteriaString(leaf, p), "a =  256 ");
  FreeSelectQuery(q);
}

// ---- row statements ---------------------------------------------------------------------

class RowText : public SqlTest {
 protected:
  // Registers the schemas the row tests use: a third field gives the varchar length, and the last
  // list names the key columns. nokey has none.
  void SetUp() override {
    SqlTest::SetUp();
    DefineTable("t", {{"id", ZEL_SQL_INT}, {"name", ZEL_SQL_VARCHAR, 20}}, {"id"});
    DefineTable("person",
                {{"id", ZEL_SQL_INT},
                 {"name", ZEL_SQL_VARCHAR, 40},
                 {"flag", ZEL_SQL_BOOLEAN},
                 {"score", ZEL_SQL_DOUBLE},
                 {"born", ZEL_SQL_DATE},
                 {"seen", ZEL_SQL_DATETIME},
                 {"note", ZEL_SQL_TEXT}},
                {"id"});
    DefineTable("pair", {{"a", ZEL_SQL_INT}, {"b", ZEL_SQL_VARCHAR, 10}, {"c", ZEL_SQL_BIGINT}},
                {"a", "b"});
    DefineTable("nokey", {{"a", ZEL_SQL_INT}});
  }

  // gen is indexed like kDialects; what labels each failure together with the dialect name.
  static void Check(const char *what, char *(*const gen[4])(const char *, RowObject *),
                    const char *table, RowObject *row, const Expect &expect) {
    for (int d = 0; d < 4; ++d) {
      TextPtr text(gen[d](table, row));
      EXPECT_EQ(OrNull(text), expect[d]) << what << " on " << kDialects[d]->name;
    }
  }
  // Generator tables in dialect order, passed to Check so one call covers all four dialects.
  static constexpr char *(*kUpdate[4])(const char *, RowObject *) = {
      MysqlGenUpdateQuery, PgsqlGenUpdateQuery, FirebirdGenUpdateQuery, SqliteGenUpdateQuery};
  static constexpr char *(*kInsert[4])(const char *, RowObject *) = {
      MysqlGenInsertQuery, PgsqlGenInsertQuery, FirebirdGenInsertQuery, SqliteGenInsertQuery};
  static constexpr char *(*kDelete[4])(const char *, RowObject *) = {
      MysqlGenDelteQuery, PgsqlGenDeleteQuery, FirebirdGenDeleteQuery, SqliteGenDeleteQuery};
};

TEST_F(RowText, UpdateQuotesTheMysqlKeyWhateverItsType) {
  // Row values are given as texts. MySQL quotes the int key in update's where ('5'); the others
  // write it bare.
  RowPtr row = MakeRow("t", {"5", "x"});
  Check("update", kUpdate, "t", row.get(),
        {"update t set name='x' where id='5'", "update t set name='x' where id=5",
         "update t set name='x' where id=5", "update t set name='x' where id=5"});
  // The MySQL update also logs its statement text, which this search expects verbatim.
  EXPECT_NE(LogText().find("Update query is @@@ update t set name='x' where id='5'\n"),
            std::string::npos);
}

TEST_F(RowText, EveryValueKindInEveryStatement) {
  // Score is left null here and then set at column index 3 to a double. "TRUE" for the boolean
  // becomes 1, or 't' for PostgreSQL.
  RowPtr row = MakeRow("person", {"7", "O'Brien \\ done", "TRUE", nullptr, "2026-12-09",
                                  "2026-12-09 08:15:00", "it's"});
  SetValue(row.get(), 3, 3.141592653589793);
  Check("update", kUpdate, "person", row.get(),
        {"update person set name='O''Brien \\\\ done',flag=1,score=3.141592653589793,"
         "born='2026-12-09',seen='2026-12-09 08:15:00',note='it''s' where id='7'",
         "update person set name='O''Brien \\ done',flag='t',score=3.141592653589793,"
         "born='2026-12-09',seen='2026-12-09 08:15:00',note='it''s' where id=7",
         "update person set name='O''Brien \\ done',flag=1,score=3.141592653589793,"
         "born='2026-12-09',seen='2026-12-09 08:15:00',note='it''s' where id=7",
         "update person set name='O''Brien \\ done',flag=1,score=3.141592653589793,"
         "born='2026-12-09',seen='2026-12-09 08:15:00',note='it''s' where id=7"});
  // Insert lists values in column order without column names; every dialect but MySQL ends the
  // statement with ";".
  Check("insert", kInsert, "person", row.get(),
        {"insert into  person values(7,'O''Brien \\\\ done',1,3.141592653589793,'2026-12-09',"
         "'2026-12-09 08:15:00','it''s')",
         "insert into  person values(7,'O''Brien \\ done','t',3.141592653589793,'2026-12-09',"
         "'2026-12-09 08:15:00','it''s');",
         "insert into  person values(7,'O''Brien \\ done',1,3.141592653589793,'2026-12-09',"
         "'2026-12-09 08:15:00','it''s');",
         "insert into  person values(7,'O''Brien \\ done',1,3.141592653589793,'2026-12-09',"
         "'2026-12-09 08:15:00','it''s');"});
  // Delete writes the int key bare in all four dialects, MySQL included, and has two spaces before
  // where.
  Check("delete", kDelete, "person", row.get(), Same("delete from person  where id=7"));
}

TEST_F(RowText, NullValues) {
  // A null value is written as bare NULL in insert and in update's set list.
  RowPtr row = MakeRow("t", {"5", nullptr});
  Check("insert", kInsert, "t", row.get(),
        {"insert into  t values(5,NULL)", "insert into  t values(5,NULL);",
         "insert into  t values(5,NULL);", "insert into  t values(5,NULL);"});
  Check("update", kUpdate, "t", row.get(),
        {"update t set name=NULL where id='5'", "update t set name=NULL where id=5",
         "update t set name=NULL where id=5", "update t set name=NULL where id=5"});
  // The text NULL is a text, not a null value.
  RowPtr text = MakeRow("t", {"5", "NULL"});
  // The four-letter text NULL is quoted like any other text, so it stays distinct from a missing
  // value.
  Check("insert", kInsert, "t", text.get(),
        {"insert into  t values(5,'NULL')", "insert into  t values(5,'NULL');",
         "insert into  t values(5,'NULL');", "insert into  t values(5,'NULL');"});
}

TEST_F(RowText, CompositeKeys) {
  // With a two-column key, only c appears in set, and both key values go into where joined by "
  // and ". MySQL quotes both key values.
  RowPtr row = MakeRow("pair", {"1", "k'1", "-9223372036854775808"});
  Check("update", kUpdate, "pair", row.get(),
        {"update pair set c=-9223372036854775808 where a='1' and b='k''1'",
         "update pair set c=-9223372036854775808 where a=1 and b='k''1'",
         "update pair set c=-9223372036854775808 where a=1 and b='k''1'",
         "update pair set c=-9223372036854775808 where a=1 and b='k''1'"});
  // Delete uses the same composite where clause as update.
  Check("delete", kDelete, "pair", row.get(), Same("delete from pair  where a=1 and b='k''1'"));
}

TEST_F(RowText, WithoutKeyValueNothingIsWritten) {
  RowPtr row = MakeRow("nokey", {"1"});
  // A table without a key has no row to address, so update and delete are refused while insert
  // still works.
  Check("update", kUpdate, "nokey", row.get(), Same("<null>"));
  Check("delete", kDelete, "nokey", row.get(), Same("<null>"));
  Check("insert", kInsert, "nokey", row.get(),
        {"insert into  nokey values(1)", "insert into  nokey values(1);",
         "insert into  nokey values(1);", "insert into  nokey values(1);"});
  // An insert into an undefined table is refused in all dialects.
  Check("unknown table", kInsert, "missing", row.get(), Same("<null>"));
}

TEST_F(RowText, IntegerExtremesAndFloats) {
  DefineTable("num", {{"i1", ZEL_SQL_TINYINT},
                      {"u1", ZEL_SQL_UNSIGNED_TINYINT},
                      {"i2", ZEL_SQL_SMALLINT},
                      {"i4", ZEL_SQL_INT},
                      {"u4", ZEL_SQL_UNSIGNED_INT},
                      {"u8", ZEL_SQL_UNSIGNED_LONG_INT},
                      {"f", ZEL_SQL_FLOAT},
                      {"d", ZEL_SQL_DOUBLE}});
  // The texts are placeholders only; each value is then overwritten with the native type matching
  // its column.
  RowPtr row = MakeRow("num", {"0", "0", "0", "0", "0", "0", "0", "0"});
  SetValue<int8_t>(row.get(), 0, -128);
  SetValue<uint8_t>(row.get(), 1, 255);
  SetValue<int16_t>(row.get(), 2, -32768);
  SetValue<int32_t>(row.get(), 3, INT32_MIN);
  SetValue<uint32_t>(row.get(), 4, 4294967295u);
  SetValue<uint64_t>(row.get(), 5, 18446744073709551615ull);
  // 0.1f is written "0.1", its shortest float form, not the longer decimal it has when widened to
  // double.
  SetValue<float>(row.get(), 6, 0.1f);
  SetValue<double>(row.get(), 7, 1e-7);
  TextPtr text(MysqlGenInsertQuery("num", row.get()));
  EXPECT_EQ(OrNull(text),
            "insert into  num values(-128,255,-32768,-2147483648,4294967295,18446744073709551615,0.1,"
            "1e-07)");
}

// ---- create table ------------------------------------------------------------------------

TEST_F(SqlTest, CreateTableWithKey) {
  // The expected texts differ only in varchar length, which PostgreSQL writes as 21 for length 20,
  // and the MySQL ENGINE suffix.
  DefineTable("t", {{"id", ZEL_SQL_INT, 0, nullptr, 0}, {"name", ZEL_SQL_VARCHAR, 20}}, {"id"});
  const Expect expect = {
      "CREATE TABLE t(\n\tid int   NOT NULL,\n\tname varchar(20)  ,\n\tPRIMARY KEY(id)\n) ENGINE = InnoDB;\n\n",
      "CREATE TABLE t(\n\tid int   NOT NULL,\n\tname varchar(21)  ,\n\tPRIMARY KEY(id)\n);\n\n",
      "CREATE TABLE t(\n\tid int   NOT NULL,\n\tname varchar(20)  ,\n\tPRIMARY KEY(id)\n);\n\n",
      "CREATE TABLE t(\n\tid int   NOT NULL,\n\tname varchar(20)  ,\n\tPRIMARY KEY(id)\n);\n\n"};
  for (int d = 0; d < 4; ++d) {
    TextPtr text(kDialects[d]->GenCreateQuery("t"));
    EXPECT_EQ(OrNull(text), expect[d]) << kDialects[d]->name;
  }
  // A table that was never defined gives null rather than an empty statement.
  EXPECT_EQ(MysqlGenCreateQuery("missing"), nullptr);
}

TEST_F(SqlTest, CreateTableDefaultsOfEveryType) {
  // The sixth field of id shows up as UNIQUE in every dialect except Firebird. Text defaults are
  // quoted with the inner quote doubled.
  DefineTable("d", {{"id", ZEL_SQL_INT, 0, "7", 0, 1},
                    {"big", ZEL_SQL_BIGINT, 0, "-9000000000"},
                    {"name", ZEL_SQL_VARCHAR, 10, "it's"},
                    {"flag", ZEL_SQL_BOOLEAN, 0, "true"},
                    {"off", ZEL_SQL_BOOLEAN, 0, "false"},
                    {"plain", ZEL_SQL_BOOLEAN},
                    {"x", ZEL_SQL_DOUBLE, 0, "2.5"},
                    {"note", ZEL_SQL_TEXT},
                    {"born", ZEL_SQL_DATE},
                    {"at", ZEL_SQL_TIME},
                    {"seen", ZEL_SQL_DATETIME}},
              {"id"});
  // Boolean defaults become 1/0 in MySQL, Firebird and SQLite, and 't'/'f' in PostgreSQL. SQLite
  // writes bigint as int, double as real, and date and time types as varchar(30).
  const Expect expect = {
      "CREATE TABLE d(\n"
      "\tid int DEFAULT 7 NOT NULL UNIQUE,\n"
      "\tbig bigint DEFAULT -9000000000,\n"
      "\tname varchar(10) DEFAULT 'it''s',\n"
      "\tflag tinyint DEFAULT 1 ,\n"
      "\toff tinyint DEFAULT 0 ,\n"
      "\tplain tinyint   ,\n"
      "\tx double DEFAULT 2.5,\n"
      "\tnote text ,\n"
      "\tborn date,\n"
      "\tat time,\n"
      "\tseen datetime,\n"
      "\tPRIMARY KEY(id)\n) ENGINE = InnoDB;\n\n",
      "CREATE TABLE d(\n"
      "\tid int DEFAULT 7 NOT NULL UNIQUE,\n"
      "\tbig bigint DEFAULT -9000000000,\n"
      "\tname varchar(11) DEFAULT 'it''s',\n"
      "\tflag boolean DEFAULT 't' ,\n"
      "\toff boolean DEFAULT 'f' ,\n"
      "\tplain boolean   ,\n"
      "\tx double precision DEFAULT 2.5,\n"
      "\tnote text ,\n"
      "\tborn date,\n"
      "\tat time,\n"
      "\tseen timestamp,\n"
      "\tPRIMARY KEY(id)\n);\n\n",
      "CREATE TABLE d(\n"
      "\tid int DEFAULT 7 NOT NULL,\n"
      "\tbig bigint DEFAULT -9000000000,\n"
      "\tname varchar(10) DEFAULT 'it''s',\n"
      "\tflag SMALLINT DEFAULT 1 ,\n"
      "\toff SMALLINT DEFAULT 0 ,\n"
      "\tplain SMALLINT   ,\n"
      "\tx double precision DEFAULT 2.5,\n"
      "\tnote BLOB SUB_TYPE TEXT ,\n"
      "\tborn date,\n"
      "\tat time,\n"
      "\tseen timestamp,\n"
      "\tPRIMARY KEY(id)\n);\n\n",
      "CREATE TABLE d(\n"
      "\tid int DEFAULT 7 NOT NULL UNIQUE,\n"
      "\tbig int DEFAULT -9000000000,\n"
      "\tname varchar(10) DEFAULT 'it''s',\n"
      "\tflag boolean DEFAULT 1 ,\n"
      "\toff boolean DEFAULT 0 ,\n"
      "\tplain boolean   ,\n"
      "\tx real DEFAULT 2.5,\n"
      "\tnote text ,\n"
      "\tborn varchar(30),\n"
      "\tat varchar(30),\n"
      "\tseen varchar(30),\n"
      "\tPRIMARY KEY(id)\n);\n\n"};
  for (int d = 0; d < 4; ++d) {
    TextPtr text(kDialects[d]->GenCreateQuery("d"));
    EXPECT_EQ(OrNull(text), expect[d]) << kDialects[d]->name;
  }
}

TEST_F(SqlTest, CreateTableForeignKeysGrouped) {
  // The references to "parent" and "PARENT" are merged into one foreign key over (p1,p2) and
  // (a,b), named after the first spelling.
  DefineTable("child", {{"id", ZEL_SQL_INT}, {"p1", ZEL_SQL_INT}, {"p2", ZEL_SQL_INT}, {"o", ZEL_SQL_INT}},
              {"id"}, {{"p1", "a", "parent"}, {"p2", "b", "PARENT"}, {"o", "id", "other"}});
  // Shared start of both expected texts; the key column here carries no NOT NULL.
  const char *columns = "CREATE TABLE child(\n\tid int  ,\n\tp1 int  ,\n\tp2 int  ,\n\to int  ,\n"
                        "\tPRIMARY KEY(id),\n";
  TextPtr mysql(MysqlGenCreateQuery("child"));
  // MySQL adds an index for each foreign-key group, numbered from 0 in group order; PostgreSQL
  // writes no indexes.
  EXPECT_EQ(OrNull(mysql),
            std::string(columns) +
                "\tFOREIGN KEY(p1,p2) REFERENCES parent (a,b) ON DELETE CASCADE,\n"
                "\tINDEX child_IDX0 (p1,p2),\n"
                "\tFOREIGN KEY(o) REFERENCES other (id) ON DELETE CASCADE,\n"
                "\tINDEX child_IDX1 (o)\n) ENGINE = InnoDB;\n\n");
  TextPtr pgsql(PgsqlGenCreateQuery("child"));
  EXPECT_EQ(OrNull(pgsql),
            "CREATE TABLE child(\n\tid int  ,\n\tp1 int  ,\n\tp2 int  ,\n\to int  ,\n"
            "\tPRIMARY KEY(id),\n"
            "\tFOREIGN KEY(p1,p2) REFERENCES parent (a,b) ON DELETE CASCADE,\n"
            "\tFOREIGN KEY(o) REFERENCES other (id) ON DELETE CASCADE\n);\n\n");
  // The merged referenced columns are also logged at trace level as "a,b".
  EXPECT_NE(LogText().find("[TRACE] Ref Column  : a,b\n"), std::string::npos);
}

TEST_F(SqlTest, RegistryFindsDialectsByName) {
  // Lookup ignores case, so "PgSql" and "FIREBIRD" both match; an unknown name gives null.
  EXPECT_EQ(FindDialect("mysql"), &gv_mysqlDialect);
  EXPECT_EQ(FindDialect("PgSql"), &gv_pgsqlDialect);
  EXPECT_EQ(FindDialect("FIREBIRD"), &gv_firebirdDialect);
  EXPECT_EQ(FindDialect("sqlite"), &gv_sqliteDialect);
  EXPECT_EQ(FindDialect("oracle"), nullptr);
  // After FreeDialects the registry is empty, so even a known name finds nothing.
  FreeDialects();
  EXPECT_EQ(FindDialect("mysql"), nullptr);
}

}  // namespace
}  // namespace corbel::testing
