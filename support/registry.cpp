/*
 * Writes and reads registry keys and values for the framework, logging each step and returning the
 * platform error code of the first failing call. Each public call comes in a plain and an Ex form
 * that share one internal routine and differ by a flag: the Ex form may use the 64-bit registry
 * view, reads DWORD text as unsigned 8-bit text, accepts REG_QWORD, stores REG_BINARY as 8-bit
 * text and splits REG_MULTI_SZ lists on ';'. A write first turns the text into the bytes of its
 * type, then creates or opens the key, opens it again and sets the value. Failures that report a
 * broken store also pass through Noted, whose last reported reason is shared by all calls.
 */
#include "support/registry.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <corbel/log.h>

#include "platform/error.h"
#include "platform/unicode.h"
#include "support/error_text.h"
#include "support/log.h"

namespace ovr {

// Read on every Ex key open; the plain calls and ReadDwordRegistryData ignore it.
bool useRegistryView64 = false;

namespace {

using namespace platform;

// Adds the 64-bit view bit only when both the Ex form is used and useRegistryView64 is set;
// otherwise the key opens in the default view.
uint32_t ViewFlag(bool ex) { return ex && useRegistryView64 ? kKeyWow64_64Key : 0; }

// A store that cannot be used says why once per run (and again only when the reason
// changes), beside the failing calls' own lines.
uint32_t Noted(uint32_t code) {
  // Only the bad-database code has a store problem to report; every other code passes through
  // unchanged.
  if (code != kErrorBadDatabase) return code;
  static std::mutex mutex;
  static std::string told;
  const std::string problem = RegistryStoreProblem();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // `told` is compared and replaced under the lock, while the log line is written after the lock
    // is released.
    if (problem == told) return code;
    told = problem;
  }
  LogError("Registry store unusable: %s \n", log::Escaped(problem).c_str());
  return code;
}

// Used only for failure log lines, so a text that fails to convert shows as "?" rather than
// stopping the report.
std::string Narrow(std::u16string_view wide) {
  std::string out;
  if (Utf16ToUtf8(wide, out) != kErrorSuccess) out = "?";
  return out;
}

// UTF-16 code units as little-endian byte pairs: u"A" gives 0x41 0x00.
std::vector<uint8_t> WideBytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return bytes;
}

// The lowest byte comes first: 0x01020304 with 4 bytes gives 04 03 02 01.
std::vector<uint8_t> LittleEndian(uint64_t value, int bytes) {
  std::vector<uint8_t> out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return out;
}

