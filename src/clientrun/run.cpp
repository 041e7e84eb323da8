// The session: its tasks, the keepalive and the tunnel watchdog.
#include "base/text.h"
#include "clientrun/client.h"
#include "clientrun/wait.h"
#include "clilog/clilog.h"
#include "protocol/constants.h"

namespace tavix::clientrun {

// Blocks until the session's context ends, either from outside or because one of the two loops
// below cancels the task group. Both ways return no error; a session that timed out is followed by
// a new one from Start's loop.
base::Status Client::Run() {
  tasks_.Go([this](const base::Context& ctx) { handleMessages(ctx); });
  tasks_.Go([this](const base::Context& ctx) { keepaliveLoop(ctx); });
  tasks_.Go([this](const base::Context& ctx) { tunnelWatchdogLoop(ctx); });
  startRTPSessionTasks();
  tasks_.Go([this](const base::Context& ctx) { startRTSPListener(ctx); });
  WaitDone(ctx());
  return {};
}

void Client::keepaliveLoop(const base::Context& ctx) {
  while (ctx.SleepFor(timings_.keepaliveInterval)) {
    auto last = lastAckTime_.Load();
    // An unset time does not count as silence. The check comes before the send, so a session being
    // given up sends no further keepalive.
    if (last && base::Clock::now() - *last > timings_.serverSilenceTimeout) {
      clilog::Print("Server timeout, reconnecting...");
      tasks_.Cancel();
      return;
    }
    (void)sendV2Control({protocol::TypeKeepalive, sessionID_, {}});
  }
}

void Client::tunnelWatchdogLoop(const base::Context& ctx) {
  while (ctx.SleepFor(timings_.tunnelActivityCheckInterval)) {
    // Empty until the first OPEN_TUNNEL: a session without tunnels is never ended here.
    auto last = lastTunnelActivity_.Load();
    // Checked once per tick: with the defaults of 2s and 10s, the session ends about 10 to 12s
    // after the last activity.
    if (last && base::Clock::now() - *last > timings_.tunnelActivityTimeout) {
      clilog::Printf("Tunnel watchdog: no activity for {}, reconnecting...",
                     base::FormatDuration(timings_.tunnelActivityTimeout));
      tasks_.Cancel();
      return;
    }
  }
}

}  // namespace tavix::clientrun
