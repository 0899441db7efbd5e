// corbel: the framework's command-line tool. It uses the library's public interface only, as
// an application would, so what it shows is what an application gets.
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands.h"

using namespace corbeltool;

namespace {

// The pre-parse scan below refuses any first plain word not listed here, so a subcommand added
// with add_subcommand must also be added here or it is reported as unknown before CLI11 sees it.
const char *const kSubcommands[] = {"check", "ddl",      "init", "status",
                                    "dump",  "import",   "save", "stored-queries",
                                    "sql",   "describe", "dsn",  "help"};

// A usage mistake: one line naming it and where help is, exit code 2.
int Usage(const std::string &what, const std::string &help = "corbel --help") {
  std::cerr << "corbel: " << what << "; see " << help << std::endl;
  return kUsage;
}

// The positional words of a subcommand that takes ROOT first: ROOT comes from CORBEL_ROOT
// when the first word is not a directory and the environment names one.
struct Positionals {
  // The root directory, either the first positional word or the value of CORBEL_ROOT.
  fs::path root;
  // The words after ROOT, which main checks against the subcommand's arity.
  std::vector<std::string> rest;
};

// The first word is ROOT when CORBEL_ROOT is unset or empty, when there are more words than
// maxRest, when it is an existing directory, or when it contains a slash; otherwise ROOT comes
// from the environment and every word is kept. For example, with CORBEL_ROOT=/srv/r, `dump users`
// (maxRest 1) gives root /srv/r and rest {users}, while `dump r2 users` gives root r2 because two
// words exceed maxRest. The result is empty only when there are no words and no environment root.
std::optional<Positionals> SplitRoot(const std::vector<std::string> &words, size_t maxRest) {
  const char *env = std::getenv("CORBEL_ROOT");
  const bool haveEnv = env != nullptr && *env != '\0';
  std::error_code ec;
  // A failed is_directory check only sets ec and counts as not a directory, so a missing path
  // without a slash falls through to the environment root.
  if (!words.empty() &&
      (!haveEnv || words.size() > maxRest || fs::is_directory(UserPath(words[0]), ec) ||
       words[0].find('/') != std::string::npos))
    return Positionals{words[0], {words.begin() + 1, words.end()}};
  if (haveEnv) return Positionals{env, words};
  return std::nullopt;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{
      "corbel: check, create, fill, query and inspect the databases of a corbel framework "
      "root",
      "corbel"};
  // Zero subcommands are allowed at parse time so that a bare `corbel -q` reaches the "no
  // subcommand given" message below instead of a CLI11 error; fallthrough lets the global flags
  // also follow the subcommand name.
  app.require_subcommand(0, 1);
  app.fallthrough();
  app.set_version_flag("--version", std::string("corbel ") + CorbelVersion());
  app.add_flag("-q,--quiet", Options().quiet,
               "no informational lines: only the data asked for and failures");
  app.add_flag("-v,--verbose", Options().verbose,
               "the framework's log lines on standard error too");

  // These variables are shared by the options of several subcommands; only one subcommand runs, so
  // each is read for that one alone.
  std::vector<std::string> words;
  std::string where, dialect, formatName, nullText, source, sqlText;
  bool header = true, run = false;
  // Every positional word goes into one vector because whether the first of them is ROOT is only
  // known after SplitRoot looks at the environment and the count.
  auto rootWords = [&](CLI::App *sub, const std::string &what) {
    sub->add_option("ROOT", words, "framework root directory (default: $CORBEL_ROOT)" + what);
  };
  auto rowOptions = [&](CLI::App *sub) {
    // The same formatName also backs the report subcommands' --format, which allows text or json;
    // the mapping to a row style and a report kind happens after parsing.
    sub->add_option("--format", formatName,
                    "table, csv or json (default: table on a terminal, csv otherwise)")
        ->check(CLI::IsMember({"table", "csv", "json"}));
    sub->add_option("--null", nullText,
                    "the text of a NULL value in a table and in CSV "
                    "(default: nothing; an empty text is \"\" in CSV)");
    // CLI11's "!" form makes --no-header set header to false, and the initial true is the default.
    sub->add_flag("--header,!--no-header", header,
                  "column names first (default), or none (and no row count)");
  };
  auto reportOption = [&](CLI::App *sub) {
    sub->add_option("--format", formatName, "text (default) or json")
        ->check(CLI::IsMember({"text", "json"}));
  };

  CLI::App *check = app.add_subcommand(
      "check", "report every problem of the dictionary and the data-source files, then the tables");
  rootWords(check, "");
  reportOption(check);
  CLI::App *ddl = app.add_subcommand("ddl", "print the CREATE TABLE texts the framework runs");
  rootWords(ddl, ", then the tables (all when none is named)");
  ddl->add_option("--dialect", dialect,
                  "SQL dialect (default: the database type of each table's data source)")
      ->check(CLI::IsMember({"mysql", "pgsql", "firebird", "sqlite"}, CLI::ignore_case));
  CLI::App *init = app.add_subcommand(
      "init", "start the framework: create the tables of a fresh database, write the default data");
  rootWords(init, "");
  CLI::App *status = app.add_subcommand(
      "status", "data sources, connections, tables loaded and their row counts (read-only)");
  rootWords(status, "");
  reportOption(status);
  CLI::App *dump =
      app.add_subcommand("dump", "print the rows of a table that match a criteria (read-only)");
  rootWords(dump, ", then the table");
  dump->add_option("--where", where, "criteria text, e.g. \"status = 'ACTIVE'\"");
  rowOptions(dump);
  CLI::App *import = app.add_subcommand(
      "import", "write the rows of a table-data XML file to the database: all of them or none");
  rootWords(import, ", then the XML file");
  CLI::App *save =
      app.add_subcommand("save", "write the pending rows of the loaded tables to the database");
  rootWords(save, ", then the tables (all with pending rows when none is named)");
  CLI::App *stored = app.add_subcommand(
      "stored-queries", "print the SQL of the stored queries; with --run their rows (read-only)");
  rootWords(stored, ", then QUERY_IDs (all when none is named)");
  stored->add_flag("--run", run, "run each query on its database and print the rows");
  rowOptions(stored);
  CLI::App *sql = app.add_subcommand(
      "sql", "run SQL statements on a data source of the root and print their rows");
  rootWords(sql, ", then the SQL text (default: the statements on standard input)");
  sql->add_option("--source", source, "the data source (needed when the root has several)");
  rowOptions(sql);
  CLI::App *describe = app.add_subcommand(
      "describe",
      "columns, types, keys, foreign keys and allowed values of the dictionary's tables");
  rootWords(describe, ", then the table (all when none is named)");
  reportOption(describe);
  CLI::App *dsn = app.add_subcommand("dsn", "ODBC data sources");
  dsn->require_subcommand(1);
  CLI::App *dsnCreate =
      dsn->add_subcommand("create", "create ODBC data sources from a description file");
  std::string file;
  dsnCreate
      ->add_option("FILE", file,
                   "one data source a line: name description server user password database "
                   "driver (NULL: none)")
      ->required();
  CLI::App *help = app.add_subcommand("help", "this help, or a subcommand's");
  std::string helpFor;
  help->add_option("SUBCOMMAND", helpFor, "the subcommand");

  // Set last: subcommands made before it do not repeat it in their help.
  app.footer(
      "ROOT is a framework root: a directory whose data/ folder holds connparams.txt, "
      "dsn_table_map.txt, datadictionary.txt and the dictionary files (the CORBEL_ROOT "
      "environment variable names it when ROOT is not given). Exit codes: 0 success, 1 "
      "failure, 2 usage. See man corbel.");

  // A first word that is neither a subcommand nor a known option is named as such.
  static const std::set<std::string> globalOptions = {"-q", "--quiet", "-v",       "--verbose",
                                                      "-h", "--help",  "--version"};
  // Only the first word that is not a global flag is examined, and the loop stops there so the
  // subcommand's own arguments are not checked; for example, `corbel -q stat` fails with "unknown
  // subcommand stat". The global flags take no values, so skipping them one word at a time is
  // enough.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (globalOptions.count(word)) continue;
    if (!word.empty() && word[0] == '-') return Usage("unknown option " + word);
    if (std::find(std::begin(kSubcommands), std::end(kSubcommands), word) == std::end(kSubcommands))
      return Usage("unknown subcommand " + word);
    break;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    // The help hint names the subcommand that was parsed, when there is one, such as "corbel dump
    // --help" for an error in dump's arguments.
    std::string where = "corbel --help";
    for (CLI::App *sub : app.get_subcommands()) where = "corbel " + sub->get_name() + " --help";
    return Usage(e.what(), where);
  }
  if (Options().quiet && Options().verbose)
    return Usage("--quiet and --verbose exclude each other");

