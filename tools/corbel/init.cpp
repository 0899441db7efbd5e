// corbel init: a database that is complete, or none. The root's files are checked before
// anything is created; after the start every table of the dictionary must be in its data
// source; a start that fails on a fresh database takes away what it created.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "commands.h"
#include "dictcheck.h"

namespace corbeltool {

namespace {

// The statement listing the tables of the connected database, by database type.
const char *CatalogQuery(const char *dbType) {
  if (dbType == nullptr) return nullptr;
  if (strcasecmp(dbType, "SQLITE") == 0)
    return "SELECT name FROM sqlite_master WHERE type = 'table'";
  if (strcasecmp(dbType, "PGSQL") == 0)
    return "SELECT table_name FROM information_schema.tables WHERE table_schema = current_schema()";
  if (strcasecmp(dbType, "MYSQL") == 0)
    return "SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE()";
  if (strcasecmp(dbType, "FIREBIRD") == 0)
    return "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0";
  return nullptr;
}

// The tables of one data source's database (names in lower case); nothing when they cannot
// be listed.
std::optional<std::set<std::string>> TablesIn(ConnectionHandle *connection, const char *dbType) {
  const char *query = CatalogQuery(dbType);
  if (connection == nullptr || query == nullptr) return std::nullopt;
  corbel::ResultSetPtr set(ExecuteQuery(connection, query));
  if (!set) return std::nullopt;
  std::set<std::string> names;
  for (const ResultRow *row = set->firstResultRow; row != nullptr; row = row->nextResultRow) {
    if (row->firstCell == nullptr || row->firstCell->cellValue == nullptr) continue;
    std::string name(static_cast<const char *>(row->firstCell->cellValue));
    while (!name.empty() && name.back() == ' ') name.pop_back();  // CHAR columns are padded
    names.insert(Lower(name));
  }
  return names;
}

struct Source {
  std::string name, dbType;
  std::string newFile;                          // a native SQLite file this init makes
  std::optional<std::set<std::string>> before;  // tables there before the start
  std::vector<std::string> tables;              // dictionary tables it holds, in order
};

// The data sources of the root with the dictionary tables each holds (the framework's rule:
// the map when the first data source names a database type, else the first data source).
std::vector<Source> Sources(const fs::path &data) {
  std::vector<Source> sources;
  InitConnectionLists();
  InitDataSourceMap();
  LoadConnParamsEntryFromFile((data / "connparams.txt").c_str());
  LoadDataSourceMapEntryFromFile((data / "dsn_table_map.txt").c_str());
  ForEach<ConnParamsEntry>(GetConnParamsList(), [&](ConnParamsEntry *e) {
    sources.push_back({e->connectionName ? e->connectionName : "",
                       e->dbType ? e->dbType : "",
                       "",
                       std::nullopt,
                       {}});
  });
  for (TableDefn *t : DictionaryTables()) {
    const DataSourceMapEntry *m = GetDataSourceMapEntry(t->name);
    for (Source &s : sources)
      if (m != nullptr ? s.name == m->connectionName : &s == &sources.front())
        s.tables.emplace_back(t->name);
  }
  FreeAllDataSourceMapEntries();
  FreeAllConnParamsEntries();
  return sources;
}

// Lists what each data source holds before the start, on read-only connections of its own
// (a native SQLite file that does not exist yet holds nothing and is not opened).
void ListTablesBefore(const fs::path &data, std::vector<Source> &sources,
                      const std::vector<std::string> &newFiles) {
  SetCorbelReadOnly(true);
  InitDBProvider();
  LoadConnParamsEntryFromFile((data / "connparams.txt").c_str());
  ForEach<ConnParamsEntry>(GetConnParamsList(), [&](ConnParamsEntry *e) {
    for (Source &s : sources) {
      if (s.name != (e->connectionName ? e->connectionName : "")) continue;
      char *path = e->providerName && std::strcmp(e->providerName, "SQLITE") == 0 && e->dsn
                       ? ResolveSQLitePath(e->dsn)
                       : nullptr;
      if (path != nullptr && std::find(newFiles.begin(), newFiles.end(), path) != newFiles.end()) {
        s.newFile = path;
        s.before = std::set<std::string>{};
      } else if (ConnectionHandle *c = OpenDBConnection(e)) {
        s.before = TablesIn(c, s.dbType.c_str());
        CloseDBConnection(c);
      }
      std::free(path);
    }
  });
  FreeAllConnParamsEntries();
  DeInitDBProvider();
  SetCorbelReadOnly(false);
  CorbelClearLastError();
}

// The first error the log received after `offset`, or "": its ERROR line with the driver's
// diagnostic lines that follow it (the ODBC provider writes STATE, NAT and MSG lines) folded
// into "message: driver message (SQLSTATE s)".
std::string FirstLoggedError(const std::string &path, std::streamoff offset) {
  std::ifstream in(path, std::ios::binary);
  if (!in || offset < 0) return "";
  in.seekg(offset);
  std::string line, first, details, state;
  while (std::getline(in, line)) {
    const auto at = line.find("] [ERROR] ");
    if (at == std::string::npos) {
      if (!first.empty()) break;
      continue;
    }
    const std::string text = line.substr(at + 10);
    if (first.empty()) {
      first = text;
    } else if (text.rfind("STATE: ", 0) == 0) {
      state = text.substr(7);
    } else if (text.rfind("MSG: ", 0) == 0) {
      details += (details.empty() ? "" : " ") + text.substr(5);
    } else if (text.rfind("NAT: ", 0) != 0) {
      break;
    }
  }
  if (!details.empty()) first += ": " + details;
  if (!state.empty()) first += " (SQLSTATE " + state + ")";
  return first;
}

std::streamoff FileSize(const std::string &path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::streamoff>(size);
}

std::string Join(const std::vector<std::string> &names) {
  std::string out;
  for (const std::string &n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

int Init(const fs::path &rootArg) {
  Session session;
  if (int rc = session.Open(rootArg, Access::kWrite); rc != kSuccess) return rc;
  const fs::path data = session.DataDir();
  const std::string root = session.root().string();

  // Nothing is created from files that are wrong.
  std::vector<std::string> problems;
  for (const Problem &p : CheckDictionary(data.string()))
    problems.push_back(p.file + (p.line > 0 ? ":" + std::to_string(p.line) : "") + ": " + p.text);
  InitDataDictionary();
  LoadDataDictFiles(data.c_str());
  for (std::string &p : ConfigurationProblems(data)) problems.push_back(std::move(p));
  if (!problems.empty()) {
    DeInitDataDictionary();
    for (const std::string &p : problems) std::cerr << p << "\n";
    return FailPlain("init of " + root + " refused, nothing was created: " +
                     Count(static_cast<long>(problems.size()), "problem", "problems") +
                     " in its files");
  }
  std::vector<Source> sources = Sources(data);
  DeInitDataDictionary();
  const std::vector<std::string> newFiles = MissingDatabaseFiles(session.root());
  ListTablesBefore(data, sources, newFiles);

  const std::string log = session.LogPath();
  const std::streamoff logStart = FileSize(log);
  const bool started = session.Start(false);
  std::string cause = started ? "" : std::string(CorbelLastError());

  // What the start left: every dictionary table must be in its data source.
  std::map<std::string, std::vector<std::string>> missing, created;
  for (Source &s : sources) {
    corbel::ConnectionLease connection(s.name.c_str());
    const auto after = connection ? TablesIn(connection.get(), s.dbType.c_str()) : std::nullopt;
    for (const std::string &t : s.tables) {
      const std::string key = Lower(t);
      const bool there = after && after->count(key) > 0;
      if (!there) missing[s.name].push_back(t);
      if (there && s.before && s.before->count(key) == 0) created[s.name].push_back(t);
    }
  }
  // Default data the framework could not write stays in the store as new rows.
  std::vector<std::string> unwritten;
  if (started)
    ForEach<TableData>(GetStoreTableList(), [&](TableData *t) {
      long pending = 0;
      for (const RowObject *r = t->firstRow; r != nullptr; r = r->nextRow)
        if ((r->state & ROW_STATE_NEW) != 0) ++pending;
      if (pending > 0) unwritten.push_back(Count(pending, "row", "rows") + " of " + t->name);
    });
  if (started && missing.empty() && unwritten.empty()) {
    Inform("framework started on " + root);
    for (const Source &s : sources) {
      if (!s.newFile.empty())
        Inform("created database " + s.newFile + " with the dictionary's " +
               Count(static_cast<long>(s.tables.size()), "table", "tables") +
               " and the default data");
      else if (created.count(s.name))
        Inform("created " + Count(static_cast<long>(created[s.name].size()), "table", "tables") +
               " in data source " + s.name);
    }
    if (!Options().quiet) PrintStatus(root, Report::Text);
    return kSuccess;
  }

  // A failed init: say why, then take away what it created.
  if (cause.empty() || cause.find("failed.") != std::string::npos) {
    const std::string first = FirstLoggedError(log, logStart);
    if (!first.empty()) cause = cause.empty() ? first : cause + " (first error: " + first + ")";
  }
  std::string what;
  for (const auto &[source, tables] : missing)
    what += (what.empty() ? "" : "; ") + std::string("data source ") + source + " lacks " +
            Count(static_cast<long>(tables.size()), "table", "tables") + " of the dictionary (" +
            Join(tables) + ")";
  if (!unwritten.empty())
    what += (what.empty() ? "" : "; ") + std::string("the default data was not written whole (") +
            Join(unwritten) + " not written)";
  FailPlain("init of " + root + " failed: " + (started ? what : "the framework did not start") +
            (cause.empty() ? "" : ": " + cause));
  bool fresh = true;
  std::vector<std::string> left;
  for (const Source &s : sources) {
    if (!s.before || (s.newFile.empty() && !s.before->empty())) fresh = false;
    if (!s.newFile.empty() || !created.count(s.name)) continue;
    corbel::ConnectionLease connection(s.name.c_str());
    const auto &tables = created[s.name];
    for (auto t = tables.rbegin(); t != tables.rend(); ++t) {
      const std::string drop = "DROP TABLE " + *t;
      if (!connection || ExecuteUpdate(connection.get(), drop.c_str()) != 1) {
        left.push_back(*t + " in data source " + s.name);
        continue;
      }
      std::cerr << "corbel: dropped table " << *t << " of data source " << s.name
                << ", which this init created\n";
    }
  }
  session.Stop();
  for (const Source &s : sources) {
    if (s.newFile.empty()) continue;
    std::error_code ec;
    bool removed = false;
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
      removed |= fs::remove(s.newFile + suffix, ec);
    if (fs::exists(s.newFile, ec))
      left.push_back("database file " + s.newFile);
    else if (removed)
      std::cerr << "corbel: removed the database file " << s.newFile
                << ", which this init created\n";
  }
  if (!left.empty())
    std::cerr << "corbel: could not remove what this init created: " << Join(left)
              << "; remove it before the next init\n";
  else if (!fresh && !missing.empty())
    std::cerr << "corbel: the database was not fresh, so init created no table in it; "
                 "corbel ddl "
              << root << " prints the CREATE TABLE texts of the missing tables\n";
  return kFailure;
}

}  // namespace corbeltool
