// corbel: the framework's command-line tool. It uses the library's public C interface only,
// as an application would, so what it shows is what an application gets.
#include <corbel/corbel.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "dictcheck.h"
#include "rows.h"

namespace fs = std::filesystem;
using corbeltool::Format;

namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;
// Below this many rows a save is over before a progress bar could be read.
constexpr long kProgressMinRows = 5000;

// One line on standard error: what failed and the framework's last error when there is one.
int Fail(const std::string &what) {
  std::string line = "corbel: " + what;
  const std::string message = CorbelLastError();
  if (!message.empty()) line += ": " + message;
  const std::string state = CorbelLastSqlState();
  if (!state.empty()) line += " (SQLSTATE " + state + ")";
  std::cerr << line << std::endl;
  return kFailure;
}

std::string DataDir(const std::string &root) {
  return root + "/data";
}

// The log goes where the root says ("<root>/logs/corbel.log"), also for the subcommands that
// do not start the framework.
void OpenRootLog(const std::string &root) {
  InitMutex();
  SetCorbelRoot(root.c_str());
  InitLog();
  OpenLogFile();
}

class Framework {
 public:
  bool Start(const std::string &root) {
    InitMutex();
    started_ = true;
    return InitCorbel(root.c_str());
  }
  ~Framework() {
    if (started_) DeInitCorbel();
  }

 private:
  bool started_ = false;
};

template <typename T, typename F>
void ForEach(Vector *vector, F f) {
  if (vector == nullptr) return;
  for (int32_t i = 0; i < vector->count; ++i)
    if (VectorNode *node = ElementAt(vector, i)) f(static_cast<T *>(node->element));
}

// Rows done, rate and time left on standard error, redrawn in place; only on a terminal and
// only for work long enough to watch.
class Progress {
 public:
  explicit Progress(long total)
      : total_(total),
        shown_(isatty(STDERR_FILENO) && total > kProgressMinRows),
        start_(std::chrono::steady_clock::now()) {}
  void Update(long done) {
    if (!shown_) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0 ? done / seconds : 0;
    char left[32] = "--:--";  // unknown until the first rows are written
    if (rate > 0) {
      const long seconds_left = static_cast<long>((total_ - done) / rate);
      std::snprintf(left, sizeof left, "%ld:%02ld", seconds_left / 60, seconds_left % 60);
    }
    const int filled = static_cast<int>(30.0 * done / total_);
    std::fprintf(stderr, "\r[%s%s] %ld/%ld rows  %.0f rows/s  %s left ",
                 std::string(filled, '#').c_str(), std::string(30 - filled, ' ').c_str(), done,
                 total_, rate, left);
    if (done >= total_) std::fputc('\n', stderr);
  }

 private:
  long total_;
  bool shown_;
  std::chrono::steady_clock::time_point start_;
};

long PendingRows(const TableData *table) {
  long n = 0;
  for (const RowObject *r = table->firstRow; r != nullptr; r = r->nextRow)
    if ((r->state & (ROW_STATE_NEW | ROW_STATE_MODIFIED | ROW_STATE_DELETED)) != 0 &&
        r->state != ROW_STATE_STORED)
      ++n;
  return n;
}

