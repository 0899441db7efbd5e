/* ---- include/corbel/dialect.h ----------------------------------------------------------
 * SQL dialects: for MySQL/MariaDB ("MYSQL"), PostgreSQL ("PGSQL"), Firebird ("FIREBIRD")
 * and SQLite ("SQLITE") a constant record of operations that write select, update, insert,
 * delete and create-table statements and turn a result row back into a row object; the
 * registry that finds them by name.
 *
 * Every text value is written as a quoted literal with its quotes doubled (on MySQL also its
 * backslashes), so values are stored as written whatever they hold. */
#ifndef CORBEL_DIALECT_H
#define CORBEL_DIALECT_H

#include <corbel/export.h>

#include <stdint.h>

#include <corbel/dictionary.h>
#include <corbel/query.h>
#include <corbel/resultset.h>
#include <corbel/rowobject.h>
#include <corbel/textbuffer.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The operations of one dialect. Texts returned are new allocations the caller frees with
 * free(); NULL means the statement could not be written (the reason is in the log). */
typedef struct DialectOps {
  const char *name; /* "MYSQL", "PGSQL", "FIREBIRD" or "SQLITE" */
  char *(*GenSelectQuery)(SelectQuery *query);
  char *(*GenUpdateQuery)(const char *tableName, RowObject *row);
  char *(*GenInsertQuery)(const char *tableName, RowObject *row);
  char *(*GenDeleteQuery)(const char *tableName, RowObject *row);
  char *(*GenCreateQuery)(const char *tableName);
  /* New row object (state 1, stored) holding a copy of the set's current row; the caller
   * frees it with FreeRowObject and the set's column count. */
  RowObject *(*ConvResultsetToRowobject)(ResultSet *set, const char *tableName);
} DialectOps;

CORBEL_API extern const DialectOps gv_mysqlDialect;
CORBEL_API extern const DialectOps gv_pgsqlDialect;
CORBEL_API extern const DialectOps gv_firebirdDialect;
CORBEL_API extern const DialectOps gv_sqliteDialect;

/* Registry: initialises it and registers the four dialects (PGSQL, MYSQL, SQLITE,
 * FIREBIRD). */
CORBEL_API void InitDialects(void);
/* Appends a dialect; 0 when the list node cannot be made. */
CORBEL_API int RegisterDialect(const DialectOps *dialect);
/* The first registered dialect of that name (without regard to case), or NULL. */
CORBEL_API const DialectOps *FindDialect(const char *name);
/* Empties the registry. */
CORBEL_API void FreeDialects(void);

/* The operations of each dialect, by name. */
CORBEL_API char *MysqlGenSelectQuery(SelectQuery *query);
CORBEL_API char *MysqlGenUpdateQuery(const char *tableName, RowObject *row);
CORBEL_API char *MysqlGenInsertQuery(const char *tableName, RowObject *row);
CORBEL_API char *MysqlGenDelteQuery(const char *tableName, RowObject *row);
CORBEL_API char *MysqlGenCreateQuery(const char *tableName);
CORBEL_API RowObject *MysqlConvResultsetToRowobject(ResultSet *set, const char *tableName);

CORBEL_API char *PgsqlGenSelectQuery(SelectQuery *query);
CORBEL_API char *PgsqlGenUpdateQuery(const char *tableName, RowObject *row);
CORBEL_API char *PgsqlGenInsertQuery(const char *tableName, RowObject *row);
CORBEL_API char *PgsqlGenDeleteQuery(const char *tableName, RowObject *row);
CORBEL_API char *PgsqlGenCreateQuery(const char *tableName);
CORBEL_API RowObject *PgsqlConvResultsetToRowobject(ResultSet *set, const char *tableName);

CORBEL_API char *FirebirdGenSelectQuery(SelectQuery *query);
CORBEL_API char *FirebirdGenUpdateQuery(const char *tableName, RowObject *row);
CORBEL_API char *FirebirdGenInsertQuery(const char *tableName, RowObject *row);
CORBEL_API char *FirebirdGenDeleteQuery(const char *tableName, RowObject *row);
CORBEL_API char *FirebirdGenCreateQuery(const char *tableName);
CORBEL_API RowObject *FirebirdConvResultsetToRowobject(ResultSet *set, const char *tableName);

CORBEL_API char *SqliteGenSelectQuery(SelectQuery *query);
CORBEL_API char *SqliteGenUpdateQuery(const char *tableName, RowObject *row);
CORBEL_API char *SqliteGenInsertQuery(const char *tableName, RowObject *row);
CORBEL_API char *SqliteGenDeleteQuery(const char *tableName, RowObject *row);
CORBEL_API char *SqliteGenCreateQuery(const char *tableName);
CORBEL_API RowObject *SqliteConvResultsetToRowobject(ResultSet *set, const char *tableName);

/* Clause texts of a select statement, each a copy in the pool given (NULL on failure):
 * <Dialect>GenerateColumnsStr (select list), ...JoinsStr, ...TableListStr,
 * ...CriteriaStr ("where " and the tree), ...GroupByStr, ...SortColumnStr, and
 * ...GenCriteriaString (the tree alone). */
#define CORBEL_DECLARE_CLAUSES(Prefix)                                                  \
  CORBEL_API char *Prefix##GenerateColumnsStr(Vector *columns, MemPool *pool);          \
  CORBEL_API char *Prefix##GenerateJoinsStr(Vector *joins, MemPool *pool);              \
  CORBEL_API char *Prefix##GenerateTableListStr(Vector *tables, MemPool *pool);         \
  CORBEL_API char *Prefix##GenerateCriteriaStr(QueryCriteria *criteria, MemPool *pool); \
  CORBEL_API char *Prefix##GenCriteriaString(QueryCriteria *criteria, MemPool *pool);   \
  CORBEL_API char *Prefix##GenerateGroupByStr(GroupByClause *groupBy, MemPool *pool);   \
  CORBEL_API char *Prefix##GenerateSortColumnStr(SortClause *sort, MemPool *pool);
CORBEL_DECLARE_CLAUSES(Mysql)
CORBEL_DECLARE_CLAUSES(Pgsql)
CORBEL_DECLARE_CLAUSES(Firebird)
CORBEL_DECLARE_CLAUSES(Sqlite)
#undef CORBEL_DECLARE_CLAUSES

#ifdef __cplusplus
}
#endif

#endif /* CORBEL_DIALECT_H */
