// The log file as its callers see it: the exact line format, the levels, the three places a
// log opens, and lines from several threads.
#include <corbel/lasterror.h>
#include <corbel/log.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/last_error.h"
#include "support/log.h"
#include "tests/common/temp_dir.h"

namespace fs = std::filesystem;
using ovr::testing::ReadFile;
using ovr::testing::StripLogPrefixes;
using ovr::testing::TempDir;

namespace {

class LogTest : public ::testing::Test {
 protected:
  // Closes the file before releasing the settings, clears the framework root so later path lookups
  // fall back again, and restores the working directory only when a test changed it; every test
  // therefore starts from the same global log state.
  void TearDown() override {
    CloseLogFile();
    ReleaseLogSettings();
    ovr::log::SetFrameworkRoot(nullptr);
    if (!savedCwd.empty()) fs::current_path(savedCwd);
  }

  // Opens "<tmp>/<name>" at `level`.
  std::string OpenAt(unsigned char level, const char *name = "test.log") {
    // EXPECT rather than ASSERT: a failed step is still reported, but the path is returned and the
    // test goes on to show what was written.
    EXPECT_TRUE(InitLog());
    EXPECT_TRUE(SetLogConfig(name, tmp.path().c_str(), 100000, nullptr, level));
    EXPECT_TRUE(OpenLogFile());
    return tmp / name;
  }

  // Only the first call records the starting directory, so after several changes TearDown still
  // returns to the directory the test began in.
  void ChangeDirectory(const fs::path &dir) {
    if (savedCwd.empty()) savedCwd = fs::current_path();
    fs::current_path(dir);
  }

  // A fresh directory per test; an empty savedCwd means the test never left its starting
  // directory.
  TempDir tmp;
  fs::path savedCwd;
};

// The kernel's id for the calling thread, the number the log prints in its second bracket, not a
// pthread handle.
long KernelThreadId() {
  return static_cast<long>(syscall(SYS_gettid));
}

TEST_F(LogTest, LinePrefixHoldsLocalTimeWithMillisecondsAndKernelThreadId) {
  // Half-hour offset east of UTC, so a stamp in UTC or in whole hours cannot pass.
  setenv("TZ", "OVR-05:30", 1);
  // tzset makes the C library reread TZ now, so the log's local-time conversion already uses the
  // new zone when it stamps lines.
  tzset();
  std::string path = OpenAt(3);
  // Taken after the open line is written, so only the later lines are compared with it.
  time_t before = time(nullptr);
  LogInfo("productName : %s\n", "notepad++");
  long otherTid = 0;
  // Joined at once, so this line is written after the main thread's line and comes from a
  // different kernel thread.
  std::thread([&] {
    otherTid = KernelThreadId();
    LogInfo("from %s\n", "elsewhere");
  }).join();

  std::string text = ReadFile(path);
  // Groups 1 to 6 are date and time, 7 the milliseconds, 8 the thread id (a minus sign allowed)
  // and 9 the message with its level.
  static const std::regex line(
      R"(\[ (\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}):(\d{3}) \] \[ (-?\d+) \] (.*)\n)");
  std::vector<std::smatch> lines;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it)
    lines.push_back(*it);
  // Three lines: the open line, the main thread's line and the other thread's line.
  ASSERT_EQ(lines.size(), 3u) << text;
  // The first match's start plus the three match lengths must reach the file's end, so no stray
  // bytes sit between the lines or after the last one.
  EXPECT_EQ(lines[0].position(0) + lines[0].length(0) + lines[1].length(0) + lines[2].length(0),
            static_cast<long>(text.size()));

  // The open line repeats its own stamp as its message.
  std::string stamp0 = text.substr(2, 23);
  // The stamp is the 23 characters after "[ ": "YYYY-MM-DD HH:MM:SS:mmm" is 10 + 1 + 8 + 1 + 3
  // characters.
  EXPECT_EQ(lines[0][9].str(), "[INFO] Log open time: " + stamp0);
  EXPECT_EQ(lines[1][9].str(), "[INFO] productName : notepad++");
  EXPECT_EQ(lines[2][9].str(), "[INFO] from elsewhere");
  EXPECT_EQ(std::stol(lines[1][8].str()), KernelThreadId());
  EXPECT_EQ(std::stol(lines[2][8].str()), otherTid);
  EXPECT_NE(otherTid, KernelThreadId());

