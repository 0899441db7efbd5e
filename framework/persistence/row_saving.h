// What saving a row runs: the statement its state calls for, run under a savepoint of its
// own inside the caller's transaction. Shared by the saving of store tables and of data
// objects.
#pragma once

#include <cstdint>

#include <corbel/dbprovider.h>
#include <corbel/rowobject.h>

namespace corbel::persistence {

enum class Change { kNone, kUpdate, kDelete, kInsert };

// The statement a row's state calls for: none for 0 and 1, an update for exactly 5, a delete
// for flags 1 and 8, an insert for exactly 2 or 6, none for any other state.
Change ChangeFor(uint8_t state);
// The statement text (the caller frees it), or NULL.
char *StatementFor(Change change, const char *tableName, RowObject *row);
// Whether rows saved on the data source get savepoints of our own (not on PostgreSQL, whose
// driver sets one per statement itself).
bool UsesSavepoints(const char *connectionName);
// Runs one row's statement, under its savepoint when `savepoints`; true when it ran, else
// logged and rolled back to the savepoint.
bool SaveRow(ConnectionHandle *connection, const char *statement, bool savepoints);

}  // namespace corbel::persistence
