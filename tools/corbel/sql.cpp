// corbel sql: statements run on a data source of the root through the framework's provider,
// rows printed as dump prints them; corbel describe: a table as the dictionary defines it.
#include <strings.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>

#include "commands.h"

namespace corbeltool {

namespace {

// One statement of a script, with its terminating semicolon removed and its outer blanks trimmed.
struct Statement {
  std::string text;
  long line;  // of its first character in the input
};

// Splits a script at the semicolons outside quotes and comments; statements that hold
// nothing but blanks and comments are left out.
std::vector<Statement> SplitStatements(const std::string &script) {
  std::vector<Statement> out;
  std::string current;
  // `start` becomes the line of the first character that is neither blank nor in a comment.
  long line = 1, start = 0;
  bool meaningful = false;  // the statement holds more than blanks and comments
  // Holds the quote character that opened the current literal, or 0 outside quotes.
  char quote = 0;
  enum { kCode, kLineComment, kBlockComment } state = kCode;
  // Trims blanks at both ends; `meaningful` guarantees a non-blank character, so the position
  // found is valid.
  auto finish = [&] {
    const auto b = current.find_first_not_of(" \t\r\n");
    if (meaningful)
      out.push_back({current.substr(b, current.find_last_not_of(" \t\r\n") - b + 1), start});
    current.clear();
    meaningful = false;
  };
  for (size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    const char next = i + 1 < script.size() ? script[i + 1] : '\0';
    // Comment text is still added to the statement by the fallthrough below; only `meaningful`
    // ignores it, and a semicolon inside a comment does not split.
    if (state == kLineComment) {
      if (c == '\n') state = kCode;
    } else if (state == kBlockComment) {
      if (c == '*' && next == '/') {
        current += "*/";
        ++i;
        state = kCode;
        continue;
      }
    } else if (quote != 0) {
      // In 'it''s' the second quote closes the literal and the third opens it again, so a
      // semicolon after it stays inside; backslashes have no effect.
      if (c == quote) quote = 0;  // a doubled quote closes and opens again
    } else if (c == '-' && next == '-') {
      state = kLineComment;
    } else if (c == '/' && next == '*') {
      state = kBlockComment;
      current += "/*";
      ++i;
      continue;
    } else if (c == ';') {
      // The semicolon itself is dropped from both statements.
      finish();
      continue;
    } else {
      // An opening quote also makes the statement meaningful.
      if (c == '\'' || c == '"' || c == '`') quote = c;
      if (!meaningful && !std::isspace(static_cast<unsigned char>(c))) {
        meaningful = true;
        start = line;
      }
    }
    current += c;
    if (c == '\n') ++line;
  }
  // A last statement needs no semicolon.
  finish();
  return out;
}

// The first word of a statement, comments and opening parentheses skipped, in upper case.
std::string FirstWord(const std::string &text) {
  size_t i = 0;
  while (i < text.size()) {
    // Opening parentheses are skipped, so "(SELECT 1)" starts with SELECT.
    if (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == '(') {
      ++i;
    } else if (text.compare(i, 2, "--") == 0) {
      i = text.find('\n', i);
      // A comment that never ends leaves no word.
      if (i == std::string::npos) return "";
    } else if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i + 2);
      if (i == std::string::npos) return "";
      i += 2;
    } else {
      break;
    }
  }
  std::string word;
  // The word ends at the first non-letter: "SELECT*" gives SELECT.
  while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i])))
    word += static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
  return word;
}

// Statements that only read, run with read-only access.
bool Reads(const std::string &text) {
  // Anything else, including an empty first word, counts as writing.
  const std::string w = FirstWord(text);
  return w == "SELECT" || w == "WITH" || w == "VALUES" || w == "SHOW" || w == "EXPLAIN" ||
         w == "DESCRIBE" || w == "DESC";
}

// Statements that give rows although they may write.
bool GivesRows(const std::string &text) {
  return Reads(text) || FirstWord(text) == "PRAGMA";
}

}  // namespace

