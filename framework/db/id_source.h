// Where GenerateID takes keys from. By default the sequence generator draws them from the
// database; a program that runs the store without a database (the store's own tests) puts
// its own source in place.
#pragma once

#include <cstdint>

#include <corbel/dictionary.h>

namespace corbel::db {

// A key for `column` of `tableName`, or -1 when none can be had.
using IdSource = int32_t (*)(const char *tableName, const ColumnDefn *column);

// Makes `source` answer GenerateID from now on; nullptr gives the sequence generator back.
void SetIdSource(IdSource source);

}  // namespace corbel::db
