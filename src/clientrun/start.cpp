#include "clientrun/start.h"

#include "base/text.h"
#include "clientrun/client.h"
#include "clientrun/rtp_loss.h"
#include "clilog/clilog.h"
#include "mavlink/logger.h"
#include "relaysession/start_loop.h"
#include "relaysession/status_emitter.h"
#include "relaysession/stop_watcher.h"
#include "version/version.h"

namespace tavix::clientrun {

namespace {

void logBanner(const Config& cfg) {
  clilog::Printf("Tavix Client {}", version::Full());
  clilog::Printf("Connected to {} as client (session={:08x})", cfg.RelayAddr, cfg.SessionID);
  clilog::Printf("MAVLink: listening on {} for GCS", cfg.MavlinkListen);
  clilog::Printf("MAVLink: sending unsolicited telemetry to {}", cfg.GCSMavlink);
  clilog::Printf("RTSP: listening on {} for GCS", cfg.RTSPListen);
  if (cfg.RTPBuffer != std::chrono::nanoseconds::zero()) {
    clilog::Printf("RTP jitter buffer: {}", base::FormatDuration(cfg.RTPBuffer));
  } else {
    clilog::Print("RTP jitter buffer: disabled");
  }
}

// One registered session, from the operator identity to the end of Run. Returns once the
// session has ended and its companions (status emitter, stop watcher) have stopped.
void runSession(const base::Context& ctx, const Config& cfg, Client& client) {
  if (auto st = client.SendOperatorIdentity(); !st) {
    clilog::Printf("operator-identity send failed (flight attribution may be blank): {}",
                   st.error().Message());
  }
  logBanner(cfg);
  const auto startTime = base::Clock::now();
  relaysession::StatusEmitter emitter(ctx, cfg.timings.statusEmitInterval,
                                      relaysession::StatusTick<ClientStatus>(
                                          [&] { return client.Status(startTime); }, cfg.OnStatus));
  // Says goodbye when the user stops: DISCONNECT leaves before the control socket closes. A
  // session that ended by itself needs no goodbye.
  relaysession::StopWatcher watcher(ctx, [&client] {
    (void)client.SendBye();
    client.Close();
  });
  if (auto st = client.Run(); !st) clilog::Printf("Client error: {}", st.error().Message());
  watcher.Finish();
  emitter.Stop();
}

}  // namespace

base::Status Start(const base::Context& ctx, Config cfg) {
  // The loss figures every client of the run reports to, so they span reconnects: the caller's
  // when it keeps one across runs, else this call's. Held here, so it outlives every client the
  // loop builds.
  const std::shared_ptr<RTPLoss> shared = cfg.Loss ? cfg.Loss : std::make_shared<RTPLoss>();
  RTPLoss& loss = *shared;
  relaysession::StartSteps<Client> steps;
  steps.make = [&cfg, &loss]() -> base::Result<std::unique_ptr<Client>> {
    auto made = Client::NewClient(cfg, loss);
    // A configuration that does not resolve will not get better by retrying.
    if (!made) return base::FailWrap("create client", made.error());
    (*made)->SetMavLogger(mavlink::NewLogger(cfg.MavlinkLog));
    (*made)->SetOperatorUserID(cfg.OperatorUserID);
    return made;
  };
  steps.runSession = [&](Client& client) { runSession(ctx, cfg, client); };
  return relaysession::RunStartLoop(ctx, cfg.timings, steps);
}

}  // namespace tavix::clientrun
