/* ---- include/corbel/persistence.h ------------------------------------------------------
 * Starting and stopping the framework, and moving whole tables between the databases and
 * the in-memory store.
 *
 * InitCorbel reads the framework root's data files ("datadictionary.txt" and the dictionary
 * files, "dsn_table_map.txt", "connparams.txt", "loadtablelist.txt", "defaultdata.txt"),
 * connects to every data source, creates the dictionary's tables when the database is fresh,
 * loads the listed tables into the store and writes the default data into a fresh database.
 * DeInitCorbel takes all of it down again. Data files are looked for first in "../data/" of
 * the working directory, then in "<root>/data/".
 *
 * Saving turns each row's state into a statement: new rows (state 2 or 6) are inserted,
 * stored and modified rows (exactly 5) updated, stored and deleted rows (flags 1 and 8)
 * deleted; other rows are left alone. */
#ifndef CORBEL_PERSISTENCE_H
#define CORBEL_PERSISTENCE_H

#include <stdbool.h>

#include <corbel/export.h>

#include <corbel/dictionary.h>
#include <corbel/export.h>
#include <corbel/resultset.h>
#include <corbel/rowobject.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- start-up and shutdown ------------------------------------------------------------- */

/* Starts the framework with `root` as its root (NULL: the root stays as it was). True when
 * every step succeeded; false at the first failing step, whose message is in the log, with
 * the steps before it left in place (call DeInitCorbel to undo them). A second call while
 * the framework is started is refused: false, nothing changes. */
CORBEL_API bool InitCorbel(const char *root);

/* True from the start of InitCorbel (also when it failed part-way) until DeInitCorbel: the
 * time in which a second InitCorbel is refused and DeInitCorbel has something to undo. */
CORBEL_API bool IsCorbelStarted(void);

/* Unloads every table, closes every connection, frees the dictionary, the data-source map
 * and the connection parameters, releases the pool system and closes the log. Afterwards
 * InitCorbel may run again. */
CORBEL_API void DeInitCorbel(void);

/* ---- loading --------------------------------------------------------------------------- */

/* Loads every table named in "loadtablelist.txt": one entry a line, a table name alone
 * (loaded whole) or a table name, a blank and a query holding "select" or "SELECT" (loaded
 * through that query). False only when the list is in neither place; single failures are
 * logged and skipped. */
CORBEL_API bool LoadAllTables(void);
/* The same for the list file at `path` (only there); false without a message when it
 * cannot be opened. */
CORBEL_API bool LoadAllTablesFromFile(const char *path);
/* Loads the whole database table into the store. A name the dictionary does not know is
 * refused before any statement runs; the statement names the table as the dictionary spells
 * it. False when it cannot be read, has no dictionary definition, has another number of columns than its definition (nothing is
 * created then), is loaded already, or a row cannot be converted (the rows before it stay). */
CORBEL_API bool LoadTable(const char *tableName);
/* Loads the rows of `query` into a new store table of that name. A query that fails leaves
 * the table loaded empty (true). False when the table cannot be created or a row converted. */
CORBEL_API bool LoadTableByQuery(const char *tableName, const char *query);
/* Loads the rows of `query` over `baseTableName` into a new custom view named `viewName`
 * with every column of the base table. A query that fails leaves the view empty (true). */
CORBEL_API bool LoadViewByQuery(const char *viewName, const char *baseTableName, const char *query);
/* Removes the table and its rows from the store; false when it is not loaded. */
CORBEL_API bool UnLoadTable(const char *tableName);
/* Removes every table and view from the store. Always true. */
CORBEL_API bool UnLoadAllTable(void);
/* UnLoadAllTable, then LoadAllTables; the latter's result. */
CORBEL_API bool ReloadTableData(void);

/* ---- saving ---------------------------------------------------------------------------- */

/* Writes the table's pending row changes to its data source in one transaction, each row
 * under a savepoint of its own: a row whose statement fails is rolled back alone, keeps its
 * state and is logged; the others are saved. Once the commit succeeded, saved rows are in
 * state 1 and deleted rows are gone from the table; when the commit fails every row keeps
 * its state. False when the table is not loaded, has no data-source map entry, no
 * connection can be had, or the transaction cannot be begun or committed; true otherwise,
 * also when single rows failed. */
CORBEL_API bool SaveTable(const char *tableName);
/* SaveTable for every loaded table in store order. Always true. */
CORBEL_API bool SaveAllTables(void);
/* SaveTable for every table named in "<root>/data/savetableslist.txt" (one name a line;
 * text after a blank is ignored). Always true, also without the file. */
CORBEL_API bool SaveTablesFromList(void);
/* Writes the default data: every file named in "defaultdata.txt" (words separated by white
 * space, files in the list's directory) through SaveDataInXML, in order. True without a
 * list or with an empty one; otherwise false when a file could not be saved (the files
 * after it are still processed). */
CORBEL_API bool SaveDefaultData(void);
/* Reads the rows of the XML file at `path` into the store (see corbel/tabledata.h) and saves
 * every table its root's children name. False when the rows cannot be built or the file
 * does not parse. */
CORBEL_API bool SaveDataInXML(const char *path);

/* ---- statement texts from a definition of the caller's ---------------------------------- */

/* Statement texts for `row` of `tableName` from its definition `table`: every column in
 * definition order, the primary-key columns in the where clause. Values are written as
 * literals of the dialect of the table's data source (texts quoted with their quotes doubled
 * and, on MySQL/MariaDB, their backslashes too; booleans in the dialect's words); a null
 * value is NULL. When no built-in dialect is known for the table (no data source, or the
 * dialects not registered), texts are quoted with their quotes doubled, booleans are 't'/'f'
 * (1/0 in an insert), and a text holding a backslash is refused (ERROR line), since its
 * literal would read differently on MySQL/MariaDB. New texts the caller frees; NULL for a
 * definition without columns or a value that cannot be written. */
CORBEL_API char *BuildUpdateText(const char *tableName, const RowObject *row,
                                 const TableDefn *table);
CORBEL_API char *BuildInsertText(const char *tableName, const RowObject *row,
                                 const TableDefn *table);
CORBEL_API char *BuildDeleteText(const char *tableName, const RowObject *row,
                                 const TableDefn *table);

/* New row in state 1 (stored) holding copies of the values of the set's current row, one
 * per result column; the caller frees it with FreeRowObject and the set's column count.
 * NULL without a current row or when memory runs out. */
CORBEL_API RowObject *BuildStoredRow(const ResultSet *set);

#ifdef __cplusplus
}
#endif

#endif /* CORBEL_PERSISTENCE_H */