// Space plus tab, line feed, vertical tab, form feed and carriage return (0x09 to 0x0D).
bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The wide text as a signed decimal: blanks, a sign, the leading digits; none gives 0.
int32_t WideToInt(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    value = value * 10 + (text[i] - u'0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// The 8-bit text as an unsigned 32-bit decimal (blanks, a sign, the leading digits; none
// gives 0; too large gives the largest value; a minus negates).
uint32_t TextToUnsigned(const char *text) {
  const char *p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Overflow returns before the sign is applied, so "-5000000000" also gives UINT32_MAX.
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  uint32_t result = static_cast<uint32_t>(value);
  // Negation wraps modulo 2^32: "-1" gives 4294967295.
  return negative ? 0u - result : result;
}

uint32_t AddKey(RegRoot root, const char *keyPath, bool ex) {
  const char *fn = ex ? "addRegistryKeyEx" : "addRegistryKey";
  LogDebug("%s: Inside addRegistryKey method ...... \n", fn);
  RegKey key;
  bool created = false;
  // A null path becomes the empty path. `created` only selects the debug line; an existing key
  // counts as success too.
  uint32_t code = CreateRegistryKey(root, keyPath ? keyPath : "", kKeyAllAccess | ViewFlag(ex),
                                    key, &created);
  if (code != kErrorSuccess) {
    LogError("%s:  Create registry key \"%s\" function failed: %d \n", fn,
             log::Escaped(keyPath ? keyPath : "").c_str(), static_cast<int>(code));
    Noted(code);
    LogErrorDescription(code);
    return code;
  }
  if (created) {
    LogDebug("%s:  Create registry key function successfull: %d \n", fn, 1);
  } else {
    LogDebug("%s:  Opened already existing key! \n", fn);
  }
  return kErrorSuccess;
}

// The data and byte count of `type` from the value's text, with the log line of the type.
std::vector<uint8_t> ConvertData(const char *fn, bool ex, uint32_t type, const char *text8,
                                 std::u16string_view wide) {
  std::vector<uint8_t> data;
  switch (type) {
    case kRegDword:
      // The plain form parses the wide text as signed and reinterprets it, so "-1" is stored as
      // 0xFFFFFFFF; the Ex form parses the 8-bit text as unsigned.
      data = LittleEndian(ex ? TextToUnsigned(text8) : static_cast<uint32_t>(WideToInt(wide)), 4);
      LogDebug("%s:  REG_DWORD -- sizeOfInputData: %d\n", fn, 4);
      return data;
    case kRegQword:
      // The plain form has no REG_QWORD handling and falls to the 4-byte default below.
      if (!ex) break;
      data = LittleEndian(ParseDecimal64(text8), 8);
      LogDebug("%s:  REG_QWORD -- sizeOfInputData: %d\n", fn, 8);
      return data;
    case kRegBinary:
      // The plain form stores REG_BINARY as the UTF-16 text with its terminator, like REG_SZ.
      if (!ex) {
        data = WideBytes(std::u16string(wide) + u'\0');
        LogDebug("%s:  Data type is REG_SZ or REG_EXPAND_SZ or REG_BINARY: %d\n", fn,
                 static_cast<int>(data.size()));
        return data;
      }
      // The Ex form stores the 8-bit bytes as given, with one terminating zero byte.
      data.assign(text8, text8 + std::strlen(text8) + 1);
      LogDebug("%s:  Data type is REG_BINARY: %d\n", fn, static_cast<int>(data.size()));
      return data;
    case kRegSz:
    case kRegExpandSz:
      data = WideBytes(std::u16string(wide) + u'\0');
      LogDebug("%s:  Data type is REG_SZ or REG_EXPAND_SZ or REG_BINARY: %d\n", fn,
               static_cast<int>(data.size()));
      return data;
    case kRegMultiSz: {
      // byteCount only feeds the log line; the stored size is data.size(), which equals it in both
      // branches.
      uint32_t byteCount = 0;
      std::u16string list;
      if (ex) {
        list = MakeMultiString(wide, byteCount);
      } else {
        // One item: the text, its terminator and the closing one.
        list = std::u16string(wide) + u'\0' + u'\0';
        byteCount = static_cast<uint32_t>(list.size() * 2);
      }
      data = WideBytes(list);
      LogDebug("%s:  Data type is REG_MULTI_SZ: %d\n", fn, static_cast<int>(byteCount));
      return data;
    }
    default:
      break;
  }
  // Any other type: the first 4 bytes of the wide text (zeros where the text is shorter).
  data = WideBytes(std::u16string(wide) + u'\0');
  // For u"7" this is 37 00 00 00; a longer text is cut to its first two characters.
  data.resize(4, 0);
  return data;
}

uint32_t WriteValue(RegRoot root, const char *keyPath, const char *valueName,
                    const char *valueData, uint32_t type, bool ex) {
  const char *fn = ex ? "writeValueEx" : "writeValue";
  LogDebug("@@@@@@@@ Inside %s Method @@@@@@@@ \n", fn);
  // A null or empty name or data is rejected before any key is touched; only the log level differs
  // between the two forms.
  if (!valueName || !valueData || !*valueName || !*valueData) {
    if (ex) {
      LogError("%s : Valuename or Valuedata is Empty \n", fn);
    } else {
      LogInfo("%s : Valuename or Valuedata is Empty \n", fn);
    }
    return kErrorInvalidData;
  }
  const char *path = keyPath ? keyPath : "";
  LogDebug("%s: Subkey : %s \n", fn, log::Escaped(path).c_str());
  LogDebug("%s: Value Name: %s \n", fn, log::Escaped(valueName).c_str());
  LogDebug("%s: Value Data: %s \n", fn, log::Escaped(valueData).c_str());

  // A failed conversion is logged and the write goes on with what was converted.
  std::u16string name, wide;
  ChangeUtf8ToWideStr(valueName, name);
  ChangeUtf8ToWideStr(valueData, wide);
  const char *text8 = valueData;
  // "--" selects the key's unnamed default value.
  if (name == u"--") {
    LogInfo("%s : going to add the (default) value .\n", fn);
    name.clear();
  }
  if (wide == u"--") {
    LogInfo("%s : going to add the value data as 0 value .\n", fn);
    wide.clear();
    text8 = "";  // empty data for the 8-bit conversions too (0, not the digits of "--")
  }
  // Conversion happens before the key is created, so a rejected write never leaves a new key
  // behind only because of its data.
  std::vector<uint8_t> data = ConvertData(fn, ex, type, text8, wide);

  // AddKey creates the key if needed and logs its own failure; the key is then opened again to set
  // the value.
  if (uint32_t code = AddKey(root, path, ex)) {
    LogError("%s:  WriteValue failure during key creation! %d \n", fn, static_cast<int>(code));
    return code;
  }
  RegKey key;
  if (uint32_t code = OpenRegistryKey(root, path, kKeyAllAccess | ViewFlag(ex), key)) {
    LogError("%s:  Key open failure! %d \n", fn, static_cast<int>(code));
    Noted(code);
    LogErrorDescription(code);
    return code;
  }
  LogDebug("%s:  Key found ...!: %d\n", fn, 0);
  LogDebug("%s:  After addRegistryKey method in writeValue method!!\n", fn);
  // The name is passed as wide text, so "--" arrives here empty.
  uint32_t code = SetRegistryValueWide(key, name, type, data.data(),
                                       static_cast<uint32_t>(data.size()));
  if (code == kErrorSuccess) {
    LogErrorDescription(0);
    LogDebug("@@@@@@@@ End Of %s Method @@@@@@@@ \n", fn);
    return kErrorSuccess;
  }
  LogError("%s:  Function WriteValue failure!:%d\n", fn, static_cast<int>(code));
  LogError("%s:    Subkey: %s \n", fn, log::Escaped(path).c_str());
  // The converted wide name and data are narrowed back, so the log shows what was actually sent.
  LogError("%s:    Valuename: %s \n", fn, log::Escaped(Narrow(name)).c_str());
  LogError("%s:    Valuedata: %s \n", fn, log::Escaped(Narrow(wide)).c_str());
  LogError("%s:    Datatype: %d \n", fn, static_cast<int>(type));
  Noted(code);
  LogErrorDescription(code);
  return code;
}

uint32_t ReadText(RegRoot root, const char *keyPath, const char *valueName,
                  std::optional<std::string> &result, bool ex) {
  // Emptied first, so every failure path leaves the caller without a value.
  result.reset();
  const char *path = keyPath ? keyPath : "";
  const char *name = valueName ? valueName : "";
  RegKey key;
  uint32_t code = OpenRegistryKey(root, path, kKeyQueryValue | ViewFlag(ex), key);
  if (code != kErrorSuccess) {
    if (ex) {
      LogError("ReadRegSZEx: Error while opening registry key for serverName %d \n",
               static_cast<int>(code));
    } else {
      LogError("ReadRegSZ: Error while opening registry key %s ,and the error is  %d \n",
               log::Escaped(path).c_str(), static_cast<int>(code));
    }
    return Noted(code);
  }
  uint32_t size = 0;
  // The first query only asks for the stored size; the second reads into a buffer of that size
  // plus five zero bytes.
  code = QueryRegistryValue(key, name, nullptr, nullptr, &size);
  if (code != kErrorSuccess) return Noted(code);
  // Spare zero bytes keep the text terminated whatever the stored data holds.
  std::vector<uint8_t> buffer(static_cast<size_t>(size) + 5, 0);
  uint32_t capacity = static_cast<uint32_t>(buffer.size());
  code = QueryRegistryValue(key, name, nullptr, buffer.data(), &capacity);
  if (code != kErrorSuccess) {
    LogError("%s: Error while reading DWORD value! %d \n", ex ? "ReadRegSZEx" : "ReadRegSZ",
             static_cast<int>(code));
    return Noted(code);
  }
  // The string ends at the first zero byte of the data, whatever the stored size.
  result.emplace(reinterpret_cast<const char *>(buffer.data()));
  return kErrorSuccess;
}

}  // namespace

uint32_t addRegistryKey(RegRoot root, const char *keyPath) { return AddKey(root, keyPath, false); }
uint32_t addRegistryKeyEx(RegRoot root, const char *keyPath) { return AddKey(root, keyPath, true); }

uint32_t writeValue(RegRoot root, const char *keyPath, const char *valueName,
                    const char *valueData, uint32_t type) {
  return WriteValue(root, keyPath, valueName, valueData, type, false);
}

uint32_t writeValueEx(RegRoot root, const char *keyPath, const char *valueName,
                      const char *valueData, uint32_t type) {
  return WriteValue(root, keyPath, valueName, valueData, type, true);
}

// ';' ends an item and '^' takes the next character literally, so "a;b^;c" gives "a", "b;c"; a '^'
// at the very end is dropped.
std::u16string MakeMultiString(std::u16string_view text, uint32_t &byteCount) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'^') {
      if (++i < text.size()) out += text[i];
    } else if (text[i] == u';') {
      out += u'\0';
    } else {
      out += text[i];
    }
  }
  // Counts the built items plus the two terminators appended next: for "a;b^;c" five units give (5
  // + 2) * 2 = 14 bytes.
  byteCount = static_cast<uint32_t>((out.size() + 2) * 2);
  out += u'\0';
  out += u'\0';
  return out;
}