// Saves the named tables (every loaded table with pending rows when none is named) and says
// how many rows each wrote.
int SaveTables(std::vector<std::string> names) {
  if (names.empty())
    ForEach<TableData>(GetStoreTableList(), [&](TableData *t) {
      if (t->kind == STORE_KIND_TABLE && PendingRows(t) > 0) names.emplace_back(t->name);
    });
  std::vector<std::pair<std::string, long>> work;
  long total = 0;
  for (const std::string &name : names) {
    TableData *table = GetTableDataByName(name.c_str());
    if (table == nullptr) return Fail("table " + name + " is not loaded");
    work.emplace_back(table->name, PendingRows(table));
    total += work.back().second;
  }
  // A table is written in one transaction and its rows change state only at the commit, so
  // the bar moves table by table; drawn at once, it shows the work has begun.
  Progress progress(total);
  long done = 0;
  progress.Update(0);
  int rc = 0;
  for (const auto &[name, pending] : work) {
    CorbelClearLastError();
    // A save that fails may still have written the rows that could be written.
    const bool saved = SaveTable(name.c_str());
    const long left = PendingRows(GetTableDataByName(name.c_str()));
    done += pending;
    progress.Update(done);
    if (left > 0)
      rc = Fail("saving " + name + ": " + std::to_string(left) + " rows were not written");
    else if (!saved)
      rc = Fail("saving " + name + " failed");
    std::cout << name << ": " << (pending - left) << " rows written\n";
  }
  return rc;
}

void PrintTables() {
  ForEach<TableData>(GetStoreTableList(), [](TableData *t) {
    std::printf("  %-24s %d rows%s\n", t->name, t->rowCount,
                t->kind == STORE_KIND_VIEW ? " (view)" : "");
  });
}

// ---- subcommands ----------------------------------------------------------------------------

int Check(const std::string &root) {
  OpenRootLog(root);
  const auto problems = corbeltool::CheckDictionary(DataDir(root));
  for (const auto &p : problems) {
    std::cerr << p.file;
    if (p.line > 0) std::cerr << ":" << p.line;
    std::cerr << ": " << p.text << "\n";
  }
  InitDataDictionary();
  LoadDataDictFiles(DataDir(root).c_str());
  std::vector<std::string> lines;
  ForEach<TableDefn>(GetTableDefnList(), [&](TableDefn *t) {
    const int keys = t->constraints ? t->constraints->primaryKeyCount : 0;
    const int foreign =
        t->constraints && t->constraints->foreignKeys ? t->constraints->foreignKeys->count : 0;
    char line[256];
    std::snprintf(line, sizeof line, "  %-24s %d columns, %d key columns, %d foreign keys", t->name,
                  t->columns ? t->columns->count : 0, keys, foreign);
    lines.emplace_back(line);
  });
  std::cout << lines.size() << " tables\n";
  for (const auto &l : lines) std::cout << l << "\n";
  DeInitDataDictionary();
  if (!problems.empty()) {
    std::cerr << "corbel: " << problems.size() << (problems.size() == 1 ? " problem" : " problems")
              << " in the dictionary of " << root << "\n";
    return kFailure;
  }
  return 0;
}

int Ddl(const std::string &root, const std::string &dialectName,
        const std::vector<std::string> &tables) {
  OpenRootLog(root);
  InitDataDictionary();
  CorbelClearLastError();
  if (!LoadDataDictFiles(DataDir(root).c_str()))
    return Fail("cannot read the dictionary of " + root);
  InitDialects();
  const DialectOps *dialect = FindDialect(dialectName.c_str());
  std::vector<std::string> names = tables;
  if (names.empty())
    ForEach<TableDefn>(GetTableDefnList(), [&](TableDefn *t) { names.emplace_back(t->name); });
  int rc = 0;
  for (const std::string &name : names) {
    if (GetTableDefn(name.c_str()) == nullptr) {
      rc = Fail("no table " + name + " in the dictionary");
      continue;
    }
    char *text = dialect->GenCreateQuery(name.c_str());
    if (text == nullptr) {
      rc = Fail("no create-table text for " + name);
      continue;
    }
    // The texts end their statement themselves; each is printed once, ended by a line end.
    std::string statement(text);
    while (!statement.empty() && (statement.back() == '\n' || statement.back() == ' '))
      statement.pop_back();
    std::cout << statement << (statement.ends_with(';') ? "\n" : ";\n");
    std::free(text);
  }
  FreeDialects();
  DeInitDataDictionary();
  return rc;
}

