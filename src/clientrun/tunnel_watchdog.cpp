#include "clientrun/tunnel_watchdog.h"

#include "base/text.h"
#include "clilog/clilog.h"

namespace tavix::clientrun {

void TunnelWatchdog::run(const base::Context& ctx, const std::function<void()>& onQuiet) const {
  while (ctx.SleepFor(checkInterval_)) {
    // Empty until the first OPEN_TUNNEL: a session without tunnels is never ended here.
    auto last = lastActivity_.Load();
    if (last && base::Clock::now() - *last > timeout_) {
      clilog::Printf("Tunnel watchdog: no activity for {}, reconnecting...",
                     base::FormatDuration(timeout_));
      onQuiet();
      return;
    }
  }
}

}  // namespace tavix::clientrun
