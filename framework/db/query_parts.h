// Queries whose rows are handed over in parts as they are read, for callers that turn every
// row into something of their own (the loading of a table into the store): the rows never
// stand in one result set together, so a large query costs a few small blocks, reused part
// after part, instead of a set as large as the result.
#pragma once

#include <corbel/dbprovider.h>
#include <corbel/resultset.h>

#include <cstdint>
#include <functional>

namespace corbel::db {

enum class PartsOutcome {
  kDone,         // every row was handed over
  kQueryFailed,  // the query failed (logged); rows may have been handed over before
  kStopped,      // the caller's function answered false
};

// Called with each part, a result set of its own with the query's columns; the set is freed
// after the call. False stops the query.
using QueryPart = std::function<bool(ResultSet *part)>;

// Runs `statement` on `connection` and hands its rows to `each` in sets of at most
// `rowsPerPart` rows, in the result's order. There is always at least one part when the
// query ran (an empty set for a result without rows), so the caller sees the columns. The
// native SQLite provider reads part by part while the statement steps; any other provider
// hands over the whole result as one part.
PartsOutcome ExecuteQueryInParts(ConnectionHandle *connection, const char *statement,
                                 int32_t rowsPerPart, const QueryPart &each);

// The native SQLite provider's reading in parts (sqlite_provider.cpp).
PartsOutcome SQLiteQueryInParts(ConnectionHandle *connection, const char *statement,
                                int32_t rowsPerPart, const QueryPart &each);

}  // namespace corbel::db