// Native SQLite data sources whose database file does not exist yet: Start creates them.
std::vector<std::string> MissingDatabaseFiles(const std::string &root) {
  std::vector<std::string> missing;
  SetCorbelRoot(root.c_str());
  InitConnectionLists();
  if (LoadConnParamsEntryFromFile((DataDir(root) + "/connparams.txt").c_str()))
    ForEach<ConnParamsEntry>(GetConnParamsList(), [&](ConnParamsEntry *e) {
      if (e->providerName == nullptr || std::string(e->providerName) != "SQLITE" ||
          e->dsn == nullptr)
        return;
      char *path = ResolveSQLitePath(e->dsn);
      if (path != nullptr && std::string(e->dsn) != ":memory:" && !fs::exists(path))
        missing.emplace_back(path);
      std::free(path);
    });
  FreeAllConnParamsEntries();
  return missing;
}

void PrintStatus() {
  std::cout << "data sources:\n";
  ForEach<ConnParamsEntry>(GetConnParamsList(), [](ConnParamsEntry *e) {
    int open = 0;
    ForEach<ConnectionPoolEntry>(GetConnectionPool(), [&](ConnectionPoolEntry *p) {
      if (e->connectionName && p->connectionName &&
          std::string(p->connectionName) == e->connectionName)
        open = p->connections.count;
    });
    std::printf("  %-12s %s %s %s, %d connections\n", e->connectionName ? e->connectionName : "",
                e->providerName ? e->providerName : "", e->dbType ? e->dbType : "",
                e->useConnectionString ? "(connection string)" : (e->dsn ? e->dsn : ""), open);
  });
  std::cout << "tables loaded:\n";
  PrintTables();
}

int Init(const std::string &root) {
  const auto created = MissingDatabaseFiles(root);
  Framework framework;
  CorbelClearLastError();
  if (!framework.Start(root))
    return Fail("the framework did not start on " + root + " (see " + root + "/logs/corbel.log)");
  std::cout << "framework started on " << root << "\n";
  for (const auto &path : created)
    std::cout << "created database " << path
              << " with the dictionary's tables and the default data\n";
  PrintStatus();
  return 0;
}

// Looking must not create: status and dump on a root without its database say so instead.
int RequireDatabase(const std::string &root) {
  const auto missing = MissingDatabaseFiles(root);
  if (missing.empty()) return 0;
  std::cerr << "corbel: no database " << missing.front() << " yet (corbel init creates it)"
            << std::endl;
  return kFailure;
}

int Status(const std::string &root) {
  if (RequireDatabase(root) != 0) return kFailure;
  Framework framework;
  CorbelClearLastError();
  if (!framework.Start(root))
    return Fail("the framework did not start on " + root + " (see " + root + "/logs/corbel.log)");
  PrintStatus();
  return 0;
}

int Dump(const std::string &root, const std::string &table, const std::string &where,
         Format format) {
  if (RequireDatabase(root) != 0) return kFailure;
  Framework framework;
  CorbelClearLastError();
  if (!framework.Start(root)) return Fail("the framework did not start on " + root);
  if (GetTableDataByName(table.c_str()) == nullptr) {
    if (GetTableDefn(table.c_str()) == nullptr)
      return Fail("no table " + table + " in the dictionary");
    if (!LoadTable(table.c_str())) return Fail("table " + table + " cannot be loaded");
  }
  CorbelClearLastError();
  ResultData *result = SelectRows(table.c_str(), where.empty() ? nullptr : where.c_str());
  if (result == nullptr) {
    const char *reason = GetCriteriaParseError();
    return Fail("criteria \"" + where + "\" does not select from " + table +
                (reason != nullptr ? std::string(": ") + reason : std::string()));
  }
  corbeltool::WriteRows(std::cout, result, format);
  FreeResultData(result);
  return 0;
}

