// TunnelWatchdog: ends a session whose tunnels have gone quiet. Once a tunnel was opened, a
// session that sees no OPEN_TUNNEL and no tunnel datagram for the time-out is ended, so the start
// loop reconnects; a session that never had a tunnel is never ended here.
//
// Owns the time of the last tunnel activity. touch runs on the session's read task for every
// tunnel datagram (a lock-free store); run is the watchdog's task. Nothing fails.
#pragma once

#include <chrono>
#include <functional>

#include "base/context.h"
#include "base/time_cell.h"

namespace tavix::clientrun {

class TunnelWatchdog {
 public:
  TunnelWatchdog(std::chrono::nanoseconds checkInterval, std::chrono::nanoseconds timeout)
      : checkInterval_(checkInterval), timeout_(timeout) {}

  // A tunnel was opened or carried a datagram just now.
  void touch() { lastActivity_.StoreNow(); }
  // Checks every checkInterval until `ctx` ends; once the last activity is older than the
  // time-out, logs it, calls `onQuiet` and returns.
  void run(const base::Context& ctx, const std::function<void()>& onQuiet) const;

 private:
  const std::chrono::nanoseconds checkInterval_;
  const std::chrono::nanoseconds timeout_;
  base::TimeCell lastActivity_;  // empty until the first OPEN_TUNNEL
};

}  // namespace tavix::clientrun
