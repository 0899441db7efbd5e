// Stored queries as an application keeps them, on each engine (shared bodies; one program per
// engine): the definition tables created by the framework from "storedqueries.xml" and filled
// from the root's default data, each definition built into a query model, generated and run
// on the engine; the runner inside a running framework.
#include "tests/persistence/stored_query_fixture.h"

namespace corbel::testing {
namespace {

using namespace storedq;

// The query names two columns of item and one table row. The loaded model has no joins, criteria,
// sort or grouping, and running it gives the three stored rows.
TEST_P(StoredQueryTest, TwoColumnsOfOneTableAreSelectedFromThatTable) {
  const std::string &item = root_->item;
  // The builder chains rows: Query(q) opens a definition, Column(q, id, attrs) adds a column row,
  // and Table(q, id, name) adds a table row.
  Start(Definitions()
            .Query(1)
            .Column(1, 1, {{"COLUMNNAME", "name"}, {"TABLENAME", item}})
            .Column(1, 2, {{"COLUMNNAME", "qty"}, {"TABLENAME", item}})
            .Table(1, 1, item));
  // A null query means the definition was refused, and the log streamed on failure holds the
  // reason.
  QueryPtr query(LoadStoredQuery(1));
  ASSERT_NE(query, nullptr) << root_->Log();
  const auto columns = Columns(&query->columns);
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(Str(columns[0]->columnName) + "/" + Str(columns[1]->columnName), "name/qty");
  EXPECT_EQ(columns[0]->dataType, ZEL_SQL_VARCHAR);  // the dictionary's type of item.name
  EXPECT_EQ(columns[1]->dataType, ZEL_SQL_INT);
  EXPECT_EQ(query->tables.count, 1);
  EXPECT_EQ(query->joins.count, 0);
  EXPECT_EQ(query->criteria, nullptr);
  EXPECT_EQ(query->sort, nullptr);
  EXPECT_EQ(query->groupBy, nullptr);
  // The rows are sorted before comparing, because the engine gives no fixed order here.
  EXPECT_EQ(Sorted(Run(query.get())), (Rows{{"O'Brien", "7"}, {"bolt", "5"}, {"nut", "50"}}));
}

// Each word is compared exactly. Lowercase "count" gives no function, "LEFT JOIN" with a blank
// falls back to an inner join, and lowercase "like" is no operator at all, so that query is
// refused.
TEST_P(StoredQueryTest, WordsOfFunctionsJoinsAndOperatorsAreMatchedWithRegardToCase) {
  const std::string &item = root_->item, &note = root_->note;
  // An empty word means the column row gets no FUNCTIONNAME attribute at all (see the emplace_back
  // below).
  const struct {
    const char *function;
    uint8_t code;
  } functions[] = {{"COUNT", QUERY_FN_COUNT},
                   {"count", QUERY_FN_NONE},
                   {"MAX", QUERY_FN_MAX},
                   {"", QUERY_FN_NONE}};
  const struct {
    const char *word;
    uint8_t type;
  } joins[] = {{"LEFT_JOIN", LEFT_JOIN}, {"LEFT JOIN", INNER_JOIN}, {"INNER_JOIN", INNER_JOIN}};
  const struct {
    const char *word;
    uint8_t code;
  } operators[] = {{"LIKE", QUERY_OP_LIKE}, {"like", QUERY_OP_INVALID}, {"<=", QUERY_OP_LE}};
  // (a word that matches nothing compares nothing: that query is refused)
  Definitions defs;
  // Query 1 has one table and one column row per function word, with ids 1 to 4 in table order.
  defs.Query(1).Table(1, 1, item);
  int id = 1;
  for (const auto &f : functions) {
    Attrs attrs{{"COLUMNNAME", "qty"}, {"TABLENAME", item}};
    if (*f.function != '\0') attrs.emplace_back("FUNCTIONNAME", f.function);
    defs.Column(1, id++, attrs);
  }
  // Query 2 is defined by join rows only, with no Table rows.
  defs.Query(2);
  id = 1;
  for (const auto &j : joins)
    defs.Join(2, id++,
              {{"BASETABLENAME", item},
               {"REFTABLENAME", note},
               {"BASETABLECOLUMN", "id"},
               {"REFTABLECOLUMN", "id"},
               {"JOINTYPE", j.word}});
  id = 1;
  for (const auto &o : operators) {
    // Queries 11, 12 and 13 each compare name with "b%" under condition root 101, 102 or 103, one
    // per operator word.
    defs.Query(10 + id).Table(10 + id, 10 + id, item).Criteria(10 + id, 100 + id);
    defs.Relational(100 + id, "name", o.word, "b%");
    ++id;
  }
  Start(defs);

  QueryPtr q1(LoadStoredQuery(1));
  ASSERT_NE(q1, nullptr) << root_->Log();
  const auto columns = Columns(&q1->columns);
  // The columns come back in the order of their row ids, so index i lines up with functions[i].
  ASSERT_EQ(columns.size(), std::size(functions));
  for (size_t i = 0; i < columns.size(); ++i)
    EXPECT_EQ(columns[i]->function, functions[i].code) << "\"" << functions[i].function << "\"";

  QueryPtr q2(LoadStoredQuery(2));
  ASSERT_NE(q2, nullptr) << root_->Log();
  ASSERT_EQ(q2->joins.count, static_cast<int32_t>(std::size(joins)));
  size_t i = 0;
  // The join rows are walked in list order, matching joins[i].
  for (VectorNode *n = q2->joins.head; n != nullptr; n = n->next, ++i)
    EXPECT_EQ(static_cast<QueryJoin *>(n->element)->joinType, joins[i].type) << joins[i].word;

  for (i = 0; i < std::size(operators); ++i) {
    QueryPtr q(LoadStoredQuery(static_cast<int32_t>(11 + i)));
    if (operators[i].code == QUERY_OP_INVALID) {
      EXPECT_EQ(q, nullptr) << operators[i].word;
      continue;
    }
    ASSERT_NE(q, nullptr);
    ASSERT_NE(q->criteria, nullptr);
    EXPECT_EQ(q->criteria->op, operators[i].code) << operators[i].word;
  }
  // LIKE reaches the engine as LIKE.
  QueryPtr like(LoadStoredQuery(11));
  EXPECT_EQ(Run(like.get()), (Rows{{"1", "bolt", "5"}}));
}

// The columns refer to the tables by alias only. O'Brien has no note row, so its body is null
// instead of the row being dropped.
TEST_P(StoredQueryTest, ALeftJoinKeepsRowsWithoutPartner) {
  const std::string &item = root_->item, &note = root_->note;
  Start(Definitions()
            .Query(1)
            .Column(1, 1, {{"COLUMNNAME", "name"}, {"TABLEALIAS", "i"}})
            .Column(1, 2, {{"COLUMNNAME", "body"}, {"TABLEALIAS", "n"}})
            .Join(1, 1,
                  {{"BASETABLENAME", item},
                   {"BASETABLEALIAS", "i"},
                   {"REFTABLENAME", note},
                   {"REFTABLEALIAS", "n"},
                   {"BASETABLECOLUMN", "id"},
                   {"REFTABLECOLUMN", "id"},
                   {"JOINTYPE", "LEFT_JOIN"}}));
  QueryPtr query(LoadStoredQuery(1));
  ASSERT_NE(query, nullptr) << root_->Log();
  EXPECT_EQ(Sorted(Run(query.get())),
            (Rows{{"O'Brien", std::nullopt}, {"bolt", "a"}, {"nut", "b"}}));
}

// Query 1 is AND(qty > 4, name LIKE '%t'): bolt (5) and nut (50) pass, O'Brien (7) fails on the
// name. Query 2 is OR(qty >= 50, name = 'O''Brien').
TEST_P(StoredQueryTest, AnAndNodeOverTwoComparisonsAndItsTextInTheLog) {
  const std::string &item = root_->item;
  Start(Definitions()
            .Query(1)
            .Column(1, 1, {{"COLUMNNAME", "name"}, {"TABLENAME", item}})
            .Table(1, 1, item)
            .Criteria(1, 10)
            .Boolean(10, 11, 12, "AND")
            .Relational(11, "qty", ">", "4")
            .Relational(12, "name", "LIKE", "%t")
            .Query(2)
            .Table(2, 2, item)
            .Criteria(2, 20)
            .Boolean(20, 21, 22, "OR")
            .Relational(21, "qty", ">=", "50")
            .Relational(22, "name", "=", "O'Brien"));
  QueryPtr query(LoadStoredQuery(1));
  ASSERT_NE(query, nullptr) << root_->Log();
  const QueryCriteria *root = query->criteria;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->op, QUERY_OP_AND);
  ASSERT_NE(root->left, nullptr);
  ASSERT_NE(root->right, nullptr);
  // The left child is row 11, the LEXPRESSION of the AND row.
  EXPECT_EQ(Str(root->left->column->columnName) + " " + GetQueryOperatorWord(root->left->op) + " " +
                static_cast<const char *>(root->left->value),
            "qty > 4");
  EXPECT_EQ(root->right->op, QUERY_OP_LIKE);
  EXPECT_EQ(root->left->column->dataType, ZEL_SQL_VARCHAR);
  EXPECT_EQ(Sorted(Run(query.get())), (Rows{{"bolt"}, {"nut"}}));