int Import(const std::string &root, const std::string &file) {
  Framework framework;
  CorbelClearLastError();
  if (!framework.Start(root)) return Fail("the framework did not start on " + root);
  if (!fs::exists(file)) return Fail(file + " does not exist");
  CorbelClearLastError();
  if (!ConstructTableDataFromXMLFile(file.c_str()))
    return Fail(file + " cannot be read as table data");
  return SaveTables({});
}

int Save(const std::string &root, const std::vector<std::string> &tables) {
  Framework framework;
  CorbelClearLastError();
  if (!framework.Start(root)) return Fail("the framework did not start on " + root);
  return SaveTables(tables);
}

// The generated text as a statement: its lines without trailing blanks, ended by ";".
std::string Statement(const char *text) {
  std::string out;
  std::string line;
  auto flush = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) out += (out.empty() ? "" : "\n") + line;
    line.clear();
  };
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p == '\n') {
      flush();
    } else {
      line += *p;
    }
  }
  flush();
  return out + ";";
}

// Runs a stored query's text on the data source of its first table and prints the rows.
int RunStoredQuery(const SelectQuery *query, const char *text, Format format) {
  const char *table = nullptr;
  if (VectorNode *first = query->tables.head)
    table = static_cast<const QueryTable *>(first->element)->tableName;
  else if (VectorNode *join = query->joins.head)
    table = static_cast<const QueryJoin *>(join->element)->baseTableName;
  const char *source =
      IsDSNMapValid() && table != nullptr ? GetConnectionNameForTable(table) : nullptr;
  ConnectionHandle *connection = GetConnectionHandle(source);
  if (connection == nullptr) return Fail("no connection for the stored query's table");
  CorbelClearLastError();
  ResultSet *set = ExecuteQuery(connection, text);
  ReleaseConnectionHandle(source);
  if (set == nullptr) return Fail("the stored query failed");
  corbeltool::WriteResultSet(std::cout, set, format);
  FreeResultSet(set);
  return 0;
}

int StoredQueries(const std::string &root, bool run, const std::vector<int32_t> &wanted,
                  Format format) {
  if (RequireDatabase(root) != 0) return kFailure;
  Framework framework;
  CorbelClearLastError();
  if (!framework.Start(root)) return Fail("the framework did not start on " + root);
  int32_t count = 0;
  CorbelClearLastError();
  int32_t *all = GetStoredQueryIds(&count);
  if (count < 0) return Fail("cannot read the stored queries of " + root + " (table QueryDetails)");
  std::vector<int32_t> defined(all, all + count);
  std::free(all);
  if (defined.empty() && wanted.empty()) {
    std::cout << "no stored queries in " << root << "\n";
    return 0;
  }
  int rc = 0;
  for (const int32_t id : wanted.empty() ? defined : wanted) {
    const std::string name = "stored query " + std::to_string(id);
    if (std::find(defined.begin(), defined.end(), id) == defined.end()) {
      rc = Fail("no " + name + " in " + root);
      continue;
    }
    CorbelClearLastError();
    SelectQuery *query = LoadStoredQuery(id);
    if (query == nullptr) {
      rc = Fail(name + " cannot be built (see " + root + "/logs/corbel.log)");
      continue;
    }
    char *text = GenerateSelectQuery(query);
    if (text == nullptr) {
      rc = Fail(name + ": no select text can be generated");
    } else {
      std::cout << "-- " << name << "\n" << Statement(text) << "\n";
      if (run && RunStoredQuery(query, text, format) != 0) rc = kFailure;
      std::free(text);
    }
    FreeSelectQuery(query);
  }
  return rc;
}

