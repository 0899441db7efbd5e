// The subcommands of the corbel tool. Each returns the tool's exit code (0 success, 1
// failure, 2 usage) after writing its output and, on failure, one line per cause on standard
// error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rows.h"
#include "tool.h"

namespace corbeltool {

enum class Report { Text, Json };

int Check(const fs::path &root, Report report);
int Ddl(const fs::path &root, const std::optional<std::string> &dialect,
        const std::vector<std::string> &tables);
int Init(const fs::path &root);
int Status(const fs::path &root, Report report);
int Dump(const fs::path &root, const std::string &table, const std::string &where,
         const RowStyle &style);
int Import(const fs::path &root, const std::string &file);
int Save(const fs::path &root, const std::vector<std::string> &tables);
int StoredQueries(const fs::path &root, bool run, const std::vector<int32_t> &ids,
                  const RowStyle &style);
int Sql(const fs::path &root, const std::optional<std::string> &text,
        const std::optional<std::string> &source, const RowStyle &style);
int Describe(const fs::path &root, const std::optional<std::string> &table, Report report);
int DsnCreate(const std::string &file);

// ---- shared by the subcommands -------------------------------------------------------------

// The data sources, their connections and the tables loaded of a started framework.
void PrintStatus(const std::string &root, Report report);

// Native SQLite data sources of the root whose database file does not exist yet.
std::vector<std::string> MissingDatabaseFiles(const fs::path &root);
// Looking must not create: kFailure with a message when a database file is missing.
int RequireDatabase(const fs::path &root);

// The problems of the root's data-source files against the dictionary loaded: unknown
// providers and database types, map entries naming a data source that is not listed, tables
// without a data source. Loads and frees the files itself (the framework is not started).
std::vector<std::string> ConfigurationProblems(const fs::path &dataDir);

// Why `where` cannot select from `table` ("" when it can): a text that does not parse, a
// column the table does not have, a value that is no value of its column's type.
std::string CriteriaProblem(const std::string &table, const std::string &where);

}  // namespace corbeltool
