/*
 * Reads and writes the text form of a registry hive. ParseRegFile runs a Parser that decodes the
 * bytes (UTF-16LE behind a byte-order mark, or UTF-8 with or without one) into UTF-8, splits them
 * into numbered lines, checks the header line, and then walks the key and value lines: each key
 * line picks the Key that the following value lines fill. The first failure stops parsing with a
 * message "file:line: what" and leaves the tree empty. WriteRegFile goes the other way, emitting
 * each root's keys depth first, with values written as quoted text, dword or hex data that the
 * parser reads back.
 */
#include "platform/portable/reg_file.h"

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/unicode.h"

namespace ovr::platform::regstore {
namespace {

// ---- reading --------------------------------------------------------------------------

struct Line {
  // Points into the Parser's own copy of the decoded text, so the view stays valid for the
  // Parser's whole life.
  std::string_view text;
  // The 1-based line in the file; blank and comment lines keep their numbers, so messages name the
  // real line.
  size_t number;
};

// Parses one file into one Tree; after a failed Run, problem_ holds the message of the first check
// that failed.
class Parser {
 public:
  Parser(std::string_view fileName, Tree &tree) : fileName_(fileName), tree_(tree) {}

  // Decoding must succeed before any line is split; on failure the message is copied out, and
  // clearing the tree is left to ParseRegFile.
  bool Run(std::string_view bytes, std::string &problem) {
    std::string text;
    if (!Decode(bytes, text)) {
      problem = problem_;
      return false;
    }
    SplitLines(text);
    bool ok = ParseLines();
    if (!ok) problem = problem_;
    return ok;
  }

 private:
  // Always returns false, so each check can end with return Error(...); the message reads like
  // "name.reg:7: bad dword data".
  bool Error(size_t line, const std::string &what) {
    problem_ = std::string(fileName_) + ":" + std::to_string(line) + ": " + what;
    return false;
  }

  static size_t LineAt(std::string_view text, size_t end) {
    size_t line = 1;
    for (size_t i = 0; i < end && i < text.size(); ++i) line += text[i] == '\n';
    return line;
  }

  bool Decode(std::string_view bytes, std::string &text) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
      // The byte-order mark is not part of the text; each following pair of bytes is one unit, low
      // byte first, and an odd last byte is left out of the units.
      bytes.remove_prefix(2);
      std::u16string wide(bytes.size() / 2, u'\0');
      for (size_t i = 0; i < wide.size(); ++i) {
        wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
      }
      if (Utf16ToUtf8(wide, text) != kErrorSuccess) {
        return Error(LineAt(text, text.size()), "malformed UTF-16 text");
      }
      // Checked after the conversion, so a file that is both malformed and odd-sized reports the
      // malformed text.
      if (bytes.size() % 2) return Error(LineAt(text, text.size()), "truncated UTF-16 text");
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF) {
      // Only the little-endian form is read.
      return Error(1, "big-endian UTF-16 is not supported");
    } else {
      // A UTF-8 byte-order mark is dropped; the rest must convert cleanly, and it is then kept
      // byte for byte.
      if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
      std::u16string check;
      if (Utf8ToUtf16(bytes, check) != kErrorSuccess) {
        std::string partial;
        Utf16ToUtf8(check, partial);
        return Error(LineAt(bytes, partial.size()), "malformed UTF-8 text");
      }
      text.assign(bytes);
    }
    size_t nul = text.find('\0');
    // A NUL anywhere in the decoded text rejects the file, whichever encoding it came in.
    if (nul != std::string::npos) return Error(LineAt(text, nul), "NUL character in the text");
    return true;
  }

  void SplitLines(const std::string &text) {
    text_ = text;
    std::string_view rest = text_;
    size_t number = 1;
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back({line, number++});
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }

