// Product rules and their dispatch. Most products only need their executables checked;
// those rules are one table of key and executables. The products that also uninstall
// older editions or keep App-detection records have a function each. The same table, with
// a description of each rule's further steps, gives the rule list (--list-rules).
#include "handler/run.h"

#include <corbel/log.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "handler/app_detection.h"
#include "handler/ascii_case.h"
#include "handler/console.h"
#include "handler/launcher.h"
#include "handler/process_check.h"
#include "handler/run_settings.h"
#include "handler/uninstall.h"
#include "handler/wmi_query.h"
#include "support/log.h"
#include "support/registry.h"

namespace ovr {
namespace {

// Passed as the minute limit to ExecuteInSystemDirectory for product-code uninstalls and for both
// uninstall strings of the 32-bit/64-bit edition rule. Runs() and DescribeInkscape write "20 min"
// as literal text, so changing this value needs those texts changed too.
constexpr int kShortLimit = 20;  // minutes for an MSI uninstall of a known product code
// The minute limit for uninstall strings read from the registry. The describe texts of the rules
// that use it write "40 min" literally and must follow any change here.
constexpr int kLongLimit = 40;   // minutes for an uninstall string read from the registry

// Entry names such as kDiskDefragEntry or "DVDFab 10" are appended to this text directly, with no
// separator added between them.
const std::string kUninstallKey = kUninstallKeyPath;

// A rule either checks a fixed list of executables (exes) or runs its own steps (action),
// which check the executables of the list themselves. `describe` tells the steps beyond
// the check, for the rule list.
struct Rule;
using RuleAction = RuleOutcome (*)(RunSettings &, const Rule &);
using RuleDescription = std::vector<std::string> (*)(const std::string &record);
// With a null `action`, DispatchProduct only runs CheckList over `exes`. With a null `describe`,
// the rule list shows only the "checks" line.
struct Rule {
  const char *key;
  // Aggregate initialisation zero-fills the unused slots, so a six-name entry still ends in a null
  // entry. An entry written as {} has a null first slot; RuleLines then shows "the -e
  // executables", and such rules check s.listOfExe through CheckListOfExe.
  const char *exes[7];  // up to six names, then a null entry
  // Receives the rule itself so the action can reach its own `exes`. It returns the outcome
  // DispatchProduct hands back.
  RuleAction action;
  // Takes the App-detection record key and returns the extra steps, one line each, printed after
  // the "checks" line.
  RuleDescription describe;
};

// A fixed MSI uninstall by product code and the INFO line that reports its result.
struct MsiUninstall {
  // The full command line given to ExecuteInSystemDirectory; Runs() quotes it unchanged in the
  // rule list.
  const char *command;
  // A printf-style format that takes the result (%d) and then the escaped remarks (%s), in that
  // order, as RunMsi passes them.
  const char *status;
};

// Both commands run in array order for the rule that uses this table, and DescribePdfXChangeViewer
// lists them in the same order.
const MsiUninstall kPdfXChangeViewer[] = {
    {"MsiExec.exe /X{9ED333F8-3E6C-4A38-BAFA-728454121CDA} /qn",
     "Execution status for PDFXCview 32 Uninstallation : %d and remarks : %s\n"},
    {"MsiExec.exe /X{3A6F4A31-8CFD-46B4-8385-E1F384DB121E} /qn",
     "Execution status for PDFXCview 64 Uninstallation : %d and remarks : %s\n"},
};

// All seven commands run one after another. Several share the same status text, so their log lines
// differ only in result and remarks.
const MsiUninstall kSkype[] = {
    {"MsiExec.exe /X{4E76FF7E-AEBA-4C87-B788-CD47E5425B9D} /qn",
     "Execution status for Skype 5 Uninstallation : %d and remarks : %s\n"},
    {"MsiExec.exe /X{7A3C7E05-EE37-47D6-99E1-2EB05A3DA3F7} /qn",
     "Execution status for Skype 6 Uninstallation : %d and remarks : %s\n"},
    {"MsiExec.exe /X{24991BA0-F0EE-44AD-9CC8-5EC50AECF6B7} /qn",
     "Execution status for Skype 7 Uninstallation : %d and remarks : %s\n"},
    {"MsiExec.exe /X{6A0549A9-1B96-498C-ACBC-3943001FEB19} /qn",
     "Execution status for Skype 7.8 Uninstallation : %d and remarks : %s\n"},
    {"MsiExec.exe /X{FC965A47-4839-40CA-B618-18F486F042C6} /qn",
     "Execution status for Skype 7.8 Uninstallation : %d and remarks : %s\n"},
    {"MsiExec.exe /X{3B7E914A-93D5-4A29-92BB-AF8C3F66C431} /qn",
     "Execution status for Skype 7.8 Uninstallation : %d and remarks : %s\n"},
    {"MsiExec.exe /X{1845470B-EB14-4ABC-835B-E36C693DC07D} /qn",
     "Execution status for Skype 7.33 Uninstallation : %d and remarks : %s\n"},
};

// Ends with /norestart, unlike the two arrays above; Runs() shows it with that switch.
const MsiUninstall kGeoGebra = {
    "MsiExec.exe /X{D44FFF47-306C-4198-9899-832C1DAA4566} /qn /norestart",
    "Execution status for GeoGebra Uninstallation : %d and remarks : %s\n"};

// The product code serves as the name of an Uninstall entry (msiEntry). It also appears inside
// kInkscapeMsiCommand, and the two copies must stay equal.
constexpr const char *kInkscapeProductCode = "{81922150-317E-4BB0-A31D-FF1C14F707C5}";
constexpr const char *kInkscapeMsiCommand =
    "MsiExec.exe /X{81922150-317E-4BB0-A31D-FF1C14F707C5} /qn /norestart";
// An Uninstall entry name read by the disk-defrag rule and quoted in its description.
constexpr const char *kDiskDefragEntry = "{DF6A13C0-77DF-41FE-BD05-6D5201EB0CE7}_is1";

// ---- building blocks -------------------------------------------------------------------

// Each executable in turn; the first that runs and may not be terminated blocks.
// `exes` ends with a null entry.
bool CheckList(RunSettings &s, const char *const *exes) {
  // Stops at the first name that blocks. Names checked before it may already have been terminated
  // by CheckRunningProcess inside the force-kill window. An empty list returns true.
  for (; *exes; ++exes) {
    if (CheckRunningProcess(*exes, s) == 0) return false;
  }
  return true;
}

// Logs the directory that ExecuteInSystemDirectory uses as the working directory of the uninstall
// commands that follow.
void LogSystemDirectory(const RunSettings &s) {
  LogInfo("systemDirectory:%s\n", log::Escaped(s.systemDirectory).c_str());
}

// The agent's -e executables, first to last; each leaves the list once it is clear.
bool CheckListOfExe(RunSettings &s, bool announceEach) {
  // Works on the settings' list in place, so the caller sees what is left. After a clear pass the
  // list is empty; after a block, the blocking name and all later names remain.
  auto &list = s.listOfExe;
  while (!list.empty()) {
    // A copy of the front entry, because erasing it below would leave a reference to that entry
    // dangling.
    const std::string exe = list.front();
    if (announceEach) LogInfo("%s listOfExe \n", log::Escaped(exe).c_str());
    if (CheckRunningProcess(exe.c_str(), s) == 0) {
      LogInfo("%s is running.Hence skipping installation.\n", log::Escaped(exe).c_str());
      return false;
    }
    // Erasing only after the check means a name that blocks stays at the front of the list.
    list.erase(list.begin());
  }
  return true;
}

// Set by -c through ConvertToIntegerFromString, so any non-zero number asks the rules to clear the
// record instead of checking.
bool ClearRequested(const RunSettings &s) {
  return s.clearAppDetection != 0;
}

// An MSI uninstall by product code whose outcome is logged with the product's own line.
void RunMsi(const RunSettings &s, const MsiUninstall &msi) {
  // The result follows execute's convention: 0 covers exit codes 0, 1641 and 3010. A product code
  // that is not installed simply yields a non-zero result in the log.
  const Executed r = ExecuteInSystemDirectory(s, msi.command, kShortLimit);
  LogInfo(msi.status, r.result, log::Escaped(r.remarks).c_str());
}

// The text of a value (ReadRegSZ, or ReadRegSZEx with `ex`) into `out`; false when unreadable.
bool ReadText(const std::string &path, const char *valueName, std::string &out, bool ex = false) {
  // `out` is left untouched when the value cannot be read. Callers such as the 32-bit/64-bit
  // edition rule reuse one string across several reads.
  std::optional<std::string> text = ReadUninstallText(path, valueName, ex);
  if (!text) return false;
  out = std::move(*text);
  return true;
}

// ---- rules with actions ----------------------------------------------------------------

RuleOutcome Tortoise(RunSettings &s, const Rule &rule) {
  // The comma operator deletes the record first and then returns Clear. With -c non-zero, the
  // executables are not checked and nothing is uninstalled.
  if (ClearRequested(s)) return DeleteRecord(s), RuleOutcome::Clear;
  // Clear means the uninstall can go ahead; Blocked means a listed executable is running and may
  // not be terminated now.
  if (!CheckList(s, rule.exes)) return RuleOutcome::Blocked;
  // The record is created only after every executable has cleared.
  CreateRecord(s);
  return RuleOutcome::Clear;
}

RuleOutcome HipChat(RunSettings &s, const Rule &rule) {
  if (ClearRequested(s)) return DeleteRecord(s), RuleOutcome::Clear;
  if (!CheckList(s, rule.exes)) return RuleOutcome::Blocked;
  // Logged before the uninstall commands that UninstallByDisplayName runs.
  LogSystemDirectory(s);
  // The match and command functions are handed over by pointer. DescribeHipChat describes what
  // they do and must be kept in line with them.
  UninstallByDisplayName(s, HipChatMatch, HipChatCommand, kLongLimit);
  return RuleOutcome::Clear;
}

RuleOutcome PdfXChangeViewer(RunSettings &s, const Rule &rule) {
  if (ClearRequested(s)) return DeleteRecord(s), RuleOutcome::Clear;
  if (!CheckList(s, rule.exes)) return RuleOutcome::Blocked;
  // Every command runs whatever the result of the previous one. Results are only logged and never
  // change the outcome.
  for (const MsiUninstall &msi : kPdfXChangeViewer) RunMsi(s, msi);
  CreateRecord(s);
  return RuleOutcome::Clear;
}

RuleOutcome Skype(RunSettings &s, const Rule &rule) {
  if (ClearRequested(s)) return DeleteRecord(s), RuleOutcome::Clear;
  if (!CheckList(s, rule.exes)) return RuleOutcome::Blocked;
  // Every edition's command runs: one that is not installed simply fails.
  for (const MsiUninstall &msi : kSkype) RunMsi(s, msi);
  CreateRecord(s);
  return RuleOutcome::Clear;
}

// This rule has no -c handling and no entry in `exes`. The agent's -e list is checked instead of
// the rule's own list.
RuleOutcome GeoGebra(RunSettings &s, const Rule &) {
  if (!CheckListOfExe(s, false)) return RuleOutcome::Blocked;
  RunMsi(s, kGeoGebra);
  return RuleOutcome::Clear;
}

RuleOutcome DvdFab10(RunSettings &s, const Rule &) {
  // With an empty -e list this passes at once.
  if (!CheckListOfExe(s, false)) return RuleOutcome::Blocked;
  // Runs the entry's quiet uninstall string; false when the entry holds none.
  const auto uninstall = [&s](const char *entry) {
    std::string command;
    // Only an entry with a readable QuietUninstallString counts as found.
    if (!ReadText(kUninstallKey + entry, "QuietUninstallString", command)) return false;
    const Executed r = ExecuteInSystemDirectory(s, command, kLongLimit);
    LogInfo("Execution status for DVDFab10 Uninstallation : %d and remarks : %s\n", r.result,
            log::Escaped(r.remarks).c_str());
    return true;
  };
  // Both entries are tried, because the second call is a separate statement and not part of a
  // short-circuit. For example, if only "DVDFab 10_is1" holds a string, the first call gives
  // NothingToUninstall and the second turns the outcome into Clear.
  RuleOutcome outcome = uninstall("DVDFab 10") ? RuleOutcome::Clear : RuleOutcome::NothingToUninstall;
  if (uninstall("DVDFab 10_is1")) outcome = RuleOutcome::Clear;
  return outcome;
}

RuleOutcome AdvancedInstaller(RunSettings &s, const Rule &rule) {
  if (ClearRequested(s)) return DeleteRecord(s), RuleOutcome::Clear;
  if (!CheckList(s, rule.exes)) return RuleOutcome::Blocked;
  LogSystemDirectory(s);
  UninstallByDisplayName(s, AdvancedInstallerMatch, AdvancedInstallerCommand, kLongLimit);
  return RuleOutcome::Clear;
}

RuleOutcome Inkscape(RunSettings &s, const Rule &rule) {
  // Chosen before the -c branch, so clearing and creating use the same suffix. Without -x 32,
  // gv_is32 stays unset and the suffix is "_64".
  const char *edition = s.gv_is32 ? "_32" : "_64";
  LogInfo("Inside the product inkscape");
  if (ClearRequested(s)) return DeleteRecord(s, edition), RuleOutcome::Clear;
  // Only the first and only name in the rule's list is checked.
  if (CheckRunningProcess(rule.exes[0], s) == 0) {
    LogInfo("inkscape already running.\n");
    return RuleOutcome::Blocked;
  }
  const std::string msiEntry = kUninstallKey + kInkscapeProductCode;
  const std::string exeEntry = kUninstallKey + "Inkscape";
  std::string value;
  // In this branch both entries are tried, and both commands may run. The value read from msiEntry
  // only proves that the entry exists; the fixed kInkscapeMsiCommand runs instead of the value.
  if (s.gv_is32) {
    LogInfo("Inside the 32 bit hive.\n");
    LogSystemDirectory(s);
    if (ReadText(msiEntry, "UninstallString", value)) {
      LogInfo("Inside msi uninstallation.\n");
      LogInfo("The return value is %d",
              ExecuteInSystemDirectory(s, kInkscapeMsiCommand, kShortLimit).result);
    }
    if (ReadText(exeEntry, "UninstallString", value)) {
      // The uninstall string is used as read, with " /S" appended.
      const std::string command = value + " /S";
      LogInfo("Inside exe uninstallation.%s is the uninstallation string\n",
              log::Escaped(command).c_str());
      LogInfo("The return value is %d", ExecuteInSystemDirectory(s, command, kShortLimit).result);
    }
  } else {
    // Sets the flag in the settings before the reads that use ReadRegSZEx. This change stays in
    // the settings after the rule returns.
    s.gv_IsWow64 = 1;
    // Unlike the 32-bit branch, the else-if means at most one of the two commands runs, and their
    // results are not logged.
    if (ReadText(msiEntry, "UninstallString", value, true)) {
      ExecuteInSystemDirectory(s, kInkscapeMsiCommand, kShortLimit);
    } else if (ReadText(exeEntry, "UninstallString", value, true)) {
      // The read uninstall string with " qn" appended, exactly as DescribeInkscape quotes it.
      ExecuteInSystemDirectory(s, value + " qn", kShortLimit);
    }
  }
  // Created even when neither entry was found and nothing ran.
  CreateRecord(s, edition);
  return RuleOutcome::Clear;
}

// Returns InUse rather than Blocked. This rule checks no -c value and creates no record.
RuleOutcome PdfsamBasic(RunSettings &s, const Rule &rule) {
  bool inUse = false;
  // The WMI connection is opened before the query and released at the end. Every path through this
  // function reaches ReleaseWmiConnection.
  ConnectWmiNamespace();
  std::u16string commandLine;
  // `commandLine` receives the text the query returns. The search below is a plain substring
  // search in UTF-16.
  GetValuesUsingWMIQuery(commandLine);
  if (commandLine.find(u"pdfsam-community") != std::u16string::npos) {
    inUse = true;
    WriteStandardOutput("Pdfsam Running");
  } else {
    WriteStandardOutput("Pdfsam not Running");
  }
  // This check runs even when the WMI text has already marked the product in use. Inside the
  // force-kill window it may terminate pdfsam.exe and return 1, leaving `inUse` unchanged.
  if (CheckRunningProcess(rule.exes[0], s) == 0) inUse = true;
  // The four standard-output lines are part of the behaviour that DescribePdfsamBasic lists.
  WriteStandardOutput("before closing wmi");
  ReleaseWmiConnection();
  WriteStandardOutput("closed wmi");
  return inUse ? RuleOutcome::InUse : RuleOutcome::Clear;
}

RuleOutcome AuslogicsDiskDefrag(RunSettings &s, const Rule &rule) {
  if (ClearRequested(s)) return DeleteRecord(s), RuleOutcome::Clear;
  if (CheckRunningProcess(rule.exes[0], s) == 0) {
    LogInfo("DiskDefrag is already running.\n");
    return RuleOutcome::Blocked;
  }
  LogInfo("DiskDefrag is not running.Going to uninstall.\n");
  std::optional<std::string> command;
  // Reads the registry directly, not through ReadText, so that the status code can be logged.
  const uint32_t rc =
      ReadRegSZ(platform::RegRoot::LocalMachine, (kUninstallKey + kDiskDefragEntry).c_str(),
                "QuietUninstallString", command);
  // Either a failed read or a missing value gives Clear with no record created, as the description
  // says ("nothing when the entry holds none").
  if (rc != 0 || !command) {
    LogInfo("Reading from registry failed with error %d.\n", static_cast<int>(rc));
    return RuleOutcome::Clear;
  }
  LogInfo("The uninstall string is %s", log::Escaped(*command).c_str());
  LogInfo("The return value is %d", ExecuteInSystemDirectory(s, *command, kLongLimit).result);
  CreateRecord(s);
  return RuleOutcome::Clear;
}

// Products without a rule of their own: the agent steers everything through -k, -e and -c.
RuleOutcome Generic(RunSettings &s) {
  // Both parts come from -k through SetUninstallKey. "-k Foo\Bar" gives the path prefix+"Foo" and
  // the value name "Bar". "-k Foo" gives "Foo" for both. "-k Foo\" leaves the value name empty, so
  // this case is skipped.
  if (!s.RegKeyPath.empty() && !s.RegKeyValueName.empty()) {
    // Every -e executable must clear before the uninstall runs.
    if (!CheckListOfExe(s, false)) return RuleOutcome::Blocked;
    LogInfo("%s is not running.Going to uninstall.\n",
            log::Escaped(s.productName.value_or("")).c_str());
    // The uninstall command and any -s switches are applied by UninstallByRegistryValue.
    UninstallByRegistryValue(s);
    return RuleOutcome::Clear;
  }
  // Reached only without a complete -k. Here each executable is logged as it is checked.
  if (!s.listOfExe.empty())
    return CheckListOfExe(s, true) ? RuleOutcome::Clear : RuleOutcome::Blocked;
  // Reached only with neither -k nor -e, so -c deletes the record only when nothing else was asked
  // for.
  if (ClearRequested(s)) {
    DeleteAppDetectionKey(s);
    LogDebug("Successfully removed the appdetection.\n");
  }
  return RuleOutcome::Clear;
}

// ---- what the rules do beyond their check, for the rule list ---------------------------

const std::string kClears = "with -c non-zero: only deletes the App-detection record";

std::string Creates(const std::string &record) {
  return "creates the App-detection record " + record;
}

// The "(20 min)" text mirrors kShortLimit, which RunMsi uses.
std::string Runs(const MsiUninstall &msi) {
  return std::string("runs ") + msi.command + " (20 min)";
}

// Each Describe function mirrors its action's steps beyond the executable check, in the same
// order. A change to an action needs the matching change here.
std::vector<std::string> DescribeTortoise(const std::string &record) {
  return {Creates(record), kClears};
}

// The text describes the work of UninstallByDisplayName with HipChatMatch and HipChatCommand and
// must follow those functions.
std::vector<std::string> DescribeHipChat(const std::string &record) {
  return {
      "for every Uninstall entry whose DisplayName is HipChat (any case): runs its "
      "QuietUninstallString, else its UninstallString followed by \" /qn /norestart "
      "ALLUSERS=1\" (40 min), deletes the entry and " +
          Creates(record),
      kClears};
}

// Built from the same table the action runs, so commands and their order cannot drift apart.
std::vector<std::string> DescribePdfXChangeViewer(const std::string &record) {
  std::vector<std::string> lines;
  for (const MsiUninstall &msi : kPdfXChangeViewer) lines.push_back(Runs(msi));
  lines.push_back(Creates(record));
  lines.push_back(kClears);
  return lines;
}

std::vector<std::string> DescribeSkype(const std::string &record) {
  std::vector<std::string> lines;
  for (const MsiUninstall &msi : kSkype) lines.push_back(Runs(msi));
  lines.push_back(Creates(record));
  lines.push_back(kClears);
  return lines;
}

// The rule never calls CreateRecord, hence the note.
std::vector<std::string> DescribeGeoGebra(const std::string &) {
  return {Runs(kGeoGebra), "no App-detection record"};
}

// Mirrors both lookups of the action and its NothingToUninstall outcome.
std::vector<std::string> DescribeDvdFab10(const std::string &) {
  return {
      "runs the QuietUninstallString of the Uninstall entries \"DVDFab 10\" and "
      "\"DVDFab 10_is1\" (40 min each); exit code 1 when neither has one",
      "no App-detection record"};
}

// Mirrors UninstallByDisplayName with AdvancedInstallerMatch and AdvancedInstallerCommand.
std::vector<std::string> DescribeAdvancedInstaller(const std::string &record) {
  return {
      "for every Uninstall entry whose DisplayName contains \"Advanced Installer\" "
      "(case-sensitive) and that has an UninstallString: runs MsiExec.exe /X<entry name> "
      "/qn /norestart (40 min), deletes the entry and " +
          Creates(record),
      kClears};
}

std::vector<std::string> DescribeInkscape(const std::string &record) {
  // For record "AppDetection\inkscape" this reads "AppDetection\inkscape_32 (-x 32) or
  // AppDetection\inkscape_64 (otherwise)", matching the `edition` suffix.
  const std::string editions = record + "_32 (-x 32) or " + record + "_64 (otherwise)";
  return {std::string("32-bit edition (-x 32): runs ") + kInkscapeMsiCommand +
              " when its Uninstall entry has an UninstallString, and the UninstallString of "
              "the entry Inkscape followed by \" /S\" (20 min each)",
          std::string("64-bit edition: runs ") + kInkscapeMsiCommand +
              " when its Uninstall entry has an UninstallString, else the UninstallString of "
              "the entry Inkscape followed by \" qn\" (20 min)",
          "creates the edition's App-detection record " + editions,
          "with -c non-zero: only deletes the edition's App-detection record"};
}

// Lists the rule's standard-output lines in the order PdfsamBasic prints them.
std::vector<std::string> DescribePdfsamBasic(const std::string &) {
  return {
      "in use (exit code 20001, nothing terminated) when a process's command line "
      "contains pdfsam-community",
      "prints \"Pdfsam Running\" or \"Pdfsam not Running\", then \"before closing wmi\" "
      "and \"closed wmi\" on standard output",
      "no App-detection record"};
}

// Matches the early Clear return that skips CreateRecord.
std::vector<std::string> DescribeAuslogicsDiskDefrag(const std::string &record) {
  return {std::string("runs the QuietUninstallString of the Uninstall entry ") + kDiskDefragEntry +
              " (40 min) and " + Creates(record) + "; nothing when the entry holds none",
          kClears};
}

// The lines follow Generic's order of cases, with the first that applies winning.
std::vector<std::string> DescribeGeneric(const std::string &record) {
  return {
      "with -k: checks the -e executables, then runs the uninstall command read from the "
      "-k value followed by the -s switches (40 min) and " +
          Creates(record),
      "else with -e: checks the -e executables in order",
      "else with -c (non-zero): deletes the App-detection record " + record, "otherwise: nothing"};
}

// ---- the table -------------------------------------------------------------------------

// The 83 numbered rules in order, as 84 entries: rule 36 answers to two keys, PDFXCview32
// and PDFXCview64. Keys differ without regard to case.
const Rule kRules[] = {
    {"notepad++", {"notepad++.exe"}, nullptr, nullptr},
    {"cdbxp", {"cdbxpp.exe"}, nullptr, nullptr},
    {"libreoffice", {"soffice.bin"}, nullptr, nullptr},
    {"openoffice", {"soffice.bin", "soffice.exe"}, nullptr, nullptr},
    {"ccleaner", {"ccleaner.exe", "ccleaner64.exe"}, nullptr, nullptr},
    {"winrar", {"winrar.exe"}, nullptr, nullptr},
    {"vlc", {"vlc.exe"}, nullptr, nullptr},
    {"pdfcreator", {"pdfcreator.exe"}, nullptr, nullptr},
    {"pdfarchitect", {"pdf architect.exe"}, nullptr, nullptr},
    {"foxitreader", {"foxit reader.exe"}, nullptr, nullptr},
    {"opera", {"opera.exe"}, nullptr, nullptr},
    {"seamonkey", {"seamonkey.exe"}, nullptr, nullptr},
    {"7zip", {"7z.exe", "7zFM.exe", "7zG.exe"}, nullptr, nullptr},
    {"allwaysync", {"syncappw.exe"}, nullptr, nullptr},
    {"tortoise", {"TortoiseProc.exe"}, Tortoise, DescribeTortoise},
    {"wireshark", {"wireshark.exe"}, nullptr, nullptr},
    {"irfanview", {"i_view32.exe"}, nullptr, nullptr},
    {"gimp", {"gimp-2.8.exe", "gimp-2.6.exe"}, nullptr, nullptr},
    {"mozypro", {"mozyconf.exe", "MozyEnterpriseconf.exe", "mozyproconf.exe"}, nullptr, nullptr},
    {"teamviewer", {"teamviewer.exe"}, nullptr, nullptr},
    {"filezilla", {"filezilla.exe"}, nullptr, nullptr},
    {"googleearth", {"googleearth.exe"}, nullptr, nullptr},
    {"vmplayer", {"vmplayer.exe"}, nullptr, nullptr},
    {"Audacity", {"Audacity.exe"}, nullptr, nullptr},
    {"XMind", {"XMind.exe"}, nullptr, nullptr},
    {"WinSCP", {"WinSCP.exe", "WinSCP3.exe"}, nullptr, nullptr},
    {"coreftp", {"coreftp.exe"}, nullptr, nullptr},
    {"Receiver", {"Receiver.exe"}, nullptr, nullptr},
    {"STPViewer", {"STPViewer.exe"}, nullptr, nullptr},
    {"WinMergeU", {"WinMergeU.exe"}, nullptr, nullptr},
    {"hipchat", {"hipchat.exe"}, HipChat, DescribeHipChat},
    {"Evernote", {"Evernote.exe"}, nullptr, nullptr},
    {"PDFXEdit", {"PDFXEdit.exe"}, nullptr, nullptr},
    {"Bandizip", {"Bandizip64.exe", "Bandizip32.exe"}, nullptr, nullptr},
    {"xnview", {"xnview.exe"}, nullptr, nullptr},
    {"PDFXCview32", {"PDFXCview.exe"}, PdfXChangeViewer, DescribePdfXChangeViewer},
    {"PDFXCview64", {"PDFXCview.exe"}, PdfXChangeViewer, DescribePdfXChangeViewer},
    {"skype", {"skype.exe"}, Skype, DescribeSkype},
    {"GeoGebra", {}, GeoGebra, DescribeGeoGebra},
    {"DVDFab10", {}, DvdFab10, DescribeDvdFab10},
    {"poedit", {"Poedit.exe"}, nullptr, nullptr},
    {"greenshot", {"Greenshot.exe"}, nullptr, nullptr},
    {"peazip", {"Peazip.exe"}, nullptr, nullptr},
    {"Recuva", {"Recuva.exe", "Recuva64.exe"}, nullptr, nullptr},
    {"keePass", {"KeePass.exe"}, nullptr, nullptr},
    {"AIMP3", {"AIMP3.exe"}, nullptr, nullptr},
    {"TreeSizeFree", {"TreeSizeFree.exe"}, nullptr, nullptr},
    {"activepython2", {"python.exe", "python2.7.exe", "python2.exe"}, nullptr, nullptr},
    {"activepython3", {"python.exe", "python3.exe", "python3.4.exe"}, nullptr, nullptr},
    {"FSViewer", {"FSViewer.exe"}, nullptr, nullptr},
    {"ZimbraDesktop", {"zdesktop.exe", "zdclient.exe"}, nullptr, nullptr},
    {"Honeycam", {"Honeycam.exe"}, nullptr, nullptr},
    {"XnConvert", {"xnconvert.exe"}, nullptr, nullptr},
    {"Honeyview", {"Honeyview.exe"}, nullptr, nullptr},
    {"Bandicam", {"bdcam.exe"}, nullptr, nullptr},
    {"hamachi", {"hamachi-2-ui.exe"}, nullptr, nullptr},
    {"Flashget", {"Flashget3.exe"}, nullptr, nullptr},
    {"WiseCare", {"WiseCare365.exe", "WiseTray.exe"}, nullptr, nullptr},
    {"SumatraPDF", {"SumatraPDF.exe"}, nullptr, nullptr},
    {"PDF24Creator",
     {"pdf24.exe", "pdf24-Editor.exe", "pdf24-Assistant.exe", "pdf24-DocTool.exe",
      "pdf24-SettingsUITool.exe", "pdf24-Updater.exe"},
     nullptr,
     nullptr},
    {"AdvancedInstaller", {"advinst.exe"}, AdvancedInstaller, DescribeAdvancedInstaller},
    {"AuslogicsRegistryCleaner", {"RegistryCleaner.exe"}, nullptr, nullptr},
    {"WiseRegistryCleaner", {"WiseRegCleaner.exe"}, nullptr, nullptr},
    {"Fiddler", {"Fiddler.exe"}, nullptr, nullptr},
    {"BoxSync",
     {"BoxSync.exe", "BoxSyncMonitor.exe", "SyncUpdaterService.exe", "SyncRestarter.exe"},
     nullptr,
     nullptr},
    {"Trillian", {"Trillian.exe"}, nullptr, nullptr},
    {"winamp", {"winamp.exe"}, nullptr, nullptr},
    {"inkscape", {"inkscape.exe"}, Inkscape, DescribeInkscape},
    {"WiseFolderHider", {"WiseFolderHider.exe"}, nullptr, nullptr},
    {"chrome", {"chrome.exe"}, nullptr, nullptr},
    {"AuslogicsDuplicateFileFinder", {"DuplicateFileFinder.exe"}, nullptr, nullptr},
    {"AuslogicsBrowserCare", {"BrowserCare.exe"}, nullptr, nullptr},
    {"RealVNC", {"vncviewer.exe", "vncserver.exe"}, nullptr, nullptr},
    {"Pidgin", {"pidgin.exe"}, nullptr, nullptr},
    {"GoodSync", {"GoodSync.exe", "Gs-Server.exe"}, nullptr, nullptr},
    {"grepWin", {"grepWin.exe"}, nullptr, nullptr},
    {"FrostWire", {"FrostWire.exe"}, nullptr, nullptr},
    {"VmwareHorizonClient", {"vmware-view.exe"}, nullptr, nullptr},
    {"Zoom", {"Zoom.exe"}, nullptr, nullptr},
    {"IZArc", {"IZArc.exe", "explorer.exe"}, nullptr, nullptr},
    {"PDFsamBasic", {"pdfsam.exe"}, PdfsamBasic, DescribePdfsamBasic},
    {"Defraggler", {"Defraggler.exe", "Defraggler64.exe"}, nullptr, nullptr},
    {"CollageIt", {"CollageIt.exe"}, nullptr, nullptr},
    {"AuslogicsDiskDefrag", {"DiskDefrag.exe"}, AuslogicsDiskDefrag, DescribeAuslogicsDiskDefrag},
};

// The rule -n `productName` selects; none for the generic rule.
const Rule *FindRule(std::string_view productName) {
  // A linear search in table order that returns the first key equal to the name, without regard to
  // ASCII case. An unknown or empty name falls through to nullptr and the generic rule.
  for (const Rule &rule : kRules) {
    if (EqualsIgnoringAsciiCase(rule.key, productName)) return &rule;
  }
  return nullptr;
}

// Sized so the longest key, "AuslogicsDuplicateFileFinder" (28 characters), plus its two blanks
// ends exactly at column 30. A longer key would push its first step past the column with no
// padding.
constexpr std::size_t kKeyColumn = 30;
// Records are shown below the agent's key, which the list names once.
constexpr const char *kRecordPrefix = "AppDetection\\";
// Printed once at the head of every listing, both the full one and the one for named products.
constexpr const char *kRecordsNote =
    "App-detection records are keys under "
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Orvanta\\OVAgent\\AppDetection\\, named after the "
    "product as -n gives it. Uninstall commands run hidden in the system directory, each "
    "with its time limit.";

// What a rule does, one step a line; `record` is the key of the App-detection record.
std::vector<std::string> RuleLines(const Rule *rule, const std::string &record) {
  // The generic rule has no table entry, so its heading and the DescribeGeneric lines stand in for
  // a "checks" line.
  if (rule == nullptr) {
    std::vector<std::string> lines{
        "the generic rule, steered by -k, -e and -c; the first case "
        "that applies:"};
    for (std::string &line : DescribeGeneric(record)) lines.push_back(std::move(line));
    return lines;
  }
  std::string checks = "checks ";
  // Rules with an empty `exes` check the agent's -e list instead. Otherwise the names are joined
  // with ", ", as in "checks 7z.exe, 7zFM.exe, 7zG.exe".
  if (rule->exes[0] == nullptr) checks += "the -e executables in order";
  for (const char *const *exe = rule->exes; *exe; ++exe) {
    if (exe != rule->exes) checks += ", ";
    checks += *exe;
  }
  std::vector<std::string> lines{checks};
  // Rules without `describe` show only the check.
  if (rule->describe) {
    for (std::string &line : rule->describe(record)) lines.push_back(std::move(line));
  }
  return lines;
}

// The key in the first column, the rule's steps beside it, each step wrapped at blanks to
// fit the width (a word longer than the room is left whole); without a key, plain text.
void PrintEntry(std::string_view key, const std::vector<std::string> &steps) {
  constexpr std::size_t kWidth = 100;
  // Without a key, lines start at column 0 and continuation lines get no indent.
  const std::size_t column = key.empty() ? 0 : kKeyColumn;
  std::string text = key.empty() ? std::string() : std::string(key) + "  ";
  for (const std::string &step : steps) {
    std::size_t indent = column;
    std::size_t at = 0;
    while (at < step.size()) {
      // Pads the first line of each step to column 30 after the key, and each later line to column
      // 32.
      if (text.size() < indent) text.resize(indent, ' ');
      // With a key, the first line has room for 100-30=70 characters and later lines for 68. The
      // fallback of 1 applies when the text already reaches the width.
      const std::size_t room = kWidth > text.size() ? kWidth - text.size() : 1;
      std::size_t end = step.size();
      if (end - at > room) {
        // Cuts at the last blank at or before at+room, so a line ends at most at the width. If no
        // blank lies after `at`, the cut moves to the next blank beyond, keeping a long word
        // whole.
        end = step.rfind(' ', at + room);
        // `end <= at` catches a blank right at the start of the segment, which would otherwise
        // give an empty line and no progress.
        if (end == std::string::npos || end <= at) end = step.find(' ', at + room);
        if (end == std::string::npos) end = step.size();
      }
      text.append(step, at, end - at);
      PrintLine(text);
      text.clear();
      // Skips the blank at the cut so that the next line does not start with it.
      at = end < step.size() ? end + 1 : end;
      indent = key.empty() ? 0 : column + 2;
    }
  }
}

}  // namespace

// A missing -n gives an empty name, which selects the generic rule.
RuleOutcome DispatchProduct(RunSettings &settings) {
  const Rule *rule = FindRule(settings.productName.value_or(""));
  if (rule == nullptr) return Generic(settings);
  if (rule->action) return rule->action(settings, *rule);
  // Table rules without an action only check their executables and create no record.
  return CheckList(settings, rule->exes) ? RuleOutcome::Clear : RuleOutcome::Blocked;
}

void ListRules(const std::vector<std::string> &products) {
  // With no products named, every table entry is listed, followed by the generic rule under "(any
  // other name)".
  if (products.empty()) {
    const std::string record = std::string(kRecordPrefix) + "<product>";
    PrintEntry("", {"Product rules in the order -n is matched against their keys (the whole "
                    "key, without regard to case); the first equal key selects the rule.",
                    kRecordsNote});
    PrintLine("");
    for (const Rule &rule : kRules) PrintEntry(rule.key, RuleLines(&rule, record));
    PrintEntry("(any other name)", RuleLines(nullptr, record));
    return;
  }
  // Each named product gets its own block, separated by an empty line, with the records note
  // printed once before the first block.
  for (std::size_t i = 0; i < products.size(); ++i) {
    if (i == 0) {
      PrintEntry("", {kRecordsNote});
      PrintLine("");
    }
    if (i > 0) PrintLine("");
    const std::string shown = log::Escaped(products[i]);
    // The record keeps the name as given, as a run creates it.
    const std::string record = kRecordPrefix + shown;
    // Looked up with the unescaped name, just as DispatchProduct would look it up.
    const Rule *rule = FindRule(products[i]);
    if (rule) {
      PrintLine("-n " + shown + " selects the rule " + rule->key + ":");
      PrintEntry(rule->key, RuleLines(rule, record));
    } else {
      PrintLine("-n " + shown + " has no rule of its own:");
      PrintEntry("(any other name)", RuleLines(nullptr, record));
    }
  }
}

}  // namespace ovr
