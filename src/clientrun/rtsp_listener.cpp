/*
 * Accepts RTSP connections from the local station and joins each one to a fresh TCP connection to
 * the relay. The accept loop in run sweeps idle stations and passes every new connection to admit,
 * which takes a slot and starts handle on a separate task. There the tunnel is found or requested,
 * the relay is dialled, the connect envelope is written, and RelayStation carries the bytes.
 * Connections are ended by cancelling their own context, and a refused tunnel request reaches the
 * waiting handler through lastNACK_, stored from another task.
 */
#include "clientrun/rtsp_listener.h"

#include "base/text.h"
#include "clientrun/relay_station.h"
#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"
#include "relaysession/peer_log_limiter.h"

namespace tavix::clientrun {

using relaysession::PeerLogLimiter;

namespace net = base::net;

namespace {

// REQUEST_TUNNEL asks for the RTSP tunnel with this request id and local port.
constexpr uint16_t kRTSPRequestID = 554;
constexpr uint16_t kRTSPRequestPort = 554;

// Where the listener binds: a host name is resolved to its address; only an empty host or a
// wildcard address listens on every interface.
base::Result<net::Addr> rtspBindAddr(const std::string& listen) {
  // The split result is used only for its error, so a malformed address fails before any name
  // lookup.
  auto hp = net::SplitHostPort(listen);
  if (!hp) return base::Fail(hp.error());
  return net::ResolveHostPort(base::Context::Background(), listen);
}

}  // namespace

// stations_ takes mediaAt from the member hooks_, since the parameter has been moved from by then;
// this relies on hooks_ being declared before stations_ in the class.
RTSPListener::RTSPListener(relaysession::Link& link, const Config& cfg, Hooks hooks)
    : link_(link),
      hooks_(std::move(hooks)),
      listen_(cfg.RTSPListen),
      timings_(cfg.timings),
      refusedLog_(PeerLogLimiter("RTSP connection from GCS refused", cfg.timings)),
      admittedLog_(PeerLogLimiter("RTSP connection from GCS", cfg.timings)),
      connectedLog_(PeerLogLimiter("RTSP tunnel connected", cfg.timings)),
      closedLog_(PeerLogLimiter("RTSP connection closed", cfg.timings)),
      badNACKLog_(PeerLogLimiter("Invalid REQUEST_TUNNEL_NACK", cfg.timings)),
      nackLog_(PeerLogLimiter("RTSP tunnel rejected by server", cfg.timings)),
      stations_(kMaxConnections, cfg.timings.rtspGiveWayAfter, cfg.timings.rtspIdleTimeout,
                cfg.timings.rtspFirstMediaWait, cfg.timings.now, hooks_.mediaAt) {}

// Each limiter keeps its own count, so one added to the class needs a call here for that count to
// be written without a further connection.
void RTSPListener::flushLogs() {
  refusedLog_.Flush();
  admittedLog_.Flush();
  connectedLog_.Flush();
  closedLog_.Flush();
  badNACKLog_.Flush();
  nackLog_.Flush();
}

void RTSPListener::run(const base::Context& ctx) {
  auto addr = rtspBindAddr(listen_);
  // A failed address lookup is carried over as the listen error, so both failures end in the same
  // log line.
  base::Result<std::unique_ptr<net::TCPListener>> ln =
      addr ? net::TCPListener::Listen(*addr) : base::Fail(addr.error());
  if (!ln) {
    clilog::Printf("RTSP listener error: {}", ln.error().Message());
    return;
  }
  std::unique_ptr<net::TCPListener> listener = std::move(*ln);
  // Logged only once the bind has succeeded; the listener tests wait for this text before they
  // dial.
  clilog::Printf("RTSP listener ready on {}", listen_);
  while (!ctx.Done()) {
    // The accept deadline makes this a sweep at least once per rtspAcceptTimeout; a stop wakes
    // it at once.
    for (const auto& idle : stations_.TakeIdle()) endStation(*idle, "");
    auto conn = listener->Accept(ctx, timings_.rtspAcceptTimeout);
    if (!conn) {
      // A timeout is the normal tick that leads back to the sweep. The context is checked next, so
      // that a stop is not logged as an accept error.
      if (conn.error().Is(net::ErrTimeout())) continue;
      if (ctx.Done()) break;
      clilog::Printf("RTSP accept error: {}", conn.error().Message());
      continue;
    }
    admit(ctx, std::move(*conn));
  }
  listener->Close();
}

void RTSPListener::admit(const base::Context& ctx, std::shared_ptr<net::TCPConn> gcs) {
  const std::string peer = gcs->RemoteAddr().ToString();
  // The connection's own context: ending it (idle, or making room) wakes whatever its handler
  // waits on, and the handler winds down.
  auto [connCtx, end] = base::Context::WithCancel(ctx);
  // Taken before the task starts, so a burst of connections cannot pass the limit.
  auto admitted = stations_.Admit(peer, end);
  if (!admitted.slot) {
    refusedLog_.Log([&] {
      clilog::Printf("RTSP connection from GCS refused: {} ({} connections open already)", peer,
                     stations_.Capacity());
    });
    gcs->Close();
    return;
  }
  // The newcomer already has its slot here. The station giving way is only cancelled, and its
  // handler still winds down and calls Release on its own task.
  if (admitted.gaveWay) endStation(*admitted.gaveWay, fmt::format(", making room for {}", peer));
  admittedLog_.Log([&] { clilog::Printf("RTSP connection from GCS: {}", peer); });
  // The captured slot pointer keeps the station alive while handle uses it by reference, and
  // Release follows whichever way handle returns.
  link_.go([this, gcs, connCtx, slot = admitted.slot](const base::Context&) {
    handle(connCtx, gcs, *slot);
    stations_.Release(slot);
  });
}

// The idle time is cut to whole milliseconds for the text, and why is appended directly: an empty
// one gives "idle for 1m0s", otherwise it brings its own leading comma.
void RTSPListener::endStation(const StationSlots::Slot& station, std::string_view why) {
  const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(station.Idle());
  clilog::Printf("RTSP connection from GCS {} closed: idle for {}{}", station.Peer(),
                 base::FormatDuration(idle), why);
  station.End();
}

void RTSPListener::requestTunnel() {
  (void)link_.sendControl({protocol::TypeRequestTunnel, link_.sessionID(),
                           protocol::SerializeRequestTunnel(kRTSPRequestID, kRTSPRequestPort)});
}

std::shared_ptr<Tunnel> RTSPListener::awaitTunnel(const base::Context& ctx) {
  if (auto tunnel = hooks_.findTunnel()) return tunnel;
  clilog::Print("RTSP: no tunnel available, requesting from server");
  // Cleared before the request goes out, so an older refusal is not reported for this one and a
  // quick answer is not wiped.
  lastNACK_.store(nullptr);
  requestTunnel();
  // Sleeps the full wait even if a tunnel opens sooner; false means the context ended, so no
  // reason is logged.
  if (!ctx.SleepFor(timings_.rtspTunnelWait)) return nullptr;
  if (auto tunnel = hooks_.findTunnel()) return tunnel;
  // One request per connection: the player's next connection asks again.
  if (auto nack = lastNACK_.load()) {
    clilog::Printf("RTSP: tunnel rejected by server: {} (reqID={})",
                   protocol::NACKReasonText(nack->reason), nack->requestID);
  } else {
    clilog::Print(
        "RTSP: tunnel not available after request (no NACK received — likely timeout or "
        "relay unreachable)");
  }
  return nullptr;
}

void RTSPListener::handle(const base::Context& ctx, std::shared_ptr<net::TCPConn> gcs,
                          StationSlots::Slot& station) {
  auto tunnel = awaitTunnel(ctx);
  if (!tunnel) {
    gcs->Close();
    return;
  }

  std::string relayAddr = net::JoinHostPort(hooks_.relayIP(), tunnel->ServerPort);
  // Bounded by the connection's context so that a stop never waits on a hanging dial.
  auto dialed = net::TCPConn::Dial(ctx, relayAddr, timings_.relayDialTimeout);
  if (!dialed) {
    clilog::Printf("RTSP server connect error: {}", dialed.error().Message());
    gcs->Close();
    return;
  }
  std::shared_ptr<net::TCPConn> relay(std::move(*dialed));
  auto env = hooks_.connectEnvelope(tunnel->ID);
  // The envelope must be the first bytes the relay gets. Nothing has been read from the station
  // yet, so its request cannot overtake it.
  if (auto w = relay->Write(env, timings_.tcpWriteTimeout); !w) {
    clilog::Printf("RTSP server tcp-connect envelope error: {}", w.error().Message());
    relay->Close();
    gcs->Close();
    return;
  }
  connectedLog_.Log([&] {
    clilog::Printf("RTSP tunnel connected: GCS={} server={}", gcs->RemoteAddr().ToString(),
                   relayAddr);
  });
  // Holds this task until the connection is over, because the slot is released as soon as handle
  // returns.
  RelayStation(ctx, gcs, relay, station, timings_, closedLog_);
}

void RTSPListener::onRequestTunnelNACK(std::span<const uint8_t> payload) {
  auto p = protocol::ParseRequestTunnelNACK(payload);
  if (!p) {
    badNACKLog_.Log(
        [&] { clilog::Printf("Invalid REQUEST_TUNNEL_NACK: {}", p.error().Message()); });
    return;
  }
  // Both fields are published together as one immutable object, so awaitTunnel on another task
  // cannot see a mixed pair. A payload that fails to parse leaves the previous value in place.
  lastNACK_.store(
      std::make_shared<const TunnelRequestNACK>(TunnelRequestNACK{p->RequestID, p->Reason}));
  nackLog_.Log([&] {
    clilog::Printf("RTSP tunnel rejected by server: {} (reqID={})",
                   protocol::NACKReasonText(p->Reason), p->RequestID);
  });
}

}  // namespace tavix::clientrun
