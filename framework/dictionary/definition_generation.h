// A count of the changes to the dictionary: it grows whenever a definition is added or
// freed, so that whoever keeps something derived from a definition (a table's key index,
// prepared criteria) can tell that it may be out of date, even when a new definition lands
// at the address of a freed one.
#pragma once

#include <cstdint>

namespace corbel::dictionary {

uint64_t DefinitionGeneration();

}  // namespace corbel::dictionary
