// The client's control messages beyond the shared ones, the session's tasks and the tunnel
// watchdog.
#include "base/text.h"
#include "clientrun/client.h"
#include "clilog/clilog.h"
#include "protocol/constants.h"

namespace tavix::clientrun {

bool Client::onControl(const protocol::Envelope& env) {
  if (env.Type != protocol::TypeRequestTunnelNACK) return false;
  handleRequestTunnelNACK(env.Payload);
  return true;
}

base::Status Client::Run() {
  session_.Start();
  session_.go([this](const base::Context& ctx) { tunnelWatchdogLoop(ctx); });
  startRTPSessionTasks();
  session_.go([this](const base::Context& ctx) { startRTSPListener(ctx); });
  ctx().Wait();
  return {};
}

void Client::tunnelWatchdogLoop(const base::Context& ctx) {
  while (ctx.SleepFor(timings_.tunnelActivityCheckInterval)) {
    // Empty until the first OPEN_TUNNEL: a session without tunnels is never ended here.
    auto last = lastTunnelActivity_.Load();
    if (last && base::Clock::now() - *last > timings_.tunnelActivityTimeout) {
      clilog::Printf("Tunnel watchdog: no activity for {}, reconnecting...",
                     base::FormatDuration(timings_.tunnelActivityTimeout));
      session_.Cancel();
      return;
    }
  }
}

}  // namespace tavix::clientrun
