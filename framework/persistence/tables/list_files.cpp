// Finding and reading the list files. Lines are read whole, whatever their length, so a long
// query in the load list stays one entry.
#include "framework/persistence/tables/list_files.h"

#include <cstdlib>
#include <memory>

#include <corbel/log.h>
#include <corbel/root.h>

namespace corbel::persistence {

ListPlace OpenListFile(const char *fileName, bool rootOnly, std::ifstream &in) {
  if (!rootOnly) {
    in.open(std::string(kWorkingDataDir) + fileName, std::ios::binary);
    if (in.is_open()) return ListPlace::kWorkingData;
    in.clear();
  }
  const std::unique_ptr<char, void (*)(void *)> rooted(ComposeRootDataPath(fileName), std::free);
  if (rooted == nullptr) return ListPlace::kNone;
  LogDebug("Opening %s\n", rooted.get());
  in.open(rooted.get(), std::ios::binary);
  return in.is_open() ? ListPlace::kRootData : ListPlace::kNone;
}

bool ReadListLine(std::istream &in, std::string &line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace corbel::persistence
