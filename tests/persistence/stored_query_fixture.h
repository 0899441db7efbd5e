// The stored-query test fixture: a framework root on one engine whose dictionary lists the
// definition tables, two tables of rows, definitions written as default data, and the rows
// a query model gives on the engine.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <corbel/connpool.h>
#include <corbel/dictionary.h>
#include <corbel/log.h>
#include <corbel/mempool.h>
#include <corbel/persistence.h>
#include <corbel/root.h>
#include <corbel/store.h>
#include <corbel/storedquery.h>

#include "tests/persistence/app_root.h"

namespace corbel::testing::storedq {

using Rows = std::vector<std::vector<std::optional<std::string>>>;
using Attrs = std::vector<std::pair<std::string, std::string>>;

inline const char *const kDefinitionTables[] = {
    "QueryDetails", "QueryvsColumns",  "ColumnDetails", "QueryvsTables",  "TableDetails",
    "QueryvsJoins", "JoinDetails",     "QueryvsGB",     "GroupByDetails", "QueryvsSort",
    "SortDetails",  "QueryvsCriteria", "BooleanExp",    "RelationalExp"};

// Escapes only the four characters that would end or break a double-quoted XML attribute; '>' may
// stand as is there. Each character is handled once, so an '&' written out is never escaped a
// second time, as in "O'Brien" becoming "O&apos;Brien".
inline std::string XmlAttribute(const std::string &text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Gives the whole line around each match, so a line with two matches appears twice. The search
// restarts one past the match, so overlapping matches count too. With no newline before the match,
// begin is npos and the unsigned wrap makes end - begin - 1 equal end, which is the right length
// from 0. With no newline after it, the line runs to the end of the text.
inline std::vector<std::string> LinesWith(const std::string &text, const std::string &part) {
  std::vector<std::string> lines;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    const size_t begin = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(begin == std::string::npos ? 0 : begin + 1,
                                end == std::string::npos ? std::string::npos : end - begin - 1));
  }
  return lines;
}

// Stored query definitions as rows of the root's default data.
class Definitions {
 public:
  // Writes only the QueryDetails row; the other parts of query `id` are added by the calls below,
  // in any order.
  Definitions &Query(int id) { return Row("QueryDetails", {{"QUERY_ID", N(id)}}); }
  // Writes the link row tying the column to its query, then the detail row with COLUMN_ID first
  // and the caller's attributes after it.
  Definitions &Column(int query, int id, const Attrs &attrs) {
    Row("QueryvsColumns", {{"QUERY_ID", N(query)}, {"COLUMN_ID", N(id)}});
    return Row("ColumnDetails", With({{"COLUMN_ID", N(id)}}, attrs));
  }
  // An empty alias leaves TABLEALIAS out of the row instead of writing it empty.
  Definitions &Table(int query, int id, const std::string &name, const std::string &alias = "") {
    Row("QueryvsTables", {{"QUERY_ID", N(query)}, {"TABLE_ID", N(id)}});
    Attrs attrs{{"TABLE_ID", N(id)}, {"TABLENAME", name}};
    if (!alias.empty()) attrs.emplace_back("TABLEALIAS", alias);
    return Row("TableDetails", attrs);
  }
  Definitions &Join(int query, int id, const Attrs &attrs) {
    Row("QueryvsJoins", {{"QUERY_ID", N(query)}, {"JOIN_ID", N(id)}});
    return Row("JoinDetails", With({{"JOIN_ID", N(id)}}, attrs));
  }
  // The group-by column is named by table and column name, not by a column id.
  Definitions &GroupBy(int query, int id, const std::string &table, const std::string &column) {
    Row("QueryvsGB", {{"QUERY_ID", N(query)}, {"GB_ID", N(id)}});
    return Row("GroupByDetails", {{"GB_ID", N(id)}, {"TABLENAME", table}, {"COLUMNNAME", column}});
  }
  // An empty sortType leaves SORTTYPE out, so the column falls back to whatever order the absent
  // attribute means.
  Definitions &Sort(int query, int id, const std::string &table, const std::string &column,
                    const std::string &sortType) {
    Row("QueryvsSort", {{"QUERY_ID", N(query)}, {"SORT_ID", N(id)}});
    Attrs attrs{{"SORT_ID", N(id)}, {"TABLENAME", table}, {"COLUMNNAME", column}};
    if (!sortType.empty()) attrs.emplace_back("SORTTYPE", sortType);
    return Row("SortDetails", attrs);
  }
  // Writes only the link row. The expression it names must be written on its own with Relational
  // or Boolean under the same id, as ThreeQueries does with 10 and 20.
  Definitions &Criteria(int query, int id) {
    return Row("QueryvsCriteria", {{"QUERY_ID", N(query)}, {"B_ID", N(id)}});
  }
  // An operand of kNoOperand is left out (NULL).
  static constexpr int kNoOperand = INT32_MIN;
  // Attributes are written as B_ID, the operands that are present, then OPERATOR; Boolean(5, 1,
  // kNoOperand, "NOT") gives no REXPRESSION attribute.
  Definitions &Boolean(int id, int left, int right, const std::string &op) {
    Attrs attrs{{"B_ID", N(id)}};
    if (left != kNoOperand) attrs.emplace_back("LEXPRESSION", N(left));
    if (right != kNoOperand) attrs.emplace_back("REXPRESSION", N(right));
    attrs.emplace_back("OPERATOR", op);
    return Row("BooleanExp", attrs);
  }
  Definitions &Relational(int id, const std::string &column, const std::string &op,
                          const std::string &value) {
    return Row(
        "RelationalExp",
        {{"R_ID", N(id)}, {"LIDENTIFIER", column}, {"OPERATOR", op}, {"RIDENTIFIER", value}});
  }
  // Rows appear in the order the builder calls were made. With no calls the result is an empty
  // definitions element.
  std::string Xml() const {
    return "<?xml version=\"1.0\"?><definitions>" + rows_ + "</definitions>";
  }

