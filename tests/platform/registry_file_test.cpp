// The .reg file store of the Linux backend: what it does with the file on disk.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/error.h"
#include "platform/portable/reg_file.h"
#include "platform/registry.h"
#include "tests/common/temp_dir.h"

namespace {

using namespace ovr::platform;
using ovr::testing::ReadFile;
using ovr::testing::WriteFile;

const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";

// The file is named by OVRAVELIN_REGISTRY, which the constructor sets again for every test, so a
// test that unsets or changes it does not affect the next one.
class RegistryFileTest : public ::testing::Test {
 protected:
  // `file` is already built when this body runs, because members are initialised before the
  // constructor body. The 1 replaces any value an earlier test left in the environment.
  RegistryFileTest() { setenv("OVRAVELIN_REGISTRY", file.c_str(), 1); }

  // Creates the key and any missing parents, then writes a DWORD; it returns the first nonzero
  // code, so a failure to create the key is reported as that error and nothing is written.
  static uint32_t SetDword(const char *path, const char16_t *name, uint32_t value) {
    RegKey key;
    if (uint32_t code = CreateRegistryKey(RegRoot::LocalMachine, path, kKeyAllAccess, key, nullptr))
      return code;
    // Little-endian byte order: 1 becomes 01 00 00 00, and 0x01020304 becomes 04 03 02 01.
    uint8_t data[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16),
                       uint8_t(value >> 24)};
    return SetRegistryValueWide(key, name, kRegDword, data, 4);
  }

  // Parses the bytes into a fresh tree without touching the store, so a test can check a file that
  // another process left.
  static bool Parses(const std::string &bytes, std::string &problem) {
    regstore::Tree tree;
    return regstore::ParseRegFile(bytes, "registry.reg", tree, problem);
  }

  ovr::testing::TempDir dir;
  // Declared after `dir` because it is built from it, and members are initialised in declaration
  // order.
  std::string file = dir / "registry.reg";
};

TEST_F(RegistryFileTest, AMissingFileIsAnEmptyRegistryAndEachChangeIsWrittenAtOnce) {
  RegKey key;
  // A file that does not exist is an empty registry, so this returns "not found" and not a
  // database error.
  EXPECT_EQ(OpenRegistryKey(RegRoot::LocalMachine, "SOFTWARE\\X", kKeyRead, key),
            kErrorFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(file)) << "reading never makes the file";
  ASSERT_EQ(SetDword("System\\Power", u"HiberbootEnabled", 0), kErrorSuccess);
  // The parent key System gets its own empty section even though only Power was asked for; each
  // section ends with a blank line.
  EXPECT_EQ(ReadFile(file), kHeader + "[HKEY_LOCAL_MACHINE\\System]\n\n"
                                      "[HKEY_LOCAL_MACHINE\\System\\Power]\n"
                                      "\"HiberbootEnabled\"=dword:00000000\n\n");
}

TEST_F(RegistryFileTest, ARegeditExportIsRewrittenAsUtf8WithEverythingKept) {
  std::string exported = ReadFile(std::string(OVR_TEST_SOURCE_DIR) + "/data/power.reg");
  WriteFile(file, exported);
  // The key asked for under Software is expected under Software\Wow6432Node. The Power key and its
  // value from the export are kept, placed after the Software keys.
  ASSERT_EQ(SetDword("Software\\Velmora\\Orvanta\\OVAgent\\Settings", u"ovDisabledFastStartup", 1),
            kErrorSuccess);
  EXPECT_EQ(ReadFile(file),
            kHeader +
                "[HKEY_LOCAL_MACHINE\\Software]\n\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node]\n\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Velmora]\n\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Velmora\\Orvanta]\n\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Velmora\\Orvanta\\OVAgent]\n\n"
                "[HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Velmora\\Orvanta\\OVAgent\\Settings]\n"
                "\"ovDisabledFastStartup\"=dword:00000001\n\n"
                "[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Power]\n"
                "\"HibernateEnabled\"=dword:00000001\n\n");
}

