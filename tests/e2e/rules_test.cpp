// The product rules as the agent meets them: real product programs, stand-in uninstallers
// on PATH that record their arguments, a registry file before and after, the exit code,
// the log and standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/handler_scene.h"

namespace ovr::testing {
namespace {

// 20001 is 78 × 256 + 33, so every postponed run in this file is expected to end with exit code
// 33.
constexpr int kPostponed = 20001 % 256;  // a Linux parent sees the exit status modulo 256

const std::string kHklm = "HKEY_LOCAL_MACHINE\\";
// kRecords ends with a backslash, so a record key is this prefix followed directly by the product
// name as given, for example kRecords + "skype" or kRecords + "inkscape_32".
const std::string kAgentKey = kHklm + "SOFTWARE\\Wow6432Node\\Velmora\\Orvanta\\OVAgent";
const std::string kRecords = kAgentKey + "\\AppDetection\\";
// The two uninstall roots differ only by the Wow6432Node part. GenericRule puts an entry with a
// different command under each of them, so the recorded call shows which view a run read.
const std::string kUninstall32 = kHklm + "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::string kUninstall64 = kHklm + "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// Registry text in .reg export form. The doubled backslashes in the literal reach the file as the
// escaped path "C:\\Agent". Every scene starts from this text, and the keys a test needs are
// appended to it.
const std::string kAgent = "[" + kAgentKey + "]\n\"OVAgentInstallDir\"=\"C:\\\\Agent\"\n\n";

// Builds one section of the registry text: the bracketed key path, the value lines, then a blank
// line. Each value line must already end with a newline. With no values it yields an empty key,
// which is how tests lay down an existing record, for example Key(kRecords + "inkscape_32").
std::string Key(const std::string &path, const std::string &values = "") {
  return "[" + path + "]\n" + values + "\n";
}

bool Contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The next search starts one character after the previous match, so overlapping matches are
// counted: "aaa" holds "aa" twice.
size_t Count(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The executables a run offered to termination, in order.
std::vector<std::string> KillRequests(const std::string &log) {
  std::vector<std::string> names;
  // Each name runs from just after the label to the next newline. If the log ends without one,
  // find returns npos and substr takes the rest of the log.
  const std::string label = "[DEBUG] Process name to kill : ";
  for (size_t at = log.find(label); at != std::string::npos; at = log.find(label, at + 1)) {
    const size_t start = at + label.size();
    names.push_back(log.substr(start, log.find('\n', start) - start));
  }
  return names;
}

std::string Upper(std::string s) {
  // The char is passed to toupper as unsigned char, because a negative char value such as a byte
  // of a non-ASCII name is not a valid argument.
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The lines `ovravelin --list-rules NAME` prints after its note on records: the line that
// names the rule, then the rule's entry, one step a line (the continuations of a step that
// was wrapped joined to it).
std::vector<std::string> ListedRule(const std::string &name) {
  // The name goes through ShellQuote before popen hands the line to the shell, so spellings with
  // spaces or symbols such as "notepad++" arrive as a single argument.
  const std::string command =
      std::string(OVR_BIN_DIR) + "/ovravelin --list-rules " + ShellQuote(name);
  FILE *pipe = popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  // If popen failed, pipe is null, the loop never reads, and the expectation below reports the
  // command.
  for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  // pclose returns the program's exit status, so a nonzero exit from ovravelin fails the test even
  // when some text was read.
  EXPECT_TRUE(pipe && pclose(pipe) == 0) << command;
  std::vector<std::string> lines;
  // Everything up to and including the first blank line, which is the note on records, is dropped.
  // The first remaining line is the one that names the rule.
  std::istringstream in(text.substr(text.find("\n\n") + 2));
  // A line starting with 32 spaces is taken as the wrapped tail of the previous step and joined to
  // it with one space. For example, "checks a.exe," followed by 32 spaces and "b.exe" becomes
  // "checks a.exe, b.exe".
  const std::string continuation(32, ' ');
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(continuation, 0) == 0 && !lines.empty()) {
      lines.back() += " " + line.substr(continuation.size());
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

// ---- every rule key --------------------------------------------------------------------

struct RuleKey {
  const char *key;
  // Empty for rules that examine only what the agent passes with -e, as GeoGebra and DVDFab10 are
  // listed below.
  std::vector<std::string> exes;  // what the rule examines, in order
  // Only DVDFab10 overrides this, with 1. Every other rule ends with 0 when no uninstall entry
  // exists.
  int exitCode = 0;               // with nothing to uninstall
};

// Failure messages name the rule rather than dumping the struct's bytes.
void PrintTo(const RuleKey &rule, std::ostream *os) {
  *os << rule.key;
}

class EveryRuleKey : public ::testing::TestWithParam<RuleKey> {};

// With all of a rule's executables running just after system start, the rule offers each
// of them to termination in its order, and nothing else; its key matches in any case.
TEST_P(EveryRuleKey, ExaminesItsExecutables) {
  const RuleKey &rule = GetParam();
  HandlerScene scene;
  scene.SetRegistry(kAgent);
  // MsiExec.exe is put on PATH with exit 0, so rules that call it with fixed product codes find a
  // program and get a success.
  scene.AddStandIn("MsiExec.exe", 0);
  std::vector<size_t> apps;
  for (const std::string &exe : rule.exes) apps.push_back(scene.AddProduct(exe));
  // bystander.exe belongs to no rule and must survive every run. That shows termination picks
  // processes by the rule's names and not simply everything running.
  const size_t bystander = scene.AddProduct("bystander.exe");

  // Each key runs twice, as written and in capitals, so the lookup is shown to ignore case.
  // "XMind" is also tried as "XMIND".
  for (const std::string &spelling : {std::string(rule.key), Upper(rule.key)}) {
    SCOPED_TRACE(spelling);
    // The dry run is compared once per rule: the spelling changes nothing else.
    const HandlerScene::Outcome out =
        spelling == rule.key ? scene.RunChecked({"-n", spelling}) : scene.Run({"-n", spelling});
    EXPECT_EQ(out.exitCode, rule.exitCode);
    // The names offered to termination must equal the rule's list in order. For GeoGebra and
    // DVDFab10 both sides are empty, since no "Process name to kill" line appears.
    EXPECT_EQ(KillRequests(out.log), rule.exes) << out.log;
    // No uptime is passed here, yet every executable must be terminated. These runs therefore fall
    // in the window where running products are killed instead of postponing.
    for (size_t app : apps) EXPECT_FALSE(out.alive.at(app));
    EXPECT_TRUE(out.alive.at(bystander));

    // The rule list names the rule and the executables it examines, in their order.
    const std::vector<std::string> listed = ListedRule(spelling);
    ASSERT_FALSE(listed.empty());
    // The first line echoes the spelling the run was given but names the rule by its own key, for
    // example "-n XMIND selects the rule XMind:".
    EXPECT_EQ(listed[0], "-n " + spelling + " selects the rule " + rule.key + ":");
    // The default text stays only when the rule has no executables. Otherwise it is replaced:
    // ["7z.exe", "7zFM.exe", "7zG.exe"] gives "checks 7z.exe, 7zFM.exe, 7zG.exe".
    std::string checks = "checks the -e executables in order";
    for (size_t i = 0; i < rule.exes.size(); ++i) {
      checks = (i == 0 ? "checks " : checks + ", ") + rule.exes[i];
    }
    EXPECT_EQ(listed.at(1),
              std::string(rule.key) + std::string(30 - std::strlen(rule.key), ' ') + checks);
  }
}

// Order inside each list matters, because KillRequests must match it exactly. PDFXCview32 and
// PDFXCview64 share one executable, and IZArc also names explorer.exe.
INSTANTIATE_TEST_SUITE_P(
    Rules, EveryRuleKey,
    ::testing::Values(
        RuleKey{"notepad++", {"notepad++.exe"}}, RuleKey{"cdbxp", {"cdbxpp.exe"}},
        RuleKey{"libreoffice", {"soffice.bin"}},
        RuleKey{"openoffice", {"soffice.bin", "soffice.exe"}},
        RuleKey{"ccleaner", {"ccleaner.exe", "ccleaner64.exe"}}, RuleKey{"winrar", {"winrar.exe"}},
        RuleKey{"vlc", {"vlc.exe"}}, RuleKey{"pdfcreator", {"pdfcreator.exe"}},
        RuleKey{"pdfarchitect", {"pdf architect.exe"}},
        RuleKey{"foxitreader", {"foxit reader.exe"}}, RuleKey{"opera", {"opera.exe"}},
        RuleKey{"seamonkey", {"seamonkey.exe"}}, RuleKey{"7zip", {"7z.exe", "7zFM.exe", "7zG.exe"}},
        RuleKey{"allwaysync", {"syncappw.exe"}}, RuleKey{"tortoise", {"TortoiseProc.exe"}},
        RuleKey{"wireshark", {"wireshark.exe"}}, RuleKey{"irfanview", {"i_view32.exe"}},
        RuleKey{"gimp", {"gimp-2.8.exe", "gimp-2.6.exe"}},
        RuleKey{"mozypro", {"mozyconf.exe", "MozyEnterpriseconf.exe", "mozyproconf.exe"}},
        RuleKey{"teamviewer", {"teamviewer.exe"}}, RuleKey{"filezilla", {"filezilla.exe"}},
        RuleKey{"googleearth", {"googleearth.exe"}}, RuleKey{"vmplayer", {"vmplayer.exe"}},
        RuleKey{"Audacity", {"Audacity.exe"}}, RuleKey{"XMind", {"XMind.exe"}},
        RuleKey{"WinSCP", {"WinSCP.exe", "WinSCP3.exe"}}, RuleKey{"coreftp", {"coreftp.exe"}},
        RuleKey{"Receiver", {"Receiver.exe"}}, RuleKey{"STPViewer", {"STPViewer.exe"}},
        RuleKey{"WinMergeU", {"WinMergeU.exe"}}, RuleKey{"hipchat", {"hipchat.exe"}},
        RuleKey{"Evernote", {"Evernote.exe"}}, RuleKey{"PDFXEdit", {"PDFXEdit.exe"}},
        RuleKey{"Bandizip", {"Bandizip64.exe", "Bandizip32.exe"}}, RuleKey{"xnview", {"xnview.exe"}},
        RuleKey{"PDFXCview32", {"PDFXCview.exe"}}, RuleKey{"PDFXCview64", {"PDFXCview.exe"}},
        RuleKey{"skype", {"skype.exe"}}, RuleKey{"GeoGebra", {}}, RuleKey{"DVDFab10", {}, 1},
        RuleKey{"poedit", {"Poedit.exe"}}, RuleKey{"greenshot", {"Greenshot.exe"}},
        RuleKey{"peazip", {"Peazip.exe"}}, RuleKey{"Recuva", {"Recuva.exe", "Recuva64.exe"}},
        RuleKey{"keePass", {"KeePass.exe"}}, RuleKey{"AIMP3", {"AIMP3.exe"}},
        RuleKey{"TreeSizeFree", {"TreeSizeFree.exe"}},
        RuleKey{"activepython2", {"python.exe", "python2.7.exe", "python2.exe"}},
        RuleKey{"activepython3", {"python.exe", "python3.exe", "python3.4.exe"}},
        RuleKey{"FSViewer", {"FSViewer.exe"}},
        RuleKey{"ZimbraDesktop", {"zdesktop.exe", "zdclient.exe"}},
        RuleKey{"Honeycam", {"Honeycam.exe"}}, RuleKey{"XnConvert", {"xnconvert.exe"}},
        RuleKey{"Honeyview", {"Honeyview.exe"}}, RuleKey{"Bandicam", {"bdcam.exe"}},
        RuleKey{"hamachi", {"hamachi-2-ui.exe"}}, RuleKey{"Flashget", {"Flashget3.exe"}},
        RuleKey{"WiseCare", {"WiseCare365.exe", "WiseTray.exe"}},
        RuleKey{"SumatraPDF", {"SumatraPDF.exe"}},
        RuleKey{"PDF24Creator",
                {"pdf24.exe", "pdf24-Editor.exe", "pdf24-Assistant.exe", "pdf24-DocTool.exe",
                 "pdf24-SettingsUITool.exe", "pdf24-Updater.exe"}},
        RuleKey{"AdvancedInstaller", {"advinst.exe"}},
        RuleKey{"AuslogicsRegistryCleaner", {"RegistryCleaner.exe"}},
        RuleKey{"WiseRegistryCleaner", {"WiseRegCleaner.exe"}}, RuleKey{"Fiddler", {"Fiddler.exe"}},
        RuleKey{"BoxSync",
                {"BoxSync.exe", "BoxSyncMonitor.exe", "SyncUpdaterService.exe", "SyncRestarter.exe"}},
        RuleKey{"Trillian", {"Trillian.exe"}}, RuleKey{"winamp", {"winamp.exe"}},
        RuleKey{"inkscape", {"inkscape.exe"}}, RuleKey{"WiseFolderHider", {"WiseFolderHider.exe"}},
        RuleKey{"chrome", {"chrome.exe"}},
        RuleKey{"AuslogicsDuplicateFileFinder", {"DuplicateFileFinder.exe"}},
        RuleKey{"AuslogicsBrowserCare", {"BrowserCare.exe"}},
        RuleKey{"RealVNC", {"vncviewer.exe", "vncserver.exe"}}, RuleKey{"Pidgin", {"pidgin.exe"}},
        RuleKey{"GoodSync", {"GoodSync.exe", "Gs-Server.exe"}}, RuleKey{"grepWin", {"grepWin.exe"}},
        RuleKey{"FrostWire", {"FrostWire.exe"}},
        RuleKey{"VmwareHorizonClient", {"vmware-view.exe"}}, RuleKey{"Zoom", {"Zoom.exe"}},
        RuleKey{"PDFsamBasic", {"pdfsam.exe"}}, RuleKey{"IZArc", {"IZArc.exe", "explorer.exe"}},
        RuleKey{"Defraggler", {"Defraggler.exe", "Defraggler64.exe"}},
        RuleKey{"CollageIt", {"CollageIt.exe"}},
        RuleKey{"AuslogicsDiskDefrag", {"DiskDefrag.exe"}}),
    [](const ::testing::TestParamInfo<RuleKey> &info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so every other character becomes
      // '_'. For example, "notepad++" is reported as notepad__.
      for (char c : std::string(info.param.key)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// A name that only resembles a key takes the generic rule.
TEST(ProductRules, NearKeysTakeTheGenericRule) {
  HandlerScene scene;
  scene.SetRegistry(kAgent);
  scene.AddStandIn("MsiExec.exe", 0);
  const size_t app = scene.AddProduct("skype.exe");
  // A trailing character, a missing one, and a trailing space each miss the skype key. The generic
  // rule then runs with no -k, -e or -c, calls nothing, and leaves skype.exe running even two
  // hours after start.
  for (const char *name : {"Skype5", "skyp", "skype "}) {
    SCOPED_TRACE(name);
    const HandlerScene::Outcome out = scene.RunChecked({"-n", name}, kTwoHoursUp);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_TRUE(out.calls.empty());
    EXPECT_TRUE(out.alive.at(app));
  }
}

// ---- skype -----------------------------------------------------------------------------

TEST(ProductRules, SkypeUninstallsEveryEditionAndCreatesTheRecord) {
  HandlerScene scene;
  scene.SetRegistry(kAgent);
  // A Linux exit status has 8 bits: 3010 and 1603 cannot come from a real process here (the
  // launcher's handling of them is tested on the platform double).
  scene.AddStandIn("MsiExec.exe", 0, {{"*24991BA0*", 67}, {"*1845470B*", 1}});
  // The name arrives in capitals, which still selects the skype rule. The record created later
  // keeps this spelling.
  const HandlerScene::Outcome out = scene.RunChecked({"-n", "SKYPE"});
  EXPECT_EQ(out.exitCode, 0);
  // The rule uninstalls by seven fixed product codes in a fixed order, each as a quiet /X call,
  // whether or not any of them is installed.
  EXPECT_EQ(out.calls, (std::vector<std::string>{
                           "MsiExec.exe|/X{4E76FF7E-AEBA-4C87-B788-CD47E5425B9D} /qn",
                           "MsiExec.exe|/X{7A3C7E05-EE37-47D6-99E1-2EB05A3DA3F7} /qn",
                           "MsiExec.exe|/X{24991BA0-F0EE-44AD-9CC8-5EC50AECF6B7} /qn",
                           "MsiExec.exe|/X{6A0549A9-1B96-498C-ACBC-3943001FEB19} /qn",
                           "MsiExec.exe|/X{FC965A47-4839-40CA-B618-18F486F042C6} /qn",
                           "MsiExec.exe|/X{3B7E914A-93D5-4A29-92BB-AF8C3F66C431} /qn",
                           "MsiExec.exe|/X{1845470B-EB14-4ABC-835B-E36C693DC07D} /qn",
                       }));
  // The status lines map to the calls in order: call 1 is Skype 5, call 2 is Skype 6, and call 3
  // is Skype 7 (the one exiting 67). Calls 4 to 6 are Skype 7.8, so that line appears three times
  // with 0, and call 7 is Skype 7.33 with 1. A failing uninstaller still leaves the run's exit
  // code at 0.
  EXPECT_TRUE(Contains(out.log, "[INFO] Execution status for Skype 5 Uninstallation : 0 and remarks : "
                                "The operation completed successfully.\n"))
      << out.log;
  EXPECT_TRUE(Contains(out.log, "[INFO] Execution status for Skype 6 Uninstallation : 0 and remarks : "));
  EXPECT_TRUE(Contains(out.log, "[INFO] Execution status for Skype 7 Uninstallation : 67 and remarks : "));
  EXPECT_EQ(Count(out.log, "[INFO] Execution status for Skype 7.8 Uninstallation : 0 and remarks : "), 3u);
  EXPECT_TRUE(Contains(out.log, "[INFO] Execution status for Skype 7.33 Uninstallation : 1 and remarks : "));
  EXPECT_TRUE(Contains(out.log, "[INFO] addRegistryKey: Inside addRegistryKey method ...... \n"
                                "[INFO] RegCreateKeyEx: returns : 0\n"));
  // The record keeps the name's case as given.
  EXPECT_TRUE(Contains(out.registry, "[" + kRecords + "SKYPE]")) << out.registry;
}

TEST(ProductRules, SkypeWithClearOnlyDeletesTheRecord) {
  HandlerScene scene;
  // The agent.reg fixture already holds a skype record, as the assertion below confirms before the
  // run.
  scene.SetRegistry(RegFixture("agent.reg"));
  scene.AddStandIn("MsiExec.exe", 0);
  const size_t app = scene.AddProduct("skype.exe");
  ASSERT_TRUE(RegText(scene.RegistryText()).HasKey(kRecords + "skype"));

  // At two hours up a running skype.exe would postpone other rules. Here exit 0 and the living
  // process show that -c 1 makes the skype rule skip both the process check and the uninstall
  // calls.
  const HandlerScene::Outcome out = scene.RunChecked({"-n", "skype", "-c", "1"}, kTwoHoursUp);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_TRUE(out.calls.empty());
  EXPECT_TRUE(out.alive.at(app)) << "nothing is examined";
  const RegText reg(out.registry);
  EXPECT_FALSE(reg.HasKey(kRecords + "skype"));
  // Only the product's record goes: the AppDetection parent key stays, even when it is left empty.
  EXPECT_TRUE(reg.HasKey(kAgentKey + "\\AppDetection"));
  // The rest of the real export survives the rewrite.
  EXPECT_EQ(reg.Value(kAgentKey + "\\Settings", "Big"), "hex(b):00,00,00,00,01,00,00,00");
  EXPECT_FALSE(Contains(out.log, "addRegistryKey"));
}

// ---- hipchat and AdvancedInstaller (uninstall by display name) -------------------------

TEST(ProductRules, HipChatUninstallsEveryMatchingEntry) {
  HandlerScene scene;
  // Three entries are added beside the fixture's own. HipChat4 matches by display name in
  // capitals, HipChatBeta has a longer display name, and NoCommand matches but holds no uninstall
  // command.
  scene.SetRegistry(kAgent + RegFixture("uninstall.reg") +
                    Key(kUninstall32 + "HipChat4",
                        "\"DisplayName\"=\"HIPCHAT\"\n\"QuietUninstallString\"=\"hipquiet.exe /silent\"\n"
                        "\"UninstallString\"=\"never-used.exe\"\n") +
                    Key(kUninstall32 + "HipChatBeta",
                        "\"DisplayName\"=\"HipChat Beta\"\n\"QuietUninstallString\"=\"beta.exe\"\n") +
                    Key(kUninstall32 + "NoCommand", "\"DisplayName\"=\"hipchat\"\n"));
  // Every MsiExec call here exits 67, which shows an entry is removed even when its uninstaller
  // fails.
  scene.AddStandIn("MsiExec.exe", 67);
  scene.AddStandIn("hipquiet.exe", 0);
  scene.AddStandIn("beta.exe", 0);

  const HandlerScene::Outcome out = scene.RunChecked({"-n", "hipchat"});
  EXPECT_EQ(out.exitCode, 0);
  // The MsiExec call comes from the fixture's HipChat entry. HipChat4 runs its
  // QuietUninstallString with the program and its arguments split at the first space, and its
  // UninstallString is never run.
  EXPECT_EQ(out.calls, (std::vector<std::string>{
                           "MsiExec.exe|/X{12345678-1234-1234-1234-123456789012} /qn /norestart ALLUSERS=1",
                           "hipquiet.exe|/silent",
                       }));
  const RegText reg(out.registry);
  EXPECT_FALSE(reg.HasKey(kUninstall32 + "HipChat")) << "deleted although its uninstaller failed";
  EXPECT_FALSE(reg.HasKey(kUninstall32 + "HipChat4"));
  EXPECT_TRUE(reg.HasKey(kUninstall32 + "HipChatBeta"));
  // A matching display name without any uninstall command leaves the entry in place.
  EXPECT_TRUE(reg.HasKey(kUninstall32 + "NoCommand"));
  EXPECT_TRUE(reg.HasKey(kRecords + "hipchat"));
  EXPECT_EQ(Count(out.log, "[INFO] RegCreateKeyEx: returns : 0\n"), 2u);
  EXPECT_TRUE(Contains(out.log, "[INFO] The return value is 67"));
  // The log lists each subkey name as the walk over the uninstall root meets it. The non-ASCII
  // name must come through unchanged.
  EXPECT_TRUE(Contains(out.log, "[DEBUG] Subkey Name:{DF6A13C0-77DF-41FE-BD05-6D5201EB0CE7}_is1\n"));
  EXPECT_TRUE(Contains(out.log, "[DEBUG] Subkey Name:Ünïcödé\n")) << out.log;
}

TEST(ProductRules, AdvancedInstallerUninstallsByProductCode) {
  HandlerScene scene;
  // Only the first entry is uninstalled: the lowercase display name and the one with a leading
  // word are both left alone.
  scene.SetRegistry(
      kAgent +
      Key(kUninstall32 + "{11111111-AAAA-4AAA-8AAA-111111111111}",
          "\"DisplayName\"=\"Advanced Installer 15.2\"\n\"UninstallString\"=\"MsiExec.exe /I{x}\"\n") +
      Key(kUninstall32 + "{22222222-BBBB-4BBB-8BBB-222222222222}",
          "\"DisplayName\"=\"advanced installer 14\"\n\"UninstallString\"=\"MsiExec.exe /I{y}\"\n") +
      Key(kUninstall32 + "{33333333-CCCC-4CCC-8CCC-333333333333}",
          "\"DisplayName\"=\"Caphyon Advanced Installer 16\"\n\"QuietUninstallString\"=\"q.exe\"\n"));
  scene.AddStandIn("MsiExec.exe", 0);
  const HandlerScene::Outcome out = scene.RunChecked({"-n", "AdvancedInstaller"});
  EXPECT_EQ(out.exitCode, 0);
  // The product code comes from the entry's key name, not from its UninstallString (which holds
  // /I{x}), and the call always uses /X with /qn /norestart.
  EXPECT_EQ(out.calls, (std::vector<std::string>{
                           "MsiExec.exe|/X{11111111-AAAA-4AAA-8AAA-111111111111} /qn /norestart"}));
  const RegText reg(out.registry);
  EXPECT_FALSE(reg.HasKey(kUninstall32 + "{11111111-AAAA-4AAA-8AAA-111111111111}"));
  EXPECT_TRUE(reg.HasKey(kUninstall32 + "{22222222-BBBB-4BBB-8BBB-222222222222}"));
  EXPECT_TRUE(reg.HasKey(kUninstall32 + "{33333333-CCCC-4CCC-8CCC-333333333333}"));
  EXPECT_TRUE(reg.HasKey(kRecords + "AdvancedInstaller"));
}

// ---- inkscape --------------------------------------------------------------------------

TEST(ProductRules, InkscapeEditions) {
  const std::string msiKey = "{81922150-317E-4BB0-A31D-FF1C14F707C5}";
  // The MSI entry is keyed by its product code. The second entry holds a bare program name, to
  // which the rule adds its own switch.
  const std::string entries = Key(kUninstall32 + msiKey, "\"UninstallString\"=\"MsiExec.exe /I" + msiKey + "\"\n") +
                              Key(kUninstall32 + "Inkscape", "\"UninstallString\"=\"inkuninst.exe\"\n");
  {
    SCOPED_TRACE("32-bit edition");
    HandlerScene scene;
    scene.SetRegistry(kAgent + entries);
    scene.AddStandIn("MsiExec.exe", 0);
    scene.AddStandIn("inkuninst.exe", 0);
    const HandlerScene::Outcome out = scene.RunChecked({"-n", "inkscape", "-x", "32"});
    EXPECT_EQ(out.exitCode, 0);
    // The 32-bit edition calls MsiExec for the product code first, then the program entry with /S
    // appended.
    EXPECT_EQ(out.calls, (std::vector<std::string>{"MsiExec.exe|/X" + msiKey + " /qn /norestart",
                                                   "inkuninst.exe|/S"}));
    EXPECT_TRUE(Contains(out.log,
                         "[INFO] Inside the product inkscape\n[INFO] Inside the 32 bit hive.\n"
                         "[INFO] systemDirectory:"))
        << out.log;
    EXPECT_TRUE(Contains(out.log, "[INFO] Inside msi uninstallation.\n"));
    EXPECT_TRUE(Contains(out.log, "[INFO] Inside exe uninstallation.inkuninst.exe /S is the "
                                  "uninstallation string\n"));
    const RegText reg(out.registry);
    // The record name carries the edition, so the two editions of inkscape keep separate records.
    EXPECT_TRUE(reg.HasKey(kRecords + "inkscape_32"));
    EXPECT_FALSE(reg.HasKey(kRecords + "inkscape_64"));
  }
  {
    SCOPED_TRACE("64-bit edition without the MSI entry");
    HandlerScene scene;
    // The inkscape_32 record exists before the run and must survive both runs below.
    scene.SetRegistry(kAgent + Key(kUninstall32 + "Inkscape", "\"UninstallString\"=\"inkuninst.exe\"\n") +
                      Key(kRecords + "inkscape_32"));
    scene.AddStandIn("inkuninst.exe", 0);
    HandlerScene::Outcome out = scene.RunChecked({"-n", "inkscape", "-x", "64"});
    EXPECT_EQ(out.exitCode, 0);
    // Without the MSI entry, the 64-bit edition calls the program entry with "qn" rather than
    // "/S".
    EXPECT_EQ(out.calls, (std::vector<std::string>{"inkuninst.exe|qn"}));
    EXPECT_TRUE(RegText(out.registry).HasKey(kRecords + "inkscape_64"));

    // -c with -x 64 deletes only the 64-bit edition's record.
    out = scene.RunChecked({"-n", "inkscape", "-x", "64", "-c", "1"});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_TRUE(out.calls.empty());
    const RegText reg(out.registry);
    EXPECT_FALSE(reg.HasKey(kRecords + "inkscape_64"));
    EXPECT_TRUE(reg.HasKey(kRecords + "inkscape_32"));
  }
  {
    SCOPED_TRACE("running outside the window");
    HandlerScene scene;
    scene.SetRegistry(kAgent + entries);
    scene.AddStandIn("MsiExec.exe", 0);
    const size_t app = scene.AddProduct("inkscape.exe");
    // The capitalised name selects the same rule. With inkscape.exe running outside the window,
    // the run postpones before any uninstall.
    const HandlerScene::Outcome out = scene.RunChecked({"-n", "Inkscape", "-x", "32"}, kTwoHoursUp);
    EXPECT_EQ(out.exitCode, kPostponed);
    EXPECT_TRUE(out.alive.at(app));
    EXPECT_TRUE(out.calls.empty());
    EXPECT_TRUE(Contains(out.log, "[INFO] inkscape already running.\n"));
  }
}

// ---- DVDFab10 --------------------------------------------------------------------------

TEST(ProductRules, DvdFab10NeedsAQuietUninstallString) {
  // The two entries differ only by the _is1 suffix, so each case shows which entry produced a
  // call.
  const std::string first = Key(kUninstall32 + "DVDFab 10", "\"QuietUninstallString\"=\"fab.exe /first\"\n");
  const std::string second = Key(kUninstall32 + "DVDFab 10_is1", "\"QuietUninstallString\"=\"fab.exe /second\"\n");
  struct Case {
    const char *name;
    std::string entries;
    int exitCode;
    std::vector<std::string> calls;
  };
  // With no QuietUninstallString anywhere the rule ends with 1, and a plain UninstallString is
  // never used. When both entries exist, both run in the order first, then second.
  const Case cases[] = {
      {"none", Key(kUninstall32 + "DVDFab 10", "\"UninstallString\"=\"fab.exe /loud\"\n"), 1, {}},
      {"first", first, 0, {"fab.exe|/first"}},
      {"second", second, 0, {"fab.exe|/second"}},
      {"both", first + second, 0, {"fab.exe|/first", "fab.exe|/second"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HandlerScene scene;
    // kHibernation is present in every case, so an unwritten HiberbootEnabled proves that neither
    // exit 1 nor exit 0 counts as postponed.
    scene.SetRegistry(kAgent + kHibernation + c.entries);
    scene.AddStandIn("fab.exe", 0);
    const HandlerScene::Outcome out = scene.RunChecked({"-n", "dvdfab10"});
    EXPECT_EQ(out.exitCode, c.exitCode);
    EXPECT_EQ(out.calls, c.calls);
    EXPECT_EQ(RegText(out.registry).Value(kHiberbootKey, "HiberbootEnabled"), "")
        << "only a postponed run switches Fast Startup off";
    // One success line appears per call, so the "none" case must log none.
    EXPECT_EQ(Count(out.log, "[INFO] Execution status for DVDFab10 Uninstallation : 0 and remarks : "),
              c.calls.size());
    EXPECT_FALSE(Contains(out.registry, "AppDetection\\dvdfab10"));
  }
}

// ---- AuslogicsDiskDefrag ---------------------------------------------------------------

TEST(ProductRules, AuslogicsDiskDefrag) {
  {
    SCOPED_TRACE("the real export's entry: its program is not on this machine");
    HandlerScene scene;
    scene.SetRegistry(kAgent + RegFixture("uninstall.reg"));
    // The fixture's entry names an uninstaller path that does not exist on this machine. The run
    // still logs the launch's result, 2, and still creates the record.
    const HandlerScene::Outcome out = scene.RunChecked({"-n", "AuslogicsDiskDefrag"});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_TRUE(Contains(out.log, "[INFO] DiskDefrag is not running.Going to uninstall.\n"
                                  "[INFO] The uninstall string is \"C:\\Program Files (x86)\\Auslogics\\"
                                  "Disk Defrag\\unins000.exe\" /VERYSILENT"))
        << out.log;
    EXPECT_TRUE(Contains(out.log, "[INFO] The return value is 2"));
    EXPECT_TRUE(RegText(out.registry).HasKey(kRecords + "AuslogicsDiskDefrag"));
  }
  {
    SCOPED_TRACE("a stand-in uninstaller named by its quoted path");
    HandlerScene scene;
    // The uninstaller is named by its full quoted path under the scene's bin directory. RegString
    // escapes the quotes and backslashes for the registry text.
    scene.AddStandIn("unins000.exe", 0);
    scene.SetRegistry(kAgent + Key(kUninstall32 + "{DF6A13C0-77DF-41FE-BD05-6D5201EB0CE7}_is1",
                                   "\"QuietUninstallString\"=" +
                                       RegString("\"" + scene.Path("bin/unins000.exe") + "\" /VERYSILENT") +
                                       "\n"));
    const size_t app = scene.AddProduct("DiskDefrag.exe");
    // Outside the window, a running DiskDefrag.exe postpones the run before the uninstall string
    // is even used.
    HandlerScene::Outcome out = scene.RunChecked({"-n", "AuslogicsDiskDefrag"}, kTwoHoursUp);
    EXPECT_EQ(out.exitCode, kPostponed);
    EXPECT_TRUE(out.alive.at(app));
    EXPECT_TRUE(Contains(out.log, "[INFO] DiskDefrag is already running.\n"));
    EXPECT_TRUE(out.calls.empty());

    out = scene.RunChecked({"-n", "AuslogicsDiskDefrag"}, kJustStarted);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_FALSE(out.alive.at(app));
    // The recorded call drops the quoted path down to the program name, and keeps only the
    // arguments after the closing quote.
    EXPECT_EQ(out.calls, (std::vector<std::string>{"unins000.exe|/VERYSILENT"}));
    EXPECT_TRUE(Contains(out.log, "[INFO] The return value is 0"));
  }
  {
    SCOPED_TRACE("no entry");
    HandlerScene scene;
    scene.SetRegistry(kAgent);
    // Without the entry, the failed read is logged and the run still ends with 0, without writing
    // a record.
    const HandlerScene::Outcome out = scene.RunChecked({"-n", "AuslogicsDiskDefrag"});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_TRUE(Contains(out.log, "[INFO] Reading from registry failed with error 2.\n")) << out.log;
    EXPECT_FALSE(Contains(out.registry, "AppDetection\\AuslogicsDiskDefrag"));
  }
}

// ---- PDFsamBasic -----------------------------------------------------------------------

TEST(ProductRules, PdfsamBasicLooksAtCommandLines) {
  HandlerScene scene;
  scene.SetRegistry(kAgent + kHibernation);
  // Only javaw.exe runs, but its command line names the pdfsam jar, which is what this rule looks
  // for.
  const size_t java = scene.AddProduct("javaw.exe", {"-jar", "pdfsam-community-4.3.jar"});

  HandlerScene::Outcome out = scene.RunChecked({"-n", "PDFsamBasic"}, kJustStarted);
  EXPECT_EQ(out.exitCode, kPostponed) << "in use even inside the force-kill window";
  EXPECT_EQ(RegText(out.registry).Value(kHiberbootKey, "HiberbootEnabled"), "dword:00000000")
      << "in use switches Fast Startup off as blocked does";
  EXPECT_TRUE(out.alive.at(java)) << "never terminated";
  // The rule's messages go to standard output with no separators between them, so the expected
  // text is one run-on string.
  EXPECT_EQ(out.standardOutput, "Pdfsam Runningbefore closing wmiclosed wmi");
  EXPECT_TRUE(Contains(out.log, "[INFO] GetValuesUsingWMIQuery : The required Value is given by: " +
                                    scene.AppsDir() + "/javaw.exe -jar pdfsam-community-4.3.jar\n"))
      << out.log;

  HandlerScene quiet;
  quiet.SetRegistry(kAgent);
  const size_t pdfsam = quiet.AddProduct("pdfsam.exe");
  // The lowercase name selects the same rule. Here pdfsam.exe running at two hours up postpones
  // like any blocked executable, and inside the window it is terminated.
  out = quiet.RunChecked({"-n", "pdfsambasic"}, kTwoHoursUp);
  EXPECT_EQ(out.exitCode, kPostponed);
  EXPECT_EQ(out.standardOutput, "Pdfsam not Runningbefore closing wmiclosed wmi");
  EXPECT_TRUE(out.alive.at(pdfsam));

  out = quiet.RunChecked({"-n", "pdfsambasic"}, kJustStarted);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_FALSE(out.alive.at(pdfsam));
}

// ---- GeoGebra --------------------------------------------------------------------------

TEST(ProductRules, GeoGebraChecksTheAgentsExecutablesInOrder) {
  HandlerScene scene;
  scene.SetRegistry(kAgent);
  scene.AddStandIn("MsiExec.exe", 0);
  const size_t b = scene.AddProduct("b.exe");
  HandlerScene::Outcome out =
      scene.RunChecked({"-n", "GeoGebra", "-e", "a.exe", "-e", "b.exe"}, kTwoHoursUp);
  EXPECT_EQ(out.exitCode, kPostponed);
  EXPECT_TRUE(out.calls.empty());
  EXPECT_TRUE(out.alive.at(b));
  EXPECT_TRUE(Contains(out.log, "[INFO] b.exe is running.Hence skipping installation.\n"));
  EXPECT_FALSE(Contains(out.log, "listOfExe"));

  out = scene.RunChecked({"-n", "GeoGebra", "-e", "a.exe", "-e", "b.exe"}, kJustStarted);
  EXPECT_EQ(out.exitCode, 0);
  // Inside the window the rule uninstalls one fixed product code, and writes nothing under
  // AppDetection, not even the parent key.
  EXPECT_EQ(out.calls, (std::vector<std::string>{
                           "MsiExec.exe|/X{D44FFF47-306C-4198-9899-832C1DAA4566} /qn /norestart"}));
  EXPECT_FALSE(Contains(out.registry, "AppDetection"));
}

// ---- the generic rule ------------------------------------------------------------------

class GenericRule : public ::testing::Test {
 protected:
  GenericRule() {
    // myuninst.exe exits 67 when its arguments contain "fail" and 0 otherwise.
    // ResultsOfTheUninstaller relies on this.
    scene.AddStandIn("myuninst.exe", 0, {{"*fail*", 67}});
    command32 = RegString("\"" + scene.Path("bin/myuninst.exe") + "\" --purge x86");
    command64 = RegString("\"" + scene.Path("bin/myuninst.exe") + "\" --purge x64");
    // Both views hold MyApp_is1 with different commands, and only the 32-bit one also has a dword
    // Size. The MyApp record exists before any run.
    scene.SetRegistry(kAgent + Key(kUninstall32 + "MyApp_is1", "\"UninstallString\"=" + command32 +
                                                                   "\n\"Size\"=dword:00000010\n") +
                      Key(kUninstall64 + "MyApp_is1", "\"UninstallString\"=" + command64 + "\n") +
                      Key(kRecords + "MyApp"));
  }
  HandlerScene scene;
  std::string command32, command64;
};

TEST_F(GenericRule, UninstallByRegistryValueWithSwitches) {
  const HandlerScene::Outcome out = scene.RunChecked(
      {"-n", "MyApp", "-k", "MyApp_is1\\UninstallString", "-s", "/S", "-s", "/norestart"});
  EXPECT_EQ(out.exitCode, 0);
  // The -s switches are joined with spaces and appended after the command's own arguments:
  // "--purge x86" plus "/S" and "/norestart".
  EXPECT_EQ(out.calls, (std::vector<std::string>{"myuninst.exe|--purge x86 /S /norestart"}));
  EXPECT_TRUE(
      Contains(out.log,
               "[INFO] MyApp is not running.Going to uninstall.\n"
               "[INFO] The uninstall switch is /S /norestart \n[INFO] The uninstall string is \"" +
                   scene.Path("bin/myuninst.exe") + "\" --purge x86 /S /norestart \n[INFO] "))
      << out.log;
  // The return value is logged and then the record is written, in that order.
  EXPECT_TRUE(Contains(
      out.log,
      "[INFO] The return value is 0\n[INFO] addRegistryKey: Inside addRegistryKey method"));
}

TEST_F(GenericRule, SixtyFourBitEditionReadsTheSixtyFourBitView) {
  const HandlerScene::Outcome out =
      scene.RunChecked({"-n", "MyApp", "-k", "MyApp_is1\\UninstallString", "-x", "64"});
  EXPECT_EQ(out.calls, (std::vector<std::string>{"myuninst.exe|--purge x64"}));
}

TEST_F(GenericRule, UnreadableValueRunsNothing) {
  // The three reads that must fail are a dword value, a missing value, and a missing key. The
  // product name Other has no record, so no record may appear either.
  for (const char *value : {"MyApp_is1\\Size", "MyApp_is1\\Missing", "Nowhere\\UninstallString"}) {
    SCOPED_TRACE(value);
    HandlerScene::Outcome out = scene.RunChecked({"-n", "Other", "-k", value});
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_TRUE(out.calls.empty());
    EXPECT_TRUE(Contains(out.log, "[INFO] Reading from registry failed with error " +
                                      std::string(value == std::string("MyApp_is1\\Size") ? "13" : "2") + ".\n"))
        << out.log;
    EXPECT_FALSE(RegText(out.registry).HasKey(kRecords + "Other"));
  }
}

TEST_F(GenericRule, ResultsOfTheUninstaller) {
  // The -s value becomes part of the arguments, so "fail" triggers the 67 exit. The run's exit
  // code stays 0 and the record is written in both cases.
  for (const auto &[extra, result] : {std::pair{"ok", 0}, std::pair{"fail", 67}}) {
    const HandlerScene::Outcome out =
        scene.RunChecked({"-n", "MyApp", "-k", "MyApp_is1\\UninstallString", "-s", extra});
    EXPECT_TRUE(Contains(out.log, "[INFO] The return value is " + std::to_string(result) +
                                      "\n[INFO] addRegistryKey"))
        << out.log;
    EXPECT_EQ(out.exitCode, 0);
  }
}

TEST_F(GenericRule, RunningExecutableBlocksTheUninstall) {
  const size_t app = scene.AddProduct("myapp.exe");
  // With -e naming a running executable at two hours up, the uninstall named by -k is skipped and
  // the run postpones.
  const HandlerScene::Outcome out = scene.RunChecked(
      {"-n", "MyApp", "-k", "MyApp_is1\\UninstallString", "-e", "myapp.exe"}, kTwoHoursUp);
  EXPECT_EQ(out.exitCode, kPostponed);
  EXPECT_TRUE(out.alive.at(app));
  EXPECT_TRUE(out.calls.empty());
  EXPECT_TRUE(Contains(out.log, "[INFO] myapp.exe is running.Hence skipping installation.\n"));
}

TEST_F(GenericRule, ExecutablesOnly) {
  const size_t b = scene.AddProduct("b.exe");
  HandlerScene::Outcome out =
      scene.RunChecked({"-n", "MyApp", "-e", "a.exe", "-e", "b.exe", "-e", "c.exe"}, kTwoHoursUp);
  EXPECT_EQ(out.exitCode, kPostponed);
  // The check lists each executable as it reaches it and stops at the first running one, so c.exe
  // is never listed.
  EXPECT_TRUE(Contains(out.log, "[INFO] a.exe listOfExe \n[INFO] b.exe listOfExe \n"));
  EXPECT_TRUE(Contains(out.log, "[INFO] b.exe is running.Hence skipping installation.\n"));
  EXPECT_FALSE(Contains(out.log, "c.exe listOfExe"));

  // Inside the window, b.exe is terminated and the walk goes on to c.exe. Because -e is given, -c
  // never takes effect and the record stays.
  out = scene.RunChecked({"-n", "MyApp", "-e", "a.exe", "-e", "b.exe", "-e", "c.exe", "-c", "1"},
                         kJustStarted);
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_FALSE(out.alive.at(b));
  EXPECT_TRUE(Contains(out.log, "[INFO] c.exe listOfExe \n"));
  EXPECT_TRUE(RegText(out.registry).HasKey(kRecords + "MyApp")) << "-c is not reached when -e is given";
}

TEST_F(GenericRule, ClearDeletesTheRecord) {
  const HandlerScene::Outcome out = scene.RunChecked({"-n", "MyApp", "-c", "1"});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_FALSE(RegText(out.registry).HasKey(kRecords + "MyApp"));
  EXPECT_TRUE(
      Contains(out.log,
               "[DEBUG] Key to delete:SOFTWARE\\Velmora\\Orvanta\\OVAgent\\AppDetection\\MyApp\n"
               "[DEBUG] Successfully removed the appdetection.\n"))
      << out.log;
}

TEST_F(GenericRule, NothingToDo) {
  // With only -n the run must leave the registry text byte for byte as it was.
  const std::string before = scene.RegistryText();
  const HandlerScene::Outcome out = scene.RunChecked({"-n", "MyApp"});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_TRUE(out.calls.empty());
  EXPECT_EQ(out.registry, before);
}

TEST_F(GenericRule, UninstallWinsOverClear) {
  const HandlerScene::Outcome out =
      scene.RunChecked({"-n", "MyApp", "-k", "MyApp_is1\\UninstallString", "-c", "1"});
  // When -k and -c are both given, the uninstall runs once and the record is still there
  // afterwards.
  EXPECT_EQ(out.calls.size(), 1u);
  EXPECT_TRUE(RegText(out.registry).HasKey(kRecords + "MyApp"));
}

// Values from outside (the agent's words, registry data, process paths and command lines)
// never make a log line of their own: control characters in them are written escaped.
TEST_F(GenericRule, ControlCharactersInValuesAreWrittenEscaped) {
  // The forged text copies the look of a log entry's prefix. If a raw newline reached the log,
  // this text would start a line of its own.
  const std::string forged = "[ 2026-01-01 00:00:00:000 ] [ 1 ] [INFO] forged";
  scene.SetRegistry(kAgent +
                    Key(kUninstall32 + "Odd_is1",
                        "\"UninstallString\"=\"myuninst.exe /a\\n" + forged + "\\r\x01\"\n"));
  // Each option carries a different control character: newline, carriage return, \x01 and \x1f.
  // The uninstall string in the registry carries them too.
  const std::vector<std::string> args = {"-n", "My\nApp",       "-p", "p\r" + forged,
                                         "-f", "dir\x01",       "-k", "Odd_is1\\UninstallString",
                                         "-s", "/S\n" + forged, "-e", "e\x1f.exe"};
  std::vector<std::string> dryArgs = {"--dry-run"};
  dryArgs.insert(dryArgs.end(), args.begin(), args.end());
  // Both the dry run and the real run must write the same escaped lines. SCOPED_TRACE shows
  // "--dry-run" or "-n" to tell them apart.
  for (const auto &words : {dryArgs, args}) {
    SCOPED_TRACE(words[0]);
    const HandlerScene::Outcome out = scene.Run(words);
    EXPECT_EQ(out.exitCode, 0);
    EXPECT_TRUE(EveryLineIsAnEntry(out.rawLog));
    for (const std::string &line : std::vector<std::string>{
             "[INFO] productName : My\\nApp\n", "[INFO] Process Name : p\\r" + forged + "\n",
             "[INFO] Process Running Dir : dir\\x01\n",
             "[INFO] My\\nApp is not running.Going to uninstall.\n",
             "[INFO] The uninstall switch is /S\\n" + forged + " \n",
             "[INFO] The uninstall string is myuninst.exe /a\\n" + forged + "\\r\\x01 /S\\n" +
                 forged + " \n"}) {
      EXPECT_TRUE(Contains(out.rawLog, line)) << line << "\nin\n" << out.rawLog;
    }
  }
  HandlerScene machine;
  machine.SetRegistry(kAgent);
  machine.AddProduct("javaw.exe", {"-jar", "pdfsam-community\n" + forged});
  machine.AddProduct("winrar.exe", {}, "New\nLine");
  // Both runs postpone at two hours up: PDFsam because its jar runs, and winrar because it runs
  // inside the -f directory. The escaped command line and the escaped directory are what reach the
  // log.
  const std::pair<std::vector<std::string>, std::string> runs[] = {
      {{"-n", "PDFsamBasic"},
       "[INFO] GetValuesUsingWMIQuery : The required Value is given by: " + machine.AppsDir() +
           "/javaw.exe -jar pdfsam-community\\n" + forged + "\n"},
      {{"-n", "winrar", "-f", "New\nLine"},
       "[INFO] Module filename is: " + machine.AppsDir() + "/New\\nLine/winrar.exe \n"},
  };
  for (const auto &[words, line] : runs) {
    const HandlerScene::Outcome out = machine.Run(words, kTwoHoursUp);
    EXPECT_EQ(out.exitCode, kPostponed);
    EXPECT_TRUE(EveryLineIsAnEntry(out.rawLog));
    EXPECT_TRUE(Contains(out.rawLog, line)) << line << "\nin\n" << out.rawLog;
  }
}

// A product name too long for a record key: no record, a reason in the log, and no record
// of another product (the name cut short) touched.
TEST_F(GenericRule, ProductNameTooLongForARecord) {
  // The prefix has 46 characters, so cut has 208 and prefix plus cut makes 254. The name adds
  // "more", so prefix plus name makes 258.
  const std::string prefix = "SOFTWARE\\Velmora\\Orvanta\\OVAgent\\AppDetection\\";
  const std::string cut(254 - prefix.size(), 'n');
  const std::string name = cut + "more";
  scene.SetRegistry(kAgent + Key(kUninstall32 + "MyApp_is1", "\"UninstallString\"=" + command32 + "\n") +
                    Key(kRecords + cut));

  HandlerScene::Outcome out = scene.RunChecked({"-n", name, "-k", "MyApp_is1\\UninstallString"});
  EXPECT_EQ(out.exitCode, 0);
  // The uninstall still runs once: only the record is refused, with an error naming the full
  // product.
  EXPECT_EQ(out.calls.size(), 1u);
  EXPECT_TRUE(Contains(out.log, "[ERROR] App-detection key for the product " + name)) << out.log;
  EXPECT_FALSE(Contains(out.registry, name));

  // Clearing with the long name must also leave the truncated-name record in place.
  out = scene.RunChecked({"-n", name, "-c", "1"});
  EXPECT_TRUE(RegText(out.registry).HasKey(kRecords + cut));
}

}  // namespace
}  // namespace ovr::testing