int DsnCreate(const std::string &file) {
  CorbelClearLastError();
  if (!CreateDSNsFromFile(file.c_str())) return Fail("cannot read " + file);
  if (*CorbelLastError() != '\0') return Fail("not every data source of " + file + " was created");
  std::cout << "data sources of " << file << " created\n";
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"corbel: check, create, fill and inspect the databases of a corbel framework root",
               "corbel"};
  app.set_version_flag("--version", "corbel 1.0");
  app.require_subcommand(1);
  std::string root, table, where, dialect, file;
  std::string formatName;
  std::vector<std::string> tables;

  auto addRoot = [&](CLI::App *sub) {
    sub->add_option("ROOT", root, "framework root directory")
        ->required()
        ->check(CLI::ExistingDirectory);
  };
  CLI::App *check =
      app.add_subcommand("check", "report every problem of the data dictionary, then its tables");
  addRoot(check);
  CLI::App *ddl = app.add_subcommand("ddl", "print the create-table texts the framework would run");
  addRoot(ddl);
  ddl->add_option("--dialect", dialect, "SQL dialect")
      ->required()
      ->check(CLI::IsMember({"mysql", "pgsql", "firebird", "sqlite"}, CLI::ignore_case));
  ddl->add_option("TABLE", tables, "tables (all when none is named)");
  CLI::App *init = app.add_subcommand(
      "init", "start the framework: create the tables of a fresh database, write the default data");
  addRoot(init);
  CLI::App *status =
      app.add_subcommand("status", "data sources, connections, tables loaded and their row counts");
  addRoot(status);
  CLI::App *dump = app.add_subcommand("dump", "print the rows of a table that match a criteria");
  addRoot(dump);
  dump->add_option("TABLE", table, "table to print")->required();
  dump->add_option("--where", where, "criteria text, e.g. \"status = 'ACTIVE'\"");
  dump->add_option("--format", formatName,
                   "table, csv or json (default: table on a terminal, csv otherwise)")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  CLI::App *import =
      app.add_subcommand("import", "read table data from an XML file and write it to the database");
  addRoot(import);
  import->add_option("FILE", file, "table data XML file")->required();
  CLI::App *save =
      app.add_subcommand("save", "write the pending rows of the loaded tables to the database");
  addRoot(save);
  save->add_option("TABLE", tables, "tables (all with pending rows when none is named)");
  CLI::App *stored = app.add_subcommand(
      "stored-queries", "print the SQL of the stored queries (and with --run their rows)");
  addRoot(stored);
  bool runStored = false;
  std::vector<int32_t> queryIds;
  stored->add_flag("--run", runStored, "run each query on its database and print the rows");
  stored->add_option("ID", queryIds, "QUERY_ID of the stored queries (all when none is named)");
  stored
      ->add_option("--format", formatName,
                   "rows as table, csv or json (default: table on a terminal, csv otherwise)")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  CLI::App *dsn = app.add_subcommand("dsn", "ODBC data sources");
  dsn->require_subcommand(1);
  CLI::App *dsnCreate =
      dsn->add_subcommand("create", "create ODBC data sources from a description file");
  dsnCreate
      ->add_option("FILE", file,
                   "one data source a line: name description server user password database driver")
      ->required()
      ->check(CLI::ExistingFile);

  // Set last: subcommands made before it do not repeat it in their help.
  app.footer(
      "ROOT is a framework root: a directory whose data/ folder holds connparams.txt, "
      "dsn_table_map.txt, datadictionary.txt and the dictionary files. Exit codes: 0 "
      "success, 1 failure, 2 usage.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    const int rc = app.exit(e);
    return rc == 0 ? 0 : kUsage;
  }

  if (*check) return Check(root);
  if (*ddl) {
    std::string upper = dialect;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Ddl(root, upper, tables);
  }
  if (*init) return Init(root);
  if (*status) return Status(root);
  Format format = isatty(STDOUT_FILENO) ? Format::Table : Format::Csv;
  if (formatName == "table") format = Format::Table;
  if (formatName == "csv") format = Format::Csv;
  if (formatName == "json") format = Format::Json;
  if (*dump) return Dump(root, table, where, format);
  if (*stored) return StoredQueries(root, runStored, queryIds, format);
  if (*import) return Import(root, file);
  if (*save) return Save(root, tables);
  if (*dsnCreate) return DsnCreate(file);
  return kUsage;
}