  // The stamp is the wall clock shifted by the zone's 5:30.
  struct tm parts {};
  // The stamp's fields go into a tm; timegm reads them as UTC, so the result minus the real UTC
  // time is the zone's offset.
  parts.tm_year = std::stoi(lines[1][1].str()) - 1900;
  parts.tm_mon = std::stoi(lines[1][2].str()) - 1;
  parts.tm_mday = std::stoi(lines[1][3].str());
  parts.tm_hour = std::stoi(lines[1][4].str());
  parts.tm_min = std::stoi(lines[1][5].str());
  parts.tm_sec = std::stoi(lines[1][6].str());
  time_t stampAsUtc = timegm(&parts);
  // Expected offset 5 * 3600 + 1800 = 19800 s; the 2 s tolerance covers a second boundary between
  // reading the clock and writing the line, and the dropped milliseconds.
  EXPECT_LE(std::abs(static_cast<long>(stampAsUtc - (before + 5 * 3600 + 1800))), 2L);
}

// Level n enables the first n of info, error, debug and trace, in that order; level 0 writes none
// of them.
TEST_F(LogTest, LevelDecidesWhichEntryPointsWrite) {
  struct Case {
    unsigned char level;
    const char *expected;
  };
  const Case cases[] = {
      {0, ""},
      {1, "[INFO] i\n"},
      {2, "[INFO] i\n[ERROR] e\n"},
      {3, "[INFO] i\n[ERROR] e\n[DEBUG] d\n"},
      {4, "[INFO] i\n[ERROR] e\n[DEBUG] d\n[TRACE] t\n"},
  };
  for (const Case &c : cases) {
    // A separate file per level, so one case's lines never show up in another case's file.
    std::string name = "level" + std::to_string(c.level) + ".log";
    std::string path = OpenAt(c.level, name.c_str());
    LogInfo("i\n");
    LogError("e\n");
    LogDebug("d\n");
    LogTrace("t\n");
    // Closed before reading, because the pattern below requires the close line at the end of the
    // file.
    CloseLogFile();
    // With the time and thread brackets stripped, only the level tag and the message remain to
    // compare.
    std::string body = StripLogPrefixes(ReadFile(path));
    // Open and close lines are written at every level, around the level lines.
    static const std::regex marks(
        R"(^\[INFO\] Log open time: [^\n]*\n([\s\S]*)\[INFO\] Log close time: [^\n]*\n$)");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(body, m, marks)) << body;
    EXPECT_EQ(m[1].str(), c.expected) << "level " << int(c.level);
    // Released so the next case's configuration and open start a new file instead of keeping this
    // one open.
    ReleaseLogSettings();
  }
}

// An entry without a final line end gets one; an entry that already ends with one gets no second
// one; line ends inside the message and a final blank line are kept as given.
TEST_F(LogTest, EveryEntryEndsItsLineAndKeepsItsMessage) {
  const std::string longText(5000, 'x');  // beyond any buffer on the stack
  struct Case {
    const char *format;
    std::string argument;
    std::string expected;  // the entry after its prefix
  };
  const Case cases[] = {
      {"gv_IsWow64 is %s", "1", "gv_IsWow64 is 1\n"},
      {"The return value is %s\n", "2", "The return value is 2\n"},
      {"%s", "", "\n"},
      {"%s", "two\nlines", "two\nlines\n"},
      {"%s", "ends twice\n\n", "ends twice\n\n"},
      {"%s", longText, longText + "\n"},
      {"%s\n", longText, longText + "\n"},
  };
  // seen starts after the open line, so each case reads only the bytes it appended.
  std::string path = OpenAt(3);
  std::size_t seen = ReadFile(path).size();
  for (const Case &c : cases) {
    LogInfo(c.format, c.argument.c_str());
    // The debug line right after the entry shows where that entry ended: a missing or doubled line
    // end would show up just before "[DEBUG]".
    LogDebug("next\n");
    std::string text = ReadFile(path);
    std::string fresh = text.substr(seen);
    seen = text.size();
    EXPECT_EQ(StripLogPrefixes(fresh), "[INFO] " + c.expected + "[DEBUG] next\n")
        << c.format << " / " << c.argument.substr(0, 20);
  }
}

