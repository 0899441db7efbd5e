// Data sources: the connection-parameter list read from "connparams.txt", the map of tables
// to data sources read from "dsn_table_map.txt", and the switch between map mode and one
// framework-wide database type.
#include <corbel/connpool.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include <corbel/log.h>
#include <corbel/root.h>

#include "framework/db/db_internal.h"
#include "platform/system.h"

namespace corbel::db {

// Skips blanks (space, tab, line feed, carriage return) from the current position, then takes the
// run of non-blank characters. The position is left on the blank after the word, so a RestOfLine
// call that follows starts with that blank. For "ab  cd\n", the first call gives "ab" and stops at
// index 2.
bool WordReader::Next(std::string &word) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (pos_ < text_.size() && blank(text_[pos_])) ++pos_;
  if (pos_ >= text_.size()) return false;
  size_t start = pos_;
  while (pos_ < text_.size() && !blank(text_[pos_])) ++pos_;
  word.assign(text_, start, pos_ - start);
  return true;
}

// Returns false only when the position is already at the end of the text. A line that is empty
// after the last word still gives true with an empty `rest`.
bool WordReader::RestOfLine(std::string &rest) {
  if (pos_ >= text_.size()) return false;
  size_t end = text_.find('\n', pos_);
  if (end == std::string::npos) end = text_.size();
  rest.assign(text_, pos_, end - pos_);
  if (!rest.empty() && rest.back() == '\r') rest.pop_back();
  // The position moves past the line feed only when one was found, so the next Next call starts on
  // the following line.
  pos_ = end < text_.size() ? end + 1 : end;
  return true;
}

namespace {

// Binary mode keeps every byte, carriage returns included; WordReader and the line parsers treat
// those as blanks or strip them.
bool ReadWhole(const std::string &path, std::string &contents) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

// The given path is tried first. Only when it cannot be opened is the file looked up under the
// root data directory by `fileName`. A null `path` goes straight to that second place.
bool ReadConfigFile(const char *path, const char *fileName, std::string &contents,
                    std::string *opened) {
  if (path != nullptr) {
    // "..\data\x" written for Windows names the same place here.
    std::string local = path;
    for (char &c : local) {
      if (c == '\\') c = '/';
    }
    if (ReadWhole(local, contents)) {
      if (opened != nullptr) {
        std::error_code ignored;
        // The error_code overload does not throw. On failure it yields an empty path, and then the
        // unconverted local path is reported instead.
        const auto absolute = std::filesystem::absolute(local, ignored);
        *opened = absolute.empty() ? local : absolute.lexically_normal().string();
      }
      return true;
    }
  }
  // ComposeRootDataPath's result is released with std::free on every return path. A null result
  // means there is no second place to try.
  const std::unique_ptr<char, void (*)(void *)> rooted(ComposeRootDataPath(fileName), std::free);
  if (rooted == nullptr) return false;
  LogDebug("Opening %s\n", rooted.get());
  bool ok = ReadWhole(rooted.get(), contents);
  if (ok && opened != nullptr) *opened = rooted.get();
  return ok;
}

// The platform id is narrowed to 32 bits, which is the width the pool stores.
int32_t PoolThreadId() { return static_cast<int32_t>(ovr::sys::CurrentThreadId()); }

}  // namespace corbel::db

using corbel::db::Dup;