  // An OR node; the quote inside the value is a quote of the value.
  QueryPtr either(LoadStoredQuery(2));
  ASSERT_NE(either, nullptr);
  EXPECT_EQ(either->criteria->op, QUERY_OP_OR);
  // Query 2 names no column, so whole rows come back.
  EXPECT_EQ(Sorted(Run(either.get())), (Rows{{"2", "nut", "50"}, {"3", "O'Brien", "7"}}));

  // The condition is printed to the log with operands and operators run together, without blanks.
  EXPECT_TRUE(PrintQueryCriteria(1, nullptr, nullptr));
  EXPECT_TRUE(root_->Logged("\nqty>4ANDnameLIKE%t\n")) << root_->Log();
}

// A nested condition keeps its nesting: (qty < 6 OR qty > 40) AND name LIKE 'n%' is nut alone
// (written flat, SQL would read qty < 6 OR (qty > 40 AND name LIKE 'n%') and add bolt).
TEST_P(StoredQueryTest, AnOrUnderAnAndKeepsItsNesting) {
  // With bolt 5, O'Brien 7 and nut 50: qty < 6 OR qty > 40 keeps bolt and nut, and name LIKE 'n%'
  // then leaves nut. Query 2 reuses rows 14 and 11 with the operands swapped and must give the
  // same row.
  const std::string &item = root_->item;
  Start(Definitions()
            .Query(1)
            .Column(1, 1, {{"COLUMNNAME", "name"}, {"TABLENAME", item}})
            .Table(1, 1, item)
            .Criteria(1, 10)
            .Boolean(10, 11, 14, "AND")
            .Boolean(11, 12, 13, "OR")
            .Relational(12, "qty", "<", "6")
            .Relational(13, "qty", ">", "40")
            .Relational(14, "name", "LIKE", "n%")
            .Query(2)
            .Column(2, 2, {{"COLUMNNAME", "name"}, {"TABLENAME", item}})
            .Table(2, 2, item)
            .Criteria(2, 20)
            .Boolean(20, 14, 11, "AND"));
  QueryPtr query(LoadStoredQuery(1));
  ASSERT_NE(query, nullptr) << root_->Log();
  EXPECT_EQ(Run(query.get()), (Rows{{"nut"}}));
  QueryPtr mirrored(LoadStoredQuery(2));
  ASSERT_NE(mirrored, nullptr) << root_->Log();
  EXPECT_EQ(Run(mirrored.get()), (Rows{{"nut"}}));
  // The printed text is flat, with no parentheses; the runs above are what show the nesting is
  // kept.
  EXPECT_TRUE(PrintQueryCriteria(1, nullptr, nullptr));
  EXPECT_TRUE(root_->Logged("\nqty<6ORqty>40ANDnameLIKEn%\n")) << root_->Log();
}

// Conditions that can only give broken SQL are refused when loaded, with an ERROR line that
// names the query and the row; the runner runs the sound query beside them.
TEST_P(StoredQueryTest, ConditionsThatCanOnlyGiveBrokenSqlAreRefused) {
  const std::string &item = root_->item;
  using Define = std::function<void(Definitions &, int)>;  // rows b, b + 1, ...; b the root
  const auto n = [](int id) { return std::to_string(id); };
  const struct {
    const char *what;
    Define define;
    std::function<std::string(int)> message;
  } cases[] = {
      {"a comparison whose operator is AND",
       [](Definitions &d, int b) { d.Relational(b, "qty", "AND", "4"); },
       [&](int b) { return "RelationalExp row " + n(b) + " has the operator \"AND\""; }},
      {"a comparison whose operator is OR, under an AND",
       [](Definitions &d, int b) {
         // The faulty comparison sits one level down (row b + 2), so the check must reach below
         // the root.
         d.Boolean(b, b + 1, b + 2, "AND")
             .Relational(b + 1, "qty", ">", "4")
             .Relational(b + 2, "qty", "OR", "5");
       },
       [&](int b) { return "RelationalExp row " + n(b + 2) + " has the operator \"OR\""; }},
      {"a comparison whose operator is no word of the table",
       [](Definitions &d, int b) { d.Relational(b, "qty", "is", "4"); },
       [&](int b) { return "RelationalExp row " + n(b) + " has the operator \"is\""; }},
      {"a comparison without column",
       [](Definitions &d, int b) { d.Relational(b, "", "=", "4"); },
       [&](int b) { return "RelationalExp row " + n(b) + " names no column"; }},
      {"an operand in neither table",
       [](Definitions &d, int b) {
         // Row b + 9 is defined in neither BooleanExp nor RelationalExp.
         d.Boolean(b, b + 1, b + 9, "AND").Relational(b + 1, "qty", ">", "4");
       },
       [&](int b) {
         return "expression " + n(b + 9) + ", an operand of BooleanExp row " + n(b) +
                ", is in neither";
       }},
      {"a row without right operand",
       [](Definitions &d, int b) {
         d.Boolean(b, b + 1, Definitions::kNoOperand, "OR").Relational(b + 1, "qty", ">", "4");
       },
       [&](int b) { return "BooleanExp row " + n(b) + " has no right operand"; }},
      {"two rows that contain each other",
       [](Definitions &d, int b) {
         // Row b names b + 1, and b + 1 names b again, which makes a cycle through the root.
         d.Boolean(b, b + 1, b + 2, "AND")
             .Boolean(b + 1, b + 2, b, "OR")
             .Relational(b + 2, "qty", ">", "4");
       },
       [&](int b) { return "expression " + n(b) + " contains itself"; }},
  };
  Definitions defs;
  int q = 1;
  for (const auto &c : cases) {
    // For example, q = 2 gives condition root 200, and its faulty OR comparison is row 202.
    defs.Query(q).Table(q, q, item).Criteria(q, 100 * q);
    c.define(defs, 100 * q);
    ++q;
  }
  defs.Query(50).Column(50, 50, {{"COLUMNNAME", "name"}, {"TABLENAME", item}}).Table(50, 50, item);
  Start(defs);

  q = 1;
  for (const auto &c : cases) {
    // The log is searched only from this mark, so a message from an earlier case cannot satisfy
    // this one.
    const size_t before = root_->Log().size();
    QueryPtr query(LoadStoredQuery(q));
    EXPECT_EQ(query, nullptr) << c.what;
    const std::string expected = "[ERROR] Stored query " + n(q) + ": " + c.message(100 * q);
    EXPECT_NE(root_->Log().find(expected, before), std::string::npos)
        << c.what << ": no \"" << expected << "\" in\n"
        << root_->Log().substr(before);
    // The builder alone refuses the same rows.
    MemPool *pool = CreateSubPool();
    // BuildBooleanExp takes the root row id and a connection; the handle is released and the pool
    // destroyed each round.
    EXPECT_EQ(BuildBooleanExp(100 * q, pool, GetConnectionHandle("db")), nullptr) << c.what;
    ReleaseConnectionHandle("db");
    DestroySubPool(pool);
    ++q;
  }
  const size_t before = root_->Log().size();
  // Of all the queries, only query 50 is sound, so exactly one select is generated.
  ASSERT_TRUE(RunStoredQueries());
  const std::string run = root_->Log().substr(before);
  EXPECT_EQ(Occurrences(run, "Generated Select Query: "), 1u) << run;
  EXPECT_NE(run.find("O'Brien"), std::string::npos) << "the sound query ran";
}

// The last SORTTYPE given decides: one that begins with D or d sorts descending, any other
// ascending; without any, the sort is descending.
TEST_P(StoredQueryTest, TheLastSortTypeGivenDecidesTheDirection) {
  // With qty bolt 5, O'Brien 7 and nut 50, descending order is nut, O'Brien, bolt. An empty type
  // adds a sort row without a type, so {"D", ""} stays descending and {"", ""} falls to the
  // default.
  const std::string &item = root_->item;
  const struct {
    std::vector<const char *> sortTypes;  // one sort row on qty each ("": none)
    std::vector<const char *> rows;       // the names, in the order the query gives them
  } cases[] = {
      {{"ASC", "DESC"}, {"nut", "O'Brien", "bolt"}},
      {{"DESC", "ASC"}, {"bolt", "O'Brien", "nut"}},
      {{"desc"}, {"nut", "O'Brien", "bolt"}},
      {{"a"}, {"bolt", "O'Brien", "nut"}},
      {{"D", ""}, {"nut", "O'Brien", "bolt"}},
      {{"Ascending", ""}, {"bolt", "O'Brien", "nut"}},
      {{"", ""}, {"nut", "O'Brien", "bolt"}},
  };
  Definitions defs;
  // sortId keeps counting across queries, so every sort row id is unique.
  int q = 1, sortId = 1;
  for (const auto &c : cases) {
    defs.Query(q).Column(q, q, {{"COLUMNNAME", "name"}, {"TABLENAME", item}}).Table(q, q, item);
    for (const char *sortType : c.sortTypes) defs.Sort(q, sortId++, item, "qty", sortType);
    ++q;
  }
  Start(defs);
  q = 1;
  for (const auto &c : cases) {
    QueryPtr query(LoadStoredQuery(q++));
    ASSERT_NE(query, nullptr) << root_->Log();
    ASSERT_NE(query->sort, nullptr);
    Rows expected;
    for (const char *name : c.rows) expected.push_back({name});
    // The order is compared as given, with no sorting.
    EXPECT_EQ(Run(query.get()), expected) << ::testing::PrintToString(c.sortTypes);
  }
}

// Rows 1 .. 10^digits of BooleanExp, each an AND of the next row and the comparison 900000,
// the last one of the comparison twice: one statement on every engine.
std::string DeepChain(EngineKind kind, int digits) {
  // Firebird cannot select without a table, so each digit select reads from the one-row
  // RDB$DATABASE.
  const std::string one = kind == EngineKind::kFirebird ? " FROM RDB$DATABASE" : "";
  std::string table = "(SELECT 0 AS d" + one;
  for (int d = 1; d < 10; ++d) table += " UNION ALL SELECT " + std::to_string(d) + one;
  table += ")";
  // Each alias d_i is a digit table, and n = 1 + sum of d_i.d * 10^i over the cross join. With
  // digits = 2 that gives "1 + d0.d * 1 + d1.d * 10", covering 1 to 100 once each.
  std::string number = "1", from;
  int scale = 1;
  for (int i = 0; i < digits; ++i, scale *= 10) {
    const std::string alias = "d" + std::to_string(i);
    number += " + " + alias + ".d * " + std::to_string(scale);
    from += (i > 0 ? ", " : "") + table + " " + alias;
  }
  // After the loop scale is 10^digits, so the last row, n = scale, names comparison 900000 as both
  // operands.
  const std::string last = std::to_string(scale);
  return "INSERT INTO BooleanExp (B_ID, LEXPRESSION, REXPRESSION, OPERATOR) SELECT n, CASE WHEN "
         "n < " + last + " THEN n + 1 ELSE 900000 END, 900000, 'AND' FROM (SELECT " + number +
         " AS n FROM " + from + ") x";
}

// Conditions a database can hold that no call stack or exponential walk would survive: a
// chain 100,000 rows deep is read, built, written and printed (elsewhere 1,000 rows, enough
// to have the tables read whole: the depth itself is the same code on every engine);
// rows that name the next row as both operands are built once each (one node under both
// operands), so forty of them are refused for their size at once instead of being built 2^40
// times, and the runner goes on.
TEST_P(StoredQueryTest, DeepAndSharedConditionsAreBuiltOnceWithoutRecursion) {
  const std::string &item = root_->item;
  const bool inProcess = GetParam().kind == EngineKind::kSqlite && GetParam().native_env[0] != '\0';
  // Only SQLite with a non-empty native_env gets the 100,000-row chain.
  const int digits = inProcess ? 5 : 3;
  const int depth = inProcess ? 100000 : 1000;
  Definitions defs;
  // Condition root 1 is the head of the chain that DeepChain inserts; row 900000 is the comparison
  // qty > 0.
  defs.Query(1).Table(1, 1, item).Criteria(1, 1).Relational(900000, "qty", ">", "0");
  // Query 2: forty rows, each naming the next twice; query 3: four of them over qty > 6.
  defs.Query(2).Table(2, 2, item).Criteria(2, 800001).Relational(800100, "qty", ">", "4");
  // Rows 800001 to 800040 alternate AND and OR, and each names the next row twice; the last names
  // 800100. Written out as a tree, this would have 2^40 leaves.
  for (int k = 1; k <= 40; ++k)
    defs.Boolean(800000 + k, k < 40 ? 800001 + k : 800100, k < 40 ? 800001 + k : 800100,
                 k % 2 != 0 ? "AND" : "OR");
  defs.Query(3)
      .Column(3, 3, {{"COLUMNNAME", "name"}, {"TABLENAME", item}})
      .Table(3, 3, item)
      .Criteria(3, 700001)
      .Relational(700100, "qty", ">", "6");
  for (int k = 1; k <= 4; ++k)
    defs.Boolean(700000 + k, k < 4 ? 700001 + k : 700100, k < 4 ? 700001 + k : 700100,
                 k % 2 != 0 ? "AND" : "OR");
  defs.Query(4).Column(4, 4, {{"COLUMNNAME", "name"}, {"TABLENAME", item}}).Table(4, 4, item);
  Start(defs);
  // An empty string from Execute means the insert succeeded.
  ASSERT_EQ(db_.Execute(DeepChain(GetParam().kind, digits)), "");

  QueryPtr deep(LoadStoredQuery(1));
  ASSERT_NE(deep, nullptr) << LogFrom(0).substr(0, 4000);
  int levels = 0;
  const QueryCriteria *node = deep->criteria;
  // Following left children counts one AND per chain row and stops on the comparison that the last
  // row shares.
  for (; node != nullptr && node->op == QUERY_OP_AND; node = node->left) ++levels;
  EXPECT_EQ(levels, depth);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->op, QUERY_OP_GT);
  // The root's right operand is that same bottom node, so row 900000 is built once.
  EXPECT_EQ(deep->criteria->right, node) << "the comparison all rows share is one node";
  char *text = GenerateSelectQuery(deep.get());
  ASSERT_NE(text, nullptr);
  // Each chain row's right operand contributes one comparison, and the last row's left operand
  // adds one more: depth + 1.
  EXPECT_EQ(Occurrences(text, "qty >  '0' "), static_cast<size_t>(depth) + 1);
  std::free(text);
  size_t mark = LogSize();
  EXPECT_TRUE(PrintQueryCriteria(1, nullptr, nullptr));
  std::string expected = "\nqty>0";
  for (int i = 0; i < depth; ++i) expected += "ANDqty>0";
  EXPECT_NE(LogFrom(mark).find(expected + "\n"), std::string::npos);

