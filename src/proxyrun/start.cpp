/*
 * Keeps a proxy connected by turning one Config into a run of sessions. Start rejects conflicting
 * video modes, puts the liveness heartbeat on its own thread and gives RunStartLoop the steps for
 * building a Proxy and running a session with it. The same ctx goes to the heartbeat, the loop and
 * the session helpers, so ending it is how the caller stops the whole call.
 */
#include "proxyrun/start.h"

#include <thread>

#include "clilog/clilog.h"
#include "proxyrun/proxy.h"
#include "relaysession/start_loop.h"
#include "relaysession/status_emitter.h"
#include "relaysession/stop_watcher.h"
#include "version/version.h"

namespace tavix::proxyrun {
namespace {

// One session of a registered proxy, from the banner to the end of Run. Returns when the
// proxy's context has ended.
void runSession(const base::Context& ctx, const Config& cfg, Proxy& proxy) {
  if (cfg.Liveness) cfg.Liveness->markConnected();
  const auto sessionStart = base::Clock::now();
  clilog::Printf("Tavix Proxy {}", version::Full());
  clilog::Printf("Connected to {} as proxy (session={:08x})", cfg.RelayAddr, cfg.SessionID);
  clilog::Printf("MAVLink: will listen on {} once a client pairs, drone at {}", cfg.MavlinkListen,
                 cfg.DroneMavlink);
  clilog::Printf("RTSP: drone at {}", cfg.DroneRTSP.Addr);

  relaysession::StatusEmitter emitter(
      ctx, cfg.timings.statusEmitInterval,
      relaysession::StatusTick<ProxyStatus>([&] { return proxy.Status(sessionStart); },
                                            cfg.OnStatus));
  proxy.StartVideoSource();
  // Says goodbye when the caller stops: the DISCONNECT leaves before the socket closes.
  relaysession::StopWatcher watcher(ctx, [&proxy] {
    (void)proxy.SendBye();
    proxy.Close();
  });
  (void)proxy.Run();
  watcher.Finish();
  // The emitter's callback borrows proxy and sessionStart, so it is stopped while both still
  // exist.
  emitter.Stop();
}

}  // namespace

base::Status Start(const base::Context& ctx, Config cfg) {
  if (cfg.RTPSinkPort > 0 && (cfg.SimAutoPull || cfg.AutoPullVideo)) {
    return base::Fail("proxyrun: RTP sink and RTSP auto-pull are mutually exclusive video modes");
  }
  // Joined when Start returns. The lambda takes no stop token, so the heartbeat has to end through
  // ctx; it can borrow cfg because the parameter outlives this local.
  std::jthread heartbeat(
      [&] { runLivenessHeartbeat(ctx, cfg.Liveness, cfg.timings.heartbeatInterval); });
  relaysession::StartSteps<Proxy> steps;
  steps.make = [&cfg] { return Proxy::NewProxy(cfg); };
  steps.runSession = [&](Proxy& proxy) { runSession(ctx, cfg, proxy); };
  if (cfg.Liveness) {
    steps.onAttempt = [&cfg] { cfg.Liveness->markAttempt(); };
    steps.onFailure = [&cfg](const base::Error& err) { cfg.Liveness->markDisconnected(err); };
  }
  steps.buildFailedLine = "Proxy init failed";
  return relaysession::RunStartLoop(ctx, cfg.timings, steps);
}

}  // namespace tavix::proxyrun
