#include "clientrun/start.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/text.h"
#include "clientrun/client.h"
#include "clientrun/status_loop.h"
#include "clientrun/wait.h"
#include "clilog/clilog.h"
#include "mavlink/logger.h"
#include "version/version.h"

namespace tavix::clientrun {

bool sleepOrDone(const base::Context& ctx, base::Duration d) { return !ctx.SleepFor(d); }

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
  auto [statusCtx, statusCancel] = base::Context::WithCancel(ctx);

  std::jthread emitter;
  if (cfg.OnStatus) {
    emitter = std::jthread([&, statusCtx = statusCtx] {
      emitStatusLoop(
          statusCtx, cfg.timings.statusEmitInterval, [&] { return client.Status(startTime); },
          cfg.OnStatus);
    });
  }

  // The stop watcher says goodbye when the user stops: DISCONNECT leaves before the control
  // socket closes. A session that ended by itself needs no goodbye.
  std::atomic<bool> sessionDone{false};
  auto [watchCtx, watchCancel] = base::Context::WithCancel(ctx);
  std::jthread watcher([&, watchCtx = watchCtx] {
    WaitDone(watchCtx);
    if (!sessionDone.load() && ctx.Done()) {
      (void)client.SendBye();
      client.Close();
    }
  });

  if (auto st = client.Run(); !st) clilog::Printf("Client error: {}", st.error().Message());

  sessionDone.store(true);
  watchCancel();
  watcher.join();
  statusCancel();
  if (emitter.joinable()) emitter.join();
}

}  // namespace

base::Status Start(const base::Context& ctx, Config cfg) {
  const Timings& tm = cfg.timings;
  base::Duration backoff = std::chrono::duration_cast<base::Duration>(tm.initialBackoff);
  const base::Duration maxBackoff = std::chrono::duration_cast<base::Duration>(tm.maxBackoff);

  for (;;) {
    if (ctx.Done()) return {};
    auto made = Client::NewClient(cfg);
    // A configuration that does not resolve will not get better by retrying.
    if (!made) return base::FailWrap("create client", made.error());
    std::unique_ptr<Client> client = std::move(*made);
    client->SetMavLogger(mavlink::NewLogger(cfg.MavlinkLog));
    client->SetOperatorUserID(cfg.OperatorUserID);

    base::Duration next = backoff;
    if (auto st = client->Connect(); !st) {
      clilog::Printf("Connect failed: {}, retrying in {}", st.error().Message(),
                     base::FormatDuration(backoff));
      next = std::min(backoff * 2, maxBackoff);
    } else if (auto reg = client->Register(); !reg) {
      clilog::Printf("Register failed: {}", reg.error().Message());
    } else {
      runSession(ctx, cfg, *client);
      client->Close();
      if (ctx.Done()) return {};
      const auto pause = std::chrono::duration_cast<base::Duration>(tm.reconnectPause);
      clilog::Printf("Reconnecting in {}...", base::FormatDuration(pause));
      client.reset();
      if (sleepOrDone(ctx, pause)) return {};
      backoff = std::chrono::duration_cast<base::Duration>(tm.initialBackoff);
      continue;
    }

    client->Close();
    client.reset();
    if (sleepOrDone(ctx, backoff)) return {};
    backoff = next;
  }
}

}  // namespace tavix::clientrun
