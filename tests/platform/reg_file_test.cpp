// The .reg text format: every value form read and written back unchanged, regedit's own
// exports, and files that must be refused with the line of the fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/portable/reg_file.h"
#include "platform/unicode.h"
#include "tests/common/temp_dir.h"

namespace {

using namespace ovr::platform;
using namespace ovr::platform::regstore;
using namespace std::string_literals;

// The header and its blank line are all that WriteRegFile gives for an empty tree, which the
// refusal test relies on.
const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";
const std::string kKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\n";

// Reads a fixture file from the data directory beneath OVR_TEST_SOURCE_DIR.
std::string Data(const std::string &file) {
  return ovr::testing::ReadFile(std::string(OVR_TEST_SOURCE_DIR) + "/data/" + file);
}

// The UTF-16LE export as UTF-8 text with "\n" line ends.
std::string DecodedExport(const std::string &bytes) {
  // Skips the two-byte byte-order mark and joins each pair low byte first, so "41 00" becomes
  // u'A'. An odd byte left at the end is dropped.
  std::u16string wide;
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  std::string text;
  EXPECT_EQ(Utf16ToUtf8(wide, text), 0u);
  std::string out;
  // Every '\r' is dropped, so the export's CRLF line ends compare equal to the writer's "\n".
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

// Gives nullptr when the key is missing, and otherwise whatever FindValue gives for the name.
const Value *Find(Tree &tree, const std::string &path, const std::string &name) {
  Key *key = tree.Find(RegRoot::LocalMachine, SplitKeyPath(path));
  return key ? key->FindValue(name) : nullptr;
}

struct FormCase {
  std::string line;            // the value line(s) as written
  uint32_t type;
  std::vector<uint8_t> bytes;  // stored data
};

TEST(RegFileTest, EveryValueFormReadsAndWritesBackUnchanged) {
  // The long line holds 23 bytes, then a backslash, then a two-space-indented continuation of 17
  // bytes, 40 in all. The writer must wrap at that same byte to give the text back unchanged.
  std::vector<uint8_t> long40(40, 0xab);
  std::string long40Line =
      "\"v\"=hex:ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,\\\n"
      "  ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab,ab\n";
  // Text forms are stored as UTF-16LE with a two-byte terminator, dwords low byte first, and
  // hex(n) keeps n as the type even when n is a known type or above any of them.
  const FormCase cases[] = {
      {"\"v\"=\"plain\"\n", kRegSz, {'p', 0, 'l', 0, 'a', 0, 'i', 0, 'n', 0, 0, 0}},
      {"\"v\"=\"\"\n", kRegSz, {0, 0}},
      {"@=\"C:\\\\Dir \\\"q\\\"\"\n", kRegSz, {'C', 0, ':', 0, '\\', 0, 'D', 0, 'i', 0, 'r', 0,
                                             ' ', 0, '"', 0, 'q', 0, '"', 0, 0, 0}},
      {"\"a \\\"b\\\" \\\\ c\"=dword:0000002a\n", kRegDword, {0x2a, 0, 0, 0}},
      {"\"v\"=dword:ffffffff\n", kRegDword, {0xff, 0xff, 0xff, 0xff}},
      {"\"v\"=hex:\n", kRegBinary, {}},
      {"\"v\"=hex:00,01,ff\n", kRegBinary, {0, 1, 0xff}},
      {"\"v\"=hex(2):25,00,41,00,00,00\n", kRegExpandSz, {0x25, 0, 0x41, 0, 0, 0}},
      {"\"v\"=hex(7):61,00,00,00,62,00,3b,00,63,00,00,00,00,00\n", kRegMultiSz,
       {'a', 0, 0, 0, 'b', 0, ';', 0, 'c', 0, 0, 0, 0, 0}},
      {"\"v\"=hex(b):00,00,00,00,01,00,00,00\n", kRegQword, {0, 0, 0, 0, 1, 0, 0, 0}},
      {"\"v\"=hex(0):\n", kRegNone, {}},
      {"\"v\"=hex(4):01,02\n", kRegDword, {1, 2}},  // a DWORD of the wrong size stays as it is
      {"\"v\"=hex(1):61,00\n", kRegSz, {'a', 0}},   // text without terminator
      {"\"v\"=hex(1):61,00,0a,00,00,00\n", kRegSz, {'a', 0, '\n', 0, 0, 0}},  // a line break
      {"\"v\"=hex(100):ff\n", 0x100, {0xff}},
      {long40Line, kRegBinary, long40},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    // The trailing "\n" is the blank line the writer puts after each key, so the whole text can be
    // compared exactly.
    std::string text = kHeader + kKey + c.line + "\n";
    Tree tree;
    std::string problem;
    ASSERT_TRUE(ParseRegFile(text, "t.reg", tree, problem)) << problem;
    Key *key = tree.Find(RegRoot::LocalMachine, {"SOFTWARE", "K"});
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(key->values.size(), 1u);
    EXPECT_EQ(key->values[0].type, c.type);
    EXPECT_EQ(key->values[0].data, c.bytes);
    // Round trip: the parsed tree must be written back byte for byte as the input text.
    EXPECT_EQ(WriteRegFile(tree), text);
  }
}

TEST(RegFileTest, LenientSpellingsAreRead) {
  // A UTF-8 byte-order mark, CRLF line ends, blanks around hex bytes and comments.
  std::string text = "\xEF\xBB\xBF" "Windows Registry Editor Version 5.00\r\n\r\n; comment\r\n"
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\K]\r\n\"v\"=hex: 0A , b,\\\r\n   c \r\n"
                     "\"d\"=dword:1\r\n";
  Tree tree;
  std::string problem;
  ASSERT_TRUE(ParseRegFile(text, "t.reg", tree, problem)) << problem;
  // " 0A , b," and the continued " c " give 0x0a, 0x0b and 0x0c, so single-digit bytes and blanks
  // are accepted.
  EXPECT_EQ(Find(tree, "SOFTWARE\\K", "v")->data, (std::vector<uint8_t>{0x0a, 0x0b, 0x0c}));
  // The value was written as "d" and is looked up as "D", so the test expects names to match
  // without regard to case; "dword:1" fills four bytes, low first.
  EXPECT_EQ(Find(tree, "SOFTWARE\\K", "D")->data, (std::vector<uint8_t>{1, 0, 0, 0}));
  // An empty or blank file is an empty registry.
  EXPECT_TRUE(ParseRegFile("", "t.reg", tree, problem));
  EXPECT_TRUE(ParseRegFile("\n \r\n", "t.reg", tree, problem));
}

TEST(RegFileTest, RegeditExportsReadAndWriteBackAsExported) {
  for (const char *file : {"agent.reg", "uninstall.reg", "power.reg"}) {
    SCOPED_TRACE(file);
    std::string bytes = Data(file);
    Tree tree;
    std::string problem;
    ASSERT_TRUE(ParseRegFile(bytes, file, tree, problem)) << problem;
    // Each export is parsed from its raw bytes and must be written back as the export's decoded
    // text, with CRLF turned into LF.
    EXPECT_EQ(WriteRegFile(tree), DecodedExport(bytes));
  }
  Tree tree;
  std::string problem;
  ASSERT_TRUE(ParseRegFile(Data("agent.reg"), "agent.reg", tree, problem));
  const std::string settings = "SOFTWARE\\Wow6432Node\\Velmora\\Orvanta\\OVAgent\\Settings";
  // The s suffix keeps the embedded NULs. That makes 17 units, so the stored value must be 34
  // bytes.
  std::u16string items = u"a\0b;c\0last item\0\0"s;
  const Value *v = Find(tree, settings, "Items");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, kRegMultiSz);
  EXPECT_EQ(v->data.size(), items.size() * 2);
  EXPECT_EQ(Find(tree, settings, "Long")->data.size(), 120u);
  ASSERT_TRUE(ParseRegFile(Data("uninstall.reg"), "uninstall.reg", tree, problem));
  v = Find(tree,
           "SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\\u00dcn\u00efc"
           "\u00f6d\u00e9",
           "DisplayName");
  ASSERT_NE(v, nullptr);
  // Characters up to U+00FF take a zero high byte, as with 0xe9, 0x00. U+2713 is written low byte
  // first as 0x13, 0x27, then the two-byte terminator follows.
  EXPECT_EQ(v->data, (std::vector<uint8_t>{'C', 0, 'a', 0, 'f', 0, 0xe9, 0, ' ', 0, 0x13, 0x27,
                                           0, 0}));
}

