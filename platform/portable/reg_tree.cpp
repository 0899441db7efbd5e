/*
 * Keeps registry keys as a tree of Key records, with subkeys in a map under their folded name, so
 * lookups ignore case while each Key keeps the name it was created with. A Tree holds one Key per
 * predefined root; Find walks existing keys, Create and Ensure walk and fill in missing ones, and
 * Delete removes one childless key. FoldName upper-cases ASCII and a set of Latin, Greek and
 * Cyrillic letters through UTF-16. Path helpers split and join backslash paths and map the
 * SOFTWARE key of HKEY_LOCAL_MACHINE to its 32-bit view.
 */
#include "platform/portable/reg_tree.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/unicode.h"

namespace ovr::platform::regstore {
namespace {

// Works on one UTF-16 unit, so surrogates and anything not listed come back unchanged; 0x0101
// folds to 0x0100, and 0x0451 to 0x0401.
char16_t FoldUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return c - 0x20;
  if (c < 0x80) return c;
  // Latin-1 lower-case letters sit 0x20 above their capitals, except 0xF7; the capital of 0xFF
  // lies in Latin Extended-A.
  if ((c >= 0x00E0 && c <= 0x00FE && c != 0x00F7)) return c - 0x20;
  if (c == 0x00FF) return 0x0178;
  // Latin Extended-A pairs upper/lower on even/odd code points (with a few exceptions that
  // do not matter for names).
  if (c >= 0x0100 && c <= 0x0137 && (c & 1)) return c - 1;
  if (c >= 0x014A && c <= 0x0177 && (c & 1)) return c - 1;
  if (c >= 0x0139 && c <= 0x0148 && !(c & 1)) return c - 1;
  if (c >= 0x03B1 && c <= 0x03C9 && c != 0x03C2) return c - 0x20;
  if (c >= 0x0430 && c <= 0x044F) return c - 0x20;
  if (c >= 0x0450 && c <= 0x045F) return c - 0x50;
  return c;
}

// Bytes of 0x80 and up are copied as they are.
std::string FoldAscii(std::string_view name) {
  std::string out(name);
  for (char &c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return out;
}

}  // namespace

std::string FoldName(std::string_view name) {
  bool ascii = std::all_of(name.begin(), name.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Pure ASCII needs no conversion.
  if (ascii) return FoldAscii(name);
  std::u16string wide;
  // Text that does not convert either way is folded bytewise, so every name still gets some folded
  // form.
  if (Utf8ToUtf16(name, wide) != kErrorSuccess) return FoldAscii(name);
  for (char16_t &c : wide) c = FoldUnit(c);
  std::string out;
  if (Utf16ToUtf8(wide, out) != kErrorSuccess) return FoldAscii(name);
  return out;
}

std::vector<std::string> SplitKeyPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // "<=" also lets a trailing empty component be seen and dropped: "\A\\B\" gives A and B, and ""
  // gives no parts.
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string JoinKeyPath(const std::vector<std::string> &parts) {
  std::string out;
  for (const auto &part : parts) {
    if (!out.empty()) out += '\\';
    out += part;
  }
  return out;
}

namespace {
struct RootNameEntry {
  RegRoot root;
  std::string_view name;
};
constexpr RootNameEntry kRootNames[] = {
    {RegRoot::ClassesRoot, "HKEY_CLASSES_ROOT"},   {RegRoot::CurrentUser, "HKEY_CURRENT_USER"},
    {RegRoot::LocalMachine, "HKEY_LOCAL_MACHINE"}, {RegRoot::Users, "HKEY_USERS"},
    {RegRoot::CurrentConfig, "HKEY_CURRENT_CONFIG"},
};
}  // namespace

std::string_view RootName(RegRoot root) {
  for (const auto &entry : kRootNames) {
    if (entry.root == root) return entry.name;
  }
  // Empty for a root not in the table; KnownRoot relies on this.
  return {};
}

bool RootFromName(std::string_view name, RegRoot &root) {
  // Root names match in any ASCII case: "hkey_users" finds Users.
  std::string folded = FoldAscii(name);
  for (const auto &entry : kRootNames) {
    if (folded == entry.name) {
      root = entry.root;
      return true;
    }
  }
  return false;
}

std::vector<std::string> MapView(RegRoot root, std::vector<std::string> parts, uint32_t access) {
  // Only keys under HKEY_LOCAL_MACHINE with at least two parts are mapped, and the 64-bit flag
  // leaves the path as given.
  if (root != RegRoot::LocalMachine || (access & kKeyWow64_64Key) || parts.size() < 2) {
    return parts;
  }
  if (FoldAscii(parts[0]) != "SOFTWARE" || FoldAscii(parts[1]) == "WOW6432NODE") return parts;
  // "SOFTWARE\Foo" becomes "SOFTWARE\Wow6432Node\Foo"; a path whose second part already is
  // Wow6432Node (in any case) stays as it is.
  parts.insert(parts.begin() + 1, "Wow6432Node");
  return parts;
}

Key::~Key() {
  std::vector<std::unique_ptr<Key>> pending;
  auto takeSubkeys = [&pending](Key &key) {
    for (auto &entry : key.subkeys) pending.push_back(std::move(entry.second));
    key.subkeys.clear();
  };
  takeSubkeys(*this);
  // Each key's subkeys are moved out before the key is freed, so every destructor finds an empty
  // map and the stack never grows with nesting depth.
  while (!pending.empty()) {
    std::unique_ptr<Key> key = std::move(pending.back());
    pending.pop_back();
    takeSubkeys(*key);
  }  // each key is freed with no subkeys left
}

Value *Key::FindValue(std::string_view valueName) {
  std::string folded = FoldName(valueName);
  for (auto &value : values) {
    // A linear search that folds each stored name on every lookup.
    if (FoldName(value.name) == folded) return &value;
  }
  return nullptr;
}

Key *Key::FindSubkey(std::string_view keyName) {
  auto it = subkeys.find(FoldName(keyName));
  return it == subkeys.end() ? nullptr : it->second.get();
}

Tree::Tree() { Clear(); }

void Tree::Clear() {
  // Old keys are freed; each root gets a fresh, empty Key named after it.
  roots_.clear();
  for (const auto &entry : kRootNames) {
    auto key = std::make_unique<Key>();
    key->name = std::string(entry.name);
    roots_[entry.root] = std::move(key);
  }
}

// map::at throws std::out_of_range for a root missing from the map.
Key &Tree::Root(RegRoot root) { return *roots_.at(root); }
const Key &Tree::Root(RegRoot root) const { return *roots_.at(root); }

Key *Tree::Find(RegRoot root, const std::vector<std::string> &parts) {
  auto it = roots_.find(root);
  if (it == roots_.end()) return nullptr;
  Key *key = it->second.get();
  // Empty parts give the root itself.
  for (const auto &part : parts) {
    key = key->FindSubkey(part);
    if (!key) return nullptr;
  }
  return key;
}

namespace {

// Walks `parts` down from `key`, making the missing keys; `list` marks each key on the way
// as listed. `created` says whether the last key was new.
Key &Descend(Key *key, const std::vector<std::string> &parts, bool list, bool &created) {
  created = false;
  for (const auto &part : parts) {
    // operator[] inserts an empty slot for a new name, which is filled just below.
    auto &slot = key->subkeys[FoldName(part)];
    // Only the last part's answer survives; empty parts leave created false and return the root.
    created = !slot;
    if (created) {
      slot = std::make_unique<Key>();
      slot->name = part;
    }
    key = slot.get();
    if (list) key->listed = true;
  }
  return *key;
}

}  // namespace

Key &Tree::Ensure(RegRoot root, const std::vector<std::string> &parts, bool &created) {
  return Descend(&Root(root), parts, false, created);
}

Key &Tree::Create(RegRoot root, const std::vector<std::string> &parts, bool &created) {
  return Descend(&Root(root), parts, true, created);
}

uint32_t Tree::Delete(RegRoot root, const std::vector<std::string> &parts) {
  // A root cannot be deleted.
  if (parts.empty()) return kErrorAccessDenied;
  std::vector<std::string> parentPath(parts.begin(), parts.end() - 1);
  Key *parent = Find(root, parentPath);
  Key *key = parent ? parent->FindSubkey(parts.back()) : nullptr;
  if (!key) return kErrorFileNotFound;
  // Only a key without subkeys can go; deleting it frees its values too.
  if (!key->subkeys.empty()) return kErrorAccessDenied;
  parent->subkeys.erase(FoldName(parts.back()));
  return kErrorSuccess;
}

}  // namespace ovr::platform::regstore
