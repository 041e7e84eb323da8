/*
 * Joins one relay session to the parts that carry MAVLink, RTP and RTSP. Opened tunnels pass
 * through hooks: newTunnel builds the table row with its datagram consumer, then onTunnelOpened
 * either answers for an RTSP listen tunnel or asks the session to start it, and startTunnel hands
 * it to the MAVLink or RTP part. RTP and MAVLink datagrams touch the watchdog on their way into
 * the tunnel's DirectPath, and the watchdog cancels the session when that activity stops. Run
 * blocks on the session's context, so cancelling or closing the session is what ends it.
 */
#include "clientrun/client.h"

#include <charconv>
#include <optional>

#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "relaysession/peer_log_limiter.h"

namespace tavix::clientrun {

using relaysession::PeerLogLimiter;

namespace net = base::net;

namespace {

relaysession::SessionOptions sessionOptions(const Config& cfg) {
  const Timings& t = cfg.timings;
  return {
      .relayAddr = cfg.RelayAddr,
      .sessionID = cfg.SessionID,
      .apiKey = cfg.APIKey,
      .role = protocol::RoleClient,
      .registerNACKIsLife = false,
      .timings = t,
  };
}

// The port of a "host:port" address when it is a decimal number above 0.
std::optional<uint16_t> listenPort(const std::string& addr) {
  auto hp = net::SplitHostPort(addr);
  if (!hp) return std::nullopt;
  const std::string& port = hp->second;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
  // from_chars stops at the first non-digit without an error, so "80x" would parse as 80;
  // comparing `end` with the end of the string rejects it. The upper bound keeps the cast below
  // from wrapping: 65537 would become 1.
  if (ec != std::errc() || end != port.data() + port.size() || v == 0 || v > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

bool isRTSPTunnel(const relaysession::Tunnel& t) {
  return t.Type == protocol::TunnelTCPListen || t.Type == protocol::TunnelTCPConnect;
}

}  // namespace

// Members are built in declaration order, so session_ exists before the parts that take a
// reference to it. The registrar and the hooks capture `this` and look members up only when
// called.
Client::Client(const Config& cfg, RTPLoss& loss)
    : mavlinkListen_(cfg.MavlinkListen),
      rtspListen_(cfg.RTSPListen),
      now_(cfg.timings.now),
      storedLog_(PeerLogLimiter("RTSP listener already active", cfg.timings)),
      openLog_(PeerLogLimiter("Opening tunnel", cfg.timings)),
      peerStatusLog_(PeerLogLimiter("Proxy connected or disconnected", cfg.timings)),
      session_(sessionOptions(cfg), *this),
      watchdog_(cfg.timings.tunnelActivityCheckInterval, cfg.timings.tunnelActivityTimeout),
      mavlink_(session_, cfg, tunnelRegistrar()),
      rtp_(session_, cfg, loss, tunnelRegistrar()),
      rtsp_(session_, cfg, rtspHooks()) {}

base::Result<std::unique_ptr<Client>> Client::NewClient(const Config& cfg, RTPLoss& loss) {
  // The constructor is private, which rules out make_unique. If a step below fails, `c` goes out
  // of scope and the destructor closes the session.
  std::unique_ptr<Client> c(new Client(cfg, loss));
  if (auto st = c->session_.Resolve(); !st) return base::Fail(st.error());
  if (auto st = c->mavlink_.resolveDefaultGCS(); !st) return base::Fail(st.error());
  return c;
}

// Close comes first so that the tasks Wait joins have a reason to end. Both must happen here in
// the body: the parts are destroyed before session_, and a task still running would use a part
// that is gone.
Client::~Client() {
  Close();
  session_.Wait();
}

TunnelRegistrar Client::tunnelRegistrar() {
  return [this](const std::shared_ptr<Tunnel>& t, std::string name) {
    session_.registerTunnel(t->ctx, t->ID, t->regObserved, t, std::move(name));
  };
}

// The listener gets four narrow calls instead of the client itself. findTunnel returns a row of
// either TCP type, cast to this role's Tunnel.
RTSPListener::Hooks Client::rtspHooks() {
  return {
      .findTunnel = [this] { return relaysession::As<Tunnel>(session_.findTunnel(isRTSPTunnel)); },
      .relayIP = [this] { return session_.serverAddr().IP(); },
      .connectEnvelope = [this](uint16_t id) { return session_.tcpConnectEnvelope(id); },
      .mediaAt = [this](uint16_t port) { return lastPacketTo(port); },
  };
}

base::Status Client::Connect() { return session_.Connect(); }

base::Status Client::Register() { return session_.Register(); }

base::Status Client::SendOperatorIdentity() {
  if (operatorUserID_.empty()) return {};
  return session_.SendOperatorIdentity(operatorUserID_);
}

base::Status Client::SendBye() { return session_.SendBye(); }

void Client::Close() { session_.Close(); }

base::Status Client::Run() {
  session_.Start();
  // The watchdog only cancels the session; that ends the context Run waits on below, and the
  // caller then gets control back. Joining the tasks is left to the destructor.
  session_.go(
      [this](const base::Context& ctx) { watchdog_.run(ctx, [this] { session_.Cancel(); }); });
  rtp_.startSessionTasks();
  session_.go([this](const base::Context& ctx) { rtsp_.run(ctx); });
  ctx().Wait();
  return {};
}

// ---- The tunnel table ----

uint16_t Client::localPortFor(uint8_t type, uint16_t requested) const {
  // The GCS-facing sockets are fixed by the configuration, whatever port the relay names.
  std::optional<uint16_t> fixed;
  if (type == protocol::TunnelUDPListen) fixed = listenPort(mavlinkListen_);
  if (type == protocol::TunnelTCPListen) fixed = listenPort(rtspListen_);
  // With a MAVLink listen address ending in :14550, a UDP listen tunnel requesting 5000 gets
  // 14550. Other tunnel types keep the requested port.
  return fixed.value_or(requested);
}

std::shared_ptr<relaysession::Tunnel> Client::newTunnel(const protocol::OpenTunnelPayload& open) {
  auto t = std::make_shared<Tunnel>();
  t->ID = open.TunnelID;
  t->Type = open.Type;
  t->ServerPort = open.ServerPort;
  t->LocalPort = localPortFor(open.Type, open.LocalPort);
  t->TargetAddr = open.TargetAddr;
  // RTSP tunnels carry their bytes over TCP: their datagrams are dropped.
  if (t->Type == protocol::TunnelUDPForward) {
    t->direct = std::make_shared<DirectPath>(kTunnelQueueCapacity);
    // The tunnel owns its consumer, so the plain pointer lives as long as the consumer can run.
    t->consumer = [this, direct = t->direct, self = t.get()](std::span<const uint8_t> payload) {
      // Touching the watchdog before Take counts the packet as activity whatever becomes of it
      // afterwards. The stamp is what lastPacketTo later reads.
      watchdog_.touch();
      self->lastPacket.Store(now_());
      direct->Take(payload);
    };
    // Captures the shared DirectPath, not the tunnel: a shared_ptr to the tunnel stored in its own
    // callback would keep it alive forever.
    t->batchEnd = [direct = t->direct] { direct->EndBatch(); };
  } else if (t->Type != protocol::TunnelTCPListen) {
    // MAVLink: handled on the read task too, one datagram at a time.
    t->direct = std::make_shared<DirectPath>(kTunnelQueueCapacity);
    t->consumer = [this, direct = t->direct](std::span<const uint8_t> payload) {
      watchdog_.touch();
      direct->Take(payload);
    };
  }
  return t;
}

// Several forward tunnels may share a local port, and the latest stamp wins: packets at 10 s and
// 12 s give 12 s. Tunnels that have had no packet are passed over.
std::optional<base::Clock::time_point> Client::lastPacketTo(uint16_t port) const {
  std::optional<base::Clock::time_point> last;
  session_.forEachTunnel([&](const relaysession::Tunnel& t) {
    if (t.Type != protocol::TunnelUDPForward || t.LocalPort != port) return;
    const auto* forward = dynamic_cast<const Tunnel*>(&t);
    if (!forward) return;
    if (auto at = forward->lastPacket.Load(); at && (!last || *at > *last)) last = at;
  });
  return last;
}

void Client::onTunnelOpened(const std::shared_ptr<relaysession::Tunnel>& t) {
  watchdog_.touch();
  // The relay opens tunnels at its own pace: each line is limited.
  if (t->Type == protocol::TunnelTCPListen) {
    // Every GCS connection arrives at the session's RTSP listener; this entry only tells it
    // which relay port to dial.
    storedLog_.Log([&] {
      clilog::Printf(
          "Tunnel {}: RTSP listener already active on port {}, skipping bind (tunnel stored for "
          "routing)",
          t->ID, t->LocalPort);
    });
    // No start follows for this type, so the ready answer is sent from here.
    session_.sendTunnelReady(t->ID, t->LocalPort);
    return;
  }
  openLog_.Log([&] {
    clilog::Printf("Opening tunnel: id={} type={} server_port={} local_port={}", t->ID, t->Type,
                   t->ServerPort, t->LocalPort);
  });
  session_.startTunnel(t);
}

base::Status Client::startTunnel(const std::shared_ptr<relaysession::Tunnel>& tunnel) {
  // The entry stays after a failure: its data still counts as activity until the relay drops it.
  auto t = relaysession::As<Tunnel>(tunnel);
  // TCP listen tunnels are answered in onTunnelOpened and not passed on for starting. Any other
  // type without a case here becomes an error that names the type number.
  switch (t->Type) {
    case protocol::TunnelUDPListen:
      return mavlink_.start(t);
    case protocol::TunnelUDPForward:
      return rtp_.start(t);
    default:
      return base::Fail(base::Errorf(
          "unsupported tunnel type for client: {} (expected LISTEN or FORWARD types)", t->Type));
  }
}

void Client::onPeerStatus(bool up, const std::vector<uint16_t>& closed) {
  (void)closed;
  peerUp_.store(up);
  // On "down" the tunnel activity time stays: the watchdog ends the session unless new tunnels
  // bring data.
  // The relay sends PEER_STATUS at its own pace: the line is limited.
  peerStatusLog_.Log([up] { clilog::Print(up ? "Proxy connected" : "Proxy disconnected"); });
}

// True means the message was consumed here; false leaves every other type to the session.
bool Client::onControl(const protocol::Envelope& env) {
  if (env.Type != protocol::TypeRequestTunnelNACK) return false;
  rtsp_.onRequestTunnelNACK(env.Payload);
  return true;
}

void Client::flushLogs() {
  storedLog_.Flush();
  openLog_.Flush();
  peerStatusLog_.Flush();
  mavlink_.flushLogs();
  rtp_.flushLogs();
  rtsp_.flushLogs();
}

// ---- The status report ----

ClientStatus Client::Status(base::Clock::time_point startTime) const {
  ClientStatus s;
  const auto now = base::Clock::now();

  s.Server.Address =
      session_.relayAddr().empty() ? session_.serverAddr().ToString() : session_.relayAddr();
  s.Server.Connected = session_.control() != nullptr;
  s.Server.Session = fmt::format("{:08x}", session_.sessionID());
  s.Server.Registered = session_.control() != nullptr && session_.registered();
  // peerUp_ keeps the last reported value, so it counts only while the control socket exists and
  // is registered.
  s.Server.PeerUp = s.Server.Registered && peerUp_.load();
  // Follows every control message (and the registration), not PEER_STATUS.
  if (auto last = session_.lastAck()) {
    // With a silence timeout of 30 s, an age of 29 s reads "up" and exactly 30 s reads "stale".
    s.Server.PeerStatus = now - *last < session_.timings().serverSilenceTimeout ? "up" : "stale";
  } else {
    s.Server.PeerStatus = "unknown";
  }

  s.MAVLink.GCSAddr = mavlink_.gcsAddr();
  s.MAVLink.ToServer = mavlink_.toServer();
  s.MAVLink.FromServer = mavlink_.fromServer();

  s.RTSP.ListenAddr = displayBindAddr(rtspListen_);
  // Connected means an RTSP tunnel is in the table, not that a player is streaming. One pass over
  // the table also counts the RTP forward tunnels.
  session_.forEachTunnel([&s](const relaysession::Tunnel& t) {
    if (isRTSPTunnel(t)) s.RTSP.Connected = true;
    if (t.Type == protocol::TunnelUDPForward) ++s.RTP.TunnelCount;
  });

  s.RTP.BytesToServer = session_.tunnelBytesToServer();
  s.RTP.BytesFromServer = session_.tunnelBytesFromServer();
  rtp_.fillStatus(s.RTP);

  // The cast truncates: 59.9 s is reported as 59.
  s.UptimeSec = std::chrono::duration_cast<std::chrono::seconds>(now - startTime).count();
  return s;
}

}  // namespace tavix::clientrun
