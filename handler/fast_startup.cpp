// Fast Startup switch-off for a blocked run.
#include "handler/run.h"

#include <corbel/log.h>

#include "handler/dry_run.h"
#include "platform/registry.h"
#include "support/registry.h"

namespace ovr {
namespace {
constexpr const char *kPowerKey = "System\\CurrentControlSet\\Control\\Session Manager\\Power";
constexpr const char *kSettingsKey = "Software\\Velmora\\Orvanta\\OVAgent\\Settings";
}  // namespace

void DisableFastStartup(const RunSettings &settings) {
  // hibernate starts at 0, so the function returns early unless the read yields a nonzero value.
  uint32_t hibernate = 0;
  ReadDwordRegistryData(platform::RegRoot::LocalMachine, "System\\CurrentControlSet\\Control\\Power",
                        "HibernateEnabled", hibernate);
  if (hibernate == 0) return;
  if (settings.dryRun) {
    DryRunNote("hibernation is enabled: Fast Startup would be switched off");
    // A dry run reports both writes that a real run would make, and writes neither.
    DryRunSetDword(kPowerKey, "HiberbootEnabled", 0);
    DryRunSetDword(kSettingsKey, "ovDisabledFastStartup", 1);
    return;
  }
  // Both values are passed as text and written with type kRegDword. A return of 0 is treated as
  // success, and only then is the INFO line logged.
  if (writeValueEx(platform::RegRoot::LocalMachine, kPowerKey, "HiberbootEnabled", "0",
                   platform::kRegDword) == 0) {
    LogInfo("!!! Fast Startup has been disabled\n");
  }
  // The agent's marker is written even when the switch-off failed.
  writeValue(platform::RegRoot::LocalMachine, kSettingsKey, "ovDisabledFastStartup", "1",
             platform::kRegDword);
}

}  // namespace ovr
