#include "tests/db/db_engines.h"

#include <filesystem>
#include <memory>

#include "tests/common/temp_dir.h"

namespace corbel::testing {
const EngineContext &TheEngine() {
  return kFirebirdNative;
}

namespace {

// A database file of this test program for the embedded engine, which holds a file
// exclusively while it has it open: the shared test database stays free for the others.
class FirebirdDatabase : public ::testing::Environment {
 public:
  void SetUp() override {
    const char *isql = std::getenv("CORBEL_FIREBIRD_ISQL");
    if (!EnginesStarted() || isql == nullptr) return;
    dir_ = std::make_unique<ovr::testing::TempDir>();
    std::filesystem::permissions(dir_->path(), std::filesystem::perms::all);
    const std::string db = dir_->path() / "native.fdb";
    const std::string command = "echo \"CREATE DATABASE '" + db +
                                "' USER 'SYSDBA' DEFAULT CHARACTER SET UTF8;\" | '" + isql +
                                "' -q -b 2>&1";
    if (std::system(command.c_str()) == 0) setenv("CORBEL_FIREBIRD_NATIVE_DB", db.c_str(), 1);
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<ovr::testing::TempDir> dir_;
};

const auto *const kDatabase = ::testing::AddGlobalTestEnvironment(new FirebirdDatabase);

}  // namespace
}  // namespace corbel::testing
