// Runs an uninstaller as a hidden child process with a time limit.
//
// The working directory is switched for the child's start and switched back afterwards, so
// nothing else that depends on the current directory may run meanwhile (the handler has
// one thread). Uninstallers that only ask for a reboot count as successful.
#include "handler/launcher.h"

#include <corbel/log.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "handler/dry_run.h"
#include "handler/run_settings.h"
#include "platform/error.h"
#include "platform/process.h"
#include "platform/system.h"
#include "support/log.h"

namespace ovr {
namespace {

// Both exit codes are turned into 0 by RunChild, so a reboot request counts as success.
constexpr uint32_t kRebootInitiated = 1641;
constexpr uint32_t kRebootRequired = 3010;

// Copies the text including its terminator into malloc memory for the caller to free. Returns null
// if the allocation fails.
char *CopyText(const std::string &text) {
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The last error of a failed step, never 0 (a step that failed without a code still failed).
uint32_t FailureCode() {
  const uint32_t code = platform::LastErrorCode();
  return code ? code : 1;  // ERROR_INVALID_FUNCTION
}

// Milliseconds of a limit in minutes, for a wait that takes 32 bits (never the endless wait).
uint32_t LimitMilliseconds(int minutes) {
  // Zero or negative minutes give 0 milliseconds.
  if (minutes <= 0) return 0;
  // The product is computed in 64 bits so it cannot wrap. 71583 minutes is 4294980000 ms, which is
  // then clamped to 0xFFFFFFFE.
  const uint64_t ms = static_cast<uint64_t>(minutes) * 60000u;
  return ms >= 0xFFFFFFFFu ? 0xFFFFFFFEu : static_cast<uint32_t>(ms);
}

// The child's part: start, wait within the limit, read the exit code. Logs its own lines.
uint32_t RunChild(const char *workingDir, const char *commandLine, int minutes, char **remarks) {
  platform::ProcessHandle child;
  // A nonzero result means no child was started, so there is nothing to wait for or terminate.
  uint32_t result = platform::LaunchProcess(commandLine, workingDir, child);
  if (result != 0) {
    LogInfo("execute : Failed to Create the Process for the application \n");
    *remarks = GetSystemErrorText(result);
    return result;
  }
  LogInfo("execute : Process successfully created for application %s \n",
          log::Escaped(commandLine).c_str());
  switch (platform::WaitForProcessExit(child, LimitMilliseconds(minutes))) {
    case platform::WaitOutcome::TimedOut:
      LogInfo(
          "execute : Terminating the Process for application %s as time is exceeded %d Minutes \n",
          log::Escaped(commandLine).c_str(), minutes);
      *remarks = GetSystemErrorText(platform::kWaitTimeout);
      // The child is terminated when the limit passes; whatever the outcome, kWaitTimeout is
      // returned.
      if (platform::TerminateProcessHandle(child, 0) == 0) {
        LogInfo("execute : The process has been successfully terminated ..! \n");
      } else {
        LogInfo("execute : The process termination is failed with error code : %d \n",
                static_cast<int>(platform::LastErrorCode()));
      }
      return platform::kWaitTimeout;
    case platform::WaitOutcome::Failed:
      result = FailureCode();
      LogInfo("execute : WaitForSingleObject Failed with error code %d \n", static_cast<int>(result));
      *remarks = GetSystemErrorText(result);
      return result;
    case platform::WaitOutcome::Ended:
      break;
  }
  uint32_t exitCode = 0;
  result = platform::QueryProcessExitCode(child, exitCode);
  if (result != 0) {
    LogInfo("execute : Unable to find the exit code for the application and the error code is : %d \n",
            static_cast<int>(result));
    *remarks = GetSystemErrorText(result);
    return result;
  }
  *remarks = GetSystemErrorText(exitCode);
  LogInfo("execute : Exit code for the application : %d \n", static_cast<int>(exitCode));
  if (exitCode == kRebootInitiated || exitCode == kRebootRequired) return 0;
  return exitCode;
}

}  // namespace

// Sets *remarks to null first, so every return leaves it null or pointing at heap text for the
// caller to free. A null workingDir runs the child in the current directory, with no switching.
int execute(const char *workingDir, const char *commandLine, char **remarks, int minutes) {
  LogInfo("@@@@@@@@ Inside execute Method @@@@@@@@ \n");
  *remarks = nullptr;
  std::string savedDir;
  if (workingDir) {
    if (!sys::CurrentDirectory(savedDir)) {
      const uint32_t result = FailureCode();
      LogInfo("execute: Failed to get the CurrentWorkingDirectory \n");
      *remarks = GetSystemErrorText(result);
      return static_cast<int>(result);
    }
    LogInfo("execute : Current Working Directory : %s \n", log::Escaped(savedDir).c_str());
    LogInfo("execute : Executing Application Source : %s \n", log::Escaped(commandLine).c_str());
    LogInfo("execute : Set Working Directory : %s \n", log::Escaped(workingDir).c_str());
    if (const uint32_t result = platform::SetWorkingDirectory(workingDir); result != 0) {
      LogInfo("execute : Failed to set the WorkingDirectory %s \n ",
              log::Escaped(workingDir).c_str());
      *remarks = GetSystemErrorText(result);
      return static_cast<int>(result);
    }
  }
  const uint32_t result = RunChild(workingDir, commandLine, minutes, remarks);
  // The saved directory is restored whatever the child's result, and the result of the restore is
  // not checked.
  if (workingDir) platform::SetWorkingDirectory(savedDir.c_str());
  LogInfo("execute : Remarks from the CreateProcess is %s for the executable %s \n",
          log::Escaped(*remarks ? *remarks : "").c_str(), log::Escaped(commandLine).c_str());
  LogInfo("@@@@@@@@ End Of execute Method @@@@@@@@ \n");
  return static_cast<int>(result);
}

// A dry run launches nothing: it reports the launch and returns 0 with a fixed remark.
Executed ExecuteInSystemDirectory(const RunSettings &settings, const std::string &commandLine,
                                  int minutes) {
  if (settings.dryRun) {
    DryRunAction("launch %s (working directory %s, time limit %d minutes)",
                 log::Escaped(commandLine).c_str(), log::Escaped(settings.systemDirectory).c_str(),
                 minutes);
    return {0, "not launched (dry run)"};
  }
  char *remarks = nullptr;
  const int result =
      execute(settings.systemDirectory.c_str(), commandLine.c_str(), &remarks, minutes);
  // The remark is copied into the std::string before the C text is freed; null becomes an empty
  // string.
  Executed executed{result, remarks ? remarks : ""};
  std::free(remarks);
  return executed;
}

// Trims leading and trailing spaces, tabs and line ends from the system text. A text that is all
// whitespace becomes empty, and a failed lookup becomes "Unknown Error". Code 0 is logged as INFO,
// any other code as ERROR.
char *GetSystemErrorText(uint32_t code) {
  std::string text;
  if (platform::SystemMessageText(code, text)) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
  } else {
    text = "Unknown Error";
  }
  if (code != 0) {
    LogError("Error Code : %d , Error Message : %s \n", static_cast<int>(code),
             log::Escaped(text).c_str());
  } else {
    LogInfo("Message : %s \n", log::Escaped(text).c_str());
  }
  return CopyText(text);
}

}  // namespace ovr
