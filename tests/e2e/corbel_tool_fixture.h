// The corbel tool as a user runs it: a copy of the example root in a temporary directory, the
// tool started as a child process through the shell, its standard output, standard error and
// exit code read.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corbel_e2e {

namespace fs = std::filesystem;

struct ToolRun {
  int code;
  std::string out, err;
};

inline std::string ReadAll(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline long Lines(const std::string &s) {
  return std::count(s.begin(), s.end(), '\n');
}

// The text quoted for the shell.
inline std::string Quote(const std::string &s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class CorbelToolTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("corbel_tool_" + std::to_string(::getpid()) + "_" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "work");
    fs::copy(Source() / "examples/root", dir_ / "root", fs::copy_options::recursive);
    fs::remove(dir_ / "root/data/shop.db");
    fs::remove(dir_ / "root/data/shop.db-wal");
    fs::remove(dir_ / "root/data/shop.db-shm");
    fs::remove_all(dir_ / "root/logs");
  }
  void TearDown() override {
    // A test that made parts of its tree read-only makes them writable again to remove them.
    std::system(("chmod -R u+w " + Quote(dir_.string()) + " 2>/dev/null").c_str());
    fs::remove_all(dir_);
  }

  static fs::path Source() { return fs::path(OVR_TEST_SOURCE_DIR) / "../.."; }

  // Runs a shell command line from the test's working directory.
  ToolRun Shell(const std::string &command) {
    const std::string cmd = "cd " + Quote((dir_ / "work").string()) + " && (" + command + ") >" +
                            Quote((dir_ / "out").string()) + " 2>" +
                            Quote((dir_ / "err").string()) + " </dev/null";
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadAll(dir_ / "out"),
            ReadAll(dir_ / "err")};
  }
  // Runs the tool with `args` (a shell word list).
  ToolRun Tool(const std::string &args) { return Shell(Program() + " " + args); }
  static std::string Program() { return Quote(std::string(OVR_BIN_DIR) + "/corbel"); }
  std::string Root() const { return Quote((dir_ / "root").string()); }
  fs::path RootPath() const { return dir_ / "root"; }
  void Write(const std::string &name, const std::string &text) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  std::string Path(const std::string &name) const { return Quote((dir_ / name).string()); }

  // The example root made ready: its database created with the default data.
  void InitRoot() {
    const ToolRun r = Tool("init " + Root());
    ASSERT_EQ(r.code, 0) << r.err;
  }
  // The rows of a table, read back through the tool.
  nlohmann::json Rows(const std::string &table, const std::string &where = "") {
    const ToolRun r = Tool("dump " + Root() + " " + table + " --format json" +
                           (where.empty() ? "" : " --where " + Quote(where)));
    EXPECT_EQ(r.code, 0) << r.err;
    return r.code == 0 ? nlohmann::json::parse(r.out) : nlohmann::json::array();
  }

  fs::path dir_;
};

}  // namespace corbel_e2e