int Sql(const fs::path &rootArg, const std::optional<std::string> &text,
        const std::optional<std::string> &sourceName, const RowStyle &style) {
  std::string script;
  if (text) {
    script = *text;
  } else {
    // Without an argument, all of standard input is read before anything is split or run.
    script.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  const std::vector<Statement> statements = SplitStatements(script);
  if (statements.empty()) {
    std::cerr << "corbel: no SQL statement given (as an argument or on standard input)\n";
    // A script of only blanks and comments is a usage error, before the root is opened.
    return kUsage;
  }
  bool readOnly = true;
  // One writing statement makes the whole session open with write access.
  for (const Statement &s : statements) readOnly = readOnly && Reads(s.text);

  Session session;
  if (int rc = session.Open(rootArg, readOnly ? Access::kReadOnly : Access::kWrite); rc != kSuccess)
    return rc;
  // The database check happens before the framework starts, so a root without one fails early.
  if (RequireDatabase(session.root()) != kSuccess) return kFailure;
  if (!session.Start()) return kFailure;

  std::vector<std::string> names;
  ForEach<ConnParamsEntry>(GetConnParamsList(), [&](ConnParamsEntry *e) {
    // A connection with no name is listed as an empty name.
    names.emplace_back(e->connectionName ? e->connectionName : "");
  });
  std::string list;
  for (const std::string &n : names) list += (list.empty() ? "" : ", ") + n;
  std::string source;
  if (sourceName) {
    // The given name must match a listed one exactly, case included.
    if (std::find(names.begin(), names.end(), *sourceName) == names.end())
      return FailPlain("no data source " + *sourceName + " in " + session.root().string() +
                       " (its data sources: " + list + ")");
    source = *sourceName;
  } else if (names.size() == 1) {
    source = names.front();
  } else {
    // Reached with no data source as well as with several; with none the list in parentheses is
    // empty.
    return FailPlain(session.root().string() + " has " +
                     Count(static_cast<long>(names.size()), "data source", "data sources") + " (" +
                     list + "): name one with --source");
  }
  CorbelClearLastError();
  // One connection lease serves every statement and is held until the function returns.
  corbel::ConnectionLease connection(source.c_str());
  if (!connection) return Fail("no connection to data source " + source);

  const bool several = statements.size() > 1;
  const bool json = style.format == Format::Json;
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  bool firstRows = true;
  for (size_t i = 0; i < statements.size(); ++i) {
    const Statement &s = statements[i];
    const std::string where =
        several ? "statement " + std::to_string(i + 1) + " (line " + std::to_string(s.line) + ")"
                : "the statement";
    // Clearing before each statement lets Fail report this statement's error and not an earlier
    // one.
    CorbelClearLastError();
    if (GivesRows(s.text)) {
      corbel::ResultSetPtr set(ExecuteQuery(connection.get(), s.text.c_str()));
      // A failing statement stops the script; earlier statements keep their effect and any table
      // or CSV output already printed stays.
      if (!set) return Fail(where + " failed");
      if (json) {
        std::ostringstream rows;
        WriteResultSet(rows, set.get(), style);
        // In JSON each result set is written to a string and parsed back, so the results form one
        // array printed after all statements have run; a later failure means none of it is
        // printed.
        results.push_back(nlohmann::ordered_json::parse(rows.str()));
        continue;
      }
      // A blank line separates consecutive result sets, CR LF in CSV to match its line ends.
      if (!firstRows) std::cout << (style.format == Format::Csv ? "\r\n" : "\n");
      firstRows = false;
      WriteResultSet(std::cout, set.get(), style);
    } else {
      int64_t changed = -1;
      // Success is a return of exactly 1; `changed` stays -1 unless a count is reported.
      if (ExecuteUpdateWithCount(connection.get(), s.text.c_str(), &changed) != 1)
        return Fail(where + " failed");
      // Change counts go through Inform, so --quiet silences them, and JSON output leaves them
      // out.
      if (changed >= 0 && !json) Inform("(" + Count(changed, "row", "rows") + " changed)");
    }
  }
  // A lone statement prints its rows array by itself; with several statements the output is an
  // array of arrays even when only one of them gave rows, while writing statements add no entry.
  if (json) std::cout << (results.size() == 1 && !several ? results[0] : results).dump(2) << "\n";
  return kSuccess;
}

// ---- describe ------------------------------------------------------------------------------

namespace {

// Builds the JSON form of one table that both the JSON report and PrintTable read.
nlohmann::ordered_json DescribeTable(const TableDefn *t) {
  nlohmann::ordered_json columns = nlohmann::ordered_json::array();
  ForEach<ColumnDefn>(t->columns, [&](ColumnDefn *c) {
    nlohmann::ordered_json column = {{"name", c->name},
                                     {"type", TypeName(c->type)},
                                     {"maxSize", c->maxSize},
                                     {"nullable", c->nullable != 0},
                                     {"unique", c->unique != 0}};
    // The default goes through ValueText, so it reads as the same value would in printed rows.
    column["default"] = c->defaultValue
                            ? nlohmann::ordered_json(ValueText(c->defaultValue, c->type))
                            : nlohmann::ordered_json(nullptr);
    column["generator"] = c->generatorName ? nlohmann::ordered_json(c->generatorName)
                                           : nlohmann::ordered_json(nullptr);
    if (const AllowedValues *a = c->allowedValues) {
      nlohmann::ordered_json values = nlohmann::ordered_json::array();
      // The values form a null-terminated array, and a null array gives no values.
      for (char **v = a->values; v != nullptr && *v != nullptr; ++v) values.push_back(*v);
      if (a->isRange)
        column["allowed"] = {{"from", values.size() > 0 ? values[0] : nullptr},
                             {"to", values.size() > 1 ? values[1] : nullptr}};
      else
        column["allowed"] = values;
    } else {
      column["allowed"] = nullptr;
    }
    // Unlike the table description, a column's description key is only present when set.
    if (c->description) column["description"] = c->description;
    columns.push_back(std::move(column));
  });
  nlohmann::ordered_json key = nlohmann::ordered_json::array();
  nlohmann::ordered_json foreign = nlohmann::ordered_json::array();
  if (const ConstraintDefn *k = t->constraints) {
    // Takes primaryKeyCount names, in the order the constraint holds them.
    for (int32_t i = 0; i < k->primaryKeyCount; ++i) key.push_back(k->primaryKeyColumns[i]);
    ForEach<ForeignKeyDefn>(k->foreignKeys, [&](ForeignKeyDefn *f) {
      foreign.push_back({{"column", f->fkLocalColumn ? f->fkLocalColumn : ""},
                         {"references", f->referenceTableName ? f->referenceTableName : ""},
                         {"referenceColumn", f->fkReferenceColumn ? f->fkReferenceColumn : ""},
                         {"onDelete", "CASCADE"}});
    });
  }
  nlohmann::ordered_json referencedBy = nlohmann::ordered_json::array();
  // Every table is scanned, this one included, and names compare case-insensitively, so a
  // self-reference appears under both foreign keys and referenced by.
  for (TableDefn *other : DictionaryTables()) {
    if (other->constraints == nullptr) continue;
    ForEach<ForeignKeyDefn>(other->constraints->foreignKeys, [&](ForeignKeyDefn *f) {
      if (f->referenceTableName && strcasecmp(f->referenceTableName, t->name) == 0)
        referencedBy.push_back(
            {{"table", other->name},
             {"column", f->fkLocalColumn ? f->fkLocalColumn : ""},
             {"referenceColumn", f->fkReferenceColumn ? f->fkReferenceColumn : ""}});
    });
  }
  nlohmann::ordered_json out = {{"name", t->name}};
  out["description"] =
      t->description ? nlohmann::ordered_json(t->description) : nlohmann::ordered_json(nullptr);
  out["columns"] = columns;
  out["primaryKey"] = key;
  out["foreignKeys"] = foreign;
  out["referencedBy"] = referencedBy;
  return out;
}

// A null is blank, a string goes without quotes, and anything else is its JSON text: 5 becomes
// "5", true becomes "true".
std::string Text(const nlohmann::ordered_json &v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

void PrintTable(const nlohmann::ordered_json &t) {
  std::cout << "Table " << t["name"].get<std::string>();
  if (!t["description"].is_null()) std::cout << ": " << t["description"].get<std::string>();
  std::cout << "\n";
  const std::vector<std::string> heads = {"Column",  "Type",         "Size",          "Null",
                                          "Default", "Generated by", "Allowed values"};
  std::vector<std::vector<std::string>> lines;
  for (const auto &c : t["columns"]) {
    std::string allowed;
    if (c["allowed"].is_object()) {
      allowed = Text(c["allowed"]["from"]) + " .. " + Text(c["allowed"]["to"]);
    } else if (c["allowed"].is_array()) {
      for (const auto &v : c["allowed"]) allowed += (allowed.empty() ? "" : ", ") + Text(v);
    }
    // A size of 0 or less leaves the cell blank.
    const int size = c["maxSize"].get<int>();
    lines.push_back({c["name"].get<std::string>(), c["type"].get<std::string>(),
                     size > 0 ? std::to_string(size) : "",
                     c["nullable"].get<bool>() ? "" : "not null", Text(c["default"]),
                     Text(c["generator"]), allowed});
  }
  std::vector<size_t> width(heads.size());
  for (size_t i = 0; i < heads.size(); ++i) {
    width[i] = heads[i].size();
    // Width is the widest of the heading and the cells, so the padding below never goes negative.
    for (const auto &l : lines) width[i] = std::max(width[i], l[i].size());
  }
  auto print = [&](const std::vector<std::string> &cells) {
    std::string s = " ";
    for (size_t i = 0; i < cells.size(); ++i)
      s += " " + cells[i] + std::string(width[i] - cells[i].size(), ' ') + " ";
    while (!s.empty() && s.back() == ' ') s.pop_back();
    std::cout << s << "\n";
  };
  print(heads);
  std::vector<std::string> rule;
  for (size_t w : width) rule.push_back(std::string(w, '-'));
  print(rule);
  for (const auto &l : lines) print(l);
  std::string key;
  for (const auto &k : t["primaryKey"]) key += (key.empty() ? "" : ", ") + k.get<std::string>();
  std::cout << "Primary key: " << (key.empty() ? "(none)" : key) << "\n";
  std::string unique;
  // Unique columns come from each column's flag; the line is left out when there are none.
  for (const auto &c : t["columns"])
    if (c["unique"].get<bool>())
      unique += (unique.empty() ? "" : ", ") + c["name"].get<std::string>();
  if (!unique.empty()) std::cout << "Unique: " << unique << "\n";
  if (!t["foreignKeys"].empty()) {
    std::cout << "Foreign keys (ON DELETE CASCADE, as every foreign key is created):\n";
    for (const auto &f : t["foreignKeys"])
      std::cout << "  " << Text(f["column"]) << " -> " << Text(f["references"]) << "("
                << Text(f["referenceColumn"]) << ")\n";
  }
  if (!t["referencedBy"].empty()) {
    std::cout << "Referenced by:\n";
    for (const auto &r : t["referencedBy"])
      std::cout << "  " << Text(r["table"]) << "(" << Text(r["column"]) << ") -> "
                << Text(r["referenceColumn"]) << "\n";
  }
}

}  // namespace

int Describe(const fs::path &rootArg, const std::optional<std::string> &table, Report report) {
  Session session;
  // kNone access, and the framework is never started: only the dictionary files of the data
  // directory are loaded.
  if (int rc = session.Open(rootArg, Access::kNone); rc != kSuccess) return rc;
  InitDataDictionary();
  CorbelClearLastError();
  if (!LoadDataDictFiles(session.DataDir().c_str())) {
    // The dictionary is released on this path as well as at the end.
    DeInitDataDictionary();
    return Fail("cannot read the dictionary of " + session.root().string());
  }
  int rc = kSuccess;
  nlohmann::ordered_json out;
  if (table) {
    const TableDefn *t = GetTableDefn(table->c_str());
    if (t == nullptr) {
      // An unknown table still releases the dictionary below before returning the failure.
      rc = FailPlain("no table " + *table + " in the dictionary of " + session.root().string());
    } else {
      out = DescribeTable(t);
    }
  } else {
    out = nlohmann::ordered_json::array();
    // Without a table name every table is described, in dictionary order.
    for (TableDefn *t : DictionaryTables()) out.push_back(DescribeTable(t));
  }
  if (rc == kSuccess) {
    if (report == Report::Json) {
      std::cout << out.dump(2) << "\n";
    } else if (table) {
      // PrintTable expects a single table object, so it is used only when a name was given.
      PrintTable(out);
    } else {
      std::cout << Count(static_cast<long>(out.size()), "table", "tables") << "\n";
      for (const auto &t : out) {
        std::string key;
        for (const auto &k : t["primaryKey"])
          key += (key.empty() ? "" : ", ") + k.get<std::string>();
        char line[1024];
        // Each summary line is cut at 1023 characters, then trailing blanks from empty fields are
        // trimmed.
        std::snprintf(line, sizeof line, "  %-24s %-12s key %-20s %s", Text(t["name"]).c_str(),
                      Count(static_cast<long>(t["columns"].size()), "column", "columns").c_str(),
                      key.empty() ? "(none)" : key.c_str(), Text(t["description"]).c_str());
        std::string s = line;
        while (!s.empty() && s.back() == ' ') s.pop_back();
        std::cout << s << "\n";
      }
    }
  }
  DeInitDataDictionary();
  return rc;
}

}  // namespace corbeltool
