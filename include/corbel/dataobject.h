/* ---- include/corbel/dataobject.h -------------------------------------------------------
 * Data objects: a private, keyed snapshot of rows of one or more related tables, fetched
 * with a query model (corbel/query.h), read and edited by the application, cloned or merged
 * with other data objects, and written back in foreign-key order (referenced tables first).
 *
 * A data object holds one RowCollection per table and a collection holds the table's rows
 * as RowUnits. Every row unit is known by its key: the table name, then per primary-key
 * column "|<length>:<value>" (Host|2:12, Host1|1:2, Pair|1:1|2:23), so that no two tables or
 * value combinations share a key. CheckForPKEntry also takes a unit's key in the form single-
 * column keys once had (Host12) and registers it in this form.
 *
 * Everything of a data object (collections, units, value copies, key strings, lists) lives
 * in its own memory pool and goes at once with FreeDataObject. Arrays handed to
 * CreateRowUnit, InsertRowIntoDO and CreateRowCollection are adopted and must come from the
 * data object's pool (MakeColumnList, MakeStringColumnValuesList and MakeLengthList make
 * them there).
 *
 * Life of a data object in C:
 *
 *   SelectQuery *q = CreateSelectQuery();
 *   AppendQueryTable(q, CreateQueryTable("Host", NULL, q->pool));
 *   DataObject *d = GetDataObject(q);                    // fetch
 *   SetValueForAllRowUnits("name", "Host", "web", 3, d); // edit
 *   SaveDataObject(d);                                   // save
 *   FreeDataObject(d);                                   // free
 *   FreeSelectQuery(q);
 *
 * A data object is used by one thread at a time; different data objects may be fetched,
 * edited and saved on different threads at once. */
#ifndef CORBEL_DATAOBJECT_H
#define CORBEL_DATAOBJECT_H

#include <stdbool.h>
#include <stddef.h>

#include <corbel/export.h>
#include <stdint.h>

#include <corbel/dictionary.h>
#include <corbel/hashtable.h>
#include <corbel/mempool.h>
#include <corbel/query.h>
#include <corbel/resultset.h>
#include <corbel/rowobject.h>
#include <corbel/vector.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One row of a table inside a data object. */
typedef struct RowUnit {
  char *tableName;             /* the table the row belongs to */
  int32_t valueCount;          /* number of values: the collection's column count */
  void **values;               /* per collection column a copy of the value plus one zero
                                  byte, NULL for a null value */
  int32_t *lengths;            /* byte length of each value */
  uint8_t rowState;            /* ROW_STATE_... flags (corbel/rowobject.h) */
  struct RowUnit *nextRowUnit; /* next unit of the collection */
} RowUnit;

/* The rows of one table inside a data object. */
typedef struct RowCollection {
  char *tableName;                         /* the table */
  TableDefn *tableDefn;                    /* its dictionary entry */
  char **columnNames;                      /* the collection's columns, then an empty entry */
  uint8_t *columnTypes;                    /* their type codes */
  RowUnit *firstRowUnit;                   /* units in fetch or insertion order */
  RowUnit *currentRowUnit;                 /* cursor of GotoNextRowUnit; NULL at rest */
  struct RowCollection *nextRowCollection; /* next collection */
  RowUnit *lastRowUnit;                    /* last unit, where appending starts; kept by the
                                              operations that link and unlink units */
} RowCollection;

/* A data object. */
typedef struct DataObject {
  MemPool *pool;                       /* everything of the data object lives here */
  HashTable keyTable;                  /* key string -> RowUnit, every unit registered */
  int32_t tableCount;                  /* number of tables */
  Vector *tableList;                   /* table names, in foreign-key order once fetched */
  SelectQuery *selectQuery;            /* the query it was fetched with (the caller's) */
  RowCollection *firstRowCollection;   /* head of the collections */
  RowCollection *currentRowCollection; /* cursor of the lookups by table name */
} DataObject;

/* The values of one column in every unit of a table, in unit order. */
typedef struct ColumnValues {
  int32_t count;    /* number of values: the table's number of units */
  void **values;    /* count copies (NULL for a null value) */
  int32_t *lengths; /* count lengths */
} ColumnValues;

/* ---- create and fetch ------------------------------------------------------------------ */

/* An empty data object with its own pool, or NULL (the pool system must be running). */
CORBEL_API DataObject *CreateDataObject(void);
/* Releases everything of the data object at once. NULL is allowed, and so is a data object
 * freed after DeInitCorbel (its pool went with the framework's; the record is freed here). */
