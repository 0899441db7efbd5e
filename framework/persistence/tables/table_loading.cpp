// Loading whole tables from their databases into the store, and unloading them.
#include <corbel/persistence.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include <corbel/connpool.h>
#include <corbel/dbprovider.h>
#include <corbel/log.h>
#include <corbel/store.h>

#include "framework/db/query_parts.h"
#include "framework/persistence/tables/list_files.h"
#include "framework/persistence/tables/out_of_memory.h"
#include "framework/persistence/tables/save_path.h"
#include "framework/sql/generator.h"
#include "framework/store/store_internal.h"
#include "support/last_error.h"

namespace {

using corbel::db::PartsOutcome;
using corbel::persistence::ListPlace;

// The data source of `tableName` in *source (NULL, the framework-wide one, when the map is
// off) and its database type in *dialect; false when the map has no entry for the table.
bool SourceForTable(const char *tableName, const char **dialect, const char **source) {
  *source = nullptr;
  if (!IsDSNMapValid()) {
    *dialect = GetFrameworkDBType();
    return true;
  }
  DataSourceMapEntry *entry = GetDataSourceMapEntry(tableName);
  if (entry == nullptr) return false;
  *source = entry->connectionName;
  *dialect = GetDBTypeForConnection(*source);
  return true;
}

// Runs `query` on the connection of `tableName`'s data source and gives the connection back
// at once. *resolved is false when no connection could be had; the result is NULL then and
// when the query failed.
ResultSet *QueryForTable(const char *tableName, const char *query, const char **dialect,
                         bool *resolved) {
  const char *source = nullptr;
  *resolved = false;
  if (!SourceForTable(tableName, dialect, &source)) return nullptr;
  corbel::persistence::HeldConnection connection(source);
  *resolved = connection.get() != nullptr;
  return *resolved ? ExecuteQuery(connection.get(), query) : nullptr;
}

// A result set freed on every path.
struct ResultSetFree {
  void operator()(ResultSet *set) const noexcept { FreeResultSet(set); }
};
using ResultSetOwner = std::unique_ptr<ResultSet, ResultSetFree>;

// Rows a query reads at a time when a table is loaded: small enough for the part's blocks to
// stay in the cache while its rows are converted.
constexpr int32_t kRowsPerPart = 256;

// Result rows converted for the store and kept, in order, until they are added to a table.
class RowChain {
 public:
  RowChain() = default;
  RowChain(const RowChain &) = delete;
  RowChain &operator=(const RowChain &) = delete;
  ~RowChain() {
    while (first_ != nullptr) {
      RowObject *next = first_->nextRow;
      FreeRowObject(first_, columnCount_);
      first_ = next;
    }
  }

  // Converts every row of `set` with the dialect; false at the first row that cannot be
  // converted (the rows before it stay).
  bool Convert(ResultSet *set, const char *dialect, const char *tableName) {
    if (!packed_) packed_.emplace(FindDialect(dialect), tableName);
    columnCount_ = set->columnCount;
    ResetResultSetCursor(set);
    while (GotoNextResultRow(set) != nullptr) {
      // The built-in dialects' conversion into packed rows: one allocation a row instead of
      // one per value; a dialect an application registered converts as it does.
      RowObject *row =
          packed_->Usable() ? packed_->Convert(set) : ConvertResultRow(set, dialect, tableName);
      if (row == nullptr) return false;
      row->nextRow = nullptr;
      (last_ != nullptr ? last_->nextRow : first_) = row;
      last_ = row;
    }
    return true;
  }

  // Adds the rows to `target` in order, as AddNewRow adds each; false (the rows freed) when
  // the target refuses them.
  bool AddTo(const char *target) {
    if (first_ == nullptr) return true;
    if (!corbel::store::AddRowChain(target, first_)) return false;
    first_ = last_ = nullptr;
    return true;
  }

