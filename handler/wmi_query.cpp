// The process command-line query, in two steps as the management service wants it:
// connect once, then query on the connection; the caller releases it afterwards.
#include "handler/wmi_query.h"

#include <corbel/log.h>

#include <vector>

#include "platform/process_query.h"
#include "platform/unicode.h"
#include "support/log.h"

namespace ovr {
namespace {

// The connection of this run; none until ConnectWmiNamespace connects.
platform::ProcessQuery gv_wmiService;

constexpr char16_t kWanted[] = u"pdfsam-community";

}  // namespace

int32_t ConnectWmiNamespace() {
  // Any earlier connection is dropped first, so each call connects from scratch.
  gv_wmiService.reset();
  platform::ProcessQueryStep failedStep = platform::ProcessQueryStep::InitializeCom;
  const int32_t rc = platform::ConnectProcessQuery(gv_wmiService, failedStep);
  const unsigned code = static_cast<unsigned>(rc);
  // failedStep reports which stage failed. When the failure comes after ConnectNamespace, the
  // "Connected" line is still logged, followed by the proxy error.
  if (rc < 0 && failedStep == platform::ProcessQueryStep::InitializeCom) {
    LogError("GetValuesUsingWMIQuery : Failed to initialize COM library. Error code = 0x%x\n", code);
  } else if (rc < 0 && failedStep == platform::ProcessQueryStep::CreateLocator) {
    LogError("GetValuesUsingWMIQuery : Failed to create IWbemLocator object. Err code = 0x%x\n", code);
  } else if (rc < 0 && failedStep == platform::ProcessQueryStep::ConnectNamespace) {
    LogError("GetValuesUsingWMIQuery :Could not connect. Error code = 0x%x\n", code);
  } else {
    LogInfo("GetValuesUsingWMIQuery : Connected to ROOT\\CIMV2 WMI namespace\n");
    if (rc < 0) LogError("GetValuesUsingWMIQuery :Could not set proxy blanket. Error code = 0x%x\n", code);
  }
  // The negative code is returned even after a connection is made; GetValuesUsingWMIQuery looks
  // only at gv_wmiService, not at this code.
  return rc;
}

int32_t GetValuesUsingWMIQuery(std::u16string &commandLine) {
  if (!gv_wmiService) {
    LogInfo("WMI connection failed. So ignoring WMI Check\n");
    // Returning 0 here makes a missing connection look the same as a query that matched nothing.
    return 0;
  }
  std::vector<std::u16string> matches;
  const int32_t rc = platform::QueryProcessCommandLines(gv_wmiService, kWanted, matches);
  // A failed query is only logged; any matches it produced are still taken before the code is
  // returned.
  if (rc < 0) {
    LogError("GetValuesUsingWMIQuery : Query for the required wmi class is failed . Error code = 0x%x\n",
             static_cast<unsigned>(rc));
  }
  // Each match overwrites `commandLine`, so the last one wins. Its UTF-8 copy is made before the
  // move so it can be logged.
  for (std::u16string &line : matches) {
    std::string text;
    platform::Utf16ToUtf8(line, text);
    commandLine = std::move(line);
    LogInfo("GetValuesUsingWMIQuery : The required Value is given by: %s\n",
            log::Escaped(text).c_str());
  }
  LogDebug("GetValuesUsingWMIQuery : Going to clean the allocated resources .\n");
  // Non-negative codes from the query are reported as 0.
  return rc < 0 ? rc : 0;
}

void ReleaseWmiConnection() { gv_wmiService.reset(); }

}  // namespace ovr