TEST_F(RegistryFileTest, AFileChangedByAnotherProgramIsReadAgain) {
  // This write creates the file holding only System\A; the next line replaces that file, as
  // another program could.
  ASSERT_EQ(SetDword("System\\A", u"v", 1), kErrorSuccess);
  WriteFile(file, kHeader + "[HKEY_LOCAL_MACHINE\\System\\B]\n");
  RegKey key;
  // B is found and A is gone, so the store reads the replaced file again instead of using what it
  // held in memory.
  EXPECT_EQ(OpenRegistryKey(RegRoot::LocalMachine, "System\\B", kKeyRead, key), kErrorSuccess);
  EXPECT_EQ(OpenRegistryKey(RegRoot::LocalMachine, "System\\A", kKeyRead, key),
            kErrorFileNotFound);
}

TEST_F(RegistryFileTest, AFileThatDoesNotParseIsReportedAndNeverOverwritten) {
  const std::string broken = kHeader + "[HKEY_LOCAL_MACHINE\\System]\n\"v\"=hex:01,\\\n";
  WriteFile(file, broken);
  RegKey key;
  EXPECT_EQ(OpenRegistryKey(RegRoot::LocalMachine, "System", kKeyRead, key), kErrorBadDatabase);
  // Reads, writes and deletes all refuse a file that does not parse, and the next line checks that
  // its bytes are left unchanged.
  EXPECT_EQ(SetDword("System", u"v", 1), kErrorBadDatabase);
  EXPECT_EQ(DeleteRegistryKey(RegRoot::LocalMachine, "System", 0), kErrorBadDatabase);
  EXPECT_EQ(RegistryStoreProblem(), file + ":4: value continues past the end of the file");
  EXPECT_EQ(ReadFile(file), broken);
  // Mended by hand, it is used again.
  WriteFile(file, kHeader + "[HKEY_LOCAL_MACHINE\\System]\n");
  EXPECT_EQ(SetDword("System", u"v", 1), kErrorSuccess);
  // Once the file parses again, the recorded problem is cleared.
  EXPECT_EQ(RegistryStoreProblem(), "");
}

// A file that is not there is an empty registry, told once by the notice; the first change
// creates it. Without the variable the default file is meant.
TEST_F(RegistryFileTest, AMissingFileIsAnEmptyRegistryWithANotice) {
  // The notice is read before any access to the registry and is empty again after the first change
  // creates the file.
  EXPECT_EQ(RegistryStoreNotice(), "the registry file " + file +
                                       " named by OVRAVELIN_REGISTRY does not exist: the registry "
                                       "starts empty");
  EXPECT_EQ(RegistryStoreLocation(), "the file " + file + " (named by OVRAVELIN_REGISTRY)");
  RegKey key;
  EXPECT_EQ(OpenRegistryKey(RegRoot::LocalMachine, "System", kKeyRead, key), kErrorFileNotFound);
  EXPECT_EQ(SetDword("System", u"v", 1), kErrorSuccess);
  EXPECT_EQ(RegistryStoreNotice(), "");

  // Without the variable, the location falls back to the fixed default path.
  unsetenv("OVRAVELIN_REGISTRY");
  const std::string fallback = "/var/lib/ovravelin/registry.reg";
  EXPECT_EQ(RegistryStoreLocation(),
            "the file " + fallback + " (the default: OVRAVELIN_REGISTRY is not set)");
  // On a machine where the default file exists, there is no notice to check.
  if (std::filesystem::exists(fallback)) GTEST_SKIP() << fallback << " exists here";
  EXPECT_EQ(RegistryStoreNotice(), "OVRAVELIN_REGISTRY is not set and the default registry file " +
                                       fallback + " does not exist: the registry starts empty");
  EXPECT_EQ(OpenRegistryKey(RegRoot::LocalMachine, "System", kKeyRead, key), kErrorFileNotFound);
}

