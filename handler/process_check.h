// Running-process check: whether a product's executable runs, and its forced termination
// within the window after system start (or always, when the agent asks for it).
#pragma once

#include <cstdint>

#include "handler/run_settings.h"

namespace ovr {

// The id of the first process whose image name matches `exeName` (case-insensitive over at
// most the first 15 characters), other than this process, and whose executable path holds
// settings.processRunningDir when one is set; 0 when none does.
uint32_t IsProcessRunning(const char *exeName, const RunSettings &settings);

// 1 (clear) when nothing of that name runs or it has just been terminated inside the
// force-kill window (settings.forceKillTimeout, held to 5..30 and stored back); 0 (blocked)
// when it runs and may not be terminated now.
int CheckRunningProcess(const char *exeName, RunSettings &settings);

// Terminates every process whose image name equals `exeName` (whole name, any case); true
// when at least one was found. A dry run only reports each process it would terminate.
bool KillProcesses(const char *exeName, bool dryRun = false);

}  // namespace ovr