  mark = LogSize();
  // Both loading and printing refuse query 2 for its size, so the refusal is logged twice.
  EXPECT_EQ(LoadStoredQuery(2), nullptr);
  EXPECT_FALSE(PrintQueryCriteria(2, nullptr, nullptr));
  const std::string refused = LogFrom(mark);
  EXPECT_EQ(Occurrences(refused, "comparisons and operators; the query is not built"), 2u)
      << refused;
  EXPECT_NE(refused.find("[ERROR] Stored query 2: BooleanExp row 8000"), std::string::npos);

  QueryPtr shared(LoadStoredQuery(3));
  ASSERT_NE(shared, nullptr) << LogFrom(mark);
  // qty > 6 combined with itself by AND or OR keeps O'Brien (7) and nut (50).
  EXPECT_EQ(shared->criteria->left, shared->criteria->right) << "the shared row is one node";
  EXPECT_EQ(Sorted(Run(shared.get())), (Rows{{"O'Brien"}, {"nut"}}));

  // The runner is held up by none of them: it runs query 3 and 4 (query 1 is too deep for
  // some engines to take) and ends.
  db_.Execute("DELETE FROM QueryvsCriteria WHERE QUERY_ID = 1");
  db_.Execute("DELETE FROM QueryDetails WHERE QUERY_ID = 1");
  mark = LogSize();
  ASSERT_TRUE(RunStoredQueries());
  // Query 2 is refused, and query 1's rows were deleted, so only queries 3 and 4 are generated.
  EXPECT_EQ(Occurrences(LogFrom(mark), "Generated Select Query: "), 2u);
}

