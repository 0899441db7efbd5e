// corbel dsn create: ODBC data sources from a description file, one a line, each line
// checked on its own so that a mistake in one cannot shift the next.
#include <odbcinst.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "commands.h"

namespace corbeltool {

namespace {

// The drivers the ODBC configuration lists.
std::vector<std::string> InstalledDrivers() {
  // SQLGetInstalledDrivers fills the buffer with NUL-terminated names and ends the list with an
  // empty one. The loop stops there or at the buffer end. On failure the list is empty, and every
  // line then fails with "installed: none".
  std::vector<std::string> drivers;
  char buffer[8192] = "";
  WORD length = 0;
  if (!SQLGetInstalledDrivers(buffer, sizeof buffer, &length)) return drivers;
  for (const char *p = buffer; *p != '\0' && p < buffer + sizeof buffer; p += std::strlen(p) + 1)
    drivers.emplace_back(p);
  return drivers;
}

// The ODBC installer's own message for its last failure, or "".
std::string InstallerMessage() {
  // Record 1 is the installer's first error; if there is none, "" is returned.
  DWORD code = 0;
  char message[SQL_MAX_MESSAGE_LENGTH] = "";
  WORD length = 0;
  if (SQLInstallerError(1, &code, message, sizeof message, &length) != SQL_SUCCESS) return "";
  return message;
}

}  // namespace

// Each line holds six words followed by the rest of the line as the driver name, which may contain
// spaces. For "s d host u p db My Driver", the words are s..db and the driver is "My Driver". A
// bad line sets rc to failure, but the following lines are still tried.
int DsnCreate(const std::string &fileArg) {
  const fs::path file = UserPath(fileArg);
  std::ifstream in(file);
  if (!in) return FailPlain(fileArg + ": cannot be read");
  const std::vector<std::string> drivers = InstalledDrivers();
  std::string known;
  for (const std::string &d : drivers) known += (known.empty() ? "" : ", ") + d;
  int rc = kSuccess;
  long created = 0;
  std::string text;
  for (long number = 1; std::getline(in, text); ++number) {
    // Drops the CR of CRLF line ends, so it does not become part of the driver name.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    std::istringstream line(text);
    std::vector<std::string> w;
    for (std::string word; w.size() < 6 && line >> word;) w.push_back(word);
    // Blank lines and lines whose first word starts with '#' are skipped. w[0] cannot be empty
    // because >> reads only non-empty words.
    if (w.empty() || w[0][0] == '#') continue;
    std::string driver;
    std::getline(line, driver);
    const auto b = driver.find_first_not_of(" \t");
    driver = b == std::string::npos ? "" : driver.substr(b, driver.find_last_not_of(" \t") - b + 1);
    const std::string at = fileArg + ":" + std::to_string(number) + ": ";
    if (w.size() < 6 || driver.empty()) {
      rc =
          FailPlain(at +
                    "expected name, description, server, user, password, database and "
                    "driver (NULL for none), found " +
                    Count(static_cast<long>(w.size() + (driver.empty() ? 0 : 1)), "word", "words"));
      continue;
    }
    if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) {
      rc = FailPlain(at + "data source " + w[0] + ": no ODBC driver named \"" + driver +
                     "\" (installed: " + (known.empty() ? "none" : known) + ")");
      continue;
    }
    // Clears any error left by an earlier line, so that a failure here is not mixed with it.
    CorbelClearLastError();
    if (!CreateDSN(w[0].c_str(), w[1].c_str(), w[2].c_str(), w[3].c_str(), w[4].c_str(),
                   w[5].c_str(), driver.c_str())) {
      const std::string why = InstallerMessage();
      rc = Fail(at + "data source " + w[0] + " could not be created" +
                (why.empty() ? "" : ": " + why));
      continue;
    }
    ++created;
    Inform("data source " + w[0] + " created (driver " + driver + ")");
  }
  // A file holding only blank and comment lines fails; when lines have failed, rc already says so.
  if (created == 0 && rc == kSuccess) return FailPlain(fileArg + " describes no data source");
  return rc;
}

}  // namespace corbeltool
