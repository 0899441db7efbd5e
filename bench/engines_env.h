// The test engines of scripts/engines.sh for the benchmarks that run on real databases.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

// Loads the env file of the test engines into this process, starting them when needed.
inline bool LoadEngines(const std::string &sourceDir) {
  if (const char *ready = std::getenv("CORBEL_ENGINES_READY"); ready && std::string(ready) == "1")
    return true;
  const std::string script = sourceDir + "/scripts/engines.sh";
  if (std::system((script + " start >/dev/null 2>&1").c_str()) != 0) return false;
  FILE *p = popen((script + " env 2>/dev/null").c_str(), "r");
  if (p == nullptr) return false;
  char path[4096] = "";
  bool got = std::fgets(path, sizeof path, p) != nullptr;
  pclose(p);
  if (!got) return false;
  std::string file = path;
  while (!file.empty() && (file.back() == '\n' || file.back() == '\r')) file.pop_back();
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("export ", 0) != 0) continue;
    size_t eq = line.find('=');
    std::string name = line.substr(7, eq - 7), value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '\'') value = value.substr(1, value.size() - 2);
    setenv(name.c_str(), value.c_str(), 1);
  }
  return std::getenv("CORBEL_ENGINES_READY") != nullptr;
}
