/* ---- include/corbel/storedquery.h ------------------------------------------------------
 * Stored queries: select queries kept as rows of fourteen definition tables in the database
 * instead of in code, and assembled into a query model (corbel/query.h) when they are used.
 *
 *   QueryDetails     QUERY_ID                                  one row per stored query
 *   QueryvsColumns   QUERY_ID, COLUMN_ID                       its selected columns
 *   ColumnDetails    COLUMN_ID, COLUMNNAME, COLUMNALIAS, TABLENAME, TABLEALIAS, FUNCTIONNAME
 *   QueryvsTables    QUERY_ID, TABLE_ID                        its from list
 *   TableDetails     TABLE_ID, TABLENAME, TABLEALIAS
 *   QueryvsJoins     QUERY_ID, JOIN_ID                         its joins (one column pair each)
 *   JoinDetails      JOIN_ID, BASETABLENAME, BASETABLEALIAS, REFTABLENAME, REFTABLEALIAS,
 *                    BASETABLECOLUMN, REFTABLECOLUMN, JOINTYPE ("INNER_JOIN", "LEFT_JOIN")
 *   QueryvsGB        QUERY_ID, GB_ID                           its group-by columns
 *   GroupByDetails   GB_ID, TABLENAME, COLUMNNAME
 *   QueryvsSort      QUERY_ID, SORT_ID                         its sort columns
 *   SortDetails      SORT_ID, TABLENAME, COLUMNNAME, SORTTYPE  ("D..."/"d...": descending)
 *   QueryvsCriteria  QUERY_ID, B_ID                            its condition (first row)
 *   BooleanExp       B_ID, LEXPRESSION, REXPRESSION, OPERATOR  "AND" or any other word: OR
 *   RelationalExp    R_ID, LIDENTIFIER, OPERATOR, RIDENTIFIER  column, "<" ... "LIKE", value
 *
 * Identifiers are integers, everything else text. An expression id is a BooleanExp row when
 * one has that B_ID, else the R_ID of a RelationalExp row. Function words (FUNCTIONNAME) and
 * operators are the query model's own words, compared with regard to case.
 * "storedqueries.xml" (installed in share/corbel) describes the fourteen tables for the data
 * dictionary: list it in a root's "datadictionary.txt" and map its tables in
 * "dsn_table_map.txt", and InitCorbel creates them on a fresh database.
 *
 * Table and column names read from the definition tables reach a statement only when the
 * data dictionary knows them (a table of the dictionary; a column of that table, or of any
 * table when no table is named); aliases only when they are plain identifiers (a letter or
 * "_", then letters, digits and "_"). A query naming anything else is refused with an ERROR
 * line. Comparison values (RIDENTIFIER) are written as quoted text literals.
 *
 * The condition is read with a stack of its own, each expression row once however many rows
 * name it, so a chain of any depth is read and rows shared by both operands of the rows above
 * them cost one reading each (a condition needing more than 256 rows has both expression
 * tables read whole instead of row by row). A condition that can only give broken SQL is
 * refused with an ERROR line naming the query and the row: a row that contains itself, a
 * BooleanExp row without an operand or naming one that is in neither table, a comparison
 * without column or whose OPERATOR is no comparison ("AND", "OR", an unknown word), and a
 * condition that would be written as more than 1,000,000 comparisons and operators. */
#ifndef CORBEL_STOREDQUERY_H
#define CORBEL_STOREDQUERY_H

#include <stdbool.h>
#include <stdint.h>

#include <corbel/export.h>

#include <corbel/dbprovider.h>
#include <corbel/mempool.h>
#include <corbel/query.h>
#include <corbel/vector.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- running stored queries -------------------------------------------------------------- */

/* Builds every stored query (QueryDetails order), runs its text on the connection of
 * QueryDetails' data source and writes the text ("Generated Select Query: ...") and the
 * result to the log. When the framework is not started, it brings up what it needs on a
 * FIREBIRD database (the files of the framework root, or of "../data/" of the working
 * directory: the dictionary, "dsn_table_map.txt", "connparams.txt"; the log "corbel.log"
 * started anew) and takes all of it down again at the end. When the framework is running
 * (InitCorbel), it uses the running framework and its open log and leaves both as they were.
 * False when the list of stored queries cannot be read ("Query failed"); true otherwise,
 * also when single stored queries could not be built or run. */
CORBEL_API bool RunStoredQueries(void);

/* Builds stored query `queryId` and writes its generated text to the log; the framework must
 * be started. True, also when the text could not be generated. */
CORBEL_API bool BuildStoredQuery(int32_t queryId);

/* The QUERY_ID of every stored query, in QueryDetails order: a new array of *count ids the
 * caller frees with free (NULL with *count 0 for no stored query). NULL with *count -1 when
 * QueryDetails cannot be read. The framework must be started. */
CORBEL_API int32_t *GetStoredQueryIds(int32_t *count);