// InitLog must not reset the level 4 set before it: the trace line in the file proves it did not.
TEST_F(LogTest, ConfigurationBeforeInitKeepsEveryLevelLine) {
  // An application may configure the log before start-up initialises it.
  ASSERT_TRUE(SetLogConfig("early.log", tmp.path().c_str(), 0, nullptr, 4));
  ASSERT_TRUE(InitLog());
  ASSERT_TRUE(OpenLogFile());
  // The path is the configured directory, a slash and the file name.
  EXPECT_EQ(std::string(GetLogFilePath()), std::string(tmp / "early.log"));
  LogInfo("i\n");
  LogError("e\n");
  LogDebug("d\n");
  LogTrace("t\n");
  CloseLogFile();
  std::string body = StripLogPrefixes(ReadFile(tmp / "early.log"));
  // Searched for, not compared, because the open and close lines surround these four.
  EXPECT_NE(body.find("[INFO] i\n[ERROR] e\n[DEBUG] d\n[TRACE] t\n"), std::string::npos) << body;
}

TEST_F(LogTest, NothingIsWrittenBeforeOpenAfterCloseOrAfterRelease) {
  // The return value is 0 when nothing was written and non-zero when a line was.
  EXPECT_EQ(LogDebug("early\n"), 0);
  std::string path = OpenAt(4);
  EXPECT_NE(LogDebug("inside\n"), 0);
  CloseLogFile();
  EXPECT_EQ(LogInfo("after close\n"), 0);
  CloseLogFile();  // closing twice writes no second close line
  std::string body = StripLogPrefixes(ReadFile(path));
  EXPECT_EQ(body.find("early"), std::string::npos);
  EXPECT_EQ(body.find("after close"), std::string::npos);
  // The close line follows the debug line directly: the first close wrote it, and neither the late
  // info line nor the second close added anything.
  EXPECT_NE(body.find("[DEBUG] inside\n[INFO] Log close time: "), std::string::npos) << body;

  // Released settings: an adopted stream is no longer written to, for want of a lock key.
  ReleaseLogSettings();
  // tmpfile gives an empty stream, so ftell still at 0 after the call shows that no byte reached
  // it.
  FILE *adopted = tmpfile();
  ASSERT_NE(adopted, nullptr);
  ASSERT_TRUE(SetLogFileHandle(adopted));
  EXPECT_EQ(LogInfo("after release\n"), 0);
  EXPECT_EQ(ftell(adopted), 0L);
}

// A second OpenLogFile while a file is open reports success but keeps the first file and notes
// this in a trace line.
TEST_F(LogTest, OpeningTwiceKeepsTheFirstFile) {
  std::string first = OpenAt(4, "first.log");
  ASSERT_TRUE(SetLogFileName("second.log"));
  EXPECT_TRUE(OpenLogFile());
  EXPECT_STREQ(GetLogFilePath(), first.c_str());
  // The new name is stored but never used: no file of that name is created.
  EXPECT_FALSE(fs::exists(tmp / "second.log"));
  std::string body = StripLogPrefixes(ReadFile(first));
  EXPECT_NE(body.find("[TRACE] gv_logFilePtr already Set\n"), std::string::npos) << body;
}

// OpenLogFile appends to an existing file; CreateLogFile truncates the file it opens.
TEST_F(LogTest, OpenAppendsAndCreateStartsAfresh) {
  ovr::testing::WriteFile(tmp / "a.log", "old line\n");
  std::string path = OpenAt(3, "a.log");
  CloseLogFile();
  // rfind with a start of 0 tests whether the text begins with the old line.
  EXPECT_EQ(ReadFile(path).rfind("old line\n", 0), 0u);

  // Called after the close, with the same settings still in place, so it reopens the same path,
  // emptied.
  ASSERT_TRUE(CreateLogFile());
  LogInfo("fresh\n");
  std::string body = StripLogPrefixes(ReadFile(path));
  EXPECT_EQ(body.find("old line"), std::string::npos);
  // The emptied file begins with an open line, so CreateLogFile writes one as well.
  EXPECT_EQ(body.rfind("[INFO] Log open time: ", 0), 0u) << body;
}

