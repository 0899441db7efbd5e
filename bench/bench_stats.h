// Figures of the benchmarks: each is taken over several runs and printed as min / median / max
// beside the peer's from the same runs, with the ratio of the two medians. The machine the
// benchmarks run on is shared, so a single run (or the best one) says little; the median of at
// least kRuns does.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

namespace bench {

constexpr int kRuns = 5;

struct Figures {
  double min = 0, median = 0, max = 0;
};

// Min, median (the mean of the middle two for an even count) and max of `samples`.
inline Figures Summarise(std::vector<double> samples) {
  Figures f;
  if (samples.empty()) return f;
  std::sort(samples.begin(), samples.end());
  std::size_t n = samples.size();
  f.min = samples.front();
  f.max = samples.back();
  f.median = n % 2 == 1 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  return f;
}

// One line: "what  ours min/median/max unit  peer min/median/max unit  ratio of medians", with
// `scale` applied to every figure (1e3 for seconds shown as milliseconds).
inline void PrintLine(const char *what, const char *ours, const std::vector<double> &figure,
                      const char *peer, const std::vector<double> &peerFigure, const char *unit,
                      double scale = 1) {
  Figures a = Summarise(figure), b = Summarise(peerFigure);
  std::printf(
      "%-30s %s %9.3f / %9.3f / %9.3f %s   %s %9.3f / %9.3f / %9.3f %s   "
      "ratio of medians %.2f   (min / median / max of %zu and %zu runs)\n",
      what, ours, a.min * scale, a.median * scale, a.max * scale, unit, peer, b.min * scale,
      b.median * scale, b.max * scale, unit, b.median > 0 ? a.median / b.median : 0.0,
      figure.size(), peerFigure.size());
}

// Seconds since `from`.
inline double Seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Resident memory of the process in bytes (Linux: the second figure of /proc/self/statm).
inline double ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  double size = 0, resident = 0;
  statm >> size >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The figure `measure()` gives in a child process of its own (a fresh start, and memory that
// no earlier measurement left behind); -1 when the child did not answer.
template <typename Measure>
double InChild(Measure measure) {
  int pipe[2];
  if (::pipe(pipe) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const double figure = measure();
    (void)!write(pipe[1], &figure, sizeof figure);
    _exit(0);
  }
  double figure = -1;
  if (read(pipe[0], &figure, sizeof figure) != sizeof figure) figure = -1;
  waitpid(pid, nullptr, 0);
  close(pipe[0]);
  close(pipe[1]);
  return figure;
}

}  // namespace bench
