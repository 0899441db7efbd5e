// Uninstalls through the Uninstall entries of the registry.
#include "handler/uninstall.h"

#include <corbel/log.h>

#include <cstdlib>

#include "handler/app_detection.h"
#include "handler/ascii_case.h"
#include "handler/dry_run.h"
#include "handler/launcher.h"
#include "handler/run_settings.h"
#include "platform/error.h"
#include "platform/registry.h"
#include "support/log.h"
#include "support/registry.h"

namespace ovr {

namespace {

// 2048 bytes including the terminator, so a stored text of at most 2047 characters fits; a longer
// value makes the second QueryRegistryValue fail and its code is returned.
constexpr size_t kValueBufferChars = 2048;  // terminator included
// The limit in minutes that UninstallByRegistryValue hands to ExecuteInSystemDirectory.
constexpr int kUninstallLimit = 40;          // minutes

}  // namespace

std::optional<std::string> ReadUninstallText(const std::string &keyPath, const char *valueName,
                                             bool ex) {
  std::optional<std::string> text;
  const uint32_t rc = ex ? ReadRegSZEx(platform::RegRoot::LocalMachine, keyPath.c_str(), valueName, text)
                         : ReadRegSZ(platform::RegRoot::LocalMachine, keyPath.c_str(), valueName, text);
  // Any non-zero code becomes nothing, so callers cannot tell a missing value from another read
  // failure.
  if (rc != 0) return std::nullopt;
  return text;
}

void EnumerateUninstallKeys(std::vector<std::string> &names, const char *keyPath) {
  platform::RegKey key;
  if (platform::OpenRegistryKey(platform::RegRoot::LocalMachine, keyPath, platform::kKeyRead, key) != 0) {
    return;
  }
  // Names already in `names` are kept; only those this call appends are logged.
  const size_t first = names.size();
  std::string name;
  // Enumeration stops at the first non-zero code, whether that is the end of the subkeys or an
  // error, so an error part-way leaves a partial list.
  for (uint32_t index = 0; platform::EnumRegistrySubKey(key, index, name) == 0; ++index) {
    names.push_back(name);
  }
  for (size_t i = first; i < names.size(); ++i)
    LogDebug("Subkey Name:%s\n", log::Escaped(names[i]).c_str());
}

uint32_t ReadUninstallValue(const char *keyPath, const char *valueName, bool view64,
                            std::string &text) {
  // With -x 32 only gv_is32 is set and gv_IsWow64 stays 0, so the 32-bit view is read.
  const uint32_t view = view64 ? platform::kKeyWow64_64Key : platform::kKeyWow64_32Key;
  platform::RegKey key;
  uint32_t rc = platform::OpenRegistryKey(platform::RegRoot::LocalMachine, keyPath,
                                          platform::kKeyRead | view, key);
  if (rc != 0) return rc;
  uint32_t type = platform::kRegNone;
  uint32_t size = 0;
  // This first query passes no buffer and only learns the type, so a value that is not text is
  // refused before anything is copied.
  rc = platform::QueryRegistryValue(key, valueName, &type, nullptr, &size);
  if (rc != 0) return rc;
  if (type != platform::kRegSz && type != platform::kRegExpandSz) return platform::kErrorInvalidData;
  std::string buffer(kValueBufferChars, '\0');
  // The first query wrote the value's own size here; it is reset to the buffer's capacity before
  // the real read.
  size = kValueBufferChars;
  rc = platform::QueryRegistryValue(key, valueName, &type, reinterpret_cast<uint8_t *>(buffer.data()),
                                    &size);
  if (rc != 0) return rc;
  // Text stored without its terminator is refused rather than read past.
  if (size == 0 || buffer[size - 1] != '\0') return platform::kErrorInvalidData;
  buffer.resize(size - 1);
  // The terminator is dropped, then the text is cut at the first inner NUL. For example, a 4-byte
  // value "a\0b\0" becomes "a\0b" and then "a".
  text = buffer.substr(0, buffer.find('\0'));
  return 0;
}

void UninstallByDisplayName(const RunSettings &settings, UninstallMatch match,
                            UninstallCommand command, int minutes) {
  std::vector<std::string> names;
  // All names are collected before any entry is deleted, so deletions inside the loop cannot shift
  // the enumeration.
  EnumerateUninstallKeys(names, kUninstallKeyPath);
  for (const std::string &name : names) {
    const std::string entry = kUninstallKeyPath + name;
    const std::optional<std::string> displayName = ReadUninstallText(entry, "DisplayName");
    if (!displayName || !match(*displayName)) continue;
    const std::optional<std::string> commandLine = command(entry, name);
    if (!commandLine) continue;
    LogInfo("The return value is %d",
            ExecuteInSystemDirectory(settings, *commandLine, minutes).result);
    DeleteMachineKey(settings.dryRun, entry);
    // This is called once per matched entry, so two matching entries create the record twice.
    CreateAppDetectionKey(settings);
  }
}

bool HipChatMatch(const std::string &displayName) {
  // Whole-text match: "hipchat" matches, "HipChat 4" does not.
  return EqualsIgnoringAsciiCase(displayName, "HipChat");
}

std::optional<std::string> HipChatCommand(const std::string &entryPath, const std::string &) {
  // A stored quiet command is used as it stands; only the plain command gets the quiet MSI
  // switches appended.
  if (std::optional<std::string> quiet = ReadUninstallText(entryPath, "QuietUninstallString")) return quiet;
  if (std::optional<std::string> plain = ReadUninstallText(entryPath, "UninstallString")) {
    return *plain + " /qn /norestart ALLUSERS=1";
  }
  return std::nullopt;
}

bool AdvancedInstallerMatch(const std::string &displayName) {
  // Substring match that is case-sensitive, unlike HipChatMatch.
  return displayName.find("Advanced Installer") != std::string::npos;
}

std::optional<std::string> AdvancedInstallerCommand(const std::string &entryPath,
                                                    const std::string &subkeyName) {
  // UninstallString is only checked for presence. The command comes from the subkey name, so
  // subkey "{X}" gives "MsiExec.exe /X{X} /qn /norestart".
  if (!ReadUninstallText(entryPath, "UninstallString")) return std::nullopt;
  return "MsiExec.exe /X" + subkeyName + " /qn /norestart";
}

void UninstallByRegistryValue(RunSettings &s) {
  std::string command;
  const uint32_t rc =
      ReadUninstallValue(s.RegKeyPath.c_str(), s.RegKeyValueName.c_str(), s.gv_IsWow64 != 0, command);
  // On a read failure nothing is launched and no App-detection record is created.
  if (rc != 0) {
    LogInfo("Reading from registry failed with error %ld.\n", static_cast<long>(rc));
    return;
  }
  std::string switches;
  // Each switch is followed by a blank: "/S" and "/norestart" append " /S /norestart " to the
  // command.
  for (const std::string &sw : s.uninstallSwitches) switches += sw + " ";
  // Once cleared, a second call in the same run appends no switches.
  s.uninstallSwitches.clear();
  if (!switches.empty()) {
    LogInfo("The uninstall switch is %s", log::Escaped(switches).c_str());
    command += " " + switches;
  }
  LogInfo("The uninstall string is %s", log::Escaped(command).c_str());
  LogInfo("The return value is %d", ExecuteInSystemDirectory(s, command, kUninstallLimit).result);
  CreateAppDetectionKey(s);
}

}  // namespace ovr
