// One million LogInfo lines against a plain fprintf + fflush loop writing the same bytes
// (the peer is handed its time stamp and thread id; the log takes them afresh per line).
#include <corbel/log.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "platform/system.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Each loop writes this many lines per run, so the plain file and the log hold the same number of
// lines.
constexpr int kLines = 1000000;

// Opening with "w" truncates the file each run, so the size read in main is that of the last run
// alone. A file that cannot be opened ends the process with status 1.
double PlainLoop(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "w");
  if (f == nullptr) std::exit(1);
  // The stamp and the thread id are fixed before the clock starts, so the timed loop pays only for
  // formatting, writing and one flush per line.
  const char *stamp = "2026-03-05 09:07:02:045";
  long tid = ovr::sys::CurrentThreadId();
  auto start = Clock::now();
  for (int i = 0; i < kLines; ++i) {
    std::fprintf(f, "[ %s ] [ %ld ] [INFO] productName : %s line %d\n", stamp, tid, "notepad++", i);
    std::fflush(f);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::fclose(f);
  return seconds;
}

// Only the LogInfo calls are timed: configuring and opening the log come before the clock starts,
// and closing and releasing the settings come after it.
double LogLoop(const std::string &dir) {
  InitLog();
  SetLogConfig("bench.log", dir.c_str(), 100000, nullptr, 3);
  if (!CreateLogFile()) std::exit(1);
  auto start = Clock::now();
  for (int i = 0; i < kLines; ++i) LogInfo("productName : %s line %d\n", "notepad++", i);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  CloseLogFile();
  ReleaseLogSettings();
  return seconds;
}

}  // namespace

int main() {
  // The process id in the directory name keeps runs of this benchmark that overlap from sharing
  // files.
  std::string dir =
      (fs::temp_directory_path() / ("ovr-bench-log-" + std::to_string(getpid()))).string();
  fs::create_directories(dir);
  InitMutex();
  std::vector<double> plain, logged;
  for (int r = 0; r < bench::kRuns; ++r) {
    plain.push_back(PlainLoop(dir + "/plain.log"));
    logged.push_back(LogLoop(dir));
  }
  // Both sizes are read before remove_all deletes the directory.
  auto plainBytes = fs::file_size(dir + "/plain.log");
  auto logBytes = fs::file_size(dir + "/bench.log");
  fs::remove_all(dir);

  std::printf(
      "%d lines; fprintf + fflush wrote %ju bytes, LogInfo %ju (with open and close lines)\n",
      kLines, static_cast<uintmax_t>(plainBytes), static_cast<uintmax_t>(logBytes));
  bench::PrintLine("1,000,000 lines", "LogInfo", logged, "fprintf+fflush", plain, "s ");
  return 0;
}