namespace {

// Owns every stored ConnParamsEntry. It is filled by StoreConnParamsEntry and emptied by
// FreeAllConnParamsEntries; no lock guards it.
Vector gv_connParamsVect;
Vector gv_dataSourceMapVect;
// 1 means tables are resolved through the data-source map. 0 means the framework-wide type in
// gv_frameworkDBType applies.
uint8_t gv_dsnMapValid = 0;
// An index into kDBTypeNames. SetDSNMapValid changes it only after a range check, and it stays 0
// ("MYSQL") until then.
uint8_t gv_frameworkDBType = 0;
const char *const kDBTypeNames[] = {"MYSQL", "PGSQL", "FIREBIRD", "SQLITE"};

// The alternates of the data sources, by connection name.
std::map<std::string, std::vector<std::string>> gv_alternates;
// Guards gv_alternates only; the two vectors are not covered by it.
std::mutex gv_alternatesMutex;

// The place of "dsn_alternates.txt" beside a "connparams.txt" path.
std::string SiblingPath(const char *path, const char *fileName) {
  // A null path gives the bare file name. Both separators count: "conf\\connparams.txt" becomes
  // "conf\\dsn_alternates.txt".
  if (path == nullptr) return fileName;
  std::string sibling = path;
  size_t slash = sibling.find_last_of("/\\");
  return slash == std::string::npos ? fileName : sibling.substr(0, slash + 1) + fileName;
}

// One data source per line: ten words, then the rest of the line (the connection string after
// "YES"). A line that lacks words, holds words that cannot be meant, or repeats the label or the
// connection name of an earlier data source is refused with its file and line number: a data
// source taken silently in another's place is worse than a start that fails. Every line is
// checked; `entries` receives the lines' entries, and false means some line was refused.
bool ReadConnParamsLines(const std::string &contents, const std::string &file,
                         std::vector<ConnParamsEntry *> &entries) {
  // Seeded from the entries already stored, so loading a second file refuses labels or names that
  // the first file already used.
  std::set<std::string> labels, names;
  for (VectorNode *n = ElementAt(&gv_connParamsVect, 0); n != nullptr; n = n->next) {
    const auto *known = static_cast<const ConnParamsEntry *>(n->element);
    if (known->entryLabel != nullptr) labels.insert(known->entryLabel);
    if (known->connectionName != nullptr) names.insert(known->connectionName);
  }
  bool ok = true;
  int lineNumber = 0;
  std::istringstream lines(contents);
  std::string line;
  // getline splits only on line feeds, so a carriage return stays in `line`. WordReader treats it
  // as a blank, and RestOfLine strips it.
  while (std::getline(lines, line)) {
    ++lineNumber;
    // Logs the reason and marks the file as failed. The loop still goes on, so every bad line is
    // reported in one run.
    auto refuse = [&](const std::string &why) {
      LogError("Connection Parameters File %s, line %d: %s\n", file.c_str(), lineNumber,
               why.c_str());
      ok = false;
    };
    corbel::db::WordReader reader(line);
    std::string words[10];
    size_t got = 0;
    while (got < 10 && reader.Next(words[got])) ++got;
    if (got == 0) continue;  // a blank line
    std::string rest;
    reader.RestOfLine(rest);
    if (got < 10) {
      refuse(std::to_string(got) +
             " words, but a data source needs 10 on its line: label, number, DSN, user, "
             "password, an unused word, connection name, provider, database type, YES or NO");
      continue;
    }
    if (std::any_of(std::begin(words), std::end(words),
                    [](const std::string &w) { return w.find('"') != std::string::npos; })) {
      refuse("a word holds a quote; words are separated by blanks and cannot be quoted");
      continue;
    }
    // strtol stops at the first non-digit. For "12x", `end` points at 'x' and the word is refused.
    // "40000" is refused as out of range; a value past the range of long is out of range too.
    char *end = nullptr;
    const long number = std::strtol(words[1].c_str(), &end, 10);
    if (*end != '\0' || number < INT16_MIN || number > INT16_MAX) {
      refuse("the second word \"" + words[1] + "\" is no number of 16 bits");
      continue;
    }
    if (!labels.insert(words[0]).second) {
      refuse("the label \"" + words[0] + "\" is used by an earlier data source");
      continue;
    }
    if (!names.insert(words[6]).second) {
      refuse("the connection name \"" + words[6] + "\" is used by an earlier data source");
      continue;
    }
    // The comparison ignores case, so "yes" counts. Any other word, not only "NO", means no
    // connection string is kept.
    const bool useString = strcasecmp(words[9].c_str(), "YES") == 0;
    std::string connection;
    if (useString) {
      // Only leading blanks and tabs are trimmed. Trailing ones stay, apart from the carriage
      // return that RestOfLine already dropped.
      size_t start = rest.find_first_not_of(" \t");
      if (start != std::string::npos) connection = rest.substr(start);
    }
    // The sixth word (index 5) is never read, and the option is always 0. The provider (word 7)
    // and the database type (word 8) come last in the parameter order.
    ConnParamsEntry *entry = CreateConnParamsEntry(
        words[0].c_str(), static_cast<int16_t>(number), words[2].c_str(), words[3].c_str(),
        words[4].c_str(), 0, words[6].c_str(), useString,
        useString ? connection.c_str() : nullptr, words[7].c_str(), words[8].c_str());
    if (entry == nullptr) {
      refuse("no memory for the data source");
      continue;
    }
    // push_back can throw. The entry is not in `entries` yet, so it is freed here. The caller
    // frees the ones that are already collected.
    try {
      entries.push_back(entry);
    } catch (...) {
      FreeConnParamsEntry(entry);
      throw;
    }
  }
  return ok;
}

}  // namespace

