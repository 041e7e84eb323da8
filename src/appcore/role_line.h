// The start-up line that names the machine's role and where the relay run stands,
// "[relay] role=<role> · <state>". It is the last start-up line when the machine has a role; a
// first run has none yet, so the line waits for the setup screen to give it one. GUI thread.
#pragma once

#include "appcore/relay_run.h"

namespace tavix::appcore {

// Logs the line through the standard logger (so it reaches the console and the log file), only
// when the run has a role; returns whether it did.
bool logRoleLine(const RelayRun& run);

}  // namespace tavix::appcore
