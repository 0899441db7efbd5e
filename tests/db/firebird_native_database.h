// A database file of one test program for the embedded Firebird engine, which holds a file
// exclusively while it has it open: the shared test database stays free for the others. The
// file is created by isql before the program opens anything, and named in
// CORBEL_FIREBIRD_NATIVE_DB.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/temp_dir.h"
#include "tests/engines/engine_context.h"

namespace corbel::testing {

class FirebirdNativeDatabase : public ::testing::Environment {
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

}  // namespace corbel::testing