extern "C" {

// ---- connection parameters ----------------------------------------------------------------

Vector *GetConnParamsList(void) { return &gv_connParamsVect; }

ConnParamsEntry *CreateConnParamsEntry(const char *entryLabel, int16_t entryNumber,
                                       const char *dsn, const char *userId,
                                       const char *password, int32_t option,
                                       const char *connectionName, uint8_t useConnectionString,
                                       const char *connectionString, const char *providerName,
                                       const char *dbType) {
  // calloc leaves every string field null, so FreeConnParamsEntry can release an entry that was
  // only partly filled.
  auto *entry = static_cast<ConnParamsEntry *>(std::calloc(1, sizeof(ConnParamsEntry)));
  if (entry == nullptr) return nullptr;
  entry->entryNumber = entryNumber;
  entry->option = option;
  entry->useConnectionString = useConnectionString;
  const char *const texts[] = {entryLabel,       dsn,          userId, password, connectionName,
                               connectionString, providerName, dbType};
  // Must stay in the same order as `texts`: slot i of one is copied into slot i of the other.
  char **fields[] = {&entry->entryLabel,       &entry->dsn,          &entry->userId,
                     &entry->password,         &entry->connectionName,
                     &entry->connectionString, &entry->providerName, &entry->dbType};
  for (size_t i = 0; i < std::size(texts); ++i) {
    if (texts[i] == nullptr) continue;
    // A password written as the literal word NULL is stored as a null pointer, not as text.
    if (fields[i] == &entry->password && std::strcmp(texts[i], "NULL") == 0) continue;
    *fields[i] = Dup(texts[i]);
    // A failed copy releases whatever was copied so far together with the entry, so the caller
    // gets all of it or nothing.
    if (*fields[i] == nullptr) {
      FreeConnParamsEntry(entry);
      return nullptr;
    }
  }
  return entry;
}

// free on a null field does nothing, so entries with missing texts are released the same way as
// full ones.
void FreeConnParamsEntry(ConnParamsEntry *entry) {
  if (entry == nullptr) return;
  for (char *text : {entry->entryLabel, entry->dsn, entry->userId, entry->password,
                     entry->connectionName, entry->connectionString, entry->providerName,
                     entry->dbType}) {
    std::free(text);
  }
  std::free(entry);
}

bool StoreConnParamsEntry(ConnParamsEntry *entry) {
  // Ownership passes to the list only when this returns true; otherwise the caller still owns the
  // entry.
  return entry != nullptr && AddElementValue(&gv_connParamsVect, entry);
}

ConnParamsEntry *GetConnParamsEntry(const char *connectionName) {
  if (connectionName == nullptr) return nullptr;
  // A linear, case-sensitive search that returns the first entry whose name matches.
  for (VectorNode *n = ElementAt(&gv_connParamsVect, 0); n != nullptr; n = n->next) {
    auto *entry = static_cast<ConnParamsEntry *>(n->element);
    if (entry->connectionName != nullptr && std::strcmp(entry->connectionName, connectionName) == 0)
      return entry;
  }
  return nullptr;
}

bool DeleteConnParamsEntry(const char *connectionName) {
  ConnParamsEntry *entry = GetConnParamsEntry(connectionName);
  if (entry == nullptr) return false;
  // The entry leaves the list before it is freed. Any pointer obtained earlier from
  // GetConnParamsEntry for it is dangling afterwards.
  DeleteLCDVector(&gv_connParamsVect, entry);
  FreeConnParamsEntry(entry);
  return true;
}

const char *GetDefaultConnectionName(void) {
  // The first stored entry: the first accepted line of the first file loaded. An empty list, or a
  // first entry without a name, gives null and logs.
  VectorNode *first = ElementAt(&gv_connParamsVect, 0);
  const char *name =
      first != nullptr ? static_cast<ConnParamsEntry *>(first->element)->connectionName : nullptr;
  if (name == nullptr) LogError("Connection Name IS NULL\n");
  return name;
}

void FreeAllConnParamsEntries(void) {
  // Nodes stay valid while their elements are freed; FreeVector releases the nodes afterwards.
  for (VectorNode *n = ElementAt(&gv_connParamsVect, 0); n != nullptr; n = n->next)
    FreeConnParamsEntry(static_cast<ConnParamsEntry *>(n->element));
  FreeVector(&gv_connParamsVect);
  // The alternates are cleared with the entries, so they never outlive the data sources they name.
  std::lock_guard<std::mutex> lock(gv_alternatesMutex);
  gv_alternates.clear();
}

bool SetConnectionAlternates(const char *connectionName, const char *alternates) {
  if (connectionName == nullptr) return false;
  try {
    std::vector<std::string> names;
    std::string text = alternates != nullptr ? alternates : "";
    // Commas become blanks, so "b,c" and "b c" give the same list.
    for (char &c : text) {
      if (c == ',') c = ' ';
    }
    corbel::db::WordReader reader(std::move(text));
    std::string name;
    while (reader.Next(name)) {
      // The connection itself and repeated names are dropped, and the order is kept. For "a" with
      // "b,a,b c", the list is [b, c].
      if (name != connectionName && std::find(names.begin(), names.end(), name) == names.end())
        names.push_back(name);
    }
    std::lock_guard<std::mutex> lock(gv_alternatesMutex);
    // A list with no names left removes the entry, so GetConnectionAlternate then reports 0.
    if (names.empty()) {
      gv_alternates.erase(connectionName);
    } else {
      gv_alternates[connectionName] = std::move(names);
    }
    return true;
  } catch (const std::bad_alloc &) {
    return false;
  }
}

// Returns the number of alternates. `*name` gets a malloc'ed copy only when `index` is in range.
// For [b, c], index 2 returns 2 and leaves `*name` null; an unknown connection returns 0.
int32_t GetConnectionAlternate(const char *connectionName, int32_t index, char **name) {
  if (name != nullptr) *name = nullptr;
  if (connectionName == nullptr) return 0;
  std::lock_guard<std::mutex> lock(gv_alternatesMutex);
  auto it = gv_alternates.find(connectionName);
  if (it == gv_alternates.end()) return 0;
  const auto &names = it->second;
  if (name != nullptr && index >= 0 && static_cast<size_t>(index) < names.size())
    *name = Dup(names[static_cast<size_t>(index)].c_str());
  return static_cast<int32_t>(names.size());
}

bool LoadConnAlternatesFromFile(const char *path) {
  std::string contents;
  if (!corbel::db::ReadConfigFile(path, "dsn_alternates.txt", contents)) return false;
  std::istringstream lines(contents);
  std::string line;
  // Each line is a connection name followed by its alternates. Blank lines are skipped, and a
  // failure on one line does not stop the others.
  while (std::getline(lines, line)) {
    corbel::db::WordReader reader(line);
    std::string name;
    if (!reader.Next(name)) continue;
    std::string rest;
    reader.RestOfLine(rest);
    if (!SetConnectionAlternates(name.c_str(), rest.c_str()))
      LogError("Cannot store the alternates of %s\n", name.c_str());
  }
  // True whenever the file was read, even if some line could not be stored.
  return true;
}

bool LoadConnParamsEntryFromFile(const char *path) {
  std::string contents, opened;
  if (!corbel::db::ReadConfigFile(path, "connparams.txt", contents, &opened)) {
    LogError("Cannot open Connection Parameters File.\n");
    return false;
  }
  std::vector<ConnParamsEntry *> entries;
  bool read = false;
  try {
    read = ReadConnParamsLines(contents, opened, entries);
  } catch (...) {  // no memory for a line: none of the file is taken
    for (ConnParamsEntry *entry : entries) FreeConnParamsEntry(entry);
    throw;
  }
  // When any line was refused, every entry of the file is freed and none is stored. An entry the
  // list refuses is freed on its own.
  for (ConnParamsEntry *entry : entries) {
    if (read && StoreConnParamsEntry(entry)) continue;
    FreeConnParamsEntry(entry);
  }
  if (!read) return false;
  // The alternates file is optional; its result is ignored.
  LoadConnAlternatesFromFile(SiblingPath(path, "dsn_alternates.txt").c_str());
  return true;
}

// ---- data-source map ------------------------------------------------------------------------

void InitDataSourceMap(void) { InitVector(&gv_dataSourceMapVect, nullptr); }

DataSourceMapEntry *CreateDataSourceMapEntry(const char *tableName, const char *connectionName) {
  LogTrace("@@@ Inside CreateDataSourceMapEntry @@@\n");
  auto *entry = static_cast<DataSourceMapEntry *>(std::calloc(1, sizeof(DataSourceMapEntry)));
  if (entry == nullptr) return nullptr;
  entry->tableName = Dup(tableName);
  entry->connectionName = Dup(connectionName);
  // A null input just leaves its field null. Only a copy of a non-null text that fails discards
  // the entry.
  if ((tableName != nullptr && entry->tableName == nullptr) ||
      (connectionName != nullptr && entry->connectionName == nullptr)) {
    std::free(entry->tableName);
    std::free(entry->connectionName);
    std::free(entry);
    return nullptr;
  }
  return entry;
}

bool AddDataSourceMapEntry(DataSourceMapEntry *entry) {
  LogTrace("@@@ Inside AddDataSourceMapEntry @@@\n");
  // On success the map list owns the entry and its two strings.
  return entry != nullptr && AddElementValue(&gv_dataSourceMapVect, entry);
}

DataSourceMapEntry *GetDataSourceMapEntry(const char *tableName) {
  LogTrace("@@@ Inside GetDataSourceMapEntry @@@\n");
  if (tableName == nullptr) return nullptr;
  for (VectorNode *n = ElementAt(&gv_dataSourceMapVect, 0); n != nullptr; n = n->next) {
    auto *entry = static_cast<DataSourceMapEntry *>(n->element);
    // Table names match without regard to case, unlike connection names. With duplicates, the
    // entry added first wins.
    if (entry->tableName != nullptr && strcasecmp(entry->tableName, tableName) == 0) return entry;
  }
  return nullptr;
}

bool DeleteDataSourceMapEntry(const char *tableName) {
  LogTrace("@@@ Inside DeleteDataSourceMapEntry @@@\n");
  if (tableName == nullptr) return false;
  for (VectorNode *n = ElementAt(&gv_dataSourceMapVect, 0); n != nullptr; n = n->next) {
    auto *entry = static_cast<DataSourceMapEntry *>(n->element);
    // Only the first matching entry is removed.
    if (entry->tableName != nullptr && strcasecmp(entry->tableName, tableName) == 0) {
      DeleteLCDVector(&gv_dataSourceMapVect, entry);
      std::free(entry->tableName);
      std::free(entry->connectionName);
      std::free(entry);
      return true;
    }
  }
  return false;
}

void FreeAllDataSourceMapEntries(void) {
  LogTrace("@@@ Inside FreeAllDataSourceMapEntries @@@\n");
  for (VectorNode *n = ElementAt(&gv_dataSourceMapVect, 0); n != nullptr; n = n->next) {
    auto *entry = static_cast<DataSourceMapEntry *>(n->element);
    std::free(entry->tableName);
    std::free(entry->connectionName);
    std::free(entry);
  }
  FreeVector(&gv_dataSourceMapVect);
}

bool LoadDataSourceMapEntryFromFile(const char *path) {
  LogTrace("@@@ Inside LoadDataSourceMapEntryFromFile @@@\n");
  std::string contents;
  if (!corbel::db::ReadConfigFile(path, "dsn_table_map.txt", contents)) {
    LogError("Cannot open DataSourceMap Entry File.\n");
    return false;
  }
  corbel::db::WordReader reader(std::move(contents));
  std::string table, connection;
  // Words are taken in pairs regardless of line breaks, and a final unpaired word is ignored. No
  // duplicate check is made.
  while (reader.Next(table) && reader.Next(connection)) {
    DataSourceMapEntry *entry = CreateDataSourceMapEntry(table.c_str(), connection.c_str());
    // Entries that cannot be made or stored are skipped silently, and the load still reports
    // success.
    if (entry == nullptr) continue;
    if (!AddDataSourceMapEntry(entry)) {
      std::free(entry->tableName);
      std::free(entry->connectionName);
      std::free(entry);
    }
  }
  return true;
}

// ---- mode -------------------------------------------------------------------------------------

void SetDSNMapValid(uint8_t status, uint8_t dbTypeIndex) {
  LogTrace("@@@ Inside SetDSNMapValid @@@\n");
  // Status 1 enters map mode and keeps the earlier database type. Status 0 leaves map mode with
  // the given type: index 3 selects "SQLITE", while 4 is refused before anything changes.
  if (status == 1) {
    gv_dsnMapValid = 1;
  } else if (status == 0) {
    if (dbTypeIndex >= std::size(kDBTypeNames)) {
      LogError("\nInvalid Database Type %u\n", static_cast<unsigned>(dbTypeIndex));
      return;
    }
    gv_dsnMapValid = 0;
    gv_frameworkDBType = dbTypeIndex;
    // Runs on every valid call with status 0; its result is not checked here.
    LoadProvider(kDBTypeNames[dbTypeIndex]);
  } else {
    LogError("\nInvalid Status\n");
  }
}

uint8_t IsDSNMapValid(void) { return gv_dsnMapValid; }

// Gives a name even in map mode: the last type set, or "MYSQL" when none was set.
const char *GetFrameworkDBType(void) { return kDBTypeNames[gv_frameworkDBType]; }

}  // extern "C"