 private:
  std::optional<corbel::sql::PackedRowConverter> packed_;
  RowObject *first_ = nullptr;
  RowObject *last_ = nullptr;
  int32_t columnCount_ = 0;
};

// Converts every row of `set` with the dialect and adds it to `target`; false at the first
// row that cannot be converted or added (the rows before it stay).
bool AddResultRows(ResultSet *set, const char *dialect, const char *tableName, const char *target) {
  if (set == nullptr) return true;
  RowChain rows;
  const bool converted = rows.Convert(set, dialect, tableName);
  return rows.AddTo(target) && converted;
}

// Whether a query's result has the columns of `defn`: rows of another width do not fit the
// table's rows. The count is the prepared statement's, so a table changed in the database
// since the framework started is caught as well as a query of other columns. False (logged
// with both counts, naming `target`) when it differs.
bool ColumnsFit(const char *target, const TableDefn *defn, const ResultSet *set) {
  const int32_t expected = defn != nullptr && defn->columns != nullptr ? defn->columns->count : 0;
  if (set == nullptr || set->columnCount == expected) return true;
  LogError("Cannot load %s: the query gives %d columns, the definition has %d\n", target,
           set->columnCount, expected);
  return false;
}

// One entry of a load list: a table name alone, or a name, a blank and a remainder that
// is loaded as a query when it holds "select" or "SELECT".
void LoadListEntry(const std::string &line) {
  const size_t blank = line.find(' ');
  if (blank == std::string::npos) {
    LoadTable(line.c_str());
    return;
  }
  const std::string name = line.substr(0, blank);
  const std::string rest = line.substr(blank + 1);
  if (rest.find("select") != std::string::npos || rest.find("SELECT") != std::string::npos) {
    LogTrace("LOADTABLE_QUERY : %s\n", rest.c_str());
    LoadTableByQuery(name.c_str(), rest.c_str());
    return;
  }
  LogTrace("LOADTABLE : %s\n", name.c_str());
  LoadTable(name.c_str());
}

bool LoadEntries(std::istream &in) {
  std::string line;
  while (corbel::persistence::ReadListLine(in, line)) {
    if (!line.empty()) LoadListEntry(line);
  }
  return true;
}

}  // namespace