TEST_F(LogTest, PathComesFromDirectoryThenFrameworkRootThenParentLogs) {
  // A set directory wins, and its missing parents are made.
  std::string nested = tmp / "x/y/logs";
  ASSERT_TRUE(InitLog());
  ASSERT_TRUE(SetLogConfig("a.log", nested.c_str(), 100000, nullptr, 3));
  // A framework root is set too, yet the configured directory takes precedence.
  ASSERT_TRUE(ovr::log::SetFrameworkRoot((tmp / "root").c_str()));
  ASSERT_TRUE(OpenLogFile());
  EXPECT_EQ(std::string(GetLogFilePath()), nested + "/a.log");
  EXPECT_TRUE(fs::is_regular_file(nested + "/a.log"));
  CloseLogFile();
  ReleaseLogSettings();

  // No directory: "<root>/logs", made with its parents.
  std::string root = tmp / "deep/root";
  ASSERT_TRUE(InitLog());
  ASSERT_TRUE(ovr::log::SetFrameworkRoot(root.c_str()));
  ASSERT_TRUE(OpenLogFile());
  // No name was configured, so the default file name corbel.log is used.
  EXPECT_EQ(std::string(GetLogFilePath()), root + "/logs/corbel.log");
  EXPECT_TRUE(fs::is_regular_file(root + "/logs/corbel.log"));
  CloseLogFile();
  ReleaseLogSettings();

  // Neither: "../logs" of the current directory.
  ASSERT_TRUE(ovr::log::SetFrameworkRoot(nullptr));
  fs::create_directory(tmp / "work");
  ChangeDirectory(tmp / "work");
  ASSERT_TRUE(InitLog());
  ASSERT_TRUE(OpenLogFile());
  // The path is kept relative, exactly as formed, not made absolute.
  EXPECT_STREQ(GetLogFilePath(), "../logs/corbel.log");
  EXPECT_TRUE(fs::is_regular_file(tmp / "logs/corbel.log"));
}

TEST_F(LogTest, OpenFailureDropsEveryLine) {
  // A plain file where a directory is needed makes creating the directory fail with ENOTDIR.
  ovr::testing::WriteFile(tmp / "blocker", "a file where the directory should be");
  std::string dir = tmp / "blocker/logs";
  ASSERT_TRUE(InitLog());
  ASSERT_TRUE(SetLogConfig("a.log", dir.c_str(), 100000, nullptr, 3));
  EXPECT_FALSE(OpenLogFile());
  // After a failed open, even error lines return 0 and are dropped.
  EXPECT_EQ(LogError("lost\n"), 0);
  // The reason names the step that failed: here the directory, under a plain file.
  EXPECT_EQ(ovr::log::LastOpenProblem(), "the directory cannot be made: Not a directory");
  // A new configuration without a release is enough: the next open succeeds and clears the
  // recorded reason.
  ASSERT_TRUE(SetLogConfig("a.log", tmp.path().c_str(), 100000, nullptr, 3));
  EXPECT_TRUE(OpenLogFile());
  EXPECT_EQ(ovr::log::LastOpenProblem(), "");
}

// Only control bytes are escaped: \n and \r as letters, every other one as \x and two upper-case
// hex digits (a tab becomes \x09); backslashes, quotes, %, 0x7f and UTF-8 bytes pass through
// unchanged.
TEST(LogEscaped, ControlCharactersOnlyAreEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain C:\\Program Files\\x \"q\" %s", "plain C:\\Program Files\\x \"q\" %s"},
      {"a\nb\rc", "a\\nb\\rc"},
      {std::string("\0\x01\t\x1f", 4), "\\x00\\x01\\x09\\x1F"},
      {"\x7f\xc3\xa9 \x20", "\x7f\xc3\xa9  "},
      {"", ""},
  };
  for (const auto &[value, shown] : cases) EXPECT_EQ(ovr::log::Escaped(value), shown);
}

// InitLog on an open log keeps the file and its path but restores a level that writes debug lines;
// at level 0 the debug line would be dropped.
TEST_F(LogTest, InitLogResetsOnlyTheLevelOfAnOpenLog) {
  std::string path = OpenAt(0, "mine.log");
  EXPECT_TRUE(InitLog());
  LogDebug("level back to 3\n");
  EXPECT_STREQ(GetLogFilePath(), path.c_str());
  EXPECT_NE(StripLogPrefixes(ReadFile(path)).find("[DEBUG] level back to 3\n"), std::string::npos);
}

