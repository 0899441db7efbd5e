// The dry run (--dry-run): the rule runs as usual and reads what it needs (processes, the
// registry, the clock), but every action that would change the machine is logged and
// printed instead of taken: a process terminated, a program launched, a registry key made
// or deleted, a registry value written. Each such line holds "(dry run)".
#pragma once

#include <string_view>

#if defined(__GNUC__) || defined(__clang__)
#define OVR_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define OVR_PRINTF_FORMAT(fmt, args)
#endif

namespace ovr {

// Logs "(dry run) would " followed by the formatted text, as an INFO line, and prints the
// same on standard output. Values from outside must come escaped (log::Escaped).
void DryRunAction(const char *format, ...) OVR_PRINTF_FORMAT(1, 2);

// The same for a remark that is no action ("(dry run) " and the text).
void DryRunNote(const char *format, ...) OVR_PRINTF_FORMAT(1, 2);

// The registry actions of a dry run, under HKEY_LOCAL_MACHINE in the view the real calls use
// (none given). Each first looks at the key, so that only what would change is reported as
// an action: a key that exists is not made again, one that is missing or still has subkeys
// is not deleted.
void DryRunCreateKey(std::string_view keyPath);
void DryRunDeleteKey(std::string_view keyPath);
void DryRunSetDword(std::string_view keyPath, std::string_view valueName, unsigned value);

// Deletes the key under HKEY_LOCAL_MACHINE (no view flag), or in a dry run reports what the
// deletion would do (DryRunDeleteKey).
void DeleteMachineKey(bool dryRun, std::string_view keyPath);

}  // namespace ovr
