/* ---- include/corbel/personality.h ------------------------------------------------------
 * Personalities and index tables.
 *
 * A personality is a named view of related tables: one dominant table and the constituent
 * tables whose rows refer to it through foreign keys. An application declares personalities
 * in an XML configuration file and fetches a personality's rows as one DataObject
 * (corbel/dataobject.h): all of them, those of one dominant row, or those that satisfy a
 * criteria expression.
 *
 *   <personalities>
 *     <DominantTableConfig DOMINANTTABLEID="Host" isindexed="true"/>
 *     <PersonalityConfiguration personalityname="Servers" description="hosts and disks"
 *                               dominanttableid="Host"/>
 *     <ConstituentTable tableindex="0" tableid="Host"/>
 *     <ConstituentTable tableindex="1" tableid="Disk" fkconstraint_id="HOSTID"
 *                       mandatory="true"/>
 *   </personalities>
 *
 * The file is read as a flat list of its elements in document order (each element, then the
 * elements inside it, then its next sibling); element and attribute names compare without
 * regard to case. The "ConstituentTable" elements that directly follow a
 * "PersonalityConfiguration" in that list are its constituents. A constituent's attributes
 * are read in order: "tableindex" of "0" ends the reading of that element (so the entry
 * "tableindex 0" before any "tableid" names no table: it stands for the dominant table
 * itself), and a "tableid" equal to the dominant table (any case) drops the constituent. A
 * personality without "personalityname" or "dominanttableid", and a constituent that names
 * no table otherwise (no or an empty "tableid"), are left out with an ERROR line.
 *
 * A "DominantTableConfig" whose "isindexed" is "true" (any case), after its
 * "DOMINANTTABLEID", creates the index table "<dominant>_IDX" in the first data source:
 * the dominant table's key columns (integers INT, texts VARCHAR of their size, other types as
 * the data source's dialect writes them; binary keys are refused) followed by TABLENAME
 * VARCHAR(40). An index table that exists already is gone past (a DEBUG line). A row (v, T)
 * of it says that table T holds rows referring to the dominant row with key v. Only dominant
 * tables whose index table was created or found this way are indexed. The application keeps
 * it up to date with AddEntryToIndexTable when it saves a referring row, and DeepRetrieveDO
 * fetches a dominant row with exactly the tables its index entries name. Index maintenance
 * covers dominant tables with a single integer key column.
 *
 *   InitPersonality();
 *   char *path = ComposeRootDataPath("personalities.xml");
 *   CreatePersonalityFromXMLFile(path);
 *   free(path);
 *   DataObject *servers = GetDOFromPersonality("Servers");
 *
 * Personality and table names inside personalities compare with regard to case. Table and
 * column names reach SQL statements only when the data dictionary knows the table; texts
 * are written as quoted literals. Definitions are loaded on one thread at start-up and read
 * by any thread afterwards; DeInitCorbel frees them (InitPersonality is needed again after
 * a new InitCorbel). */
#ifndef CORBEL_PERSONALITY_H
#define CORBEL_PERSONALITY_H

#include <corbel/export.h>

#include <stdbool.h>
#include <stdint.h>

#include <corbel/dataobject.h>
#include <corbel/dictionary.h>
#include <corbel/query.h>
#include <corbel/rowobject.h>
#include <corbel/tabledata.h>
#include <corbel/vector.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One attribute of a configuration element. */
typedef struct DoNodeAttribute {
  char *name;  /* attribute name, malloc'ed */
  char *value; /* attribute value, malloc'ed ("" when it has none) */
} DoNodeAttribute;

/* One element of a configuration file; its child elements are nodes of their own. */
typedef struct DoNode {
  char *name;         /* element name, malloc'ed */
  Vector *attributes; /* DoNodeAttribute records in attribute order, owned by the node */
} DoNode;

