// A count of the changes to the dictionary: it grows whenever a definition is added or
// freed, so that whoever keeps something derived from a definition (a table's key index,
// prepared criteria) can tell that it may be out of date, even when a new definition lands
// at the address of a freed one.
#pragma once

#include <atomic>
#include <cstdint>

namespace corbel::dictionary {

// Grows with every definition added or freed; read on every table lock.
extern std::atomic<uint64_t> g_definitionGeneration;

inline uint64_t DefinitionGeneration() {
  return g_definitionGeneration.load(std::memory_order_acquire);
}

}  // namespace corbel::dictionary
