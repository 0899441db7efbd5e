#include "tests/store/sequence_source.h"

#include <map>
#include <mutex>

#include <corbel/sequence.h>

#include "framework/db/id_source.h"

namespace corbel_test {
namespace {
// Drawn from any thread, as the real generator is.
std::mutex g_mutex;
std::map<std::string, int32_t> g_next;

int32_t NextId(const char *, const ColumnDefn *column) {
  if (column == nullptr || column->generatorName == nullptr) return -1;
  std::string name = column->generatorName;
  std::lock_guard hold(g_mutex);
  if (BlockedSequences().count(name) != 0) return -1;
  return ++g_next[name];
}

// Every program that links this file draws its keys here.
[[maybe_unused]] const bool g_installed = (corbel::db::SetIdSource(NextId), true);
}  // namespace

void ResetSequences() {
  std::lock_guard hold(g_mutex);
  g_next.clear();
  BlockedSequences().clear();
}

std::set<std::string> &BlockedSequences() {
  static std::set<std::string> blocked;
  return blocked;
}

}  // namespace corbel_test