// MakeDirectoryTree returns 0 when it made the directories, 1 when the path already existed, and
// an errno value otherwise; doubled and trailing slashes are accepted.
TEST_F(LogTest, MakeDirectoryTreeResults) {
  std::string deep = tmp / "a/b//c/";
  EXPECT_EQ(MakeDirectoryTree(deep.c_str()), 0);
  EXPECT_TRUE(fs::is_directory(tmp / "a/b/c"));
  EXPECT_EQ(MakeDirectoryTree(deep.c_str()), 1);

  ovr::testing::WriteFile(tmp / "file", "");
  // A path component that is a plain file gives ENOTDIR.
  EXPECT_EQ(MakeDirectoryTree((tmp / "file/sub").c_str()), ENOTDIR);

  // A relative name whose parent (the current directory) is gone: nothing to recurse into.
  fs::create_directory(tmp / "gone");
  ChangeDirectory(tmp / "gone");
  // Linux lets a process remove its own current directory; relative names then resolve under a
  // directory that no longer exists.
  fs::remove(tmp / "gone");
  EXPECT_EQ(MakeDirectoryTree("child"), ENOENT);
}

// Four threads each write 500 lines; every line of the file must match the whole pattern, so no
// entry is split or shares a line with another, and 2000 + open + close = 2002 lines.
TEST_F(LogTest, LinesOfConcurrentThreadsNeverInterleave) {
  std::string path = OpenAt(3);
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) LogInfo("thread %d line %d %s\n", t, i, "payload");
    });
  for (auto &th : threads) th.join();
  CloseLogFile();

  std::string text = ReadFile(path);
  static const std::regex whole(
      R"(\[ \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3} \] \[ \d+ \] \[INFO\] (thread \d line \d+ payload|Log (open|close) time: [-0-9: ]+))");
  std::istringstream in(text);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines + 2);
}

}  // namespace

// An ERROR line about a database failure adds its context to the failure's record, where the
// caller asks for it; any other line replaces the record.
TEST(LastErrorRecord, ContextLinesKeepTheDatabaseCause) {
  struct Case {
    bool keep;             // the line is written under KeepDatabaseCause
    bool database;         // a database failure was recorded before it
    const char *message;   // the record's message afterwards
    const char *sqlState;  // and SQLSTATE
  };
  // Only a database record followed by a line under KeepDatabaseCause keeps the cause, its
  // SQLSTATE and its native code; in the other two cases the new line replaces the record.
  const Case cases[] = {
      {true, true, "Cannot commit the changes of t: deadlock found", "40001"},
      {false, true, "Cannot commit the changes of t", ""},
      {true, false, "Cannot commit the changes of t", ""},
  };
  for (const Case &c : cases) {
    // Cleared so each case starts without a record left over from the last one.
    CorbelClearLastError();
    if (c.database)
      ovr::last_error::RecordDatabase("deadlock found", "40001", 1213);
    else
      LogError("an earlier failure\n");
    {
      // The guard exists only in the keep cases, and its scope ends at the brace, before the
      // record is checked.
      std::optional<ovr::last_error::KeepDatabaseCause> keep;
      if (c.keep) keep.emplace();
      LogError("Cannot commit the changes of %s\n", "t");
    }
    EXPECT_STREQ(CorbelLastError(), c.message);
    EXPECT_STREQ(CorbelLastSqlState(), c.sqlState);
    EXPECT_EQ(CorbelLastNativeError(), c.keep && c.database ? 1213 : 0);
  }
  // A snapshot put back after follow-up failures restores the cause.
  ovr::last_error::RecordDatabase("row 701 refused", "", 1811);
  // Take copies the current record, so the later RecordDatabase can overwrite it and Put can
  // restore it.
  const ovr::last_error::Snapshot cause = ovr::last_error::Take();
  ovr::last_error::RecordDatabase("no such savepoint", "", 1);
  ovr::last_error::Put(cause);
  EXPECT_STREQ(CorbelLastError(), "row 701 refused");
  EXPECT_EQ(CorbelLastNativeError(), 1811);
  // Cleared so later tests start without this record.
  CorbelClearLastError();
}