  // Only spaces and tabs count as blanks.
  static std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  }

  bool ParseLines() {
    size_t i = 0;
    while (i < lines_.size() && Trim(lines_[i].text).empty()) ++i;
    if (i == lines_.size()) return true;
    // The header must match exactly once trimmed; letter case counts here.
    if (Trim(lines_[i].text) != kRegFileHeader) {
      return Error(lines_[i].number,
                   "not a registry file (the first line must be \"" +
                       std::string(kRegFileHeader) + "\")");
    }
    for (++i; i < lines_.size(); ++i) {
      std::string_view text = Trim(lines_[i].text);
      size_t number = lines_[i].number;
      if (text.empty() || text.front() == ';') continue;
      bool ok;
      if (text.front() == '[') {
        ok = ParseKey(text, number);
      } else if (text.front() == '"' || text.front() == '@') {
        // The index goes by reference: hex data continued over several lines moves it to the last
        // of them, so the loop resumes after the continuation.
        ok = ParseValue(text, i);
      } else {
        ok = Error(number, "unexpected text \"" + std::string(text.substr(0, 40)) + "\"");
      }
      if (!ok) return false;
    }
    return true;
  }

  bool ParseKey(std::string_view text, size_t number) {
    if (text.back() != ']') return Error(number, "key line without closing \"]\"");
    // Drops the brackets: "[HKEY_CURRENT_USER\Software\A]" gives the root name HKEY_CURRENT_USER
    // and the rest "Software\A".
    std::string_view path = text.substr(1, text.size() - 2);
    if (!path.empty() && path.front() == '-') {
      return Error(number, "key deletion lines are not supported");
    }
    size_t slash = path.find('\\');
    RegRoot root;
    // With no backslash, npos makes the whole path the root name, so a line may name a bare root;
    // root names match in any ASCII case.
    if (!RootFromName(path.substr(0, slash), root)) {
      return Error(number, "unknown root key \"" + std::string(path.substr(0, slash)) + "\"");
    }
    std::vector<std::string> parts;
    if (slash != std::string_view::npos) {
      std::string_view rest = path.substr(slash + 1);
      parts = SplitKeyPath(rest);
      // SplitKeyPath drops empty components, so joining again and comparing lengths finds them:
      // "A\\B" splits into A and B, joins to "A\B" of 3 bytes against 4, and is refused; so is a
      // trailing backslash.
      if (rest.empty() || JoinKeyPath(parts).size() != rest.size()) {
        return Error(number, "empty key name in \"" + std::string(path) + "\"");
      }
    }
    bool created;
    // Ensure makes missing parent keys without listing them; only the key named on the line is
    // marked listed, so the writer repeats its line even when it holds nothing. A repeated key
    // line reaches the same key (names compared folded), so values from both sections collect on
    // it.
    current_ = &tree_.Ensure(root, parts, created);
    current_->listed = true;
    return true;
  }

  // A quoted text starting at `text[pos]` (the opening quote); `pos` ends past the closing one.
  bool ParseQuoted(std::string_view text, size_t &pos, size_t number, std::string &out) {
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
      char c = text[pos];
      if (c == '"') {
        ++pos;
        return true;
      }
      if (c == '\\') {
        // A backslash as the last character falls through to the unclosed-quote error.
        if (++pos == text.size()) break;
        char e = text[pos];
        // The four escapes accepted here are exactly the four that Escape writes.
        if (e == '\\' || e == '"') {
          out += e;
        } else if (e == 'n') {
          out += '\n';
        } else if (e == 'r') {
          out += '\r';
        } else {
          return Error(number, std::string("unknown escape \"\\") + e + "\"");
        }
      } else {
        out += c;
      }
    }
    return Error(number, "text without closing quote");
  }

  bool ParseValue(std::string_view text, size_t &index) {
    size_t number = lines_[index].number;
    if (!current_) return Error(number, "value before any key");
    std::string name;
    size_t pos = 0;
    if (text.front() == '@') {
      // "@" names the default value, whose name is empty.
      pos = 1;
    } else if (!ParseQuoted(text, pos, number, name)) {
      return false;
    }
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
    // Blanks are allowed around the "=".
    if (pos == text.size() || text[pos] != '=') return Error(number, "\"=\" missing after the name");
    std::string_view data = Trim(text.substr(pos + 1));
    // Starts as REG_SZ with no data; the dword and hex parsers set their own type.
    Value value{name, kRegSz, {}};
    if (!data.empty() && data.front() == '"') {
      if (!ParseString(data, number, value)) return false;
    } else if (data.substr(0, 6) == "dword:") {
      if (!ParseDword(data.substr(6), number, value)) return false;
    } else if (data.substr(0, 3) == "hex") {
      // The "hex" prefix covers both "hex:" and "hex(type):".
      if (!ParseHex(data, index, value)) return false;
    } else if (data == "-") {
      return Error(number, "value deletion lines are not supported");
    } else {
      return Error(number, "unknown value data \"" + std::string(data.substr(0, 40)) + "\"");
    }
    // A name already on the key (compared folded) is replaced in place, keeping its position and
    // taking the new spelling; otherwise the value is appended, so values keep file order.
    if (Value *old = current_->FindValue(name)) {
      *old = std::move(value);
    } else {
      current_->values.push_back(std::move(value));
    }
    return true;
  }

  bool ParseString(std::string_view data, size_t number, Value &value) {
    size_t pos = 0;
    std::string text;
    if (!ParseQuoted(data, pos, number, text)) return false;
    // Only blanks may follow the closing quote, and those were trimmed away already.
    if (pos != data.size()) return Error(number, "text after the closing quote");
    std::u16string wide;
    Utf8ToUtf16(text, wide);  // the whole file was checked already
    // Stored text carries one NUL terminator: "ab" becomes the 6 bytes 61 00 62 00 00 00, low byte
    // first.
    wide.push_back(u'\0');
    for (char16_t c : wide) {
      value.data.push_back(static_cast<uint8_t>(c & 0xFF));
      value.data.push_back(static_cast<uint8_t>(c >> 8));
    }
    return true;
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool ParseDword(std::string_view digits, size_t number, Value &value) {
    // One to eight hex digits in either case, so the value cannot overflow 32 bits.
    if (digits.empty() || digits.size() > 8) return Error(number, "bad dword data");
    uint32_t v = 0;
    for (char c : digits) {
      int d = HexDigit(c);
      if (d < 0) return Error(number, "bad dword data");
      v = v << 4 | static_cast<uint32_t>(d);
    }
    value.type = kRegDword;
    // Stored low byte first: "dword:0000012c" gives 2c 01 00 00.
    for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return true;
  }

  bool ParseHex(std::string_view data, size_t &index, Value &value) {
    size_t number = lines_[index].number;
    size_t colon = data.find(':');
    if (colon == std::string_view::npos) return Error(number, "bad hex data");
    std::string_view head = data.substr(0, colon);
    if (head == "hex") {
      value.type = kRegBinary;
    } else if (head.size() > 5 && head.size() <= 13 && head.substr(0, 4) == "hex(" &&
               head.back() == ')') {
      uint32_t type = 0;
      for (char c : head.substr(4, head.size() - 5)) {
        int d = HexDigit(c);
        if (d < 0) return Error(number, "bad value type in \"" + std::string(head) + "\"");
        type = type << 4 | static_cast<uint32_t>(d);
      }
      value.type = type;
    } else {
      return Error(number, "bad hex data");
    }
    std::string_view rest = Trim(data.substr(colon + 1));
    bool needItem = false;  // a comma was read, an item must follow
    for (;;) {
      // A trailing backslash continues the data on the next line, which is read after this one's
      // items.
      bool continues = !rest.empty() && rest.back() == '\\';
      if (continues) rest = Trim(rest.substr(0, rest.size() - 1));
      while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = Trim(rest.substr(0, comma));
        // Each item is one or two hex digits; "a" gives the byte 0x0a.
        if (item.empty() || item.size() > 2 || HexDigit(item[0]) < 0 ||
            (item.size() == 2 && HexDigit(item[1]) < 0)) {
          return Error(number, "bad hex byte \"" + std::string(item.substr(0, 8)) + "\"");
        }
        int byte = HexDigit(item[0]);
        if (item.size() == 2) byte = byte * 16 + HexDigit(item[1]);
        value.data.push_back(static_cast<uint8_t>(byte));
        // Remembers whether the last item had a comma after it: "01,02," ending the data is
        // refused, while "01,\" followed by a line "02" is accepted.
        needItem = comma != std::string_view::npos;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        rest = Trim(rest);
      }
      if (!continues) break;
      if (++index == lines_.size()) return Error(number, "value continues past the end of the file");
      // Later messages name the continuation line being read.
      number = lines_[index].number;
      rest = Trim(lines_[index].text);
    }
    if (needItem) return Error(number, "hex data ends with a comma");
    return true;
  }

  // Views the caller's name, which must outlive the Parser.
  std::string_view fileName_;
  Tree &tree_;
  std::string text_;
  std::vector<Line> lines_;
  // The key that value lines go into, set by each key line; null until the first one, which makes
  // a value line an error.
  Key *current_ = nullptr;
  std::string problem_;
};

