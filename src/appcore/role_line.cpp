/*
 * Logs the run's role and state as one line, or nothing without a role.
 */
#include "appcore/role_line.h"

#include "clilog/clilog.h"

namespace tavix::appcore {

bool logRoleLine(const RelayRun& run) {
  if (run.role() == Role::kNone) return false;
  clilog::Printf("[relay] role={} \u00b7 {}", roleText(run.role()), run.relayStateWord());
  return true;
}

}  // namespace tavix::appcore