// The inner join keeps bolt and nut, and each has its own body, so every group counts 1.
TEST_P(StoredQueryTest, GroupByColumnsWithACount) {
  const std::string &item = root_->item, &note = root_->note;
  Start(Definitions()
            .Query(1)
            .Column(1, 1, {{"COLUMNNAME", "body"}, {"TABLENAME", note}})
            .Column(1, 2, {{"COLUMNNAME", "id"}, {"TABLENAME", item}, {"FUNCTIONNAME", "COUNT"}})
            .Join(1, 1,
                  {{"BASETABLENAME", item},
                   {"REFTABLENAME", note},
                   {"BASETABLECOLUMN", "id"},
                   {"REFTABLECOLUMN", "id"},
                   {"JOINTYPE", "INNER_JOIN"}})
            .GroupBy(1, 1, note, "body"));
  QueryPtr query(LoadStoredQuery(1));
  ASSERT_NE(query, nullptr) << root_->Log();
  ASSERT_NE(query->groupBy, nullptr);
  EXPECT_EQ(query->groupBy->having, nullptr);
  EXPECT_EQ(Sorted(Run(query.get())), (Rows{{"a", "1"}, {"b", "1"}}));
}

// The first column row carries an alias and a function, and the second row must not take them
// over; the same holds for table alias "i" and the second table row.
TEST_P(StoredQueryTest, EveryRowReadsItsDetailsAfresh) {
  const std::string &item = root_->item;
  // The first column has an alias, a table alias and a function; the second has none.
  Start(Definitions()
            .Query(1)
            .Column(1, 1,
                    {{"COLUMNNAME", "qty"},
                     {"COLUMNALIAS", "most"},
                     {"TABLENAME", item},
                     {"FUNCTIONNAME", "MAX"}})
            .Column(1, 2, {{"COLUMNNAME", "qty"}, {"TABLENAME", item}})
            .Table(1, 1, item, "i")
            .Table(1, 2, root_->note)
            .Query(2)
            .Sort(2, 1, item, "qty", "D")
            .Sort(2, 2, item, "name", ""));
  QueryPtr query(LoadStoredQuery(1));
  ASSERT_NE(query, nullptr) << root_->Log();
  const auto columns = Columns(&query->columns);
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0]->function, QUERY_FN_MAX);
  EXPECT_EQ(Str(columns[0]->columnAlias), "most");
  EXPECT_EQ(columns[1]->function, QUERY_FN_NONE);
  EXPECT_EQ(columns[1]->columnAlias, nullptr);
  // The second element of the tables list is the note row, which has no alias.
  auto *second = static_cast<QueryTable *>(query->tables.head->next->element);
  EXPECT_EQ(second->tableAlias, nullptr);
  // A sort row without a type keeps the direction of the row before it that had one.
  QueryPtr sorted(LoadStoredQuery(2));
  ASSERT_NE(sorted, nullptr);
  // Sort row 2 has an empty type, so the D of row 1 decides.
  EXPECT_EQ(sorted->sort->ascending, 0);
}