/* One constituent of a personality. */
typedef struct ConstituentTable {
  char *dominantTable;  /* the personality's dominant table (the personality's text) */
  char *tableId;        /* the constituent table, malloc'ed; NULL when the element named none */
  int32_t tableIndex;   /* "tableindex" */
  uint8_t mandatory;    /* 0 for "false" (any case) or no "mandatory", 1 for other values */
  char *fkConstraintId; /* "fkconstraint_id", malloc'ed, or NULL */
} ConstituentTable;

/* One personality. */
typedef struct PersonalityDefn {
  char *personalityName;        /* "personalityname", malloc'ed, or NULL */
  char *dominantTable;          /* "dominanttableid", malloc'ed, or NULL */
  char *description;            /* "description", malloc'ed, or NULL */
  Vector *constituentTableVect; /* ConstituentTable records in element order, owned */
} PersonalityDefn;

/* ---- loading --------------------------------------------------------------------------- */

/* Creates the process-wide personality list (an existing list is kept). 1, or 99 when
 * memory runs out. */
CORBEL_API int InitPersonality(void);
/* Frees every personality and the list; InitPersonality makes a new one. DeInitCorbel calls
 * it. */
CORBEL_API void FreeAllPersonalityDefns(void);
/* The list of PersonalityDefn records (owned by the framework), or NULL before
 * InitPersonality. */
CORBEL_API Vector *GetPersonalityDefnList(void);
/* Reads the configuration file at `path`: creates the index tables it asks for and adds its
 * personalities to the list. 1 when the file was parsed (whatever became of index tables and
 * personalities: see the log), 0 when it could not be parsed, 99 when memory runs out. */
CORBEL_API int CreatePersonalityFromXMLFile(const char *path);
/* Appends a node for `node`, each of its following siblings and all their descendants, in
 * document order, to `nodeList`. False when a node could not be added. */
CORBEL_API bool TraverseNodes(CorbelXmlDocument *document, CorbelXmlElement *node,
                              Vector *nodeList);
/* Appends a node for the element alone; false when it could not be added. */
CORBEL_API bool CreateDoNodeAndSave(CorbelXmlDocument *document, CorbelXmlElement *element,
                                    Vector *nodeList);
/* Frees the nodes of a node list and empties it (the Vector itself stays the caller's). */
CORBEL_API void FreeDoNodeList(Vector *nodeList);
/* Creates the index table of every "DominantTableConfig" node that asks for one; one that
 * exists already is gone past (DEBUG). True unless one could not be created (logged; the
 * others are still created). */
CORBEL_API bool CreateIndexTable(Vector *nodeList);
/* Adds a personality for each "PersonalityConfiguration" node with the constituents that
 * follow it. 1, 0 when a record could not be added to its list, 99 when memory runs out. */
CORBEL_API int CreateAndAddPersonalityDefn(Vector *nodeList);
/* Appends the definition (the list owns it afterwards); false without a list. */
CORBEL_API bool AddPersonalityDefn(PersonalityDefn *personality);

/* ---- lookups --------------------------------------------------------------------------- */

/* The first personality of that name (case-sensitive), owned by the list; or NULL. */
CORBEL_API PersonalityDefn *GetPersonalityDefn(const char *personalityName);
/* Writes the personality to the log at DEBUG. 1; 0 for a missing name or personality. */
CORBEL_API int PrintPersonalityDefn(const char *personalityName);
/* New arrays of copies, in list order, ended by an empty text "" and then NULL: the
 * constituents' table names, every personality's dominant table, every personality's name
 * (entries without a name are left out, so no empty text stands before the end). The caller frees every text up to and including
 * the empty one, then the array (FreePersonalityTextList). GetConstituentTables gives NULL
 * for an unknown personality, GetDominantTables when there is no personality. */
CORBEL_API char **GetConstituentTables(const char *personalityName);
CORBEL_API char **GetDominantTables(void);
CORBEL_API char **GetPersonalityNames(void);
/* Frees an array of the three above. NULL is allowed. */
CORBEL_API void FreePersonalityTextList(char **list);
/* True when some personality has this dominant table (case-sensitive). */
CORBEL_API bool IsDominantTable(const char *tableName);

/* ---- keys and references --------------------------------------------------------------- */

