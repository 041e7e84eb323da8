/*
 * Keeps a cloud session going for the mesh queues: fetch connection details, run a proxy session,
 * wait, and begin again until stopped. Start launches loop on a task with its own context and a
 * generation number; Stop cancels that context and moves the number on, so a loop that ends late
 * cannot clear a newer run's handle. While a session runs, its status reports feed both the
 * attempt's watchdog and the shared cloud flag.
 */
#include "appcore/mesh_forwarder.h"

#include "appcore/connection_details.h"
#include "base/backoff.h"
#include "base/text.h"
#include "cliconfig/tokens.h"
#include "clilog/clilog.h"
#include "proxyrun/start.h"
#include "serverapi/client.h"

namespace tavix::appcore {

namespace {

using Clock = std::chrono::system_clock;

// A plain integer, so the session's callback and the watchdog thread can share the time through
// one atomic.
int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

bool storedAccessToken() {
  auto t = cliconfig::LoadTokens();
  return t && !t->AccessToken.empty();
}

// Every `tick` until `ctx` ends: an attempt silent for more than `staleAfter` is cancelled.
void watchdog(const base::Context& ctx, const base::CancelFunc& cancel,
              const std::atomic<int64_t>& lastHealthy, base::Duration staleAfter,
              base::Duration tick) {
  // The limit is checked once per tick, so with 90 s and 5 s a silent attempt is cancelled roughly
  // 90 to 95 s after its last healthy report.
  while (ctx.SleepFor(tick)) {
    if (nowNanos() - lastHealthy.load() > staleAfter.count()) {
      clilog::Printf("[mesh] cloud link dead > {} — cancelling to re-mint a fresh session",
                     base::FormatDuration(staleAfter));
      cancel();
      return;
    }
  }
}

}  // namespace

MeshForwarder::MeshForwarder(std::atomic<bool>& cloudUp,
                             std::shared_ptr<proxyrun::SensorObservationQueue> observations,
                             std::shared_ptr<proxyrun::LocationReportQueue> locations,
                             MeshForwarderHooks hooks, MeshForwardTimings timings)
    : cloudUp_(cloudUp),
      observations_(std::move(observations)),
      locations_(std::move(locations)),
      hooks_(std::move(hooks)),
      timings_(std::move(timings)) {}

// Stop does not wait for the loop, and loops stopped earlier may still be finishing. They use this
// object's members, so they are joined here.
MeshForwarder::~MeshForwarder() {
  Stop();
  tasks_.Cancel();
  tasks_.Wait();
}

void MeshForwarder::RequestStart() {
  hooks_.post([this] { Start(); });
}

void MeshForwarder::Start() {
  if (hooks_.roleLive && hooks_.roleLive()) return;
  // Held from the test of cancel_ until it is set, so two starts cannot both launch a loop.
  base::MutexLock lock(mu_);
  if (cancel_) return;
  auto target = hooks_.target ? hooks_.target() : std::nullopt;
  if (!target) return;
  if (!(hooks_.hasAccessToken ? hooks_.hasAccessToken() : storedAccessToken())) return;
  auto [ctx, cancel] = base::Context::WithCancel(tasks_.ctx());
  // The first Start makes this 1, Stop makes it 2 and the next Start 3, so the first loop no
  // longer matches.
  const int64_t gen = ++gen_;
  cancel_ = cancel;
  lock.unlock();
  // The target is copied in: a deployment selected later takes effect only with a new run.
  tasks_.Go([this, ctx, gen, target = *target](const base::Context&) { loop(ctx, gen, target); });
}

void MeshForwarder::Stop() {
  base::MutexLock lock(mu_);
  if (cancel_) {
    cancel_();
    cancel_ = nullptr;
    ++gen_;
  }
  cloudUp_ = false;
}

bool MeshForwarder::Forwarding() const {
  base::MutexLock lock(mu_);
  return static_cast<bool>(cancel_);
}

void MeshForwarder::onCloudStatus(bool connected) {
  // Set before the redraw is asked for, so that the redraw can see the new state.
  cloudUp_ = connected;
  if (hooks_.refreshGateway) hooks_.refreshGateway();
}

base::Result<meshForwardConn> MeshForwarder::fetch(const base::Context& ctx,
                                                   const meshForwardTarget& target) {
  if (hooks_.fetch) return hooks_.fetch(ctx, target);
  auto [fctx, cancel] = base::Context::WithTimeout(ctx, timings_.fetch);
  // Read afresh each time: a token refreshed or a sign-in made since the start is used.
  auto tokens = cliconfig::LoadTokens();
  // Without stored tokens the request still goes out, with an empty token.
  const std::string token = tokens ? tokens->AccessToken : std::string();
  auto info = serverapi::New(target.server, token).GetConnectionInfo(fctx, target.deploymentID);
  cancel();
  if (!info) return base::Fail(info.error());
  auto session = parseSessionHex(info->SessionIDHex);
  if (!session) return base::Fail(session.error());
  return meshForwardConn{info->ServerAddress, *session, decodeAPIKey(info->APIKeyHex)};
}

base::Status MeshForwarder::run(const base::Context& ctx, const meshForwardConn& conn,
                                const std::function<void(bool)>& connected) {
  if (hooks_.run) return hooks_.run(ctx, conn, connected);
  proxyrun::Config cfg;
  cfg.RelayAddr = conn.relayAddr;
  cfg.SessionID = conn.session;
  cfg.APIKey = conn.apiKey;
  cfg.SensorObservations = observations_;
  cfg.LocationReports = locations_;
  cfg.MavlinkLog = "none";
  cfg.timings = timings_.proxy;
  // Two receivers: `connected` feeds the loop's watchdog and back-off, onCloudStatus the window. A
  // replaced hooks_.run bypasses this, so cloudUp_ is then not raised here.
  cfg.OnStatus = [this, connected](proxyrun::ProxyStatus s) {
    connected(s.Server.Connected);
    onCloudStatus(s.Server.Connected);
  };
  return proxyrun::Start(ctx, std::move(cfg));
}

void MeshForwarder::loop(const base::Context& ctx, int64_t gen, const meshForwardTarget& target) {
  const std::string& dep = target.deploymentID;
  base::Duration backoff = timings_.baseBackoff;
  const auto grow = [&] { backoff = base::DoubleUpTo(backoff, timings_.maxBackoff); };
  while (!ctx.Done()) {
    const auto sent = base::Clock::now();
    auto conn = fetch(ctx, target);
    if (const Reach reach = reachOf(conn); hooks_.serverCallEnded && reach != Reach::kUnknown) {
      // The hook and the call data are copied into the closure, so it does not depend on this
      // object when the GUI thread gets to it.
      hooks_.post([told = hooks_.serverCallEnded, call = ServerCall{target.server, sent, reach}] {
        told(call);
      });
    }
    if (!conn) {
      clilog::Printf("[mesh] cloud connection-info failed (retry in {}): {}",
                     base::FormatDuration(backoff), conn.error().what());
      if (!ctx.SleepFor(backoff)) break;
      // Grown after the wait, so the log names the wait really used: 1, 2, 4, 8, 16, then 30 s
      // with the default timings.
      grow();
      continue;
    }
    clilog::Printf("[mesh] forwarding sensor observations to cloud · dep {}", dep);

    // A context per attempt lets the watchdog end one session while the loop carries on under ctx.
    auto [attempt, cancelAttempt] = base::Context::WithCancel(ctx);
    // Starts at the present time, so a session that never connects gets the full staleAfter as
    // well.
    std::atomic<int64_t> lastHealthy{nowNanos()};
    std::atomic<bool> sawConnected{false};
    base::Status result;
    {
      std::jthread dog([&] {
        watchdog(attempt, cancelAttempt, lastHealthy, timings_.staleAfter, timings_.watchdogTick);
      });
      result = run(attempt, *conn, [&](bool up) {
        // A "down" report neither renews the time nor ends the attempt. A healthy session must
        // therefore keep repeating "up", as connecting once is not enough.
        if (!up) return;
        lastHealthy = nowNanos();
        sawConnected = true;
      });
      // Must come before the block ends: the jthread's destructor joins, and the watchdog would
      // otherwise sleep on until the attempt went stale.
      cancelAttempt();
    }
    cloudUp_ = false;
    if (hooks_.refreshGateway) hooks_.refreshGateway();

    if (ctx.Done()) {
      clilog::Printf("[mesh] sensor forwarding stopped · dep {}", dep);
      break;
    }
    // With a back-off of 4 s, a session that had connected waits 1 s and stays there; one that
    // never did waits 4 s and leaves 8 s for the next round.
    if (sawConnected) backoff = timings_.baseBackoff;
    if (!result) {
      clilog::Printf("[mesh] forwarder exited ({}) — re-minting session, restart in {} · dep {}",
                     result.error().what(), base::FormatDuration(backoff), dep);
    } else {
      clilog::Printf("[mesh] forwarder link lost — re-minting session, restart in {} · dep {}",
                     base::FormatDuration(backoff), dep);
    }
    if (!ctx.SleepFor(backoff)) break;
    if (!sawConnected) grow();
  }
  base::MutexLock lock(mu_);
  // After a Stop and a new Start, cancel_ belongs to the newer run; clearing it would make
  // Forwarding report false and let a second loop start beside it.
  if (gen_ == gen) cancel_ = nullptr;
}

}  // namespace tavix::appcore