 private:
  static std::string N(int n) { return std::to_string(n); }
  // Takes head by value so the id attribute stays first and the caller's attributes follow it.
  static Attrs With(Attrs head, const Attrs &tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  }
  // Values are escaped but table and attribute names are written as given.
  Definitions &Row(const std::string &table, const Attrs &attrs) {
    rows_ += "<" + table;
    for (const auto &[name, value] : attrs)
      rows_ += " " + name + "=\"" + XmlAttribute(value) + "\"";
    rows_ += "/>";
    return *this;
  }
  std::string rows_;
};

class StoredQueryTest : public AppEngineTest {
 protected:
  // A base that is not ready leaves the files unwritten. defaultdata.txt names definitions.xml,
  // which Start writes, so every test must call Start before the framework runs. The items hold
  // bolt/5, nut/50 and O'Brien/7, the last with an escaped apostrophe so that LIKE 'O%' can match
  // it.
  void SetUp() override {
    AppEngineTest::SetUp();
    if (!Ready()) return;
    const AppRoot &app = *root_;
    app.Write("datadictionary.txt", "app.xml storedqueries.xml\n");
    app.Write("storedqueries.xml", ovr::testing::ReadFile(CORBEL_STORED_QUERY_XML));
    std::string map = app.item + " db\n" + app.note + " db\n";
    // Every definition table goes to the same DSN "db" as the item and note tables.
    for (const char *table : kDefinitionTables) map += std::string(table) + " db\n";
    app.Write("dsn_table_map.txt", map);
    app.Write("defaultdata.txt", "items.xml definitions.xml\n");
    app.Write("items.xml", "<rows><" + app.item + " id=\"1\" name=\"bolt\" qty=\"5\"/><" +
                               app.item + " id=\"2\" name=\"nut\" qty=\"50\"/><" + app.item +
                               " id=\"3\" name=\"O&apos;Brien\" qty=\"7\"/><" + app.note +
                               " id=\"1\" body=\"a\"/><" + app.note +
                               " id=\"2\" body=\"b\"/></rows>");
  }
  // The item table, the note table and the fourteen definition tables, sixteen in all, dropped
  // between tests.
  std::vector<std::string> Tables() const override {
    std::vector<std::string> tables{root_->item, root_->note};
    for (const char *table : kDefinitionTables) tables.emplace_back(table);
    return tables;
  }
  // For Firebird the statements are joined with ";\n", with no separator before the first or after
  // the last. For example, "DROP TABLE a;\nDROP TABLE b" goes to Execute once.
  void DropTables() override {
    if (GetParam().kind != EngineKind::kFirebird) return AppEngineTest::DropTables();
    // One isql script (it goes on past a table that is not there) instead of one per table.
    std::string script;
    for (const std::string &table : Tables())
      script += (script.empty() ? "" : ";\n") + ("DROP TABLE " + table);
    db_.Execute(script);
  }
  // Starts the framework on a fresh database holding `definitions`.
  void Start(const Definitions &definitions) {
    // An ASSERT failure here returns only from Start, so the test body carries on after it.
    root_->Write("definitions.xml", definitions.Xml());
    ASSERT_TRUE(root_->Start()) << root_->Log();
    // Count gives -1 on a failed count, so a failed count fails this check just like an empty
    // table does.
    ASSERT_EQ(Count("QueryDetails") > 0, true) << "the default data did not fill the definitions";
  }
  int Count(const std::string &table) {
    Rows rows;
    EXPECT_EQ(db_.Query("SELECT COUNT(*) FROM " + table, &rows), "");
    // -1 stands for "no count read", covering both an empty result and a NULL first cell.
    return rows.empty() || !rows[0][0] ? -1 : std::atoi(rows[0][0]->c_str());
  }
  // The rows the query's generated text gives on the engine, in the engine's order.
  Rows Run(SelectQuery *query) {
    Rows rows;
    // The generated text is freed with std::free once the query has run, and on every path after a
    // non-null result.
    char *text = GenerateSelectQuery(query);
    EXPECT_NE(text, nullptr);
    if (text == nullptr) return rows;
    ConnectionHandle *connection = GetConnectionHandle("db");
    ResultSet *set = ExecuteQuery(connection, text);
    // The connection goes back before the result set is read; the set is read on its own after
    // that.
    ReleaseConnectionHandle("db");
    EXPECT_NE(set, nullptr) << text << "\n" << root_->Log();
    std::free(text);
    for (ResultRow *row = set != nullptr ? set->firstResultRow : nullptr; row != nullptr;
         row = row->nextResultRow) {
      rows.emplace_back();
      int i = 0;
      // i moves in step with the cell list, so each cell's type is taken from the result column at
      // the same position.
      for (ResultCell *cell = row->firstCell; cell != nullptr; cell = cell->nextCell, ++i) {
        char *value = cell->cellValue != nullptr
                          ? ConvertValueToString(cell->cellValue, set->resultColumns[i].columnType)
                          : nullptr;
        // Values of a type without a text form (an engine's DECIMAL sum) as they are stored.
        if (value == nullptr && cell->cellValue != nullptr)
          rows.back().emplace_back(static_cast<const char *>(cell->cellValue));
        else
          rows.back().push_back(value != nullptr ? std::optional<std::string>(value)
                                                 : std::nullopt);
        std::free(value);
      }
    }
    FreeResultSet(set);
    return rows;
  }
  // The log from byte `offset` on; LogSize() marks where the next lines will begin.
  std::filesystem::path LogPath() const { return root_->Dir() / "root" / "logs" / "corbel.log"; }
  // A missing log reads as size 0, so LogFrom(LogSize()) taken before the first start gives the
  // whole log.
  size_t LogSize() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(LogPath(), error);
    return error ? 0 : static_cast<size_t>(size);
  }
  std::string LogFrom(size_t offset) const {
    std::ifstream in(LogPath(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // Sorts rows lexicographically, with std::nullopt before any value, so results can be compared
  // without the engine's order.
  static Rows Sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  // A null list gives an empty vector; each element is cast to QueryColumn without a check.
  static std::vector<QueryColumn *> Columns(Vector *list) {
    std::vector<QueryColumn *> out;
    for (VectorNode *n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next)
      out.push_back(static_cast<QueryColumn *>(n->element));
    return out;
  }
  static std::string Str(const char *text) { return text != nullptr ? text : "(null)"; }
};

// Deleter that lets QueryPtr hand a SelectQuery to FreeSelectQuery when it goes out of scope.
struct QueryFree {
  void operator()(SelectQuery *q) const { FreeSelectQuery(q); }
};
using QueryPtr = std::unique_ptr<SelectQuery, QueryFree>;

// Queries the runner runs: three, each with its result in the log.
inline Definitions ThreeQueries(const std::string &item) {
  // On the items from SetUp, query 1 gives "nut" (qty 50), query 2 gives 7 (O'Brien, the only name
  // starting with O) and query 3 gives MAX(id) = 3.
  return Definitions()
      .Query(1)
      .Column(1, 1, {{"COLUMNNAME", "name"}, {"TABLENAME", item}})
      .Table(1, 1, item)
      .Criteria(1, 10)
      .Relational(10, "qty", "=", "50")
      .Query(2)
      .Column(2, 2, {{"COLUMNNAME", "qty"}, {"TABLENAME", item}})
      .Table(2, 2, item)
      .Criteria(2, 20)
      .Relational(20, "name", "LIKE", "O%")
      .Query(3)
      .Column(3, 3, {{"COLUMNNAME", "id"}, {"TABLENAME", item}, {"FUNCTIONNAME", "MAX"}})
      .Table(3, 3, item);
}

// Counts overlapping matches, since each search starts one past the last match: "aa" occurs twice
// in "aaa". An empty part matches at every position, giving size()+1.
inline size_t Occurrences(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace corbel::testing::storedq