  if (*help) {
    if (helpFor.empty()) {
      // App::help would show the help of the subcommand chosen, which is "help" itself.
      std::cout << app.get_formatter()->make_help(&app, "corbel", CLI::AppFormatMode::Normal);
      return kSuccess;
    }
    try {
      std::cout << app.get_subcommand(helpFor)->help("corbel");
      return kSuccess;
    } catch (const CLI::Error &) {
      return Usage("unknown subcommand " + helpFor);
    }
  }
  // With require_subcommand(0, 1), at most one subcommand is present, so the front one is the one
  // chosen.
  CLI::App *chosen = app.get_subcommands().empty() ? nullptr : app.get_subcommands().front();
  if (chosen == nullptr) return Usage("no subcommand given");
  const std::string name = chosen->get_name();
  const std::string subHelp = "corbel " + name + " --help";

  RowStyle style;
  // Without --format, rows go out as a table on a terminal and as CSV in a pipe; "text" leaves
  // this default and selects Report::Text, while "json" sets both the row format and the report
  // kind.
  style.format = isatty(STDOUT_FILENO) ? Format::Table : Format::Csv;
  if (formatName == "table") style.format = Format::Table;
  if (formatName == "csv") style.format = Format::Csv;
  if (formatName == "json") style.format = Format::Json;
  style.header = header;
  style.null = nullText;
  const Report report = formatName == "json" ? Report::Json : Report::Text;

