// The handler's run from the command line to the exit code, read back from its log.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/handler_fixture.h"

namespace {

using ovr::testing::HandlerTest;
namespace fs = std::filesystem;

const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

TEST_F(HandlerTest, WithoutProductNameLogsOpenLineAndProductNameIsNullOnly) {
  ASSERT_FALSE(fs::exists(Root() / "logs"));
  auto r = Run({});
  EXPECT_EQ(r.exitCode, 0);
  // A person who runs the program bare gets the usage; the log is the run's as ever.
  EXPECT_EQ(r.out.rfind("Usage: ovravelin -n PRODUCT", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
  // Byte for byte, apart from the stamp; the thread id of a single-threaded program is its
  // process id.
  std::string pid = std::to_string(LastPid());
  static const std::string stamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3})";
  std::regex whole("\\[ (" + stamp + ") \\] \\[ " + pid + " \\] \\[INFO\\] Log open time: (" +
                   stamp + ")\n\\[ " + stamp + " \\] \\[ " + pid +
                   " \\] \\[INFO\\] product name is null\n");
  std::smatch m;
  std::string log = Log();
  ASSERT_TRUE(std::regex_match(log, m, whole)) << log;
  EXPECT_EQ(m[1].str(), m[2].str());
}

// --help, --version and --list-rules answer on standard output and touch nothing: no log,
// no registry access.
TEST_F(HandlerTest, InformationWordsPrintAndTouchNothing) {
  const std::string registry = Registry();
  struct Case {
    std::vector<std::string> args;
    std::string start;  // what standard output starts with
    std::string holds;  // and holds somewhere
  };
  const std::string logLine =
      "\n  " + (WorkDir() / ".." / "logs" / "ovravelin.log").string() + "\n";
  const Case cases[] = {
      {{"--help"}, "Usage: ovravelin -n PRODUCT", logLine},
      {{"--help"},
       "Usage: ovravelin -n PRODUCT",
       "\nRegistry: the file " + RegistryPath().string() + " (named by OVRAVELIN_REGISTRY)\n"},
      {{"--help"}, "Usage: ovravelin -n PRODUCT", "\n  20001  postpone: "},
      {{"--version"}, "ovravelin ", ""},
      {{"--list-rules"}, "Product rules in the order -n is matched", "\nnotepad++     "},
      {{"--list-rules", "SKYPE", "Nothing\n"},
       "App-detection records are keys under",
       "\n-n SKYPE selects the rule skype:\nskype  "},
      {{"--list-rules", "SKYPE", "Nothing\n"},
       "App-detection records are keys under",
       "\n-n Nothing\\n has no rule of its own:\n(any other name)  "},
      {{"--list-rules", "SKYPE", "Nothing\n"},
       "App-detection records are keys under",
       "AppDetection\\SKYPE\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.holds);
    auto r = Run(c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind(c.start, 0), 0u) << r.out;
    EXPECT_NE(r.out.find(c.holds), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(Root() / "logs"));
  }
  EXPECT_TRUE(std::regex_match(Run({"--version"}).out, std::regex(R"(ovravelin \d+\.\d+\.\d+\n)")));
  EXPECT_EQ(Registry(), registry);
}

// The whole list: every key once (keys differ without regard to case), the generic rule last.
TEST_F(HandlerTest, RuleListNamesEveryKeyOnceAndTheGenericRuleLast) {
  const std::string out = Run({"--list-rules"}).out;
  std::vector<std::string> keys;
  std::istringstream in(out.substr(out.find("\n\n") + 2));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != ' ') keys.push_back(line.substr(0, line.find("  ")));
  }
  ASSERT_EQ(keys.size(), 85u) << out;
  EXPECT_EQ(keys.front(), "notepad++");
  EXPECT_EQ(keys.back(), "(any other name)");
  std::set<std::string> folded;
  for (std::string key : keys) {
    for (char &c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    folded.insert(key);
  }
  EXPECT_EQ(folded.size(), keys.size());
}

// The usage comes with a bare run only; the words are options of the agent's kind anywhere
// else (only their second character counts), except --dry-run, which makes any run a dry one.
TEST_F(HandlerTest, WholeWordsOnlyWhereTheyAreMeant) {
  auto r = Run({"-n", "tortoise", "--help"});
  EXPECT_EQ(r.out, "");
  EXPECT_NE(LinesBetweenOpenAndClose().find("[INFO] RegCreateKeyEx: returns : 0\n"),
            std::string::npos);
  fs::remove(LogPath());
  WriteRegistry(kAgentRegistry);

  r = Run({"--version", "-n", "x"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(LinesBetweenOpenAndClose(), "[INFO] productName : x\n[INFO] Exit code: 0\n");
  fs::remove(LogPath());

  // Misplaced, --dry-run still keeps the run from acting.
  r = Run({"-n", "tortoise", "--dry-run"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Registry(), kAgentRegistry);
  const std::string lines = LinesBetweenOpenAndClose();
  EXPECT_NE(
      lines.find("[INFO] (dry run) would create the registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\"
                 "Velmora\\Orvanta\\OVAgent\\AppDetection\\tortoise\n"),
      std::string::npos)
      << lines;
  EXPECT_NE(
      r.out.find("\nExit code: 0 (dry run: nothing was terminated, launched or written; the log: " +
                 (WorkDir() / ".." / "logs" / "ovravelin.log").string() + ")\n"),
      std::string::npos)
      << r.out;
  fs::remove(LogPath());

  // A dry run without a product ends as the run does, saying so.
  r = Run({"--dry-run"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out.rfind("(dry run) ", 0), 0u) << r.out;
  EXPECT_NE(LogBody().find("[INFO] product name is null\n"), std::string::npos);
}

struct OptionCase {
  std::vector<std::string> args;
  std::string lines;  // between the open and the close line
};

TEST_F(HandlerTest, EachOptionWritesItsLine) {
  const std::string product = "[INFO] productName : x\n";
  const OptionCase cases[] = {
      {{"-n", "notepad++"}, "[INFO] productName : notepad++\n"},
      {{"-nfoo", "notepad++"}, "[INFO] productName : notepad++\n"},
      {{"-n", "x", "-p", "proc.exe"}, product + "[INFO] Process Name : proc.exe\n"},
      {{"-n", "x", "-f", "C:\\Program Files\\X"},
       product + "[INFO] Process Running Dir : C:\\Program Files\\X\n"},
      {{"-n", "x", "-t", "0"}, product + "[INFO] Force Kill Timeout : 15 mins\n"},
      {{"-n", "x", "-t", "abc"}, product + "[INFO] Force Kill Timeout : 15 mins\n"},
      {{"-n", "x", "-t", "2"}, product + "[INFO] Force Kill Timeout : 5 mins\n"},
      {{"-n", "x", "-t", "99"}, product + "[INFO] Force Kill Timeout : 30 mins\n"},
      {{"-n", "x", "-t", "20", "-t", "0"},
       product + "[INFO] Force Kill Timeout : 20 mins\n[INFO] Force Kill Timeout : 20 mins\n"},
      // These formats end without a line end of their own: the log ends the line.
      {{"-x", "32", "-n", "x"},
       "[INFO] App platform is 32 and gv_is32 is 1 and gv_IsWow64 is 0\n" + product},
      {{"-x", "64", "-n", "x"},
       "[INFO] App platform is 64 and gv_is32 is 0 and gv_IsWow64 is 1\n" + product},
      {{"-x", "abc", "-n", "x"},
       "[INFO] App platform is -1 and gv_is32 is 0 and gv_IsWow64 is 1\n" + product},
      {{"-x", "32", "-x", "64", "-n", "x"},
       "[INFO] App platform is 32 and gv_is32 is 1 and gv_IsWow64 is 0\n"
       "[INFO] App platform is 64 and gv_is32 is 1 and gv_IsWow64 is 1\n" +
           product},
      {{"-c", "0", "-n", "x"}, "[INFO] App detection need to be cleared\n" + product},
      // Any non-zero value clears: the generic rule then deletes the record.
      {{"-c", "abc", "-n", "x"},
       "[INFO] App detection need to be cleared\n" + product +
           "[DEBUG] Key to delete:SOFTWARE\\Velmora\\Orvanta\\OVAgent\\AppDetection\\x\n"
           "[DEBUG] Successfully removed the appdetection.\n"},
      {{"-n", "x", "-k", "MyApp_is1\\UninstallString"},
       product + "[DEBUG] Position of the last \\ is:9\n[INFO] Regkey Path:" + kUninstall +
           "MyApp_is1\tRegKeyValueName :UninstallString\n"
           "[INFO] x is not running.Going to uninstall.\n"
           "[INFO] Reading from registry failed with error 2.\n"},
      {{"-n", "x", "-k", "MyApp"},
       product + "[DEBUG] Position of the last \\ is:-1\n[INFO] Regkey Path:" + kUninstall +
           "MyApp\tRegKeyValueName :MyApp\n"
           "[INFO] x is not running.Going to uninstall.\n"
           "[INFO] Reading from registry failed with error 2.\n"},
      // -e and -s write nothing while parsed; the generic rule then checks the -e list.
      {{"-e", "a.exe", "-s", "/S", "-n", "x", "-e", "b.exe", "-s", "/quiet"},
       product + "[INFO] a.exe listOfExe \n[INFO] b.exe listOfExe \n"},
      // An option as the last word is ignored and logged nowhere.
      {{"-n", "x", "-t"}, product},
      {{"-n", "x", "-k"}, product},
  };
  for (const OptionCase &c : cases) {
    std::string shown;
    for (const auto &a : c.args) shown += " [" + a + "]";
    SCOPED_TRACE("arguments:" + shown);
    fs::remove(LogPath());
    auto r = Run(c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(LinesBetweenOpenAndClose(), c.lines + "[INFO] Exit code: 0\n");
    EXPECT_EQ(r.out + r.err, "") << "the agent's runs print nothing";
  }
}

TEST_F(HandlerTest, ALoneOptionWithoutValueIsIgnored) {
  auto r = Run({"-n"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(LogBody().substr(LogBody().find('\n') + 1), "[INFO] product name is null\n");
}

TEST_F(HandlerTest, RunsAppendToTheSameLog) {
  ASSERT_EQ(Run({"-n", "first"}).exitCode, 0);
  ASSERT_EQ(Run({"-n", "second"}).exitCode, 0);
  std::string body = LogBody();
  auto first = body.find("[INFO] productName : first\n");
  auto second = body.find("[INFO] productName : second\n");
  ASSERT_NE(first, std::string::npos) << body;
  ASSERT_NE(second, std::string::npos) << body;
  EXPECT_LT(first, second);
}

// Without a log the run goes on with its exit code unchanged, and says so once on standard
// error, naming the directory and the reason.
TEST_F(HandlerTest, NoLogIsSaidOnceOnStandardError) {
  const std::string logs = (WorkDir() / ".." / "logs").string();
  struct Case {
    const char *what;
    std::function<void()> prepare;
    std::string err;
  };
  const Case cases[] = {
      {"logs is a plain file", [&] { ovr::testing::WriteFile(Root() / "logs", "not a directory"); },
       "ovravelin: no log: cannot write ovravelin.log in " + logs +
           ": Not a directory; the run goes on without a log\n"},
      {"the log file is a directory", [&] { fs::create_directories(LogPath()); },
       "ovravelin: no log: cannot write ovravelin.log in " + logs +
           ": Is a directory; the run goes on without a log\n"},
      {"a dangling link in place of logs",
       [&] { fs::create_directory_symlink(Root() / "gone", Root() / "logs"); },
       "ovravelin: no log: cannot write ovravelin.log in " + logs +
           ": No such file or directory; the run goes on without a log\n"},
      {"the working directory is gone", [&] { removeWorkDirAtStart = true; },
       "ovravelin: no log: the current directory cannot be read, so its ../logs cannot be found; "
       "the run goes on without a log\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Root() / "logs");
    fs::create_directories(WorkDir());
    removeWorkDirAtStart = false;
    c.prepare();
    for (const auto &args : {std::vector<std::string>{"-n", "notepad++", "-t", "20"},
                             std::vector<std::string>{"-n", "DVDFab10"}}) {
      fs::create_directories(WorkDir());
      auto r = Run(args);
      EXPECT_EQ(r.exitCode, args[1] == "DVDFab10" ? 1 : 0);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(fs::is_regular_file(LogPath()));
  }
}

TEST_F(HandlerTest, ArgumentsThatLookLikeFormatsOrAreHugeAreTakenLiterally) {
  std::string huge(100000, 'A');  // one argument may hold at most 128 KiB
  auto r =
      Run({"-n", "%s%n%x%%", "-k", "\\", "-f", huge, "", "-", "-k", "%n\\%s", "-t", "-2147483649"});
  EXPECT_EQ(r.exitCode, 0);
  std::string lines = LinesBetweenOpenAndClose();
  EXPECT_NE(lines.find("[INFO] productName : %s%n%x%%\n"), std::string::npos);
  EXPECT_NE(lines.find("[INFO] Process Running Dir : " + huge + "\n"), std::string::npos);
  EXPECT_NE(lines.find("is:0\n[INFO] Regkey Path:" + kUninstall + "\tRegKeyValueName :\n"),
            std::string::npos);
  EXPECT_NE(lines.find("[INFO] Regkey Path:" + kUninstall + "%n\tRegKeyValueName :%s\n"),
            std::string::npos);
  EXPECT_NE(lines.find("[INFO] Force Kill Timeout : 15 mins\n"), std::string::npos);
}

}  // namespace