CORBEL_API void FreeDataObject(DataObject *dataObject);
/* The data object of the query's rows (one collection per table of the query), or NULL
 * when the query is NULL, cannot be run or returns no result. The query stays the
 * caller's and must outlive the data object. */
CORBEL_API DataObject *GetDataObject(SelectQuery *query);
/* The data object of a result set of `query`; the result set is freed. */
CORBEL_API DataObject *CreateDataObjectFromResultSet(ResultSet *set, SelectQuery *query);

/* ---- build ----------------------------------------------------------------------------- */

/* The query's table names in fetch order (first join's base table, every join's joined
 * table, then the plain tables; repeats kept), in `pool`. */
CORBEL_API Vector *CreateTableListForDO(SelectQuery *query, MemPool *pool);
/* A collection holding the table's rows of the result, added to no data object, or NULL. */
CORBEL_API RowCollection *CreateRowCollectionFromResultSet(const char *tableName, ResultSet *set,
                                                           SelectQuery *query,
                                                           DataObject *dataObject);
/* A unit in state 1 holding the values of `row` at the `positionCount` result positions
 * (one per column of `columnIndex`), in `pool`; NULL when a value cannot be copied. */
CORBEL_API RowUnit *CreateRowUnitFromResultSet(const char *tableName, const ResultRow *row,
                                               SelectQuery *query, const int32_t *columnIndex,
                                               const int32_t *positions, int32_t positionCount,
                                               MemPool *pool);
/* An empty collection adopting the names (ending with an empty entry) and type codes; NULL
 * when the columns lack a primary-key column of the table. */
CORBEL_API RowCollection *CreateRowCollection(const char *tableName, char **columnNames,
                                              uint8_t *columnTypes, MemPool *pool);
/* Appends the collection and its table name; false for a NULL collection. */
CORBEL_API bool AddRowCollectionToDO(DataObject *dataObject, RowCollection *collection);
/* Adds an empty collection of the named columns (NULL: every column of the table). */
CORBEL_API bool AddTableToDO(DataObject *dataObject, const char *tableName, char **columnNames);
/* A unit in state 0 that adopts the arrays (from the data object's pool). */
CORBEL_API RowUnit *CreateRowUnit(const char *tableName, void **values, int32_t *lengths,
                                  MemPool *pool);
/* Appends the unit to the collection; true. */
CORBEL_API bool AddRowUnitToRowCollection(RowUnit *unit, RowCollection *collection);
/* Copies of `count` texts (a NULL text stays NULL) in the data object's pool; the column
 * list gets an ending empty entry. */
CORBEL_API char **MakeColumnList(DataObject *dataObject, int32_t count, ...);
CORBEL_API void **MakeStringColumnValuesList(DataObject *dataObject, int32_t count, ...);
/* `count` int32_t lengths (passed as int). */
CORBEL_API int32_t *MakeLengthList(DataObject *dataObject, int32_t count, ...);

/* ---- keys ------------------------------------------------------------------------------ */

/* The unit's key in `pool`, or NULL. The values are read by `columnList` (a Vector of the
 * unit's column names in value order), or by the query's columns of the unit's table when
 * the list is NULL. */
CORBEL_API char *GenerateKeyString(const RowUnit *unit, SelectQuery *query, Vector *columnList,
                                   MemPool *pool);
/* Registers the unit under the key; false when the key is taken. */
CORBEL_API bool CheckForPKEntry(const char *key, RowUnit *unit, DataObject *dataObject);
/* True when every primary-key column of the table is among the columns (the list or, when
 * NULL, the query's columns of the table). */
CORBEL_API bool CheckSelectedColumnsForPK(const char *tableName, SelectQuery *query,
                                          Vector *columnList, MemPool *pool);
/* The query's column names of the table in query order, or every column of its definition
 * when the query names none; a Vector in `pool`, or NULL. */
CORBEL_API Vector *GetColumnListFromSelectQuery(SelectQuery *query, const char *tableName,
                                                MemPool *pool);
/* The definition positions of the listed columns (names the definition lacks are left
 * out); their number in *count. NULL when none can be made. */
CORBEL_API int32_t *GetColumnIndex(Vector *columnList, const char *tableName, int32_t *count,
                                   MemPool *pool);
/* The result-row positions of the table's listed columns, their number in *count. For a
 * query that names columns, the positions of its columns of this table; for one that names
 * none, the row holds every column of each table in turn and this table's columns start at
 * `firstPosition`. */
