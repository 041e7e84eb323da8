/*
 * Joins the parts of the proxy around one relay session and passes work between them. The session
 * gets this object as its handler and calls back when tunnels are made, opened, started or timed
 * out, or when the peer's status changes; each callback goes on to the part concerned. NewProxy
 * resolves the relay address, Run starts the background tasks and blocks until the session's
 * context ends, and Close cancels that context and shuts the parts down.
 */
#include "proxyrun/proxy.h"

#include <fmt/ranges.h>

#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"
#include "proxyrun/ffmpeg_tools.h"

namespace tavix::proxyrun {
// session_ receives *this, and several parts receive lambdas capturing it, while other members are
// still unbuilt. None of these may be called before the constructor has finished.
Proxy::Proxy(const Config& cfg)
    : cfg_(cfg),
      session_({.relayAddr = cfg.RelayAddr,
                .sessionID = cfg.SessionID,
                .apiKey = cfg.APIKey,
                .role = protocol::RoleProxy,
                .registerNACKIsLife = true,
                .timings = cfg.timings},
               *this),
      mediaFeeds_(cfg_.RTPCodec, tempDirFromEnv()),
      recording_(session_, mediaFeeds_, cfg_.timings, {cfg_.RecordingDir, cfg_.NoRecording}),
      detection_(session_, mediaFeeds_, cfg_.timings, {cfg_.DetectIngestURL, cfg_.APIKey}),
      sensorHooks_(
          session_, [this] { return session_.registered(); }, cfg_.SensorObservations,
          cfg_.LocationReports),
      rtp_(session_, cfg_,
           {.copyToMediaFeeds = [this](std::span<const uint8_t> d) { mediaFeeds_.Copy(d); },
            .registerTunnel =
                [this](const base::Context& ctx, uint16_t tunnelID,
                       const std::atomic<bool>& observed, std::shared_ptr<const void> keepAlive,
                       std::string name) {
                  session_.registerTunnel(ctx, tunnelID, observed, std::move(keepAlive),
                                          std::move(name), cfg_.timings.registration);
                }}),
      sink_(session_, rtp_, cfg_, [this] { return mediaFeeds_.SDPVideoCodec(); }),
      mavlink_(session_, cfg_),
      reporter_(session_, cfg_.timings, mavlink_, rtp_.lossMonitor()) {}

base::Result<std::unique_ptr<Proxy>> Proxy::NewProxy(const Config& cfg) {
  std::unique_ptr<Proxy> p(new Proxy(cfg));
  // On failure `p` is destroyed here, so Close and session_.Wait also have to work on a session
  // that was never started.
  if (auto st = p->session_.Resolve(); !st) return base::Fail(st.error());
  return p;
}

// The tasks capture `this`, so they must have ended before any member is destroyed. Close comes
// first because it cancels the context the tasks run under; Wait then joins them.
Proxy::~Proxy() {
  Close();
  // The MAVLink relay (mavlink_) joins its own tasks; it goes after ours, once nothing uses it.
  session_.Wait();
}

// The relay's address may have changed since the proxy was built: Connect resolves it again.
base::Status Proxy::Connect() { return session_.Connect(); }

// The silence count of the keepalive starts at the registration.
base::Status Proxy::Register() { return session_.Register(); }

// Blocks the caller and returns success however the session ended, so the result does not tell why
// it stopped.
base::Status Proxy::Run() {
  sensorHooks_.Init();
  session_.Start();
  reporter_.Start();
  session_.go([this](const base::Context& c) { rtp_.idleCleanupLoop(c); });
  // RunFeeds is not given the context, so cancelling the session does not reach it through this
  // call; Close shuts sensorHooks_ down separately.
  session_.go([this](const base::Context&) { sensorHooks_.RunFeeds(); });
  session_.ctx().Wait();
  return {};
}

base::Status Proxy::SendBye() { return session_.SendBye(); }

void Proxy::Close() {
  // The destructor calls Close again after an explicit one, and the flag makes the second call do
  // nothing. A concurrent caller waits until the first has finished.
  std::call_once(closeFlag_, [this] {
    // Cancelling first releases Run from its wait and signals the tasks before the parts they use
    // are closed.
    session_.Cancel();
    sensorHooks_.Close();
    mavlink_.Close();
    session_.Close();
  });
}

// At most one source starts: auto-pull wins over a configured sink port, and with neither nothing
// happens.
void Proxy::StartVideoSource() {
  if (autoPull()) {
    session_.go([this](const base::Context& c) { autoPull_.run(c); });
  } else if (cfg_.RTPSinkPort > 0) {
    session_.go([this](const base::Context& c) { sink_.Run(c); });
  }
}

std::shared_ptr<relaysession::Tunnel> Proxy::newTunnel(const protocol::OpenTunnelPayload& open) {
  return tunnels_.newTunnel(open);
}

bool Proxy::keepTunnel(const relaysession::Tunnel& open, const relaysession::Tunnel& fresh) {
  return tunnels_.keepTunnel(open, fresh);
}

void Proxy::onTunnelOpened(const std::shared_ptr<relaysession::Tunnel>& t) {
  tunnels_.onTunnelOpened(t);
}

void Proxy::onStrayTunnelData(uint8_t tunnelID, std::span<const uint8_t> payload) {
  tunnels_.onStrayTunnelData(tunnelID, payload);
}

// Each tunnel type is started by the part that carries it.
base::Status Proxy::startTunnel(const std::shared_ptr<relaysession::Tunnel>& tunnel) {
  auto t = relaysession::As<Tunnel>(tunnel);
  switch (t->Type) {
    case protocol::TunnelUDPConnect:
      return tunnels_.startUDPTunnel(t);
    case protocol::TunnelTCPConnect:
      return rtsp_.startTCPTunnel(t, session_.serverAddr().IP());
    case protocol::TunnelUDPForward:
      return rtp_.connect(t->LocalPort, *t);
    default:
      return base::Fail(fmt::format("unsupported tunnel type for proxy: {}", t->Type));
  }
}

void Proxy::onTunnelTimeout(uint16_t tunnelID, const std::function<void()>& drop) {
  // The tunnel is looked up before drop() removes it, and the shared pointer keeps its type and
  // port readable afterwards. Re-establishing comes last, so the timed-out tunnel is gone by then.
  const std::shared_ptr<Tunnel> t = tunnels_.tunnel(tunnelID);
  drop();
  if (t && sink_.carries(t->Type, t->LocalPort)) sink_.reestablish(t->LocalPort);
}

void Proxy::onPeerStatus(bool up, const std::vector<uint16_t>& closed) {
  // The flags are stored outside the log callback, so they change whatever the log does with the
  // message.
  peerStatusReceived_.store(true);
  peerUp_.store(up);
  peerStatusLog_.Log([&] {
    if (up) {
      clilog::Print("Client connected");
      return;
    }
    // With tunnels 3 and 7 closed, this prints "closed 2 tunnel(s) [3 7]".
    clilog::Printf(
        "Client disconnected \u2014 closed {} tunnel(s) [{}]; they re-open on the next pairing",
        closed.size(), fmt::join(closed, " "));
  });
}

}  // namespace tavix::proxyrun
