// Stored queries as an application keeps them, on each engine (shared bodies; one program per
// engine): the definition tables created by the framework from "storedqueries.xml" and filled
// from the root's default data, each definition built into a query model, generated and run
// on the engine; the runner inside a running framework.
#include "tests/persistence/stored_query_fixture.h"

namespace corbel::testing {
namespace {

using namespace storedq;

TEST_P(StoredQueryTest, TwoColumnsOfOneTableAreSelectedFromThatTable) {
  const std::string &item = root_->item;
  Start(Definitions()
            .Query(1)
            .Column(1, 1, {{"COLUMNNAME", "name"}, {"TABLENAME", item}})
            .Column(1, 2, {{"COLUMNNAME", "qty"}, {"TABLENAME", item}})
            .Table(1, 1, item));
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
  EXPECT_EQ(Sorted(Run(query.get())), (Rows{{"O'Brien", "7"}, {"bolt", "5"}, {"nut", "50"}}));
}

TEST_P(StoredQueryTest, WordsOfFunctionsJoinsAndOperatorsAreMatchedWithRegardToCase) {
  const std::string &item = root_->item, &note = root_->note;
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
  Definitions defs;
  defs.Query(1).Table(1, 1, item);
  int id = 1;
  for (const auto &f : functions) {
    Attrs attrs{{"COLUMNNAME", "qty"}, {"TABLENAME", item}};
    if (*f.function != '\0') attrs.emplace_back("FUNCTIONNAME", f.function);
    defs.Column(1, id++, attrs);
  }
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
    defs.Query(10 + id).Table(10 + id, 10 + id, item).Criteria(10 + id, 100 + id);
    defs.Relational(100 + id, "name", o.word, "b%");
    ++id;
  }
  Start(defs);

  QueryPtr q1(LoadStoredQuery(1));
  ASSERT_NE(q1, nullptr) << root_->Log();
  const auto columns = Columns(&q1->columns);
  ASSERT_EQ(columns.size(), std::size(functions));
  for (size_t i = 0; i < columns.size(); ++i)
    EXPECT_EQ(columns[i]->function, functions[i].code) << "\"" << functions[i].function << "\"";

  QueryPtr q2(LoadStoredQuery(2));
  ASSERT_NE(q2, nullptr) << root_->Log();
  ASSERT_EQ(q2->joins.count, static_cast<int32_t>(std::size(joins)));
  size_t i = 0;
  for (VectorNode *n = q2->joins.head; n != nullptr; n = n->next, ++i)
    EXPECT_EQ(static_cast<QueryJoin *>(n->element)->joinType, joins[i].type) << joins[i].word;

  for (i = 0; i < std::size(operators); ++i) {
    QueryPtr q(LoadStoredQuery(static_cast<int32_t>(11 + i)));
    ASSERT_NE(q, nullptr);
    ASSERT_NE(q->criteria, nullptr);
    EXPECT_EQ(q->criteria->op, operators[i].code) << operators[i].word;
  }
  // LIKE reaches the engine as LIKE.
  QueryPtr like(LoadStoredQuery(11));
  EXPECT_EQ(Run(like.get()), (Rows{{"1", "bolt", "5"}}));
}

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
  EXPECT_EQ(Sorted(Run(either.get())), (Rows{{"2", "nut", "50"}, {"3", "O'Brien", "7"}}));

  EXPECT_TRUE(PrintQueryCriteria(1, nullptr, nullptr));
  EXPECT_TRUE(root_->Logged("\nqty>4ANDnameLIKE%t\n")) << root_->Log();
}

TEST_P(StoredQueryTest, AnOperandInNeitherTableIsLeftEmpty) {
  const std::string &item = root_->item;
  Start(Definitions()
            .Query(1)
            .Table(1, 1, item)
            .Criteria(1, 10)
            .Boolean(10, 11, 99, "AND")
            .Relational(11, "qty", ">", "4"));
  QueryPtr query(LoadStoredQuery(1));
  ASSERT_NE(query, nullptr) << root_->Log();
  ASSERT_NE(query->criteria, nullptr);
  EXPECT_EQ(query->criteria->op, QUERY_OP_AND);
  EXPECT_NE(query->criteria->left, nullptr);
  EXPECT_EQ(query->criteria->right, nullptr);
  EXPECT_TRUE(root_->Logged("[DEBUG] \nInvalid ID\n")) << root_->Log();
}