TEST_P(StoredQueryTest, NamesTheDictionaryDoesNotKnowNeverReachAStatement) {
  const std::string &item = root_->item, &note = root_->note;
  // This text would end the column list and start a second statement if it were ever pasted into
  // SQL.
  const std::string injected = "qty FROM " + item + "; DROP TABLE " + note + " --";
  const struct {
    const char *what;
    std::function<void(Definitions &, int)> define;
  } cases[] = {
      {"a column name with SQL in it",
       [&](Definitions &d, int q) {
         d.Column(q, q, {{"COLUMNNAME", injected}, {"TABLENAME", item}}).Table(q, q, item);
       }},
      {"a column of no table",
       [&](Definitions &d, int q) {
         d.Column(q, q, {{"COLUMNNAME", "nosuch"}}).Table(q, q, item);
       }},
      {"a column of another table",
       [&](Definitions &d, int q) {
         d.Column(q, q, {{"COLUMNNAME", "body"}, {"TABLENAME", item}}).Table(q, q, item);
       }},
      {"a table the dictionary does not know",
       [&](Definitions &d, int q) { d.Table(q, q, item + " , " + note); }},
      {"a table alias with a blank",
       [&](Definitions &d, int q) { d.Table(q, q, item, "i; DELETE FROM " + item); }},
      {"a column alias with a quote",
       [&](Definitions &d, int q) {
         d.Column(q, q, {{"COLUMNNAME", "qty"}, {"TABLENAME", item}, {"COLUMNALIAS", "a'b"}})
             .Table(q, q, item);
       }},
      {"a join column of the other table",
       [&](Definitions &d, int q) {
         d.Join(q, q,
                {{"BASETABLENAME", item},
                 {"REFTABLENAME", note},
                 {"BASETABLECOLUMN", "id"},
                 {"REFTABLECOLUMN", "qty"},
                 {"JOINTYPE", "INNER_JOIN"}});
       }},
      {"a sort column with SQL in it",
       [&](Definitions &d, int q) { d.Table(q, q, item).Sort(q, q, item, "qty; DROP", "A"); }},
      {"a group-by table it does not know",
       [&](Definitions &d, int q) { d.Table(q, q, item).GroupBy(q, q, "nosuch", "qty"); }},
      {"a compared identifier with SQL in it",
       [&](Definitions &d, int q) {
         d.Table(q, q, item).Criteria(q, 100 + q).Relational(100 + q, "1=1 OR qty", ">", "0");
       }},
      {"an expression that contains itself",
       [&](Definitions &d, int q) {
         d.Table(q, q, item).Criteria(q, 100 + q).Boolean(100 + q, 100 + q, 100 + q, "AND");
       }},
      {"a condition in neither expression table",
       [&](Definitions &d, int q) { d.Table(q, q, item).Criteria(q, 999); }},
  };
  Definitions defs;
  int q = 1;
  // Query(q) returns the builder, which the case fills in; the comma then advances q.
  for (const auto &c : cases) c.define(defs.Query(q), q), ++q;
  // One sound query beside them: the runner runs it and goes on.
  defs.Query(50).Column(50, 50, {{"COLUMNNAME", "name"}, {"TABLENAME", item}}).Table(50, 50, item);
  Start(defs);

  const size_t started = root_->Log().size();
  q = 1;
  for (const auto &c : cases) {
    const size_t before = root_->Log().size();
    QueryPtr query(LoadStoredQuery(q++));
    EXPECT_EQ(query, nullptr) << c.what;
    // Every case is refused at load time with a "not built" line after its own mark.
    EXPECT_NE(root_->Log().find("the query is not built", before), std::string::npos) << c.what;
  }
  ASSERT_TRUE(RunStoredQueries());
  // note still holds both of its rows, so no statement dropped it.
  EXPECT_EQ(Count(note), 2) << "a statement ran with the injected text";
  // The injected text is in the log only where its refusals name it.
  for (const std::string &line : LinesWith(root_->Log().substr(started), injected))
    EXPECT_NE(line.find("the query is not built"), std::string::npos) << line;
  const std::string log = root_->Log();
  EXPECT_NE(log.find("O'Brien"), std::string::npos) << "the sound query's result is in the log";
}

