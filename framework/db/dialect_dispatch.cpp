// The dialect that writes the statements of a table: the database type of the table's data
// source when the data-source map is in use, otherwise the framework-wide one.
#include <corbel/dbprovider.h>

#include <cstdlib>

#include <corbel/connpool.h>
#include <corbel/dialect.h>
#include <corbel/dictionary.h>
#include <corbel/log.h>

#include "framework/db/table_dialect.h"
#include "framework/sql/generator.h"

#include <algorithm>

namespace {

// Outside map mode the connection name is ignored. In map mode a connection whose database type is
// unknown gives null, and no statement is generated.
const DialectOps *DialectOfConnection(const char *connectionName) {
  if (!IsDSNMapValid()) return FindDialect(GetFrameworkDBType());
  const char *type = GetDBTypeForConnection(connectionName);
  return type != nullptr ? FindDialect(type) : nullptr;
}

// `gen` is a pointer to a member of DialectOps, applied with ->*. This lets the update, insert and
// delete generators share one dialect lookup and one debug log line.
template <typename Gen>
char *RowStatement(const char *tableName, RowObject *row, Gen gen, const char *what) {
  const DialectOps *dialect = corbel::db::DialectOfTable(tableName);
  char *text = dialect != nullptr ? (dialect->*gen)(tableName, row) : nullptr;
  LogDebug("Generated %s Query: %s\n", what, text != nullptr ? text : "(null)");
  return text;
}

// Runs a generated statement on a connection of the data source and gives it back.
bool RunOn(const char *connectionName, char *text) {
  // Takes ownership of `text` and frees it on every path past this check. Success needs
  // ExecuteUpdate to return exactly 1, and the connection is given back only if one was obtained.
  if (text == nullptr) return false;
  ConnectionHandle *connection = GetConnectionHandle(connectionName);
  bool ok = ExecuteUpdate(connection, text) == 1;
  if (connection != nullptr) ReleaseConnectionHandle(connectionName);
  std::free(text);
  return ok;
}

}  // namespace

namespace corbel::db {

// In map mode the path is table to connection name to database type to dialect. A table missing
// from the map gives null.
const DialectOps *DialectOfTable(const char *tableName) {
  if (!IsDSNMapValid()) return FindDialect(GetFrameworkDBType());
  const char *connection = GetConnectionNameForTable(tableName);
  return connection != nullptr ? DialectOfConnection(connection) : nullptr;
}

char *GenerateUpdateOfColumns(const char *tableName, RowObject *row,
                              const std::vector<bool> &written) {
  const DialectOps *dialect = DialectOfTable(tableName);
  const corbel::sql::Dialect *builtIn = corbel::sql::BuiltInDialect(dialect);
  char *text = nullptr;
  // A built-in dialect writes only the columns marked in `written`. Any other dialect can only
  // write whole rows, so it is used only when all columns are marked; an empty `written` counts as
  // all marked.
  if (builtIn != nullptr) {
    text = corbel::sql::UpdateStatement(*builtIn, tableName, row, &written);
  } else if (dialect != nullptr &&
             std::all_of(written.begin(), written.end(), [](bool w) { return w; })) {
    text = dialect->GenUpdateQuery(tableName, row);
  } else if (dialect != nullptr) {
    LogError("The dialect %s writes whole rows only: the update of some columns of %s is not "
             "generated.\n",
             dialect->name, tableName);
  }
  LogDebug("Generated %s Query: %s\n", "Update", text != nullptr ? text : "(null)");
  return text;
}

}  // namespace corbel::db

using corbel::db::DialectOfTable;

extern "C" {

char *GenerateSelectQuery(SelectQuery *query) {
  if (query == nullptr) return nullptr;
  const DialectOps *dialect = nullptr;
  // In map mode the dialect follows the first selected table or, when there is none, the base
  // table of the first join. Outside map mode no table is needed.
  if (IsDSNMapValid()) {
    const char *table = nullptr;
    if (VectorNode *n = ElementAt(&query->tables, 0)) {
      table = static_cast<QueryTable *>(n->element)->tableName;
    } else if (VectorNode *j = ElementAt(&query->joins, 0)) {
      table = static_cast<QueryJoin *>(j->element)->baseTableName;
    } else {
      LogError("No Tables selected in select query.\n");
      return nullptr;
    }
    dialect = DialectOfTable(table);
  } else {
    dialect = FindDialect(GetFrameworkDBType());
  }
  char *text = dialect != nullptr ? dialect->GenSelectQuery(query) : nullptr;
  LogDebug("Generated Select Query: %s\n", text != nullptr ? text : "(null)");
  return text;
}

char *GenerateUpdateQuery(const char *tableName, RowObject *row) {
  return RowStatement(tableName, row, &DialectOps::GenUpdateQuery, "Update");
}

char *GenerateInsertQuery(const char *tableName, RowObject *row) {
  return RowStatement(tableName, row, &DialectOps::GenInsertQuery, "Insert");
}

char *GenerateDeleteQuery(const char *tableName, RowObject *row) {
  return RowStatement(tableName, row, &DialectOps::GenDeleteQuery, "Delete");
}

char *GenerateCreateTableQuery(const char *tableName) {
  const DialectOps *dialect = DialectOfTable(tableName);
  char *text = dialect != nullptr ? dialect->GenCreateQuery(tableName) : nullptr;
  LogDebug("Generated Create Table Query: %s\n", text != nullptr ? text : "(null)");
  return text;
}

bool CreateTableInDB(const char *tableName, const char *connectionName) {
  // The dialect comes from the connection given, not from the table's entry in the map.
  const DialectOps *dialect = DialectOfConnection(connectionName);
  return dialect != nullptr && RunOn(connectionName, dialect->GenCreateQuery(tableName));
}

bool CreateAllTables(void) {
  // Stops at the first table that fails, and tables created before it stay created. A table whose
  // statement cannot be generated also stops the loop, because RunOn refuses null text.
  for (VectorNode *n = ElementAt(GetTableDefnList(), 0); n != nullptr; n = n->next) {
    const char *name = static_cast<const TableDefn *>(n->element)->name;
    char *text = GenerateCreateTableQuery(name);
    const char *connection = IsDSNMapValid() ? GetConnectionNameForTable(name) : nullptr;
    if (!RunOn(connection, text)) return false;
  }
  return true;
}

RowObject *ConvertResultRow(ResultSet *set, const char *dialectName, const char *tableName) {
  // The dialect is chosen by the name given, not by the table's data source.
  const DialectOps *dialect = FindDialect(dialectName);
  return dialect != nullptr ? dialect->ConvResultsetToRowobject(set, tableName) : nullptr;
}

}  // extern "C"
