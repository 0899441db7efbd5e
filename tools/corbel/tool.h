// What every subcommand of the corbel tool shares: the options that apply to all of them,
// the one-line failure report, and the session that puts the process on a framework root.
#pragma once

#include <corbel/corbel.h>
#include <corbel/corbel.hpp>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corbeltool {

namespace fs = std::filesystem;

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

struct GlobalOptions {
  bool quiet = false;    // no informational lines, only data and failures
  bool verbose = false;  // the framework's log lines on standard error as well
};
GlobalOptions &Options();

// "corbel: <what>[: <last error>][ (SQLSTATE s)]" on standard error; returns kFailure.
int Fail(const std::string &what);
// The same without the framework's last error (the cause is in `what` already).
int FailPlain(const std::string &what);
// An informational line on standard output, left out with --quiet.
void Inform(const std::string &line);

// "1 row", "2 rows".
std::string Count(long n, const char *one, const char *many);
// `s` with its ASCII letters in lower case (names compared without regard to case).
std::string Lower(std::string s);

template <typename T, typename F>
void ForEach(Vector *vector, F f) {
  if (vector == nullptr) return;
  for (VectorNode *node = vector->head; node != nullptr; node = node->next)
    if (node->element != nullptr) f(static_cast<T *>(node->element));
}

// Rows done, rate and time left on standard error, redrawn in place; only on a terminal,
// without --quiet, and only for work long enough to watch (more than 5000 rows).
class ProgressBar {
 public:
  explicit ProgressBar(long total);
  void Update(long done);

 private:
  long total_;
  bool shown_;
  double start_;
};

// The table definitions of the dictionary in load order.
std::vector<TableDefn *> DictionaryTables();

// How a subcommand uses the database.
enum class Access {
  kNone,      // the root's files only (no connection)
  kReadOnly,  // connections opened read-only; the start writes nothing
  kWrite,     // a normal start: tables of a fresh database created, key batches reserved
};

// Puts the process on a framework root: the root's own files are the ones read (the working
// directory becomes one whose ../data is ROOT/data, so the framework's search of ../data
// finds nothing else), the log goes to ROOT/logs/corbel.log (nowhere when the root cannot be
// written and the command only reads; on standard error too with --verbose), and Start()
// starts the framework, which the session stops when it ends.
class Session {
 public:
  Session() = default;
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Checks the root and settles the process on it; on failure the reason is reported and
  // the exit code returned, else kSuccess.
  int Open(const fs::path &root, Access access);
  // Starts the framework; false after reporting why (unless `report` is false).
  bool Start(bool report = true);
  // Stops the framework now (nothing when it was not started).
  void Stop();

  const fs::path &root() const { return root_; }
  fs::path DataDir() const { return root_ / "data"; }
  std::string LogPath() const;

 private:
  void OpenLog();

  fs::path root_;
  Access access_ = Access::kNone;
  std::optional<corbel::Framework> framework_;
  fs::path scratch_;  // a working directory of the tool's own, removed at the end
  bool logOpen_ = false;
};

// A path the user gave, made absolute against the working directory the tool started in.
fs::path UserPath(const std::string &path);

}  // namespace corbeltool