extern "C" {

bool LoadAllTables(void) try {
  LogTrace("@@@ Inside LoadAllTables @@@\n");
  std::ifstream in;
  if (corbel::persistence::OpenListFile("loadtablelist.txt", false, in) == ListPlace::kNone) {
    LogError("Cannot open LoadTableList Entry File.\n");
    return false;
  }
  return LoadEntries(in);
} catch (const std::bad_alloc &) {
  return corbel::persistence::OutOfMemory(false);
}

bool LoadAllTablesFromFile(const char *path) try {
  LogTrace("@@@ Inside LoadAllTablesFromFile @@@\n");
  if (path == nullptr) return false;
  std::ifstream in(path, std::ios::binary);
  return in.is_open() && LoadEntries(in);
} catch (const std::bad_alloc &) {
  return corbel::persistence::OutOfMemory(false);
}

bool LoadTable(const char *tableName) try {
  LogTrace("\nLoading Table : %s\n", tableName != nullptr ? tableName : "(null)");
  if (tableName == nullptr) return false;
  // A name the dictionary does not know never reaches the database: the statement is written
  // with the dictionary's own name of the table.
  const TableDefn *defn = GetTableDefn(tableName);
  if (defn == nullptr || defn->name == nullptr) {
    LogError("Error in getting Table Definition for %s\n", tableName);
    return false;
  }
  const std::string query = std::string("select * from ") + defn->name;
  const char *dialect = nullptr;
  const char *source = nullptr;
  if (!SourceForTable(tableName, &dialect, &source)) return false;
  corbel::persistence::HeldConnection connection(source);
  if (connection.get() == nullptr) return false;
  // The rows become store rows part by part as the query reads them; the store sees them only
  // after the whole query has run, as it would see them from one result set.
  RowChain rows;
  bool fits = false, converted = true, outOfMemory = false;
  const PartsOutcome outcome = corbel::db::ExecuteQueryInParts(
      connection.get(), query.c_str(), kRowsPerPart, [&](ResultSet *part) {
        if (!fits) {
          if (defn->columns == nullptr || part->columnCount != defn->columns->count) {
            LogError(
                "\nLoadTable Failed for %s table as there is mismatch between table definition "
                "in datadictionary and actual table in database\n",
                tableName);
            return false;
          }
          fits = true;
        }
        // The part is the provider's to free: no exception may leave here.
        try {
          converted = rows.Convert(part, dialect, tableName);
        } catch (const std::bad_alloc &) {
          outOfMemory = true;
          converted = false;
        }
        return converted;
      });
  connection.Release();
  if (outOfMemory) return corbel::persistence::OutOfMemory(false);
  if (outcome == PartsOutcome::kQueryFailed) {
    ovr::last_error::KeepDatabaseCause keep;
    LogError("Error in executing select query for %s\n", tableName);
    return false;
  }
  if (!fits) return false;
  if (!CreateTable(tableName)) {
    LogError("CreateTable Failed \n");
    return false;
  }
  // Rows converted before a row that could not be stay, as they did when rows were added one
  // by one.
  return rows.AddTo(tableName) && converted;
} catch (const std::bad_alloc &) {
  return corbel::persistence::OutOfMemory(false);
}

bool LoadTableByQuery(const char *tableName, const char *query) try {
  LogTrace("\nLoading Table : %s\n", tableName != nullptr ? tableName : "(null)");
  LogTrace("\nSelect Query  : %s\n", query != nullptr ? query : "(null)");
  if (tableName == nullptr || query == nullptr) return false;
  const char *dialect = nullptr;
  bool resolved = false;
  ResultSet *set = QueryForTable(tableName, query, &dialect, &resolved);
  if (!resolved) return false;
  if (set == nullptr) {
    ovr::last_error::KeepDatabaseCause keep;
    LogError("Error in executing select query \n");
  }
  const ResultSetOwner owned(set);
  return ColumnsFit(tableName, GetTableDefn(tableName), set) && CreateTable(tableName) &&
         AddResultRows(set, dialect, tableName, tableName);
} catch (const std::bad_alloc &) {
  return corbel::persistence::OutOfMemory(false);
}

bool LoadViewByQuery(const char *viewName, const char *baseTableName, const char *query) try {
  LogTrace("\nLoading View Data : %s\n", viewName != nullptr ? viewName : "(null)");
  if (viewName == nullptr || baseTableName == nullptr || query == nullptr) return false;
  const char *dialect = nullptr;
  bool resolved = false;
  ResultSet *set = QueryForTable(baseTableName, query, &dialect, &resolved);
  if (!resolved) return false;
  if (set == nullptr) {
    ovr::last_error::KeepDatabaseCause keep;
    LogError("Error in executing select query \n");
  }
  const ResultSetOwner owned(set);
  bool ok = false;
  const TableDefn *defn = GetTableDefn(baseTableName);
  if (defn != nullptr && defn->columns != nullptr && ColumnsFit(viewName, defn, set)) {
    Vector *viewColumns = CreateVector();
    auto **names = static_cast<char **>(std::calloc(1, sizeof(char *)));
    bool built =
        viewColumns != nullptr && names != nullptr && (names[0] = strdup(baseTableName)) != nullptr;
    int32_t number = 0;
    for (VectorNode *n = defn->columns->head; built && n != nullptr; n = n->next, ++number) {
      auto *column = static_cast<ColumnDefn *>(n->element);
      LogTrace("%s\t", column->name);
      ViewColumnDefn *viewColumn = CreateViewColumnDefn(column->name, number, 0, column);
      built = viewColumn != nullptr && AddElementValue(viewColumns, viewColumn);
      if (!built) std::free(viewColumn);
    }
    CustomViewDefn *viewDefn = built ? CreateCustomViewDefn(1, names, viewColumns) : nullptr;
    if (viewDefn == nullptr) {
      // Nothing was taken over: free what was built as a definition would free it.
      CustomViewDefn unused{1, names, viewColumns};
      FreeCustomViewDefn(&unused);
    } else if (!CreateCustomViewData(viewName, viewDefn)) {
      FreeCustomViewDefn(viewDefn);
      std::free(viewDefn);
    } else {
      ok = AddResultRows(set, dialect, baseTableName, viewName);
    }
  }
  return ok;
} catch (const std::bad_alloc &) {
  return corbel::persistence::OutOfMemory(false);
}

bool UnLoadTable(const char *tableName) {
  LogTrace("@@@ Inside UnLoadTable @@@\n");
  return RemoveTableData(tableName);
}

bool UnLoadAllTable(void) {
  LogTrace("@@@ Inside UnLoadAllTable @@@\n");
  FreeAllTableData();
  return true;
}

bool ReloadTableData(void) try {
  LogTrace("@@@ Inside ReloadTableData @@@\n");
  UnLoadAllTable();
  return LoadAllTables();
} catch (const std::bad_alloc &) {
  return corbel::persistence::OutOfMemory(false);
}

}  // extern "C"
