// Checks a root's dictionary files as a person editing them needs it: every problem with the
// file and line it is on, instead of the loader's log lines about skipped tables.
#pragma once

#include <string>
#include <vector>

namespace corbeltool {

struct Problem {
  std::string file;  // path as it was opened
  long line;         // 1-based; 0 when the problem has no line
  std::string text;  // what is wrong
};

// Reads "<dataDir>/datadictionary.txt" and every file it names; the problems in file order.
std::vector<Problem> CheckDictionary(const std::string &dataDir);

}  // namespace corbeltool