// The header fills the first two lines, so the first key or value is on the third. In UTF-16
// input, lines are counted in the decoded text.
TEST(RegFileTest, HostileFilesAreRefusedWithTheLineOfTheFault) {
  const std::string h = "Windows Registry Editor Version 5.00\n\n";
  struct Case {
    std::string text;
    std::string problem;
  };
  const Case cases[] = {
      {"REGEDIT4\n", "t.reg:1: not a registry file"},
      {h + "[HKEY_LOCAL_MACHINE\\SOFTWARE\n", "t.reg:3: key line without closing \"]\""},
      {h + "\"v\"=\"x\"\n", "t.reg:3: value before any key"},
      {h + kKey + "\"v\"=hex:0g\n", "t.reg:4: bad hex byte \"0g\""},
      {h + kKey + "\"v\"=hex:01,\\\n  02,zz\n", "t.reg:5: bad hex byte \"zz\""},
      {h + kKey + "\"v\"=hex:01,\\\n", "t.reg:4: value continues past the end of the file"},
      {h + kKey + "\"v\"=hex:01,\n", "t.reg:4: hex data ends with a comma"},
      {h + kKey + "\"v\"=hex(zz):01\n", "t.reg:4: bad value type"},
      {h + kKey + "\"v\"=dword:123456789\n", "t.reg:4: bad dword data"},
      {h + kKey + "\"v\"=\"open\n", "t.reg:4: text without closing quote"},
      {h + kKey + "\"v\"=\"a\" junk\n", "t.reg:4: text after the closing quote"},
      {h + kKey + "\"v\"=\"a\\tb\"\n", "t.reg:4: unknown escape \"\\t\""},
      {h + kKey + "\"v\"\n", "t.reg:4: \"=\" missing after the name"},
      {h + kKey + "\"v\"=-\n", "t.reg:4: value deletion lines are not supported"},
      {h + "[-HKEY_LOCAL_MACHINE\\X]\n", "t.reg:3: key deletion lines are not supported"},
      {h + "[HKEY_NOWHERE\\X]\n", "t.reg:3: unknown root key \"HKEY_NOWHERE\""},
      {h + "[HKEY_LOCAL_MACHINE\\A\\\\B]\n", "t.reg:3: empty key name"},
      {h + kKey + "garbage\n", "t.reg:4: unexpected text \"garbage\""},
      {h + kKey + "\"v\"=\xff\xfe\x00junk\n", "t.reg:4: malformed UTF-8 text"},
      {h + "\n\nx\0y\n"s, "t.reg:5: NUL character in the text"},
      {"\xff\xfeW\0i\0n\0\n\0\0\xd8"s, "t.reg:2: malformed UTF-16 text"},
      {"\xff\xfeW\0i\0n\0\n\0x"s, "t.reg:2: truncated UTF-16 text"},
      {"\xfe\xff\0W"s, "t.reg:1: big-endian UTF-16 is not supported"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Tree tree;
    bool created;
    // A key that is present before the parse; the check at the end expects a refused parse to
    // remove it as well.
    tree.Create(RegRoot::LocalMachine, {"Old"}, created);
    std::string problem;
    EXPECT_FALSE(ParseRegFile(c.text, "t.reg", tree, problem));
    // Only the start of the message is compared, leaving the parser free to add detail after it.
    EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem) << problem;
    EXPECT_EQ(WriteRegFile(tree), kHeader) << "a refused file leaves no keys behind";
  }
}

}  // namespace