/* New query model of stored query `queryId` (the six loaders in the order columns, tables,
 * joins, group-by, sort, criteria); the caller frees it with FreeSelectQuery. NULL when the
 * pool system is down, the definition names something that may not reach a statement or its
 * condition is refused (see above). A sort is descending when the last SORTTYPE given begins
 * with D or d, or when no sort row gives one; ascending otherwise. */
CORBEL_API SelectQuery *LoadStoredQuery(int32_t queryId);

/* ---- the loaders ----------------------------------------------------------------------------
 * Each adds one part of stored query `queryId` to `query`, whose pool `pool` is. Each
 * identifier row is read afresh: an attribute without value is empty (NULL) for that row.
 * True when the part was added or the definition has none; false when a name may not reach a
 * statement (logged) or memory runs out. */
CORBEL_API bool LoadQueryColumns(int32_t queryId, SelectQuery *query, MemPool *pool);
CORBEL_API bool LoadQueryTables(int32_t queryId, SelectQuery *query, MemPool *pool);
CORBEL_API bool LoadQueryJoins(int32_t queryId, SelectQuery *query, MemPool *pool);
CORBEL_API bool LoadQueryGroupBy(int32_t queryId, SelectQuery *query, MemPool *pool);
CORBEL_API bool LoadQuerySort(int32_t queryId, SelectQuery *query, MemPool *pool);
CORBEL_API bool LoadQueryCriteria(int32_t queryId, SelectQuery *query, MemPool *pool);

/* The criteria tree of expression `expressionId`, in `pool`: an AND node for a BooleanExp row
 * whose OPERATOR is exactly "AND", an OR node for any other BooleanExp row, else the
 * comparison of BuildRelationalExp. BooleanExp rows are read on `connection`. A row that two
 * operands name becomes one node both reference (its `parent` is the last of them). NULL for
 * an id in neither table ("Invalid ID") and for a condition that is refused (see above). */
CORBEL_API QueryCriteria *BuildBooleanExp(int32_t expressionId, MemPool *pool,
                                          ConnectionHandle *connection);

/* The comparison of RelationalExp row `expressionId`: its LIDENTIFIER column (no table,
 * type VARCHAR), its OPERATOR and its RIDENTIFIER text as the value. NULL for no such row
 * ("Invalid ID"), no column or one the dictionary does not know, and an OPERATOR that is no
 * comparison ("AND", "OR" or an unknown word; an ERROR line). */
CORBEL_API QueryCriteria *BuildRelationalExp(int32_t expressionId, MemPool *pool);

/* Writes the condition of stored query `queryId` to the log as one text without blanks
 * (a = 1 and b = 2 reads "a=1ANDb=2"); rows it cannot find read as empty. `unused` is
 * ignored. True; false (and an ERROR line, nothing written) when a row contains itself or the
 * text would hold more than 1,000,000 comparisons and operators. */
CORBEL_API bool PrintQueryCriteria(int32_t queryId, void *unused, MemPool *pool);

/* ---- assembling queries in code ------------------------------------------------------------ */

/* A pool list of copies of the `count` names that follow (const char *). NULL for a NULL
 * pool or when memory runs out. */
CORBEL_API Vector *MakeColumnVector(MemPool *pool, int32_t count, ...);

/* A pool list of `count` columns of `tableName` (type INT, no function) for the column names
 * that follow (const char *), for the column lists of a join. NULL for a NULL pool, a NULL
 * name or when memory runs out. */
CORBEL_API Vector *MakeColumnVectorForJoin(MemPool *pool, const char *tableName, int32_t count,
                                           ...);

/* Appends a join of `refTable` to `baseTable` on the column lists (paired by position) to
 * the query; joinType INNER_JOIN or LEFT_JOIN. False when the join cannot be made. */
CORBEL_API bool AddJoinToQuery(SelectQuery *query, const char *baseTable, const char *baseAlias,
                               const char *refTable, const char *refAlias, uint8_t joinType,
                               Vector *baseColumns, Vector *refColumns);

/* AddJoinToQuery on `count` columns of the same name on both sides (const char * names
 * follow), written without table so that each side takes its own table's qualifier. */
CORBEL_API bool AddJoinOnColumns(SelectQuery *query, const char *baseTable, const char *baseAlias,
                                 const char *refTable, const char *refAlias, uint8_t joinType,
                                 int32_t count, ...);

/* Appends a column to the select list (CreateQueryColumn, AppendQueryColumn). False when the
 * column cannot be made (no name without a function, a type above 21). */
CORBEL_API bool AddQueryColumn(SelectQuery *query, const char *tableName, const char *tableAlias,
                               const char *columnName, const char *columnAlias, uint32_t auxValue,
                               uint8_t dataType, uint8_t function);

#ifdef __cplusplus
}
#endif

#endif /* CORBEL_STOREDQUERY_H */
