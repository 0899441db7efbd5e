// The dry run's lines: one INFO line in the log and the same text on standard output.
#include "handler/dry_run.h"

#include <corbel/log.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "handler/console.h"
#include "platform/registry.h"
#include "support/log.h"

namespace ovr {
namespace {

// The prefix is for display only; the registry calls themselves are given RegRoot::LocalMachine.
constexpr std::string_view kRoot = "HKEY_LOCAL_MACHINE\\";

// Formats in two passes: the first, with a null buffer, measures the text, and the second writes
// it. va_copy is needed because the first pass uses up args. Writing size+1 lets the terminator
// land in std::string's own terminator slot. A negative length yields empty text.
std::string Format(const char *format, va_list args) {
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}

void Report(const std::string &line) {
  LogInfo("%s\n", line.c_str());
  PrintLine(line);
}

// The key path is escaped before display.
std::string Shown(std::string_view keyPath) {
  return std::string(kRoot) + log::Escaped(keyPath);
}

}  // namespace

void DryRunAction(const char *format, ...) {
  va_list args;
  va_start(args, format);
  Report("(dry run) would " + Format(format, args));
  va_end(args);
}

void DryRunNote(const char *format, ...) {
  va_list args;
  va_start(args, format);
  Report("(dry run) " + Format(format, args));
  va_end(args);
}

void DryRunCreateKey(std::string_view keyPath) {
  platform::RegKey key;
  // A successful read-only open, returning 0, is taken to mean the key exists.
  if (platform::OpenRegistryKey(platform::RegRoot::LocalMachine, keyPath, platform::kKeyRead,
                                key) == 0) {
    DryRunNote("the registry key %s exists already: nothing to create", Shown(keyPath).c_str());
  } else {
    DryRunAction("create the registry key %s", Shown(keyPath).c_str());
  }
}

void DryRunDeleteKey(std::string_view keyPath) {
  platform::RegKey key;
  std::string subkey;
  if (platform::OpenRegistryKey(platform::RegRoot::LocalMachine, keyPath, platform::kKeyRead,
                                key) != 0) {
    DryRunNote("the registry key %s does not exist: nothing to delete", Shown(keyPath).c_str());
  } else if (platform::EnumRegistrySubKey(key, 0, subkey) == 0) {
    DryRunNote("the registry key %s has subkeys: it would not be deleted", Shown(keyPath).c_str());
  } else {
    DryRunAction("delete the registry key %s", Shown(keyPath).c_str());
  }
}

void DryRunSetDword(std::string_view keyPath, std::string_view valueName, unsigned value) {
  DryRunAction("set the value %s of the registry key %s to %u (REG_DWORD)",
               log::Escaped(valueName).c_str(), Shown(keyPath).c_str(), value);
}

// The result of the real deletion is not checked.
void DeleteMachineKey(bool dryRun, std::string_view keyPath) {
  if (dryRun) {
    DryRunDeleteKey(keyPath);
  } else {
    platform::DeleteRegistryKey(platform::RegRoot::LocalMachine, keyPath, 0);
  }
}

}  // namespace ovr
