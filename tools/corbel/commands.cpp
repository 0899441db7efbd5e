// The subcommands that look at a root: check, ddl, status, dump, save, stored-queries, and
// the checks they share.
#include "commands.h"

#include <strings.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "dictcheck.h"

namespace corbeltool {

namespace {

// Database types are compared ignoring case; providers must match exactly (see the OneOf calls in
// ConfigurationProblems).
const char *const kDBTypes[] = {"MYSQL", "PGSQL", "FIREBIRD", "SQLITE"};
const char *const kProviders[] = {"ODBC", "SQLITE", "FIREBIRD"};

// A null word never matches; otherwise the names are compared one by one until one is equal.
template <size_t N>
bool OneOf(const char *word, const char *const (&names)[N], bool anyCase) {
  if (word == nullptr) return false;
  for (const char *name : names)
    if ((anyCase ? strcasecmp(word, name) : std::strcmp(word, name)) == 0) return true;
  return false;
}

// The number of the first line of `path` whose words satisfy `match`; 0 when none does.
template <typename F>
long LineOf(const fs::path &path, F match) {
  // Words are split on whitespace and numbered from 1; an unreadable file reads as no lines and
  // gives 0.
  std::ifstream in(path);
  std::string line;
  for (long number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (match(w)) return number;
  }
  return 0;
}

std::string At(const fs::path &file, long line) {
  // At("data/a.txt", 3) gives "data/a.txt:3: "; a line of 0 or less drops the number, giving
  // "data/a.txt: ".
  return file.string() + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": ";
}

// Loads the root's dictionary (no framework start): true when its list file was read.
bool LoadDictionary(const fs::path &dataDir) {
  // The dictionary is initialised before each load; callers call DeInitDataDictionary when they
  // are done with it.
  InitDataDictionary();
  return LoadDataDictFiles(dataDir.c_str());
}

// Counts rows with a new, modified or deleted bit set whose state is not exactly ROW_STATE_STORED;
// these are the rows a save still has to write.
long PendingRows(const TableData *table) {
  long n = 0;
  for (const RowObject *r = table->firstRow; r != nullptr; r = r->nextRow)
    if ((r->state & (ROW_STATE_NEW | ROW_STATE_MODIFIED | ROW_STATE_DELETED)) != 0 &&
        r->state != ROW_STATE_STORED)
      ++n;
  return n;
}

}  // namespace

// ---- shared checks ----------------------------------------------------------------------------

std::vector<std::string> MissingDatabaseFiles(const fs::path &root) {
  // Only SQLite sources with a DSN other than ":memory:" are checked; "file:" URIs are skipped as
  // not plain paths. If connparams.txt cannot be loaded, the list is empty.
  std::vector<std::string> missing;
  SetCorbelRoot(root.c_str());
  InitConnectionLists();
  if (LoadConnParamsEntryFromFile((root / "data" / "connparams.txt").c_str()))
    ForEach<ConnParamsEntry>(GetConnParamsList(), [&](ConnParamsEntry *e) {
      if (e->providerName == nullptr || std::string(e->providerName) != "SQLITE" ||
          e->dsn == nullptr || std::string(e->dsn) == ":memory:")
        return;
      // The resolved path is released with std::free once it has been checked or copied.
      char *path = ResolveSQLitePath(e->dsn);
      std::error_code ec;
      // The error_code form of exists does not throw; a path that cannot be checked reads as
      // absent and is listed.
      if (path != nullptr && std::strncmp(path, "file:", 5) != 0 && !fs::exists(path, ec))
        missing.emplace_back(path);
      std::free(path);
    });
  FreeAllConnParamsEntries();
  // Cleared so a failure met while probing is not reported later as the command's own error.
  CorbelClearLastError();
  return missing;
}

int RequireDatabase(const fs::path &root) {
  const auto missing = MissingDatabaseFiles(root);
  if (missing.empty()) return kSuccess;
  // Only the first missing file is named; the message tells the user how to create it.
  return FailPlain("no database " + missing.front() + " yet (corbel init creates it)");
}

std::vector<std::string> ConfigurationProblems(const fs::path &dataDir) {
  std::vector<std::string> problems;
  const fs::path params = dataDir / "connparams.txt";
  const fs::path map = dataDir / "dsn_table_map.txt";
  InitConnectionLists();
  CorbelClearLastError();
  // The reason is the loader's last error, cleared just before so it comes from this load, or
  // "cannot be read" when the loader left none.
  if (!LoadConnParamsEntryFromFile(params.c_str())) {
    const std::string why = CorbelLastError();
    problems.push_back(At(params, 0) + (why.empty() ? "cannot be read" : why));
  } else if (GetConnParamsList()->count == 0) {
    problems.push_back(At(params, 0) + "lists no data source");
  }
  std::vector<std::string> sources;
  ForEach<ConnParamsEntry>(GetConnParamsList(), [&](ConnParamsEntry *e) {
    const std::string name = e->connectionName ? e->connectionName : "";
    sources.push_back(name);
    // The line shown is the first one holding the source name as a whole word; an empty or unfound
    // name gives 0, and At then leaves the number out.
    const long line = LineOf(params, [&](const std::vector<std::string> &w) {
      return std::find(w.begin(), w.end(), name) != w.end();
    });
    if (!OneOf(e->providerName, kProviders, false))
      problems.push_back(At(params, line) + "data source " + name + ": unknown provider " +
                         (e->providerName ? e->providerName : "(none)") +
                         " (ODBC, SQLITE or FIREBIRD)");
    // The database type is checked only for sources without a connection string, and case does not
    // matter.
    if (!e->useConnectionString && !OneOf(e->dbType, kDBTypes, true))
      problems.push_back(At(params, line) + "data source " + name + ": unknown database type " +
                         (e->dbType ? e->dbType : "(none)") +
                         " (MYSQL, PGSQL, FIREBIRD or SQLITE)");
  });
  // The map is used when the first data source names a database type (see InitCorbel).
  bool mapUsed = false;
  // Whether the map is used depends only on the first data source.
  if (VectorNode *first = GetConnParamsList()->head) {
    const auto *e = static_cast<const ConnParamsEntry *>(first->element);
    mapUsed = !e->useConnectionString && OneOf(e->dbType, kDBTypes, true);
  }
  // The map is read line by line here: the framework reads it as pairs of words, so a line
  // with a word too many or too few shifts every pair after it.
  std::ifstream in(map);
  // An unreadable map is reported once; the loop below then reads nothing.
  if (!in) problems.push_back(At(map, 0) + "cannot be read");
  std::vector<std::string> mapped;
  std::string text;
  // Blank lines are skipped but still counted, so the numbers match the file.
  for (long number = 1; in && std::getline(in, text); ++number) {
    std::istringstream line(text);
    std::vector<std::string> w;
    for (std::string word; line >> word;) w.push_back(word);
    if (w.empty()) continue;
    // A line without exactly two words is reported with its word count and left out of mapped.
    if (w.size() != 2) {
      problems.push_back(At(map, number) + "expected a table and its data source, found " +
                         Count(static_cast<long>(w.size()), "word", "words"));
      continue;
    }
    // Table names are lowercased so the dictionary check below ignores case; data source names
    // must match exactly.
    mapped.push_back(Lower(w[0]));
    if (std::find(sources.begin(), sources.end(), w[1]) == sources.end())
      problems.push_back(At(map, number) + "table " + w[0] + " is mapped to data source " + w[1] +
                         ", which " + params.filename().string() + " does not list");
  }
  // eof is set only after the whole map was read, so an unreadable map does not also report every
  // dictionary table as having no data source.
  if (mapUsed && in.eof())
    for (TableDefn *t : DictionaryTables())
      if (std::find(mapped.begin(), mapped.end(), Lower(t->name)) == mapped.end())
        problems.push_back(At(map, 0) + "table " + t->name +
                           " of the dictionary has no data source");
  FreeAllConnParamsEntries();
  CorbelClearLastError();
  return problems;
}

// Returns the first problem found, or an empty string when the table exists, the text parses,
// every column is known and every numeric value is a number.
std::string CriteriaProblem(const std::string &table, const std::string &where) {
  const TableDefn *defn = GetTableDefn(table.c_str());
  if (defn == nullptr) return "no table " + table + " in the dictionary";
  CriteriaNode *tree = RunCriteriaParser((where + "\n").c_str());
  if (tree == nullptr) {
    const char *reason = GetCriteriaParseError();
    std::string problem =
        "criteria \"" + where + "\" does not parse: " + (reason ? reason : "syntax error");
    // The offset counts from 0 and is shown from 1, with up to 12 characters cut at the first
    // blank; for "age > x1 and" failing at 6, the message reads at character 7 ("x1").
    const int32_t at = GetCriteriaParseErrorOffset();
    if (at >= 0 && static_cast<size_t>(at) < where.size()) {
      std::string token = where.substr(static_cast<size_t>(at), 12);
      token = token.substr(0, token.find_first_of(" \t\n"));
      problem += " at character " + std::to_string(at + 1) + " (\"" + token + "\")";
    } else if (at >= 0) {
      problem += " at the end of the text";
    }
    return problem;
  }
  std::string problem;
  // A depth-first walk with an explicit stack that stops at the first problem; nodes without a
  // column name only pass on their children.
  std::vector<const CriteriaNode *> stack{tree};
  while (!stack.empty() && problem.empty()) {
    const CriteriaNode *n = stack.back();
    stack.pop_back();
    if (n->left) stack.push_back(n->left);
    if (n->right) stack.push_back(n->right);
    if (n->columnName == nullptr) continue;
    const ColumnDefn *column = nullptr;
    // Column names match ignoring case; the first match wins.
    ForEach<ColumnDefn>(defn->columns, [&](ColumnDefn *c) {
      if (column == nullptr && strcasecmp(c->name, n->columnName) == 0) column = c;
    });
    if (column == nullptr) {
      std::string names;
      ForEach<ColumnDefn>(defn->columns, [&](ColumnDefn *c) {
        names += (names.empty() ? "" : ", ") + std::string(c->name);
      });
      problem = "no column " + std::string(n->columnName) + " in table " + defn->name +
                " (its columns: " + names + ")";
      continue;
    }
    // A value that is no value of the column's type would match no row, silently.
    std::string value = n->valueText ? n->valueText : "";
    // Single quotes are stripped only when they close both ends, so '12' is checked as 12.
    const bool quoted = value.size() >= 2 && value.front() == '\'' && value.back() == '\'';
    if (quoted) value = value.substr(1, value.size() - 2);
    const uint8_t type = column->type;
    // Every type code from ZEL_SQL_TINYINT to ZEL_SQL_DOUBLE counts as numeric; strtod must
    // consume the whole value, so "12abc" and an empty value fail while "1e3" passes. Other types
    // are not checked.
    const bool number = type >= ZEL_SQL_TINYINT && type <= ZEL_SQL_DOUBLE;
    if (number) {
      char *end = nullptr;
      std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0')
        problem = "value " + std::string(n->valueText ? n->valueText : "") + " of column " +
                  column->name + " is not a number";
    }
  }
  // Freed only here: on a parse failure the tree is null and the function has already returned.
  FreeCriteriaTree(tree);
  return problem;
}

// ---- check
// ---------------------------------------------------------------------------------------

int Check(const fs::path &rootArg, Report report) {
  Session session;
  // Check never calls Start: everything it reports comes from the root's files.
  if (int rc = session.Open(rootArg, Access::kNone); rc != kSuccess) return rc;
  const fs::path data = session.DataDir();
  std::vector<std::string> problems;
  // Dictionary problems come first, then configuration problems, in the order they are found.
  for (const Problem &p : CheckDictionary(data.string()))
    problems.push_back(At(p.file, p.line) + p.text);
  // The load result is not checked here; ConfigurationProblems needs the loaded tables for its
  // unmapped-table check.
  LoadDictionary(data);
  for (std::string &p : ConfigurationProblems(data)) problems.push_back(std::move(p));
  nlohmann::ordered_json tables = nlohmann::ordered_json::array();
  for (TableDefn *t : DictionaryTables()) {
    // A table without constraints counts as having 0 key columns and 0 foreign keys.
    const int keys = t->constraints ? t->constraints->primaryKeyCount : 0;
    const int foreign =
        t->constraints && t->constraints->foreignKeys ? t->constraints->foreignKeys->count : 0;
    tables.push_back({{"name", t->name},
                      {"columns", t->columns ? t->columns->count : 0},
                      {"keyColumns", keys},
                      {"foreignKeys", foreign}});
  }
  // Released before printing: the counts have already been copied into the JSON array.
  DeInitDataDictionary();
  // JSON mode prints everything, problems included, to stdout; text mode sends the problems and
  // the summary to stderr and the table list to stdout.
  if (report == Report::Json) {
    nlohmann::ordered_json out = {
        {"root", session.root().string()}, {"tables", tables}, {"problems", problems}};
    std::cout << out.dump(2) << "\n";
  } else {
    for (const std::string &p : problems) std::cerr << p << "\n";
    std::cout << Count(static_cast<long>(tables.size()), "table", "tables") << "\n";
    for (const auto &t : tables) {
      // snprintf cuts longer lines at 511 characters; names are padded to 24 columns.
      char line[512];
      std::snprintf(line, sizeof line, "  %-24s %s, %s, %s", t["name"].get<std::string>().c_str(),
                    Count(t["columns"].get<int>(), "column", "columns").c_str(),
                    Count(t["keyColumns"].get<int>(), "key column", "key columns").c_str(),
                    Count(t["foreignKeys"].get<int>(), "foreign key", "foreign keys").c_str());
      std::cout << line << "\n";
    }
  }
  // Any problem makes the exit status a failure, in either report format.
  if (problems.empty()) return kSuccess;
  if (report == Report::Text)
    std::cerr << "corbel: " << Count(static_cast<long>(problems.size()), "problem", "problems")
              << " in " << session.root().string() << "\n";
  return kFailure;
}

// ---- ddl
// -----------------------------------------------------------------------------------------

int Ddl(const fs::path &rootArg, const std::optional<std::string> &dialectName,
        const std::vector<std::string> &tables) {
  Session session;
  if (int rc = session.Open(rootArg, Access::kNone); rc != kSuccess) return rc;
  const fs::path data = session.DataDir();
  CorbelClearLastError();
  // The last error is cleared first so that after a failed load it holds only the reason from this
  // load.
  if (!LoadDictionary(data)) {
    DeInitDataDictionary();
    return Fail("cannot read the dictionary of " + session.root().string());
  }
  // Without --dialect each table takes the database type of its data source.
  std::map<std::string, std::string> typeOfTable;
  std::string defaultType;
  // Without --dialect, each table takes the database type of its mapped source; an unmapped table,
  // or a source without a type, falls back to the first source's type.
  if (!dialectName) {
    InitConnectionLists();
    InitDataSourceMap();
    LoadConnParamsEntryFromFile((data / "connparams.txt").c_str());
    LoadDataSourceMapEntryFromFile((data / "dsn_table_map.txt").c_str());
    if (VectorNode *first = GetConnParamsList()->head) {
      const auto *e = static_cast<const ConnParamsEntry *>(first->element);
      if (e->dbType) defaultType = e->dbType;
    }
    for (TableDefn *t : DictionaryTables()) {
      const DataSourceMapEntry *m = GetDataSourceMapEntry(t->name);
      const ConnParamsEntry *e = m ? GetConnParamsEntry(m->connectionName) : nullptr;
      typeOfTable[Lower(t->name)] = e && e->dbType ? e->dbType : defaultType;
    }
    // Freed once the map is built; typeOfTable holds copies of the type names.
    FreeAllDataSourceMapEntries();
    FreeAllConnParamsEntries();
  }
  InitDialects();
  std::vector<std::string> names = tables;
  // With no names given, every dictionary table is written, in dictionary order.
  if (names.empty())
    for (TableDefn *t : DictionaryTables()) names.emplace_back(t->name);
  int rc = kSuccess;
  for (const std::string &name : names) {
    if (GetTableDefn(name.c_str()) == nullptr) {
      rc = FailPlain("no table " + name + " in the dictionary");
      continue;
    }
    std::string type = dialectName ? *dialectName : typeOfTable[Lower(name)];
    // Uppercased before the lookup, so "pgsql" and "PGSQL" select the same dialect.
    for (char &c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const DialectOps *dialect = FindDialect(type.c_str());
    // A failing table is reported and the rest are still written; rc keeps the last failure, so
    // the exit status shows that one failed.
    if (dialect == nullptr) {
      rc = FailPlain("no SQL dialect for table " + name +
                     ": its data source has the database type \"" + type + "\" (give --dialect)");
      continue;
    }
    CorbelClearLastError();
    char *text = dialect->GenCreateQuery(name.c_str());
    if (text == nullptr) {
      rc = Fail("no create-table text for " + name);
      continue;
    }
    // The texts end their statement themselves; each is printed once, ended by a line end.
    std::string statement(text);
    std::free(text);
    // Trailing blanks and line ends are trimmed and a semicolon is added only when missing: "...
    // (a INT)\n" prints as "... (a INT);" followed by a line end.
    while (!statement.empty() && (statement.back() == '\n' || statement.back() == ' '))
      statement.pop_back();
    std::cout << statement << (statement.ends_with(';') ? "\n" : ";\n");
  }
  FreeDialects();
  DeInitDataDictionary();
  return rc;
}

// ---- status
// --------------------------------------------------------------------------------------

int Status(const fs::path &rootArg, Report report) {
  Session session;
  if (int rc = session.Open(rootArg, Access::kReadOnly); rc != kSuccess) return rc;
  // RequireDatabase has already printed its message; only the status is returned here.
  if (RequireDatabase(session.root()) != kSuccess) return kFailure;
  if (!session.Start()) return kFailure;
  PrintStatus(session.root().string(), report);
  return kSuccess;
}

// For each data source, the open connections are read from the pool entry of the same name (0 when
// there is none); the DSN is hidden behind a placeholder when a connection string is used.
void PrintStatus(const std::string &root, Report report) {
  nlohmann::ordered_json sources = nlohmann::ordered_json::array();
  ForEach<ConnParamsEntry>(GetConnParamsList(), [&](ConnParamsEntry *e) {
    int open = 0;
    ForEach<ConnectionPoolEntry>(GetConnectionPool(), [&](ConnectionPoolEntry *p) {
      if (e->connectionName && p->connectionName &&
          std::strcmp(p->connectionName, e->connectionName) == 0)
        open = p->connections.count;
    });
    sources.push_back(
        {{"name", e->connectionName ? e->connectionName : ""},
         {"provider", e->providerName ? e->providerName : ""},
         {"type", e->dbType ? e->dbType : ""},
         {"dsn", e->useConnectionString ? "(connection string)" : (e->dsn ? e->dsn : "")},
         {"connections", open}});
  });
  nlohmann::ordered_json tables = nlohmann::ordered_json::array();
  // Only tables already loaded into the store are listed, with their row counts and whether each
  // is a view.
  ForEach<TableData>(GetStoreTableList(), [&](TableData *t) {
    tables.push_back(
        {{"name", t->name}, {"rows", t->rowCount}, {"view", t->kind == STORE_KIND_VIEW}});
  });
  if (report == Report::Json) {
    nlohmann::ordered_json out = {{"root", root}, {"dataSources", sources}, {"tables", tables}};
    std::cout << out.dump(2) << "\n";
    return;
  }
  std::cout << "data sources:\n";
  for (const auto &s : sources) {
    // Lines longer than 1023 characters are cut by snprintf.
    char line[1024];
    std::snprintf(line, sizeof line, "  %-12s %s %s %s, %s", s["name"].get<std::string>().c_str(),
                  s["provider"].get<std::string>().c_str(), s["type"].get<std::string>().c_str(),
                  s["dsn"].get<std::string>().c_str(),
                  Count(s["connections"].get<int>(), "connection", "connections").c_str());
    std::cout << line << "\n";
  }
  std::cout << "tables loaded:\n";
  for (const auto &t : tables) {
    char line[512];
    std::snprintf(line, sizeof line, "  %-24s %s%s", t["name"].get<std::string>().c_str(),
                  Count(t["rows"].get<long>(), "row", "rows").c_str(),
                  t["view"].get<bool>() ? " (view)" : "");
    std::cout << line << "\n";
  }
}

// ---- dump
// ----------------------------------------------------------------------------------------

int Dump(const fs::path &rootArg, const std::string &table, const std::string &where,
         const RowStyle &style) {
  Session session;
  if (int rc = session.Open(rootArg, Access::kReadOnly); rc != kSuccess) return rc;
  if (RequireDatabase(session.root()) != kSuccess) return kFailure;
  if (!session.Start()) return kFailure;
  // Checks run from cheapest to dearest: table in the dictionary, criteria, loading, then the
  // select.
  if (GetTableDefn(table.c_str()) == nullptr)
    return FailPlain("no table " + table + " in the dictionary");
  // The criteria are checked before any load, so a bad text fails without touching the database.
  if (!where.empty())
    if (const std::string problem = CriteriaProblem(table, where); !problem.empty())
      return FailPlain(problem);
  CorbelClearLastError();
  // A table is loaded only when it is not already in the store.
  if (GetTableDataByName(table.c_str()) == nullptr && !LoadTable(table.c_str()))
    return Fail("table " + table + " cannot be loaded");
  CorbelClearLastError();
  // An empty criteria text becomes null, which selects every row.
  ResultData *result = SelectRows(table.c_str(), where.empty() ? nullptr : where.c_str());
  if (result == nullptr) return Fail("criteria \"" + where + "\" does not select from " + table);
  WriteRows(std::cout, result, style);
  FreeResultData(result);
  return kSuccess;
}

// ---- save
// ----------------------------------------------------------------------------------------

int Save(const fs::path &rootArg, const std::vector<std::string> &tables) {
  Session session;
  if (int rc = session.Open(rootArg, Access::kWrite); rc != kSuccess) return rc;
  if (RequireDatabase(session.root()) != kSuccess) return kFailure;
  if (!session.Start()) return kFailure;
  std::vector<std::string> names = tables;
  // With no names given, every store table that is not a view and has pending rows is saved.
  if (names.empty())
    ForEach<TableData>(GetStoreTableList(), [&](TableData *t) {
      if (t->kind == STORE_KIND_TABLE && PendingRows(t) > 0) names.emplace_back(t->name);
    });
  std::vector<std::pair<std::string, long>> work;
  long total = 0;
  for (const std::string &name : names) {
    TableData *table = GetTableDataByName(name.c_str());
    // A named table that is not loaded stops the command before anything is saved.
    if (table == nullptr) return FailPlain("table " + name + " is not loaded");
    work.emplace_back(table->name, PendingRows(table));
    total += work.back().second;
  }
  // A table is written in one transaction and its rows change state only at the commit, so
  // the bar moves table by table; drawn at once, it shows the work has begun.
  ProgressBar progress(total);
  long done = 0;
  progress.Update(0);
  int rc = kSuccess;
  for (const auto &[name, pending] : work) {
    CorbelClearLastError();
    // A save that fails may still have written the rows that could be written.
    const bool saved = SaveTable(name.c_str());
    // Pending rows are counted again after the save: with 10 pending and 3 left, "7 rows written"
    // is reported and the command fails even if SaveTable returned true.
    const long left = PendingRows(GetTableDataByName(name.c_str()));
    done += pending;
    progress.Update(done);
    if (left > 0)
      rc = Fail("saving " + name + ": " + Count(left, "row was", "rows were") + " not written");
    else if (!saved)
      rc = Fail("saving " + name + " failed");
    Inform(name + ": " + Count(pending - left, "row", "rows") + " written");
  }
  // Nothing pending and no names given: the command reports this and succeeds.
  if (names.empty()) Inform("nothing to save");
  return rc;
}

// ---- stored queries ---------------------------------------------------------------------------

namespace {

// Runs a stored query's text on the data source of its first table.
ResultSet *RunStoredQuery(const SelectQuery *query, const char *text) {
  // The query's first table decides the data source; without tables, the base table of the first
  // join does.
  const char *table = nullptr;
  if (VectorNode *first = query->tables.head)
    table = static_cast<const QueryTable *>(first->element)->tableName;
  else if (VectorNode *join = query->joins.head)
    table = static_cast<const QueryJoin *>(join->element)->baseTableName;
  // With no valid map or no table, the lease is asked for with a null name.
  const char *source =
      IsDSNMapValid() && table != nullptr ? GetConnectionNameForTable(table) : nullptr;
  corbel::ConnectionLease connection(source);
  // No connection: the caller reports the query as failed.
  if (!connection) return nullptr;
  return ExecuteQuery(connection.get(), text);
}

}  // namespace

int StoredQueries(const fs::path &rootArg, bool run, const std::vector<int32_t> &wanted,
                  const RowStyle &style) {
  Session session;
  if (int rc = session.Open(rootArg, Access::kReadOnly); rc != kSuccess) return rc;
  if (RequireDatabase(session.root()) != kSuccess) return kFailure;
  if (!session.Start()) return kFailure;
  const std::string root = session.root().string();
  int32_t count = 0;
  CorbelClearLastError();
  // A negative count means the ids could not be read; the list is copied into a vector and freed
  // at once.
  int32_t *all = GetStoredQueryIds(&count);
  if (count < 0) return Fail("cannot read the stored queries of " + root + " (table QueryDetails)");
  std::vector<int32_t> defined(all, all + count);
  std::free(all);
  const bool json = style.format == Format::Json;
  nlohmann::ordered_json documents = nlohmann::ordered_json::array();
  // Nothing defined and nothing asked for: an empty JSON array or a message, and success.
  if (defined.empty() && wanted.empty()) {
    if (json)
      std::cout << "[]\n";
    else
      Inform("no stored queries in " + root);
    return kSuccess;
  }
  int rc = kSuccess;
  bool firstRows = true;
  // Requested ids keep their given order; an unknown id is reported and the rest still run.
  for (const int32_t id : wanted.empty() ? defined : wanted) {
    const std::string name = "stored query " + std::to_string(id);
    if (std::find(defined.begin(), defined.end(), id) == defined.end()) {
      rc = FailPlain("no " + name + " in " + root);
      continue;
    }
    CorbelClearLastError();
    corbel::SelectQueryPtr query(LoadStoredQuery(id));
    if (!query) {
      // The reason for the failure is in the session's log, whose path the message gives.
      rc = Fail(name + " cannot be built (see " + session.LogPath() + ")");
      continue;
    }
    corbel::TextPtr text(GenerateSelectQuery(query.get()));
    if (!text) {
      rc = Fail(name + ": no select text can be generated");
      continue;
    }
    // The statement as it runs: no blank and no line of it left out.
    const std::string statement = text.get();
    nlohmann::ordered_json document = {{"id", id}, {"sql", statement}};
    // The SQL is printed as a "-- stored query N" header with its statement, except in JSON mode
    // and when CSV rows are run, where only data may appear.
    if (!json && !(run && style.format == Format::Csv))
      std::cout << "-- " << name << "\n" << statement << ";\n";
    if (run) {
      CorbelClearLastError();
      corbel::ResultSetPtr set(RunStoredQuery(query.get(), text.get()));
      if (!set) {
        rc = Fail(name + " failed");
        continue;
      }
      if (json) {
        std::ostringstream rows;
        WriteResultSet(rows, set.get(), style);
        // The rows are written as JSON text and parsed back, so they nest inside the query's
        // document.
        document["rows"] = nlohmann::ordered_json::parse(rows.str());
      } else {
        // CSV holds rows only: one block per query, an empty line between them.
        if (style.format == Format::Csv && !firstRows) std::cout << "\r\n";
        firstRows = false;
        WriteResultSet(std::cout, set.get(), style);
      }
    }
    // A query that was not run still gets a document with its id and SQL; a query that failed gets
    // none.
    documents.push_back(std::move(document));
  }
  // The array is printed once, after every query, even when some of them failed.
  if (json) std::cout << documents.dump(2) << "\n";
  return rc;
}

}  // namespace corbeltool