TEST_P(StoredQueryTest, TheSortFlagIsTheFirstCharacterOfTheLastSortType) {
  const std::string &item = root_->item;
  Start(Definitions()
            .Query(1)
            .Column(1, 1, {{"COLUMNNAME", "qty"}, {"TABLENAME", item}})
            .Table(1, 1, item)
            .Sort(1, 1, item, "qty", "ASC")
            .Sort(1, 2, item, "name", "DESC")
            .Query(2)
            .Column(2, 3, {{"COLUMNNAME", "qty"}, {"TABLENAME", item}})
            .Table(2, 2, item)
            .Sort(2, 3, item, "name", "")
            .Sort(2, 4, item, "qty", "")
            .Query(3)
            .Column(3, 5, {{"COLUMNNAME", "qty"}, {"TABLENAME", item}})
            .Table(3, 3, item)
            .Sort(3, 5, item, "qty", ""));
  QueryPtr flagged(LoadStoredQuery(1));
  ASSERT_NE(flagged, nullptr) << root_->Log();
  ASSERT_NE(flagged->sort, nullptr);
  EXPECT_EQ(flagged->sort->ascending, 'D');
  EXPECT_EQ(flagged->sort->columns->count, 2);
  EXPECT_EQ(Run(flagged.get()), (Rows{{"5"}, {"7"}, {"50"}}));  // any flag but 0 is ascending

  QueryPtr unflagged(LoadStoredQuery(2));
  ASSERT_NE(unflagged, nullptr);
  ASSERT_NE(unflagged->sort, nullptr);
  EXPECT_EQ(unflagged->sort->ascending, 0);
  EXPECT_EQ(Sorted(Run(unflagged.get())), (Rows{{"5"}, {"50"}, {"7"}}));
  QueryPtr descending(LoadStoredQuery(3));
  ASSERT_NE(descending, nullptr);
  EXPECT_EQ(Run(descending.get()), (Rows{{"50"}, {"7"}, {"5"}}));
}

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
  auto *second = static_cast<QueryTable *>(query->tables.head->next->element);
  EXPECT_EQ(second->tableAlias, nullptr);
  // A sort row without a type keeps the flag of the row before it that had one.
  QueryPtr sorted(LoadStoredQuery(2));
  ASSERT_NE(sorted, nullptr);
  EXPECT_EQ(sorted->sort->ascending, 'D');
}

TEST_P(StoredQueryTest, NamesTheDictionaryDoesNotKnowNeverReachAStatement) {
  const std::string &item = root_->item, &note = root_->note;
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
    EXPECT_NE(root_->Log().find("the query is not built", before), std::string::npos) << c.what;
  }
  ASSERT_TRUE(RunStoredQueries());
  EXPECT_EQ(Count(note), 2) << "a statement ran with the injected text";
  // The injected text is in the log only where its refusals name it.
  for (const std::string &line : LinesWith(root_->Log().substr(started), injected))
    EXPECT_NE(line.find("the query is not built"), std::string::npos) << line;
  const std::string log = root_->Log();
  EXPECT_NE(log.find("O'Brien"), std::string::npos) << "the sound query's result is in the log";
}

TEST_P(StoredQueryTest, QueriesAssembledInCodeWithOneCallPerJoinAndColumn) {
  const std::string &item = root_->item, &note = root_->note;
  Start(Definitions().Query(1));
  // A left join on a column both tables have, written once.
  QueryPtr left(CreateSelectQuery());
  ASSERT_TRUE(AddQueryColumn(left.get(), nullptr, "i", "name", nullptr, 0, ZEL_SQL_VARCHAR, 0));
  ASSERT_TRUE(AddQueryColumn(left.get(), nullptr, "n", "body", nullptr, 0, ZEL_SQL_VARCHAR, 0));
  ASSERT_TRUE(
      AddJoinOnColumns(left.get(), item.c_str(), "i", note.c_str(), "n", LEFT_JOIN, 1, "id"));
  EXPECT_EQ(Sorted(Run(left.get())),
            (Rows{{"O'Brien", std::nullopt}, {"bolt", "a"}, {"nut", "b"}}));

  // An inner join on column lists of each table.
  QueryPtr inner(CreateSelectQuery());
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
  EXPECT_EQ(Run(inner.get()), (Rows{{"55"}}));

  // Column-name lists hold copies; a plain column needs a name.
  std::string name = "qty";
  Vector *names = MakeColumnVector(pool, 2, name.c_str(), "name");
  name = "changed";
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(names->count, 2);
  EXPECT_EQ(Str(static_cast<const char *>(names->head->element)), "qty");
  EXPECT_EQ(Str(static_cast<const char *>(names->head->next->element)), "name");
  EXPECT_FALSE(AddQueryColumn(inner.get(), item.c_str(), nullptr, nullptr, nullptr, 0, 5, 0));
  EXPECT_EQ(MakeColumnVector(nullptr, 1, "x"), nullptr);
}

TEST_P(StoredQueryTest, TheRunnerInsideARunningFrameworkLeavesItRunning) {
  const AppRoot &app = *root_;
  Start(ThreeQueries(app.item));
  LogInfo("marker before the runner\n");
  const int tables = GetTableDefnList()->count;
  const int users = GetMemPoolUsers();
  const uint8_t mapMode = IsDSNMapValid();
  const int dataSources = GetConnParamsList()->count;
  const int pooled = GetConnectionPool()->count;

  ASSERT_TRUE(RunStoredQueries());
  const std::string log = app.Log();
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
  EXPECT_TRUE(LoadTable(app.note.c_str()) || GetTableDataByName(app.note.c_str()) != nullptr);
  LogInfo("marker after the runner\n");
  EXPECT_TRUE(app.Logged("marker after the runner"));
  BuildStoredQuery(2);
  EXPECT_EQ(Occurrences(app.Log(), "Generated Select Query: "), 4u);
  DeInitCorbel();
  EXPECT_EQ(GetMemPoolUsers(), 0);
}

INSTANTIATE_TEST_SUITE_P(Engine, StoredQueryTest, ::testing::Values(TheEngine()), EngineName);

}  // namespace
}  // namespace corbel::testing