TEST_P(StoredQueryTest, QueriesAssembledInCodeWithOneCallPerJoinAndColumn) {
  const std::string &item = root_->item, &note = root_->note;
  // The empty definition only starts the framework; the queries below are built in code.
  Start(Definitions().Query(1));
  // A left join on a column both tables have, written once.
  QueryPtr left(CreateSelectQuery());
  ASSERT_TRUE(AddQueryColumn(left.get(), nullptr, "i", "name", nullptr, 0, ZEL_SQL_VARCHAR, 0));
  ASSERT_TRUE(AddQueryColumn(left.get(), nullptr, "n", "body", nullptr, 0, ZEL_SQL_VARCHAR, 0));
  // The final arguments give one column name, "id", which is used for both tables of the join.
  ASSERT_TRUE(
      AddJoinOnColumns(left.get(), item.c_str(), "i", note.c_str(), "n", LEFT_JOIN, 1, "id"));
  EXPECT_EQ(Sorted(Run(left.get())),
            (Rows{{"O'Brien", std::nullopt}, {"bolt", "a"}, {"nut", "b"}}));

  // An inner join on column lists of each table.
  QueryPtr inner(CreateSelectQuery());
  // The column lists come from the query's own pool, so they last as long as the query.
  MemPool *pool = inner->pool;
  Vector *base = MakeColumnVectorForJoin(pool, item.c_str(), 1, "id");
  Vector *ref = MakeColumnVectorForJoin(pool, note.c_str(), 1, "id");
  ASSERT_NE(base, nullptr);
  ASSERT_EQ(ref->count, 1);
  EXPECT_EQ(Str(static_cast<QueryColumn *>(ref->head->element)->tableName), note);
  ASSERT_TRUE(AddQueryColumn(inner.get(), item.c_str(), nullptr, "qty", nullptr, 0, ZEL_SQL_INT,
                             QUERY_FN_SUM));
  ASSERT_TRUE(AddJoinToQuery(inner.get(), item.c_str(), nullptr, note.c_str(), nullptr, INNER_JOIN,
                             base, ref));
  // The inner join keeps bolt (5) and nut (50), since O'Brien has no note, so SUM(qty) = 55.
  EXPECT_EQ(Run(inner.get()), (Rows{{"55"}}));

  // Column-name lists hold copies; a plain column needs a name.
  std::string name = "qty";
  Vector *names = MakeColumnVector(pool, 2, name.c_str(), "name");
  // Changing the source string after the call leaves the list unchanged, because the list holds
  // its own copy.
  name = "changed";
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(names->count, 2);
  EXPECT_EQ(Str(static_cast<const char *>(names->head->element)), "qty");
  EXPECT_EQ(Str(static_cast<const char *>(names->head->next->element)), "name");
  // A plain column without a name is refused, and a column list without a pool is null.
  EXPECT_FALSE(AddQueryColumn(inner.get(), item.c_str(), nullptr, nullptr, nullptr, 0, 5, 0));
  EXPECT_EQ(MakeColumnVector(nullptr, 1, "x"), nullptr);
}

