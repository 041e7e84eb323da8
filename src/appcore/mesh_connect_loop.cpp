#include "appcore/mesh_connect_loop.h"

#include <optional>

namespace tavix::appcore {

namespace {

int64_t unixNanosNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             sensormesh::WallClock::now().time_since_epoch())
      .count();
}

class connectTurn {
 public:
  connectTurn(const base::Context& ctx, MeshLinkState& state,
              std::shared_ptr<sensormesh::Model> model, const MeshConnectDeps& deps)
      : ctx_(ctx), state_(state), model_(std::move(model)), deps_(deps) {}

  void source(const std::string& text) {
    model_->SetSource(text);
    refresh();
  }
  void refresh() {
    if (deps_.refresh) deps_.refresh();
  }
  void startForward() {
    if (deps_.startForward) deps_.startForward();
  }

  // Starts a link: its source text and its stop function are handed over together under the
  // lock a Reconnect or a Disconnect takes, so a press never overwrites the text of a link that
  // is up, and a link never starts after a pause has been asked for. Only this loop stores a stop
  // function, so whatever is left in the slot afterwards is still this turn's. Nothing when
  // paused.
  std::optional<base::Context> startLink(const std::string& text) {
    auto [stop, cancel] = base::Context::WithCancel(ctx_);
    bool paused = false;
    {
      base::MutexLock lock(state_.stopMu);
      paused = state_.paused.load();
      if (!paused) {
        model_->SetSource(text);
        state_.stop = cancel;
      }
    }
    if (paused) {
      cancel();
      return std::nullopt;
    }
    refresh();
    startForward();
    return stop;
  }

  // Forgets the stop function unless dropMeshLink already took (and called) it; calling it here
  // releases the link's child context. The source text then says why the link ended.
  void endLink(const char* ended) {
    base::CancelFunc mine;
    {
      base::MutexLock lock(state_.stopMu);
      mine = std::exchange(state_.stop, nullptr);
      model_->SetSource(state_.paused.load() ? kMeshSrcPaused : ended);
    }
    if (mine) mine();
    refresh();
  }

  void ble(const sensormesh::GatewayPeer& peer) {
    state_.scan.store(nullptr);
    state_.lastFrame.store(unixNanosNow());
    auto stop = startLink("gateway BLE " + meshPeerLabel(peer));
    if (!stop) return;
    if (deps_.runBLE) (void)deps_.runBLE(peer, model_, deps_.onFrame, *stop);
    endLink(kMeshSrcBLEEnded);
  }

  void usb(const std::string& port) {
    state_.scan.store(nullptr);
    auto stop = startLink("gateway " + port);
    if (!stop) return;
    (void)deps_.runSerial(port, model_, deps_.onFrame, *stop);
    endLink(kMeshSrcUSBEnded);
  }

 private:
  const base::Context& ctx_;
  MeshLinkState& state_;
  std::shared_ptr<sensormesh::Model> model_;
  const MeshConnectDeps& deps_;
};

}  // namespace

MeshConnectDeps MeshConnectDeps::USB(std::shared_ptr<sensormesh::CompanionLink> link) {
  MeshConnectDeps d;
  d.scan = [] { return sensormesh::ScanForGateway(meshBaud); };
  d.runSerial = [link = std::move(link)](
                    const std::string& port, std::shared_ptr<sensormesh::Model> model,
                    const sensormesh::FrameCallback& onFrame, const base::Context& stop) {
    return sensormesh::RunSerialStop(link, port, meshBaud, std::move(model), onFrame, stop);
  };
  return d;
}

void runMeshConnectLoop(const base::Context& ctx, MeshLinkState& state,
                        std::shared_ptr<sensormesh::Model> model, const MeshConnectDeps& deps,
                        const MeshConnectTimings& timings) {
  connectTurn turn(ctx, state, model, deps);
  while (!ctx.Done()) {
    if (state.paused.load()) {
      ctx.SleepFor(timings.idle);
      continue;
    }
    auto peer = state.blePeer.load();
    if (state.bleSelected.load() && !peer) {
      ctx.SleepFor(timings.idle);
      continue;
    }
    if (peer) {
      turn.ble(*peer);
      ctx.SleepFor(timings.afterLink);
      continue;
    }
    turn.source(kMeshSrcSearching);
    auto scan = deps.scan();
    if (scan.Outcome != sensormesh::ScanFound || state.paused.load()) {
      state.scan.store(std::make_shared<const sensormesh::GatewayScan>(std::move(scan)));
      turn.refresh();
      ctx.SleepFor(timings.afterScan);
      continue;
    }
    turn.usb(scan.Port);
    ctx.SleepFor(timings.afterLink);
  }
}

}  // namespace tavix::appcore