  // Every subcommand that reaches this point is either dsn create or a name in the arity table, so
  // rc is assigned before it is returned.
  int rc = kUsage;
  if (*dsnCreate) {
    rc = DsnCreate(file);
  } else {
    // How many words may follow ROOT, and how many must.
    static const std::map<std::string, std::pair<size_t, size_t>> arity = {
        {"check", {0, 0}},       {"init", {0, 0}},
        {"status", {0, 0}},      {"dump", {1, 1}},
        {"import", {1, 1}},      {"describe", {0, 1}},
        {"sql", {0, 1}},         {"ddl", {0, SIZE_MAX}},
        {"save", {0, SIZE_MAX}}, {"stored-queries", {0, SIZE_MAX}}};
    // For example, dump is {1, 1}, so exactly one word must follow ROOT, while ddl, save and
    // stored-queries accept any number.
    const auto [least, most] = arity.at(name);
    const auto split = SplitRoot(words, most);
    if (!split) return Usage("ROOT is missing (give it, or set CORBEL_ROOT)", subHelp);
    const fs::path root = split->root;
    const std::vector<std::string> &rest = split->rest;
    // Only dump and import have a nonzero minimum, so the message names TABLE for dump and FILE
    // for the other one, import.
    if (rest.size() < least)
      return Usage(name == "dump" ? "TABLE is missing" : "FILE is missing", subHelp);
    // rest[most] is the first extra word; for example, `init r x` gives root r and rest {x}, and
    // the error reads "unexpected word x".
    if (rest.size() > most) return Usage("unexpected word " + rest[most], subHelp);
    auto optional = [&](size_t i) {
      return rest.size() > i ? std::optional<std::string>(rest[i]) : std::nullopt;
    };
    if (name == "check") rc = Check(root, report);
    if (name == "ddl")
      rc = Ddl(root, dialect.empty() ? std::nullopt : std::optional<std::string>(dialect), rest);
    if (name == "init") rc = Init(root);
    if (name == "status") rc = Status(root, report);
    if (name == "dump") rc = Dump(root, rest[0], where, style);
    if (name == "import") rc = Import(root, rest[0]);
    if (name == "save") rc = Save(root, rest);
    if (name == "describe") rc = Describe(root, optional(0), report);
    if (name == "sql")
      rc = Sql(root, optional(0),
               source.empty() ? std::nullopt : std::optional<std::string>(source), style);
    if (name == "stored-queries") {
      // Each word must be an entire decimal number in the int32 range: an empty word, a trailing
      // character as in "12a" (end is left at 'a'), an ERANGE result or a value outside int32 is a
      // usage error. Leading spaces are skipped by strtol and accepted.
      std::vector<int32_t> ids;
      for (const std::string &w : rest) {
        char *end = nullptr;
        errno = 0;
        const long id = std::strtol(w.c_str(), &end, 10);
        if (w.empty() || *end != '\0' || errno != 0 || id < INT32_MIN || id > INT32_MAX)
          return Usage("QUERY_ID " + w + " is not a number", subHelp);
        ids.push_back(static_cast<int32_t>(id));
      }
      rc = StoredQueries(root, run, ids, style);
    }
  }

  // Output that could not be written is a failure, whatever the command did.
  std::cout.flush();
  if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
    // errno is read before the message is written, because writing to std::cerr may change it; if
    // no system error was recorded, the text "write error" is used instead.
    const int error = errno;
    std::cerr << "corbel: the output could not be written: "
              << (error != 0 ? std::strerror(error) : "write error") << std::endl;
    return kFailure;
  }
  // rc is the subcommand's own exit code, which is reached only when standard output was written
  // without error.
  return rc;
}