CORBEL_API int32_t *GetMasterColumnIndex(SelectQuery *query, Vector *columnList,
                                         const char *tableName, int32_t firstPosition,
                                         int32_t *count, MemPool *pool);
/* The collection's column names as a Vector in the data object's pool, or NULL. */
CORBEL_API Vector *GetColumnListFromDO(const char *tableName, DataObject *dataObject);

/* ---- edit ------------------------------------------------------------------------------ */

/* Adds the unit (filled with generated and default values, each at its column's width) as a
 * new row (state 2); false when its table has no collection, the collection lacks a key column
 * (a fetch that did not select them), a generated column gets no key (ERROR line; the unit is
 * left as it was), or its key is taken. */
CORBEL_API bool InsertRowUnit(RowUnit *unit, DataObject *dataObject);
/* The registered unit of the same key adopts the unit's values and gets flag 4. */
CORBEL_API bool UpdateRowUnit(RowUnit *unit, DataObject *dataObject);
/* Adds flag 8 (deleted); true. */
CORBEL_API bool DeleteRowUnit(RowUnit *unit, DataObject *dataObject);
/* Adds flag 8 to every unit of the table that satisfies the criteria text (the store's
 * criteria language). */
CORBEL_API bool DeleteRowUnitOnCriteria(const char *tableName, DataObject *dataObject,
                                        const char *criteria);
/* The first unit of the table that satisfies the criteria text, or NULL. */
CORBEL_API RowUnit *GetRowUnitOnCriteria(const char *tableName, DataObject *dataObject,
                                         const char *criteria);
/* CreateRowUnit then InsertRowUnit. */
CORBEL_API bool InsertRowIntoDO(DataObject *dataObject, const char *tableName, void **values,
                                int32_t *lengths);
/* One text per collection column, converted by the column's type, then inserted. A NULL
 * text is a missing value; a text that gives no value of its column (a number that is none
 * or does not fit) refuses the row with an ERROR naming the column and the text. */
CORBEL_API bool InsertStringRowIntoDO(DataObject *dataObject, const char *tableName, ...);
/* A copy of the value goes to the table's last unit (flag 4). A primary-key column is refused
 * (false, ERROR line, the unit unchanged), as the store's UpdateRowObject refuses it. */
CORBEL_API bool SetValueForRowUnit(const char *column, const char *tableName, const void *value,
                                   int32_t length, DataObject *dataObject);
/* A copy of the value goes to every unit from the collection's cursor on (all when at
 * rest), each with flag 4. A primary-key column is refused as by SetValueForRowUnit. */
CORBEL_API bool SetValueForAllRowUnits(const char *column, const char *tableName, const void *value,
                                       int32_t length, DataObject *dataObject);
/* Frees a unit built with malloc: its values, both arrays, the table name and the unit. */
CORBEL_API void FreeRowUnit(RowUnit *unit);

/* ---- read ------------------------------------------------------------------------------ */

CORBEL_API Vector *GetTableList(DataObject *dataObject);
CORBEL_API bool ContainsTableInDO(const char *tableName, DataObject *dataObject);
CORBEL_API RowCollection *GetRowCollection(const char *tableName, DataObject *dataObject);
CORBEL_API RowUnit *GetFirstRowUnit(const char *tableName, DataObject *dataObject);
CORBEL_API RowUnit *GetLastRowUnit(const char *tableName, DataObject *dataObject);
/* n counts from 1. */
CORBEL_API RowUnit *GetNthRowUnit(int32_t n, const char *tableName, DataObject *dataObject);
/* The next unit of the cursor; NULL after the last, and the next call starts over. */
CORBEL_API RowUnit *GotoNextRowUnit(RowCollection *collection);
/* The registered unit with the unit's key, or NULL. */
CORBEL_API RowUnit *FindRowUnit(const RowUnit *unit, DataObject *dataObject);
/* The column's value in the first unit (not a copy), or NULL. */
CORBEL_API void *GetFirstValue(const char *column, const char *tableName, DataObject *dataObject);
/* Copies of the column's value in every unit, with their count; NULL for an unknown
 * column. All in the data object's pool. */
CORBEL_API ColumnValues *GetColumnValuesFromDO(const char *column, const char *tableName,
                                               DataObject *dataObject);
/* A copy of the column's value in the n-th unit (from 1), or NULL. */
CORBEL_API void *GetColumnValueFromDO(DataObject *dataObject, const char *tableName,
                                      const char *column, int32_t n);
