// The handler's start against the registry file: the agent's settings read, a missing key,
// a missing file or an unreadable file reported (the file's trouble once a run), the file
// left as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/handler_fixture.h"

namespace {

using ovr::testing::HandlerTest;
namespace fs = std::filesystem;

const std::string kAgentKeyError =
    "[ERROR] ReadRegSZ: Error while opening registry key Software\\Velmora\\Orvanta\\OVAgent ,and "
    "the error is  2 \n";

TEST_F(HandlerTest, AgentKeyPresentReadsBothSettingsSilently) {
  auto r = Run({"-n", "notepad++"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(LinesBetweenOpenAndClose(), "[INFO] productName : notepad++\n[INFO] Exit code: 0\n");
  EXPECT_EQ(Registry(), kAgentRegistry);
}

TEST_F(HandlerTest, MissingAgentKeyLogsBothReadsAndEndsAsBefore) {
  struct Case {
    const char *what;
    std::string registry;  // empty: no file at all
  };
  const Case cases[] = {
      {"no file", ""},  // said once (see below)
      {"other keys only",
       "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n"},
      // The agent's key in the 64-bit view only: a 32-bit program does not see it.
      {"64-bit view only",
       "Windows Registry Editor Version 5.00\n\n"
       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmora\\Orvanta\\OVAgent]\n\"OVAgentVersion\"=\"1\"\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(RegistryPath());
    if (!c.registry.empty()) WriteRegistry(c.registry);
    std::filesystem::remove_all(Root() / "logs");
    auto r = Run({"-n", "notepad++"});
    EXPECT_EQ(r.exitCode, 0);
    const std::string missing =
        "[ERROR] Registry store: the registry file " + RegistryPath().string() +
        " named by OVRAVELIN_REGISTRY does not exist: the registry starts empty\n";
    EXPECT_EQ(LinesBetweenOpenAndClose(), (c.registry.empty() ? missing : "") + kAgentKeyError +
                                              "[INFO] productName : notepad++\n" + kAgentKeyError +
                                              "[INFO] Exit code: 0\n");
    EXPECT_EQ(std::filesystem::exists(RegistryPath()), !c.registry.empty());
  }
}

TEST_F(HandlerTest, UnparsableRegistryFileIsReportedWithItsLineAndKept) {
  const std::string broken =
      "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\X]\n\"v\"=hex:0g\n";
  WriteRegistry(broken);
  auto r = Run({"-n", "notepad++"});
  EXPECT_EQ(r.exitCode, 0);
  std::string lines = LinesBetweenOpenAndClose();
  EXPECT_NE(lines.find("[ERROR] ReadRegSZ: Error while opening registry key "
                       "Software\\Velmora\\Orvanta\\OVAgent ,and the error is  1009 \n"),
            std::string::npos)
      << lines;
  const std::string unusable =
      "[ERROR] Registry store unusable: " + RegistryPath().string() + ":4: bad hex byte \"0g\" \n";
  EXPECT_NE(lines.find(unusable), std::string::npos) << lines;
  EXPECT_EQ(lines.find(unusable), lines.rfind(unusable)) << "said once a run:\n" << lines;
  EXPECT_EQ(Registry(), broken);
}

// Without the variable the registry is the machine's one file in its default place; when
// that is missing too, or the variable names a file that is not there (mistyped, say), the
// run says so once and goes on with an empty registry, which its first change creates.
TEST_F(HandlerTest, AMissingRegistryFileIsSaidOnceARun) {
  const std::string fallback = "/var/lib/ovravelin/registry.reg";
  struct Case {
    const char *what;
    std::string variable;
    std::string line;
  };
  const std::string named = (Root() / "registy.reg").string();  // mistyped
  const Case cases[] = {
      {"named, missing", named,
       "[ERROR] Registry store: the registry file " + named +
           " named by OVRAVELIN_REGISTRY does not exist: the registry starts empty\n"},
      {"not set, no default file", "",
       "[ERROR] Registry store: OVRAVELIN_REGISTRY is not set and the default registry file " +
           fallback + " does not exist: the registry starts empty\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.variable.empty() && fs::exists(fallback)) GTEST_SKIP() << fallback << " exists here";
    env["OVRAVELIN_REGISTRY"] = c.variable;
    fs::remove(LogPath());
    // The run reads the registry several times and deletes a key.
    auto r = Run({"-n", "tortoise", "-c", "1"});
    EXPECT_EQ(r.exitCode, 0);
    const std::string lines = LinesBetweenOpenAndClose();
    EXPECT_EQ(lines.rfind(c.line, 0), 0u) << lines;
    EXPECT_EQ(lines.find("Registry store", c.line.size()), std::string::npos) << lines;
    EXPECT_NE(Run({"--help"})
                  .out.find("\nRegistry: the file " + (c.variable.empty() ? fallback : c.variable) +
                            " ("),
              std::string::npos);
  }
  // The first change creates the file that was named.
  fs::remove(LogPath());
  env["OVRAVELIN_REGISTRY"] = named;
  EXPECT_EQ(Run({"-n", "tortoise"}).exitCode, 0);
  EXPECT_NE(ovr::testing::ReadFile(named).find("\\AppDetection\\tortoise]"), std::string::npos);
  fs::remove(LogPath());
  EXPECT_EQ(Run({"-n", "tortoise"}).exitCode, 0);
  EXPECT_EQ(LogBody().find("Registry store"), std::string::npos) << "said only while it is missing";
}

TEST_F(HandlerTest, AKeyNestedAHundredThousandLevelsDeepIsKeptThroughAChange) {
  std::string deep = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Deep";
  for (int i = 0; i < 100000; ++i) deep += "\\k";
  deep += "]\n\"v\"=\"bottom\"\n\n";
  WriteRegistry(kAgentRegistry + deep);
  auto r = Run({"-n", "tortoise"});  // not running: the rule writes its App-detection record
  EXPECT_EQ(r.exitCode, 0);
  const std::string after = Registry();
  EXPECT_NE(after.find(deep), std::string::npos) << "the deep key was lost";
  EXPECT_NE(after.find("\\AppDetection\\tortoise]\n"), std::string::npos) << after.substr(0, 2000);
}

}  // namespace
