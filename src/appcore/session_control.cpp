/*
 * Carries a relay session from the start request to its end: a task fetches the connection
 * details, a post brings them to the GUI thread, launchRelay starts a second task, and runWorker
 * blocks there in the proxy or client endpoint until it returns and endOfRun is posted. Reports
 * from the endpoint take the same way back through post(), apart from a few that go straight into
 * atomics or a hook. `gen_` belongs to the GUI thread and `currentGen_` is its copy for the
 * endpoint's callbacks, so the two must change together.
 */
#include "appcore/session_control.h"

#include <thread>

#include "appcore/endpoint_templates.h"
#include "clientrun/start.h"
#include "clilog/clilog.h"
#include "proxyrun/start.h"

namespace tavix::appcore {

// Starts no task. The shared objects are handed to each proxy run; `liveness` may be null, and
// such a run then has no liveness indicator.
SessionController::SessionController(SessionHooks hooks,
                                     std::shared_ptr<proxyrun::Liveness> liveness,
                                     std::shared_ptr<proxyrun::SensorObservationQueue> observations,
                                     std::shared_ptr<proxyrun::LocationReportQueue> locations,
                                     VerdictSlot& verdict, SinkSlot& sinkStat,
                                     SessionTimings timings)
    : hooks_(std::move(hooks)),
      liveness_(std::move(liveness)),
      observations_(std::move(observations)),
      locations_(std::move(locations)),
      timings_(std::move(timings)),
      verdict_(verdict),
      sinkStat_(sinkStat) {}

// Cancelling comes first: a run blocks inside its endpoint until its context ends, so waiting
// alone might not return.
SessionController::~SessionController() {
  tasks_.Cancel();
  tasks_.Wait();
}

// Callable from any thread. The token is only tested, not held, which is enough because the
// controller is destroyed on the GUI thread, where `fn` runs as well.
void SessionController::post(std::function<void()> fn) {
  // A post that arrives after the controller is gone is dropped.
  hooks_.post([alive = std::weak_ptr<Alive>(alive_), fn = std::move(fn)] {
    if (alive.lock()) fn();
  });
}

void SessionController::serverCallEnded(const ServerCall& call) {
  if (call.reach != Reach::kUnknown && hooks_.serverCallEnded) hooks_.serverCallEnded(call);
}

// An empty `fetchCancel_` means that no start is waiting for its details; dropPendingStart relies
// on this, so it is cleared here and not just called.
void SessionController::cancelFetch() {
  if (fetchCancel_) fetchCancel_();
  fetchCancel_ = nullptr;
}

void SessionController::onStartRelay(const std::optional<std::string>& deploymentID,
                                     const std::string& server) {
  // Checked before anything is cancelled, so a start without a deployment leaves a live run alone.
  if (!deploymentID) {
    clilog::Print("select a deployment first");
    return;
  }
  // "Retry" on a live run ends it first; its end-of-run reset belongs to the old generation.
  cancelFetch();
  if (runCancel_) runCancel_();
  runCancel_ = nullptr;
  // With run 1 live, "Retry" makes this 2; when run 1 ends, its endOfRun(1) finds 1 != 2 and
  // leaves the new state alone.
  const uint64_t gen = ++gen_;
  currentGen_.store(gen);
  // A start takes back a promised mesh restart: otherwise the end of the stopped run could start
  // forwarding while this session is being set up.
  meshRestartAfter_.reset();
  verdict_.store(nullptr);
  setState(RelayState::kConnecting);
  if (hooks_.stopMeshForward) hooks_.stopMeshForward();

  auto [ctx, cancel] = base::Context::WithTimeout(tasks_.ctx(), timings_.fetch);
  fetchCancel_ = cancel;
  tasks_.Go(
      [this, gen, ctx = ctx, cancel = cancel, server, dep = *deploymentID](const base::Context&) {
        // Taken before the request goes out, because ServerConnection orders calls by when they
        // were sent, not by when they ended.
        const auto sent = base::Clock::now();
        auto params = fetchSessionParams(ctx, server, dep);
        cancel();
        const ServerCall call{server, sent, reachOf(params)};
        if (!params) {
          clilog::Print(params.error().Message());
          // The call is reported before the generation is compared: even a start that was
          // cancelled or replaced may have learnt whether the server answers.
          post([this, gen, call] {
            serverCallEnded(call);
            if (gen != gen_) return;
            fetchCancel_ = nullptr;
            setState(RelayState::kIdle);
          });
          return;
        }
        post([this, gen, call, p = std::move(*params)]() mutable {
          serverCallEnded(call);
          launchRelay(gen, std::move(p));
        });
      });
}

proxyrun::WallTime SessionController::uptimeNow() const {
  return timings_.uptimeClock ? timings_.uptimeClock() : std::chrono::system_clock::now();
}

void SessionController::launchRelay(uint64_t gen, SessionParams params) {
  // Cancelled or replaced while the details were fetched: this launch is stale.
  if (gen != gen_) return;
  // From here the start is no longer pending, so dropPendingStart leaves the run alone.
  fetchCancel_ = nullptr;
  // Stopped once more, since forwarding may have begun again during the fetch.
  if (hooks_.stopMeshForward) hooks_.stopMeshForward();
  auto [ctx, cancel] = base::Context::WithCancel(tasks_.ctx());
  runCancel_ = cancel;
  relayAddr_ = params.relayAddr;
  relayStart_ = uptimeNow();
  cloudUp_ = peerUp_ = cloudWasUp_ = false;
  relayRTT_ = 0;
  verdict_.store(nullptr);
  RunSettings settings = hooks_.runSettings();
  auto done = std::make_shared<std::promise<void>>();
  // Each run waits for the one before it, so the old future must be read before its place is
  // taken: run 3 waits for run 2, which itself waited for run 1.
  std::shared_future<void> previous = lastRunDone_;
  lastRunDone_ = done->get_future().share();
  setState(RelayState::kRelaying);
  tasks_.Go([this, gen, ctx = ctx, params = std::move(params), settings = std::move(settings),
             previous, done](const base::Context&) mutable {
    runWorker(ctx, gen, std::move(params), std::move(settings), previous);
    // Set only after runWorker has returned, when the endpoint has closed and its indicator thread
    // is joined; this is what lets the next run go on.
    done->set_value();
  });
}

void SessionController::runWorker(const base::Context& ctx, uint64_t gen, SessionParams params,
                                  RunSettings settings, std::shared_future<void> previous) {
  // The replaced run sends its goodbye and closes before this one starts its endpoint.
  if (previous.valid()) {
    // The wait does not watch `ctx`. If a cancelled run 2 returned while run 1 was still closing,
    // its own future would be ready and run 3 would start beside run 1.
    while (previous.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    }
  }
  // A run cancelled during the wait skips its endpoint but still posts endOfRun, which a pending
  // mesh restart depends on.
  if (!ctx.Done()) {
    verdict_.store(nullptr);
    base::Status st;
    if (settings.role == Role::kProxy) {
      // Whether the relay has acknowledged the running session, as the last report said (-1
      // before the first report: no claim either way); the liveness record alone counts a written
      // REGISTER as connected.
      std::atomic<int> relayAnswered{-1};
      ProxyRunParts parts;
      // Called while Start runs, which is why it may refer to the local `relayAnswered`. The peer
      // counts as up only together with the relay.
      parts.onStatus = [this, gen, &relayAnswered](proxyrun::ProxyStatus s) {
        const bool cloud = s.Server.Connected;
        const bool peer = cloud && s.Server.PeerStatus == "up";
        relayAnswered.store(cloud ? 1 : 0);
        // The mesh flag first: whoever sees the link state on the GUI thread sees the flag too.
        if (currentGen_.load() == gen && hooks_.setMeshCloudUp) hooks_.setMeshCloudUp(cloud);
        post([this, gen, cloud, peer] { applyLinkState(gen, cloud, peer); });
        if (hooks_.refreshMeshGateway) post([this] { hooks_.refreshMeshGateway(); });
      };
      parts.onSinkStatus = [this, gen](proxyrun::SinkStatus s) {
        // This goes into the shared slot without a post, so the generation has to be checked here;
        // a replaced run must not overwrite its successor's status.
        if (currentGen_.load() == gen) {
          sinkStat_.store(std::make_shared<const proxyrun::SinkStatus>(s));
        }
      };
      parts.liveness = liveness_;
      parts.observations = observations_;
      parts.locations = locations_;
      proxyrun::Config cfg = proxyConfig(params, settings.drone, std::move(parts));
      cfg.timings = timings_.proxy;
      // Comes after the timings, so the hook has the last word on the configuration.
      if (hooks_.adjustProxyConfig) hooks_.adjustProxyConfig(cfg);
      // The indicator ends with the run, also when Start returns on its own.
      auto [indicatorCtx, stopIndicator] = base::Context::WithCancel(ctx);
      // Declared after `relayAnswered`, so it is joined before that variable goes.
      std::jthread indicator;
      if (liveness_) {
        // The last argument turns the flag into a yes or no: 1 and the initial -1 pass as true,
        // and only a reported 0 is false.
        indicator = std::jthread([this, gen, ictx = indicatorCtx, &relayAnswered] {
          runProxyLivenessIndicator(
              ictx, *liveness_, verdict_,
              [this, gen](livenessVerdict v) {
                post([this, gen, v = std::move(v)] { applylivenessVerdict(gen, v); });
              },
              timings_.liveness, timings_.livenessClock,
              [&relayAnswered] { return relayAnswered.load() != 0; });
        });
      }
      st = proxyrun::Start(ctx, std::move(cfg));
      // The indicator watches its context, not the jthread's stop token; without this call the
      // join at the end of the block would hang when Start returns by itself.
      stopIndicator();
    } else {
      clientrun::Config cfg = clientConfig(params, [this, gen](clientrun::ClientStatus s) {
        // The client's Connected and PeerStatus read "up" before the relay has answered at all
        // (a socket and a registration time are enough), so the shell takes the relay's own
        // answers: its acknowledgement and its word on the proxy.
        const bool cloud = s.Server.Registered;
        const bool peer = s.Server.PeerUp;
        post([this, gen, cloud, peer] { applyLinkState(gen, cloud, peer); });
      });
      cfg.timings = timings_.client;
      cfg.Loss = clientLoss_;
      if (hooks_.adjustClientConfig) hooks_.adjustClientConfig(cfg);
      st = clientrun::Start(ctx, std::move(cfg));
    }
    if (!st) clilog::Printf("relay error: {}", st.error().Message());
    // The indicator is joined by now and a following run is still waiting, so this clears the last
    // verdict of this run and no one else's.
    verdict_.store(nullptr);
  }
  post([this, gen] { endOfRun(gen); });
}

void SessionController::endOfRun(uint64_t gen) {
  // A stopped run hands the sensor queues back to the mesh forwarder only now that it has let
  // go of them.
  if (meshRestartAfter_ == gen) {
    meshRestartAfter_.reset();
    if (!relayLive(state()) && hooks_.meshGatewayConnected && hooks_.meshGatewayConnected() &&
        hooks_.startMeshForward) {
      hooks_.startMeshForward();
    }
  }
  // Past this point the run ended with no stop or new start before it, so the reset is its own to
  // make.
  if (gen != gen_) return;
  runCancel_ = nullptr;
  relayStart_ = {};
  cloudUp_ = peerUp_ = cloudWasUp_ = false;
  setState(RelayState::kIdle);
}

void SessionController::onStopRelay() {
  // Both are read before they are changed below. `runCancel_` is set only by launchRelay, so it
  // tells a launched run from a start still fetching its details.
  const bool runWasLaunched = static_cast<bool>(runCancel_);
  const uint64_t stopped = gen_;
  cancelFetch();
  if (runCancel_) runCancel_();
  runCancel_ = nullptr;
  currentGen_.store(++gen_);
  cloudUp_ = peerUp_ = cloudWasUp_ = false;
  relayStart_ = {};
  // Set directly, because reports from the ending run no longer pass the generation check.
  if (hooks_.setMeshCloudUp) hooks_.setMeshCloudUp(false);
  setState(RelayState::kIdle);
  if (!hooks_.meshGatewayConnected || !hooks_.meshGatewayConnected()) return;
  // A launched run still holds the sensor queues until its endpoint returns, so forwarding waits
  // for endOfRun; if only a fetch was pending, it can resume now.
  if (runWasLaunched) {
    meshRestartAfter_ = stopped;
  } else if (hooks_.startMeshForward) {
    hooks_.startMeshForward();
  }
}

void SessionController::showPreview(std::string relayAddr, proxyrun::WallTime relayStart,
                                    bool cloudUp, bool peerUp, int relayRTT) {
  relayAddr_ = std::move(relayAddr);
  relayStart_ = relayStart;
  cloudUp_ = cloudUp;
  peerUp_ = peerUp;
  cloudWasUp_ = cloudUp;
  relayRTT_ = relayRTT;
}

void SessionController::dropPendingStart() {
  if (!fetchCancel_) return;
  cancelFetch();
  // Cancelling is not enough: the fetch may have finished with its result already queued, and the
  // new generation makes launchRelay drop it.
  currentGen_.store(++gen_);
}

void SessionController::applyLinkState(uint64_t gen, bool cloud, bool peer) {
  if (gen != gen_ || state() != RelayState::kRelaying) return;
  // Endpoints may repeat a status; an unchanged one causes no redraw.
  if (cloud == cloudUp_ && peer == peerUp_) return;
  cloudUp_ = cloud;
  peerUp_ = peer;
  // Stays true for the rest of the run: after reports of up and then down, `cloudUp_` is false and
  // this still true.
  cloudWasUp_ = cloudWasUp_ || cloud;
  if (hooks_.detailChanged) hooks_.detailChanged();
}

void SessionController::applylivenessVerdict(uint64_t gen, const livenessVerdict& v) {
  if (gen != gen_) return;
  const RelayState current = state();
  const RelayState next = relayStateForVerdict(current, v);
  // A change of state brings its own rebuild through setState; with the state unchanged, only a
  // verdict that has a subtext to show asks for a redraw.
  if (next != current) {
    setState(next);
  } else if (!livenessSubtext(&v).empty() && hooks_.detailChanged) {
    hooks_.detailChanged();
  }
}

}  // namespace tavix::appcore