// ---- writing --------------------------------------------------------------------------

std::string Escape(std::string_view text) {
  // Inverse of ParseQuoted: backslash, quote, LF and CR become two-character escapes, everything
  // else is copied.
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

size_t Columns(std::string_view utf8) {
  size_t n = 0;
  // Counts every byte that is not a UTF-8 continuation byte, so each code point takes one column:
  // "é" is two bytes but one column.
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A REG_SZ that reads back the same from a quoted text: one terminator, nothing odd.
bool AsQuotedText(const Value &value, std::string &text) {
  const auto &d = value.data;
  // Odd-sized or unterminated data, or any type but REG_SZ, falls back to hex.
  if (value.type != kRegSz || d.size() < 2 || d.size() % 2 || d[d.size() - 1] ||
      d[d.size() - 2]) {
    return false;
  }
  std::u16string wide;
  // Stops before the terminator; an inner NUL, CR or LF would not survive a round trip as one
  // quoted line, so such text is written as hex: 61 00 00 00 gives "a".
  for (size_t i = 0; i + 2 < d.size(); i += 2) {
    char16_t c = static_cast<char16_t>(d[i] | (d[i + 1] << 8));
    if (c == 0 || c == u'\r' || c == u'\n') return false;
    wide.push_back(c);
  }
  return Utf16ToUtf8(wide, text) == kErrorSuccess;
}

void WriteValue(const Value &value, std::string &out) {
  // The default value, with its empty name, is written as "@=".
  std::string line = value.name.empty() ? "@=" : "\"" + Escape(value.name) + "\"=";
  std::string text;
  if (AsQuotedText(value, text)) {
    out += line + "\"" + Escape(text) + "\"\n";
    return;
  }
  char buffer[32];
  // Only exactly four bytes take the dword form; other sizes go to hex with the type in
  // parentheses.
  if (value.type == kRegDword && value.data.size() == 4) {
    uint32_t v = 0;
    // Reassembles the bytes low first: 2c 01 00 00 gives 0000012c.
    for (int i = 3; i >= 0; --i) v = v << 8 | value.data[i];
    std::snprintf(buffer, sizeof buffer, "dword:%08x\n", v);
    out += line + buffer;
    return;
  }
  if (value.type == kRegBinary) {
    line += "hex:";
  } else {
    std::snprintf(buffer, sizeof buffer, "hex(%x):", value.type);
    line += buffer;
  }
  // Lines stay within 80 columns, the continuation backslash included.
  size_t column = Columns(line);
  for (size_t i = 0; i < value.data.size(); ++i) {
    // The check runs before each byte: for "@=hex:" (6 columns), 24 bytes fill the first line to
    // column 78, and the 25th starts a new line; continuation lines start with two spaces and take
    // 25 bytes.
    if (column + 3 > 79) {
      line += "\\\n  ";
      column = 2;
    }
    // The last byte has no comma, since the parser refuses data ending in one.
    std::snprintf(buffer, sizeof buffer, i + 1 < value.data.size() ? "%02x," : "%02x",
                  value.data[i]);
    line += buffer;
    column += 3;
  }
  out += line + "\n";
}

void WriteKeyLines(const Key &key, const std::string &path, std::string &out) {
  out += "[" + path + "]\n";
  for (const auto &value : key.values) WriteValue(value, out);
  // A blank line separates each key's block.
  out += "\n";
}

// The root's keys depth first, in name order, without recursion: a key may be nested
// any number of levels deep. `path` grows and shrinks by one name per level.
void WriteKeys(const Key &root, std::string path, std::string &out) {
  // A root's own line is written only when the root holds values.
  if (!root.values.empty()) WriteKeyLines(root, path, out);
  struct Level {
    std::map<std::string, std::unique_ptr<Key>>::const_iterator next, end;
    size_t pathSize;  // the parent's path length
  };
  // Each level remembers its parent's path length, so the path can be cut back before a sibling's
  // name is appended.
  std::vector<Level> stack{{root.subkeys.begin(), root.subkeys.end(), path.size()}};
  while (!stack.empty()) {
    Level &level = stack.back();
    if (level.next == level.end) {
      path.resize(level.pathSize);
      stack.pop_back();
      continue;
    }
    const Key &key = *(level.next++)->second;
    path.resize(level.pathSize);
    path += '\\';
    path += key.name;
    // A key is written when listed, when it holds values, or when it has no subkeys; an unlisted
    // key that only leads to others is skipped, since its descendants' lines recreate it through
    // Ensure on reading.
    if (key.HasContent()) WriteKeyLines(key, path, out);
    // Pushed even without subkeys; the next pass finds it exhausted and pops it.
    stack.push_back({key.subkeys.begin(), key.subkeys.end(), path.size()});
  }
}

}  // namespace

bool ParseRegFile(std::string_view bytes, std::string_view fileName, Tree &tree,
                  std::string &problem) {
  // Cleared before and again on failure, so the tree never holds part of a file.
  tree.Clear();
  Parser parser(fileName, tree);
  if (parser.Run(bytes, problem)) return true;
  tree.Clear();
  return false;
}

std::string WriteRegFile(const Tree &tree) {
  std::string out = std::string(kRegFileHeader) + "\n\n";
  // A fixed root order, and within each root the map's folded-name order, so the output does not
  // depend on the order in which keys were made.
  for (RegRoot root : {RegRoot::LocalMachine, RegRoot::ClassesRoot, RegRoot::CurrentUser,
                       RegRoot::Users, RegRoot::CurrentConfig}) {
    WriteKeys(tree.Root(root), std::string(RootName(root)), out);
  }
  return out;
}

}  // namespace ovr::platform::regstore