namespace {

// A key nested `depth` levels below HKEY_LOCAL_MACHINE ("d\d\d...") holding one value, and
// a sibling beside its top, as a .reg file.
std::string DeepFile(size_t depth) {
  // Reserves room for depth copies of "\d", two characters each, so the 100000-level path is built
  // without regrowing.
  std::string path = "HKEY_LOCAL_MACHINE";
  path.reserve(path.size() + 2 * depth);
  for (size_t i = 0; i < depth; ++i) path += "\\d";
  return kHeader + "[" + path + "]\n\"v\"=dword:00000007\n\n" +
         "[HKEY_LOCAL_MACHINE\\e]\n\"w\"=\"x\"\n\n";
}

TEST(RegFileTest, KeysOfAnyDepthAreReadWrittenAndFreed) {
  // Depth 100000 covers parsing, lookup, writing and destruction at a depth where a recursive walk
  // per level would be very deep.
  for (size_t depth : {1u, 3u, 100000u}) {
    SCOPED_TRACE(depth);
    const std::string file = DeepFile(depth);
    std::string written;
    {
      Tree tree;
      std::string problem;
      ASSERT_TRUE(ParseRegFile(file, "deep.reg", tree, problem)) << problem;
      // The lookup path is depth copies of "d", the same key the file names.
      Key *deepest = tree.Find(RegRoot::LocalMachine, std::vector<std::string>(depth, "d"));
      ASSERT_NE(deepest, nullptr);
      ASSERT_NE(deepest->FindValue("v"), nullptr);
      bool created = false;
      // `created` must turn true because "e\f" did not exist, which proves that writing sees a key
      // added after the parse.
      tree.Create(RegRoot::LocalMachine, {"e", "f"}, created);  // a change elsewhere
      EXPECT_TRUE(created);
      written = WriteRegFile(tree);
    }  // the tree is freed here, however deep
    // The deep key as it was read (the keys on its way were never listed), then the sibling
    // and the new key below it.
    EXPECT_EQ(written, file + "[HKEY_LOCAL_MACHINE\\e\\f]\n\n");
    Tree again;
    std::string problem;
    // The written text must read back and write again unchanged.
    ASSERT_TRUE(ParseRegFile(written, "again.reg", again, problem)) << problem;
    EXPECT_EQ(WriteRegFile(again), written);
  }
}

}  // namespace
