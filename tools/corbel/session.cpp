// The session of a subcommand on a framework root, and the tool's one-line reports.
#include "tool.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <system_error>

namespace corbeltool {

namespace {

// The working directory the tool was started in: user paths are relative to it even after
// the session moved the process elsewhere.
const fs::path &StartDirectory() {
  static const fs::path start = [] {
    std::error_code ec;
    fs::path p = fs::current_path(ec);
    return ec ? fs::path("/") : p;
  }();
  return start;
}

bool Writable(const fs::path &p) {
  return ::access(p.c_str(), W_OK) == 0;
}

// Copies every log line to the log file (when there is one) and to standard error.
struct Tee {
  FILE *file;
};

ssize_t TeeWrite(void *cookie, const char *data, size_t size) {
  auto *tee = static_cast<Tee *>(cookie);
  if (tee->file != nullptr) {
    std::fwrite(data, 1, size, tee->file);
    std::fflush(tee->file);
  }
  std::fwrite(data, 1, size, stderr);
  return static_cast<ssize_t>(size);
}

int TeeClose(void *cookie) {
  auto *tee = static_cast<Tee *>(cookie);
  if (tee->file != nullptr) std::fclose(tee->file);
  delete tee;
  return 0;
}

}  // namespace

GlobalOptions &Options() {
  static GlobalOptions options;
  return options;
}

int Fail(const std::string &what) {
  std::string line = "corbel: " + what;
  const std::string message = CorbelLastError();
  if (!message.empty() && what.find(message) == std::string::npos) line += ": " + message;
  const std::string state = CorbelLastSqlState();
  if (!state.empty()) line += " (SQLSTATE " + state + ")";
  std::cerr << line << std::endl;
  return kFailure;
}

int FailPlain(const std::string &what) {
  std::cerr << "corbel: " << what << std::endl;
  return kFailure;
}

void Inform(const std::string &line) {
  if (!Options().quiet) std::cout << line << "\n";
}

std::string Count(long n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

namespace {
double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

ProgressBar::ProgressBar(long total)
    : total_(total),
      shown_(!Options().quiet && isatty(STDERR_FILENO) && total > 5000),
      start_(Seconds()) {}

void ProgressBar::Update(long done) {
  if (!shown_) return;
  const double seconds = Seconds() - start_;
  const double rate = seconds > 0 ? done / seconds : 0;
  char left[32] = "--:--";  // unknown until the first rows are written
  if (rate > 0) {
    const long secondsLeft = static_cast<long>((total_ - done) / rate);
    std::snprintf(left, sizeof left, "%ld:%02ld", secondsLeft / 60, secondsLeft % 60);
  }
  const int filled = static_cast<int>(30.0 * done / total_);
  std::fprintf(stderr, "\r[%s%s] %ld/%ld rows  %.0f rows/s  %s left ",
               std::string(filled, '#').c_str(), std::string(30 - filled, ' ').c_str(), done,
               total_, rate, left);
  if (done >= total_) std::fputc('\n', stderr);
}

std::vector<TableDefn *> DictionaryTables() {
  std::vector<TableDefn *> tables;
  ForEach<TableDefn>(GetTableDefnList(), [&](TableDefn *t) { tables.push_back(t); });
  return tables;
}

fs::path UserPath(const std::string &path) {
  fs::path p(path);
  return (p.is_absolute() ? p : StartDirectory() / p).lexically_normal();
}

Session::~Session() {
  Stop();
  if (logOpen_) {
    CloseLogFile();
    ReleaseLogSettings();
  }
  if (!scratch_.empty()) {
    std::error_code ec;
    fs::current_path(root_, ec);
    fs::remove_all(scratch_, ec);
  }
}

int Session::Open(const fs::path &root, Access access) {
  StartDirectory();
  access_ = access;
  std::error_code ec;
  root_ = UserPath(root.string());
  if (!fs::is_directory(root_, ec)) return FailPlain("no such directory: " + root.string());
  if (!fs::is_directory(DataDir(), ec))
    return FailPlain(root.string() + " is no framework root: it has no data directory");
  if (access == Access::kWrite && !(Writable(root_) || Writable(root_ / "logs")))
    return FailPlain(root.string() + " cannot be written (the framework writes its log to " +
                     (root_ / "logs").string() + ")");
  InitMutex();
  SetCorbelRoot(root_.c_str());
  // The framework reads "../data/<file>" of the working directory before the root's own
  // files: from ROOT/data that is the root's own folder.
  fs::path work = DataDir();
  if (!fs::equivalent(work / ".." / "data", DataDir(), ec)) {
    // data/ is a link elsewhere: a directory of the tool's own with data linking to it.
    char pattern[] = "/tmp/corbel-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
      return FailPlain(std::string("cannot make a working directory: ") + std::strerror(errno));
    scratch_ = pattern;
    fs::create_directory(scratch_ / "work", ec);
    fs::create_directory_symlink(DataDir(), scratch_ / "data", ec);
    work = scratch_ / "work";
  }
  fs::current_path(work, ec);
  if (ec) return FailPlain("cannot enter " + work.string() + ": " + ec.message());
  OpenLog();
  return kSuccess;
}

std::string Session::LogPath() const {
  return (root_ / "logs" / "corbel.log").string();
}

void Session::OpenLog() {
  InitLog();
  logOpen_ = true;
  const fs::path logs = root_ / "logs";
  FILE *file = nullptr;
  std::error_code ec;
  const bool canWrite = fs::is_directory(logs, ec) ? Writable(logs) : Writable(root_);
  if (canWrite) {
    if (!Options().verbose) {
      if (OpenLogFile()) return;
    } else {
      MakeDirectoryTree(logs.c_str());
      file = std::fopen(LogPath().c_str(), "a");
    }
  }
  // A root that cannot be written (a read-only command on a read-only root) keeps no log;
  // the framework's log lines then go nowhere, or to standard error with --verbose.
  FILE *stream = nullptr;
  if (Options().verbose) {
    static const cookie_io_functions_t functions{nullptr, TeeWrite, nullptr, TeeClose};
    stream = fopencookie(new Tee{file}, "w", functions);
  } else {
    stream = std::fopen("/dev/null", "w");
  }
  if (stream != nullptr) SetLogFileHandle(stream);
}

bool Session::Start(bool report) {
  SetCorbelReadOnly(access_ == Access::kReadOnly);
  CorbelClearLastError();
  framework_.emplace(root_.c_str());
  if (framework_->ok()) {
    CorbelClearLastError();
    return true;
  }
  if (report) Fail("the framework did not start on " + root_.string() + " (see " + LogPath() + ")");
  return false;
}

void Session::Stop() {
  if (!framework_) return;
  framework_.reset();
  SetCorbelReadOnly(false);
  // DeInitCorbel closed the log: the session's own goes with it.
  logOpen_ = false;
}

}  // namespace corbeltool