// Every character counts as one decimal place with no sign or blank handling: "12" gives 12, and
// null gives 0.
uint64_t ParseDecimal64(const char *text) {
  uint64_t value = 0;
  for (const char *p = text ? text : ""; *p; ++p) {
    value = value * 10 + static_cast<uint64_t>(static_cast<int64_t>(*p - '0'));
  }
  return value;
}

uint32_t ReadDwordRegistryData(RegRoot root, const char *keyPath, const char *valueName,
                               uint32_t &result) {
  const char *path = keyPath ? keyPath : "";
  const char *name = valueName ? valueName : "";
  RegKey key;
  // Opened without ViewFlag, so this read always uses the default view.
  uint32_t code = OpenRegistryKey(root, path, kKeyQueryValue, key);
  // A missing key is an expected case, logged at debug level and not passed to Noted.
  if (code == kErrorFileNotFound) {
    LogDebug("ReadDwordRegistryData:  value  %s Not found: %d \n", log::Escaped(name).c_str(), 2);
    return code;
  }
  if (code != kErrorSuccess) {
    LogError(
        "ReadDwordRegistryData: Error while opening registry key %s,and the errorcode is : "
        "%d \n",
        log::Escaped(path).c_str(), static_cast<int>(code));
    return Noted(code);
  }
  uint8_t bytes[4];
  // The caller's value seeds the buffer and is copied back only on success, so after any failure
  // `result` keeps what it held before.
  std::memcpy(bytes, &result, 4);
  uint32_t size = 4;
  code = QueryRegistryValue(key, name, nullptr, bytes, &size);
  if (code == kErrorSuccess) {
    std::memcpy(&result, bytes, 4);
  } else if (code == kErrorFileNotFound) {
    LogDebug("ReadDwordRegistryData:  value  %s Not found: %d \n", log::Escaped(name).c_str(), 2);
  } else {
    LogError("ReadDwordRegistryData: Error while reading DWORD value of %s : %d \n",
             log::Escaped(name).c_str(), static_cast<int>(code));
    Noted(code);
  }
  return code;
}

// Plain and Ex reads differ only in the view bit and the wording of their log lines.
uint32_t ReadRegSZ(RegRoot root, const char *keyPath, const char *valueName,
                   std::optional<std::string> &result) {
  return ReadText(root, keyPath, valueName, result, false);
}

uint32_t ReadRegSZEx(RegRoot root, const char *keyPath, const char *valueName,
                     std::optional<std::string> &result) {
  return ReadText(root, keyPath, valueName, result, true);
}

}  // namespace ovr