/* True when the data object has no collection. */
CORBEL_API bool IsDOEmpty(DataObject *dataObject);
/* Writes the data object to the log at DEBUG. */
CORBEL_API bool PrintDataObject(DataObject *dataObject);
/* Writes the value's text by its type code (" %d\t" for integers, " %f\t" for floats, " %s\t"
 * for texts and dates; nothing for other codes and for NULL) into `text`, at most size - 1
 * characters and a terminating zero. Returns the length of the whole text (as snprintf). */
CORBEL_API int PrintRowUnitValue(const void *value, char *text, size_t size, uint8_t type);

/* ---- save ------------------------------------------------------------------------------ */

/* Saves every collection in foreign-key order, each table in one transaction with a
 * savepoint per unit. A new unit is inserted with the defaults of the columns it lacks; a
 * modified one updates only the columns its collection holds (a NULL it holds stays NULL, no
 * default applies); a unit whose key values were changed in place is not saved (ERROR line),
 * since its statement would change another row. A unit whose statement ran is stored (state
 * 1) once its table was committed, a deleted one leaves the data object; a failing unit keeps
 * its state. So a second save runs only what is still pending. True. */
CORBEL_API bool SaveDataObject(DataObject *dataObject);
/* Saves the collection's units in one transaction; true. */
CORBEL_API bool SaveRowCollection(RowCollection *collection, DataObject *dataObject);
/* Runs the unit's statement on its own; true when it succeeded (the unit is then stored,
 * or gone when it was deleted). */
CORBEL_API bool SaveRowUnit(RowUnit *unit, DataObject *dataObject);
/* A row of the table in the data object's pool: every column in definition order, from the
 * unit, else the default, else null when nullable; NULL otherwise. */
CORBEL_API RowObject *GetRowObjectFromRowUnit(const RowUnit *unit, DataObject *dataObject);

/* ---- order ----------------------------------------------------------------------------- */

/* The names in foreign-key order (a table after the tables it references), in `pool`.
 * Reference cycles end: a reference back to a table whose step is under way does not
 * count. */
CORBEL_API Vector *SortTableByFK(Vector *tableNames, MemPool *pool);
/* One step of the sort on the first of `remaining` (a Vector of malloc'ed names, as
 * CloneVector makes them): moves one name to `output`. */
CORBEL_API bool SortTablesForDO(const char *tableName, Vector *remaining, Vector *output,
                                MemPool *pool);

/* ---- related rows, copies and merges ---------------------------------------------------- */

/* The rows of the tables that satisfy the criteria (which must live in a pool that outlives
 * the call; it is not copied). The query made for the fetch is freed with it: the data
 * object's selectQuery is NULL. */
CORBEL_API DataObject *GetDataObjectByCriteria(Vector *tableNames, QueryCriteria *criteria);
/* The unit's row (its collection also when the row is gone: then empty) and, for each listed
 * table whose foreign keys lead to the unit's key, the rows that refer to it: one query per
 * chain of foreign keys (Line -> Order -> Customer joins Order on Line's key to it; a table
 * with two keys to the row gets the rows of both), each row once. The unit's values are read
 * at their columns' definition positions (a unit fetched with every column). NULL when the
 * unit's table is not listed or a query fails. The queries are freed after the fetch: the
 * data object's selectQuery is NULL. */
CORBEL_API DataObject *GetDataObjectByRowUnit(Vector *tableNames, const RowUnit *unit);
/* True (and *found set) when the reference chain from refTable.refColumn reaches
 * rootTable.rootColumn. Reference cycles end. */
CORBEL_API bool CompareRootRefTable(const char *refTable, const char *refColumn,
                                    const char *rootTable, const char *rootColumn, bool *found);
/* An independent copy. */
CORBEL_API DataObject *CloneDataObject(DataObject *source);
CORBEL_API RowCollection *CloneRowCollection(RowCollection *collection, DataObject *target,
                                             DataObject *source);
CORBEL_API RowUnit *CloneRowUnit(const RowUnit *unit, DataObject *target, DataObject *source);
/* Merges copies of the source's units into the target by key and state; the source may be
 * freed right afterwards. Values go by column name into the target's columns: a column the
 * target's collection lacks is not merged (DEBUG line), one of another type there neither
 * (ERROR line); a target column the source lacks keeps the target unit's value. The target,
 * or NULL. */
CORBEL_API DataObject *MergeDataObject(DataObject *target, DataObject *source);

#ifdef __cplusplus
}
#endif

#endif /* CORBEL_DATAOBJECT_H */
