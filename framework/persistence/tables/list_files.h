// The framework's list files ("loadtablelist.txt", "savetableslist.txt", "defaultdata.txt"):
// where they are looked for and how their lines are read.
#pragma once

#include <fstream>
#include <string>

namespace corbel::persistence {

// Where a list file was opened.
enum class ListPlace { kNone, kWorkingData, kRootData };

// Opens `fileName` at "../data/<fileName>" or else at "<root>/data/<fileName>" (logging
// "Opening <path>" before the second try); with `rootOnly` only the second place is tried.
ListPlace OpenListFile(const char *fileName, bool rootOnly, std::ifstream &in);

// The next line of any length without its line end (LF or CR LF); false at the end.
bool ReadListLine(std::istream &in, std::string &line);

// "../data/", the working-directory data folder the list files are looked for in first.
inline constexpr const char *kWorkingDataDir = "../data/";

}  // namespace corbel::persistence
