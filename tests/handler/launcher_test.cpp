// The launcher on the machine's own processes: a real child that outlives its time limit is
// terminated (and gone), a missing program is error 2, and the working directory comes back. (The
// limits of 20 and 40 minutes themselves are tested on the platform double.)
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "handler/launcher.h"
#include "tests/handler/handler_log_fixture.h"

namespace ovr::testing {
namespace {

class LauncherTest : public HandlerLogTest {
 protected:
  // A shell script in the test's directory; returns its path.
  std::string Script(const std::string &name, const std::string &body) {
    const std::string path = dir_ / name;
    WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
  }

  int Execute(const std::string &command, int minutes, std::string *remarks = nullptr) {
    char *text = nullptr;
    const int result = execute(dir_.path().c_str(), command.c_str(), &text, minutes);
    if (remarks) *remarks = text ? text : "";
    std::free(text);
    return result;
  }
};

// The processes, zombies aside, whose command line holds `text`.
std::vector<std::string> LiveProcessesWith(const std::string &text) {
  std::vector<std::string> found;
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = ReadFile(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(text) == std::string::npos) continue;
    const std::string status = ReadFile(entry.path() / "status");
    if (status.empty() || status.find("State:\tZ") != std::string::npos) continue;
    found.push_back(pid + ": " + cmdline);
  }
  return found;
}

// With a limit of 0 minutes the wait ends at once: the still-running child is terminated.
// A zero limit may end the child before its first command, so it is looked for by its
// command line (the script's path is unique to this test) rather than by an id it wrote.
TEST_F(LauncherTest, ChildPastItsLimitIsTerminated) {
  const std::string hang = Script("hang.sh", "while :; do sleep 1; done\n");
  const auto start = std::chrono::steady_clock::now();
  std::string remarks;
  EXPECT_EQ(Execute(hang + " --quiet", 0, &remarks), 258);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(50));

  // A terminated child is gone at once; the bound only covers a slow machine.
  std::vector<std::string> alive = LiveProcessesWith(hang);
  for (int i = 0; i < 100 && !alive.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    alive = LiveProcessesWith(hang);
  }
  EXPECT_TRUE(alive.empty()) << "the child still runs: " << alive.front();
  EXPECT_NE(remarks, "");
  EXPECT_NE(Log().find("[INFO] execute : Terminating the Process for application " + hang +
                       " --quiet as time is exceeded 0 Minutes \n"),
            std::string::npos)
      << Log();
}

TEST_F(LauncherTest, ExitCodesAndMissingPrograms) {
  EXPECT_EQ(Execute(Script("ok.sh", "exit 0\n"), 1), 0);
  EXPECT_EQ(Execute(Script("fails.sh", "exit 67\n"), 1), 67);
  EXPECT_EQ(Execute((dir_ / "missing.exe") + " /S", 1), 2);
  EXPECT_NE(Log().find("[INFO] execute : Failed to Create the Process for the application \n"),
            std::string::npos);
}

// The child starts in the working directory given; the handler's own comes back afterwards.
TEST_F(LauncherTest, WorkingDirectory) {
  const std::filesystem::path before = std::filesystem::current_path();
  const std::string pwdFile = dir_ / "pwd.txt";
  EXPECT_EQ(Execute(Script("pwd.sh", "pwd > '" + pwdFile + "'\n"), 1), 0);
  EXPECT_EQ(ReadFile(pwdFile), dir_.path().string() + "\n");
  EXPECT_EQ(std::filesystem::current_path(), before);
}

}  // namespace
}  // namespace ovr::testing
