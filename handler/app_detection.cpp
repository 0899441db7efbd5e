// App-detection records. The agent reads these keys; the handler only creates and deletes
// them. Key paths are bounded at 254 characters: a longer one is refused, never cut, since
// a cut name could address another product's record.
#include "handler/app_detection.h"

#include <corbel/log.h>

#include <optional>
#include <string>

#include "handler/dry_run.h"
#include "handler/run_settings.h"
#include "platform/error.h"
#include "platform/registry.h"
#include "support/log.h"

namespace ovr {
namespace {

constexpr size_t kMaxRecordKeyLength = 254;

// The record's key path for the product, or nothing (with an ERROR line) when it would be
// longer than a record key may be.
std::optional<std::string> RecordKey(const RunSettings &settings, const char *suffix) {
  const std::string product = settings.productName.value_or("");
  std::string path = "SOFTWARE\\Velmora\\Orvanta\\OVAgent\\AppDetection\\";
  path += product;
  path += suffix;
  if (path.size() > kMaxRecordKeyLength) {
    LogError(
        "App-detection key for the product %s%s is %d characters long, more than the "
        "%d a record key may have; the record is left alone\n",
        log::Escaped(product).c_str(), suffix, static_cast<int>(path.size()),
        static_cast<int>(kMaxRecordKeyLength));
    return std::nullopt;
  }
  return path;
}

}  // namespace

uint32_t CreateRecord(const RunSettings &settings, const char *suffix) {
  if (!settings.dryRun) LogInfo("addRegistryKey: Inside addRegistryKey method ...... \n");
  const std::optional<std::string> path = RecordKey(settings, suffix);
  if (!path) return platform::kErrorInvalidParameter;
  if (settings.dryRun) {
    DryRunCreateKey(*path);
    return 0;
  }
  platform::RegKey key;
  const uint32_t rc = platform::CreateRegistryKey(platform::RegRoot::LocalMachine, *path,
                                                  platform::kKeyAllAccess, key, nullptr);
  LogInfo("RegCreateKeyEx: returns : %d\n", static_cast<int>(rc));
  return rc;
}

void DeleteRecord(const RunSettings &settings, const char *suffix) {
  const std::optional<std::string> path = RecordKey(settings, suffix);
  if (!path) return;
  DeleteMachineKey(settings.dryRun, *path);
}

uint32_t CreateAppDetectionKey(const RunSettings &settings) {
  return CreateRecord(settings, "");
}

void DeleteAppDetectionKey(const RunSettings &settings) {
  const std::optional<std::string> path = RecordKey(settings, "");
  if (!path) return;
  LogDebug("Key to delete:%s", log::Escaped(*path).c_str());
  DeleteMachineKey(settings.dryRun, *path);
}

}  // namespace ovr