TEST_P(StoredQueryTest, TheRunnerInsideARunningFrameworkLeavesItRunning) {
  const AppRoot &app = *root_;
  Start(ThreeQueries(app.item));
  LogInfo("marker before the runner\n");
  // These values are recorded before the run so that each can be compared after it.
  const int tables = GetTableDefnList()->count;
  const int users = GetMemPoolUsers();
  const uint8_t mapMode = IsDSNMapValid();
  const int dataSources = GetConnParamsList()->count;
  const int pooled = GetConnectionPool()->count;

  ASSERT_TRUE(RunStoredQueries());
  const std::string log = app.Log();
  // The marker is still in the log, so the runner did not restart it.
  EXPECT_NE(log.find("marker before the runner"), std::string::npos) << "the log was started anew";
  EXPECT_EQ(Occurrences(log, "Generated Select Query: "), 3u);
  EXPECT_NE(log.find("nut"), std::string::npos);

  // Everything is as it was: dictionary, connections, pools, log, the store.
  EXPECT_EQ(GetTableDefnList()->count, tables);
  EXPECT_EQ(GetMemPoolUsers(), users);
  EXPECT_EQ(IsDSNMapValid(), mapMode) << "the engine's dialect is still the one in use";
  EXPECT_EQ(GetConnParamsList()->count, dataSources);
  EXPECT_EQ(GetConnectionPool()->count, pooled);
  EXPECT_NE(LogTrace("still at the TRACE level\n"), 0) << "the log kept its level";
  EXPECT_NE(GetConnectionHandle("db"), nullptr);
  ReleaseConnectionHandle("db");
  // The note table either loads or is already loaded.
  EXPECT_TRUE(LoadTable(app.note.c_str()) || GetTableDataByName(app.note.c_str()) != nullptr);
  LogInfo("marker after the runner\n");
  EXPECT_TRUE(app.Logged("marker after the runner"));
  // Building query 2 again after the runner generates one more select, for 4 in all.
  BuildStoredQuery(2);
  EXPECT_EQ(Occurrences(app.Log(), "Generated Select Query: "), 4u);
  // Once DeInitCorbel has run, no pool users are left.
  DeInitCorbel();
  EXPECT_EQ(GetMemPoolUsers(), 0);
}

// The single parameter is TheEngine(), and test names come from EngineName.
INSTANTIATE_TEST_SUITE_P(Engine, StoredQueryTest, ::testing::Values(TheEngine()), EngineName);

}  // namespace
}  // namespace corbel::testing