/* New Vector (release with FreeVector and free) of the table's primary-key column
 * definitions (owned by the dictionary) in key order; NULL when the table is unknown or has
 * no primary key. */
CORBEL_API Vector *GetPKColumnInfo(const char *tableName);
/* The column list of an index table's key: per column its name and a blank, then "INT, "
 * for the integer types up to 32 bits, "VARCHAR(n), " for texts with their maximum size
 * (CHAR, VARCHAR, and TEXT that has one), for the other types their type in the dialect of
 * the first data source and ", ". New text for the caller to free; NULL for an empty list or
 * a type no key can have (binary, TEXT without size: an ERROR line). */
CORBEL_API char *ConstructPKColumnString(Vector *keyColumns);
/* The condition selecting the unit's row of the table ("HOSTID = 12 ", several columns
 * joined by " AND "), the unit holding every column in definition order. New text; NULL
 * when the table is unknown or has no key. */
CORBEL_API char *ConstructPKValueString(const char *tableName, const RowUnit *unit);
/* The column's position in the definition (`table`, or the dictionary's of `tableName`
 * when NULL), compared with regard to case; -1 when it has none. */
CORBEL_API int32_t GetColIndex(const char *columnName, const char *tableName,
                               const TableDefn *table);
/* Appends to `rootTables` and `rootColumns` the tables that the table's foreign keys lead to
 * and that refer to no table themselves, with the column reached (NULL when the table itself
 * is a root). Without a column every foreign key of the table is followed; with one, only
 * those whose local column it is. The elements are the dictionary's texts. */
CORBEL_API void FindRootTable(const char *tableName, const char *columnName, Vector *rootTables,
                              Vector *rootColumns);

/* ---- index tables ---------------------------------------------------------------------- */

/* Keeps the index tables up to date for `row` of `tableName` being saved; call it before the
 * row is saved. For each indexed dominant table the row's foreign keys lead to: a new row
 * (state 2 or 6) adds an entry (its key value, the table name as the dictionary spells it); a
 * stored row saved as deleted (flags 1 and 8) removes the entries of that key and table when
 * no other row of the table refers to that key; a stored modified row (flags 1 and 4) whose
 * reference changed takes its entry along (an entry for the new key, the old one removed as
 * for a delete). True when every statement succeeded or none was needed; false (logged) for
 * an unknown table, a NULL row or a failing statement. */
CORBEL_API bool AddEntryToIndexTable(const char *tableName, const RowObject *row);
/* The dominant row of `unit` (every column of the table in definition order) and the rows
 * of the tables its index entries name; NULL when it has no entries. */
CORBEL_API DataObject *DeepRetrieveDO(const char *dominantTable, const RowUnit *unit);

/* ---- fetching -------------------------------------------------------------------------- */

/* The personality's data object: every dominant row with the constituent rows referring to
 * it (every constituent that names a table is joined). NULL for an unknown personality or a
 * failed fetch. The caller frees it with FreeDataObject; its selectQuery is NULL. */
CORBEL_API DataObject *GetDOFromPersonality(const char *personalityName);
/* The unit's dominant row and the rows of every constituent that refer to it. */
CORBEL_API DataObject *GetDOFromPersonalityByRowUnit(const char *personalityName,
                                                     const RowUnit *unit);
/* The rows of the dominant table and the constituents that satisfy the criteria (which must
 * live in a pool that outlives the call). */
CORBEL_API DataObject *GetDOFromPersonalityByCriteria(const char *personalityName,
                                                      QueryCriteria *criteria);
/* One data object merging those of each named personality (a Vector of names), in order. */
CORBEL_API DataObject *GetDOFromPersonalities(Vector *personalityNames);
CORBEL_API DataObject *GetDOFromPersonalitiesByRowUnit(Vector *personalityNames,
                                                       const RowUnit *unit);
CORBEL_API DataObject *GetDOFromPersonalitiesByCriteria(Vector *personalityNames,
                                                        QueryCriteria *criteria);

#ifdef __cplusplus
}
#endif

#endif /* CORBEL_PERSONALITY_H */
