// The handler's run. Everything happens on the one thread, top to bottom, once.
//
// Besides the agent's command line, a person at the console may ask for the usage
// (no arguments, or --help), the version, the rule list (--list-rules) or a dry run
// (--dry-run). The agent passes none of these words, so what it sees stays as it was.
#include "handler/run.h"

#include <corbel/log.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "handler/console.h"
#include "handler/dry_run.h"
#include "handler/options.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "support/log.h"

#ifndef OVR_VERSION
#define OVR_VERSION "unknown"
#endif

namespace ovr {

namespace {

constexpr const char *kLogFileName = "ovravelin.log";

// The current directory followed by "../logs" in the system's own spelling; nothing when
// the current directory cannot be read.
bool LogDirectory(std::string &directory) {
  if (!sys::CurrentDirectory(directory)) return false;
  const char sep = sys::PathSeparator();
  directory += sep;
  directory += "..";
  directory += sep;
  directory += "logs";
  return true;
}

// Opens "ovravelin.log" in the current directory's "../logs". Without a log the run goes
// on as it would with one; a person at the console is told once, on standard error.
void InitHandlerLog() {
  std::string directory;
  if (!LogDirectory(directory)) {
    LogInfo("Create dir failed : %d \n", 0);
    InitMutex();
    std::fprintf(stderr,
                 "ovravelin: no log: the current directory cannot be read, so its ..%clogs "
                 "cannot be found; the run goes on without a log\n",
                 sys::PathSeparator());
    return;
  }
  sys::MakeDirectory(directory.c_str());
  InitLog();
  SetLogConfig(kLogFileName, directory.c_str(), 100000, nullptr, 3);
  if (!OpenLogFile()) {
    const std::string problem = log::LastOpenProblem();
    std::fprintf(stderr,
                 "ovravelin: no log: cannot write %s in %s: %s; the run goes on without a log\n",
                 kLogFileName, log::Escaped(directory).c_str(),
                 problem.empty() ? "out of memory" : problem.c_str());
  }
  InitMutex();
}

// What the log should say once about where the registry comes from (a registry file that
// does not exist, on a system that keeps the registry in one).
void NoteRegistryStore() {
  const std::string notice = platform::RegistryStoreNotice();
  if (!notice.empty()) LogError("Registry store: %s\n", log::Escaped(notice).c_str());
}

int ExitCodeFor(RuleOutcome outcome) {
  switch (outcome) {
    case RuleOutcome::Clear:
      return kExitProceed;
    case RuleOutcome::NothingToUninstall:
      return kExitNothingToUninstall;
    case RuleOutcome::Blocked:
    case RuleOutcome::InUse:
      return kExitPostpone;
  }
  return kExitProceed;
}

void PrintUsage() {
  const char sep = sys::PathSeparator();
  std::string logPath;
  if (LogDirectory(logPath)) {
    logPath = log::Escaped(logPath + sep + kLogFileName);
  } else {
    logPath = "(the current directory cannot be read)";
  }
  const std::string logs = std::string("..") + sep + "logs";
  std::printf(
      "Usage: ovravelin -n PRODUCT [OPTION VALUE]...\n"
      "       ovravelin --dry-run -n PRODUCT [OPTION VALUE]...\n"
      "       ovravelin --list-rules [PRODUCT]...\n"
      "       ovravelin --help | --version\n"
      "\n"
      "Prepares this machine for installing or updating one product: applies the product's\n"
      "rule (its running executables checked, and terminated only shortly after system start;\n"
      "older editions uninstalled; App-detection records kept) and tells the caller through\n"
      "the exit code whether the installation may go ahead.\n"
      "\n"
      "Options (each takes the next word as its value; only the second character of an\n"
      "option word counts, so -n, -name and -nfoo are the same option):\n"
      "  -n PRODUCT    the product rule to apply, matched without regard to case (required;\n"
      "                --list-rules shows the rules)\n"
      "  -t MINUTES    force-kill window after system start, held to 5..30 (default 15)\n"
      "  -e EXE        one more executable of the product to check (repeatable)\n"
      "  -s SWITCH     a switch appended to the -k uninstall command (repeatable)\n"
      "  -k KEY\\VALUE  an Uninstall registry entry and the value that holds its uninstall\n"
      "                command\n"
      "  -x 32|64      the product's 32-bit edition (32) or 64-bit edition (anything else)\n"
      "  -c N          non-zero: clear the product's App-detection record instead (default 0)\n"
      "  -f DIR        a running executable counts only if its path contains DIR\n"
      "  -p NAME       accepted and logged\n"
      "  --dry-run     (the first word) run the rule, but only log and print each process it\n"
      "                would terminate, program it would launch and registry change it would\n"
      "                make; the exit code is the one the run would have\n"
      "\n"
      "Exit codes:\n"
      "  0      proceed: nothing blocks the installation (also when -n is missing)\n"
      "  1      rule DVDFab10: neither of its uninstall entries holds a quiet uninstall command\n"
      "  20001  postpone: the product is in use and may not be stopped now (a POSIX parent\n"
      "         sees the status modulo 256: 33)\n"
      "\n"
      "Log: every run appends to %s in %s of the current directory, here\n"
      "  %s\n"
      "Registry: %s\n",
      kLogFileName, logs.c_str(), logPath.c_str(),
      log::Escaped(platform::RegistryStoreLocation()).c_str());
  std::fflush(stdout);
}

// The end of a dry run on the console: the exit code it would give, and where the log is.
void FinishDryRun(int exitCode) {
  const char *path = GetLogFilePath();
  const std::string where = path && log::IsOpen() ? log::Escaped(path) : std::string("none");
  PrintLine("Exit code: " + std::to_string(exitCode) +
            " (dry run: nothing was terminated, launched or written; the log: " + where + ")");
}

}  // namespace

int RunHandler(int argc, const char *const *argv) {
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  if (words.size() == 1 && words[0] == "--help") {
    PrintUsage();
    return kExitProceed;
  }
  if (words.size() == 1 && words[0] == "--version") {
    PrintLine("ovravelin " OVR_VERSION);
    return kExitProceed;
  }
  if (!words.empty() && words[0] == "--list-rules") {
    ListRules({words.begin() + 1, words.end()});
    return kExitProceed;
  }
  if (words.empty()) PrintUsage();

  RunSettings settings;
  InitHandlerLog();
  NoteRegistryStore();
  settings.agentInstallDir = ReadAgentSetting("OVAgentInstallDir");
  ParseArguments(argc, argv, settings);
  if (settings.dryRun) {
    DryRunNote("nothing is terminated, launched or written: each such action is logged instead");
  }
  if (!settings.productName) {
    LogInfo("product name is null\n");
    if (settings.dryRun) FinishDryRun(kExitProceed);
    return kExitProceed;
  }
  settings.systemDirectory = ReadSystemDirectory();
  settings.agentVersion = ReadAgentSetting("OVAgentVersion");
  RuleOutcome outcome = DispatchProduct(settings);
  if (outcome == RuleOutcome::Blocked || outcome == RuleOutcome::InUse) {
    DisableFastStartup(settings);
  }
  const int exitCode = ExitCodeFor(outcome);
  LogInfo("Exit code: %d\n", exitCode);
  if (settings.dryRun) FinishDryRun(exitCode);
  CloseLogFile();
  ReleaseLogSettings();
  return exitCode;
}

}  // namespace ovr