// A change whose file lies in a folder that does not exist fails as a path not found, and
// no folder is made for a file the variable names (a mistyped path stays an error). The
// default file's folder is made by the first change, on a machine where nothing made it yet:
// tried in a child process with a mount namespace of its own and an empty /var/lib.
TEST_F(RegistryFileTest, OnlyTheDefaultFilesFolderIsMadeByAChange) {
  const std::string missing = dir / "no-such-folder";
  setenv("OVRAVELIN_REGISTRY", (missing + "/registry.reg").c_str(), 1);
  // The folder does not exist, and it stays absent, so a mistyped path is never created.
  EXPECT_EQ(SetDword("System", u"v", 1), kErrorPathNotFound);
  EXPECT_FALSE(std::filesystem::exists(missing));

  unsetenv("OVRAVELIN_REGISTRY");
  // The child changes its own mounts; forking keeps those changes out of the test process.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Mount changes are made private so that they do not spread back to the host, then an empty 1
    // MiB tmpfs hides the real /var/lib. Exit status 77 means this setup failed, and the parent
    // then skips the test.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/var/lib", "tmpfs", 0, "size=1m") != 0)
      _exit(77);
    const bool made = SetDword("System", u"v", 1) == kErrorSuccess &&
                      std::filesystem::exists("/var/lib/ovravelin/registry.reg");
    // _exit skips atexit handlers and static destructors, which belong to the parent's test run.
    _exit(made ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RegistryFileTest, AFileThatCannotBeReadFailsClearly) {
  RegKey key;
  // A directory where the file should be cannot be read as a file.
  setenv("OVRAVELIN_REGISTRY", dir.path().c_str(), 1);  // a directory
  EXPECT_EQ(OpenRegistryKey(RegRoot::LocalMachine, "System", kKeyRead, key), kErrorBadDatabase);
  EXPECT_NE(RegistryStoreProblem().find(": cannot be read: "), std::string::npos)
      << RegistryStoreProblem();
}

TEST_F(RegistryFileTest, AWriterKilledAtAnyMomentLeavesAFileThatParses) {
  // A fixed seed gives the same kill delays on every run.
  std::mt19937 random(12345);
  for (int round = 0; round < 25; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The writer only stops when it is killed, or it exits with 3 if a write fails; the keys
      // cycle through K0 to K49.
      for (uint32_t i = 0;; ++i) {
        std::string path = "SOFTWARE\\Writer\\K" + std::to_string(i % 50);
        if (SetDword(path.c_str(), u"count", i) != kErrorSuccess) _exit(3);
      }
    }
    // Waits between 1 ms and 21 ms, so each kill lands at a different point of a write.
    usleep(1000 + random() % 20000);
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    // WEXITSTATUS is only printed for the failure message, when the writer exited instead of being
    // killed.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with " << WEXITSTATUS(status);
    std::string problem;
    ASSERT_TRUE(Parses(ReadFile(file), problem)) << "round " << round << ": " << problem;
  }
  // The next change clears what killed writers left behind.
  ASSERT_EQ(SetDword("SOFTWARE\\Writer", u"done", 1), kErrorSuccess);
  // A file named registry.reg.tmp- would be an unfinished write left by a killed writer.
  for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find("registry.reg.tmp-"), std::string::npos)
        << entry.path();
}

TEST_F(RegistryFileTest, ProgramsChangingTheRegistryAtOnceLoseNoChange) {
  // Four processes each write 40 values under one key, all with different names, so 160 values
  // must be there at the end.
  constexpr int kWriters = 4, kEach = 40;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < kEach; ++i) {
        std::string ascii = "w" + std::to_string(w) + "_" + std::to_string(i);
        // Widens each ASCII char to one UTF-16 unit.
        std::u16string name(ascii.begin(), ascii.end());
        if (SetDword("SOFTWARE\\Shared", name.c_str(), static_cast<uint32_t>(i)) != kErrorSuccess)
          _exit(3);
      }
      _exit(0);
    }
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }
  RegKey key;
  ASSERT_EQ(OpenRegistryKey(RegRoot::LocalMachine, "SOFTWARE\\Shared", kKeyRead, key),
            kErrorSuccess);
  uint32_t count = 0;
  std::string name;
  while (EnumRegistryValue(key, count, name, nullptr) == kErrorSuccess) ++count;
  EXPECT_EQ(count, static_cast<uint32_t>(kWriters * kEach)) << "every writer's values are kept";
}

}  // namespace
