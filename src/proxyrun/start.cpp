#include "proxyrun/start.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/text.h"
#include "clilog/clilog.h"
#include "proxyrun/proxy.h"
#include "version/version.h"

namespace tavix::proxyrun {
namespace {

// Calls emit with a fresh snapshot every interval until ctx ends; the first one interval after
// the start.
void emitStatusLoop(const base::Context& ctx, std::chrono::nanoseconds interval,
                    const std::function<ProxyStatus()>& snapshot,
                    const std::function<void(ProxyStatus)>& emit) {
  auto next = base::Clock::now() + interval;
  while (ctx.SleepFor(next - base::Clock::now())) {
    next += interval;
    emit(snapshot());
  }
}

std::chrono::nanoseconds doubled(std::chrono::nanoseconds d, const Timings& t) {
  return std::min(d * 2, t.maxBackoff);
}

// One session of a registered proxy, from the banner to the end of Run. Returns when the
// proxy's context has ended.
void runSession(const base::Context& ctx, const Config& cfg, Proxy& proxy) {
  if (cfg.Liveness) cfg.Liveness->markConnected();
  const auto sessionStart = base::Clock::now();
  clilog::Printf("Tavix Proxy {}", version::Full());
  clilog::Printf("Connected to {} as proxy (session={:08x})", cfg.RelayAddr, cfg.SessionID);
  clilog::Printf("MAVLink: will listen on {} once a client pairs, drone at {}", cfg.MavlinkListen,
                 cfg.DroneMavlink);
  clilog::Printf("RTSP: drone at {}", cfg.DroneRTSP);

  auto [statusCtx, cancelStatus] = base::Context::WithCancel(ctx);
  auto [doneCtx, sessionDone] = base::Context::WithCancel(base::Context::Background());
  {
    std::jthread emitter;
    if (cfg.OnStatus) {
      emitter = std::jthread([&, statusCtx = statusCtx] {
        emitStatusLoop(
            statusCtx, cfg.timings.statusEmitInterval, [&] { return proxy.Status(sessionStart); },
            cfg.OnStatus);
      });
    }
    if (cfg.SimAutoPull || cfg.AutoPullVideo) {
      proxy.go([&proxy](const base::Context& c) { proxy.startSimulateAutoPull(c); });
    } else if (cfg.RTPSinkPort > 0) {
      proxy.go([&proxy](const base::Context& c) { proxy.startRTPSink(c); });
    }
    // Says goodbye when the caller stops: the DISCONNECT leaves before the socket closes.
    std::jthread stopWatcher([&, doneCtx = doneCtx] {
      std::mutex mu;
      std::condition_variable_any cv;
      std::stop_callback onStop(ctx.StopToken(), [&] {
        std::lock_guard wake(mu);
        cv.notify_all();
      });
      std::unique_lock lock(mu);
      cv.wait(lock, doneCtx.StopToken(), [&] { return ctx.Done(); });
      if (ctx.Done() && !doneCtx.Done()) {
        (void)proxy.SendBye();
        proxy.Close();
      }
    });
    (void)proxy.Run();
    sessionDone();
    cancelStatus();
  }
}

}  // namespace

bool sleepOrDone(const base::Context& ctx, std::chrono::nanoseconds d) { return !ctx.SleepFor(d); }

base::Status Start(const base::Context& ctx, Config cfg) {
  if (cfg.RTPSinkPort > 0 && (cfg.SimAutoPull || cfg.AutoPullVideo)) {
    return base::Fail("proxyrun: RTP sink and RTSP auto-pull are mutually exclusive video modes");
  }
  const Timings& timings = cfg.timings;
  std::jthread heartbeat(
      [&] { runLivenessHeartbeat(ctx, cfg.Liveness, timings.heartbeatInterval); });
  auto backoff = timings.initialBackoff;
  auto failed = [&](const base::Error& err) {
    if (cfg.Liveness) cfg.Liveness->markDisconnected(err);
  };

  while (!ctx.Done()) {
    if (cfg.Liveness) cfg.Liveness->markAttempt();
    std::chrono::nanoseconds next = backoff;
    auto made = Proxy::NewProxy(cfg);
    if (!made) {
      failed(made.error());
      clilog::Printf("Proxy init failed: {}, retrying in {}", made.error().Message(),
                     base::FormatDuration(backoff));
      next = doubled(backoff, timings);
    } else {
      std::unique_ptr<Proxy> proxy = std::move(*made);
      if (auto st = proxy->Connect(); !st) {
        failed(st.error());
        clilog::Printf("Connect failed: {}, retrying in {}", st.error().Message(),
                       base::FormatDuration(backoff));
        proxy->Close();
        next = doubled(backoff, timings);
      } else if (auto reg = proxy->Register(); !reg) {
        failed(reg.error());
        clilog::Printf("Register failed: {}", reg.error().Message());
        proxy->Close();
      } else {
        runSession(ctx, cfg, *proxy);
        proxy->Close();
        if (ctx.Done()) return {};
        clilog::Printf("Reconnecting in {}...", base::FormatDuration(timings.reconnectPause));
        proxy.reset();
        if (sleepOrDone(ctx, timings.reconnectPause)) return {};
        backoff = timings.initialBackoff;
        continue;
      }
    }
    if (sleepOrDone(ctx, backoff)) return {};
    backoff = next;
  }
  return {};
}

}  // namespace tavix::proxyrun
