#include "clientrun/mavlink_tunnel.h"

#include <span>
#include <vector>

#include "clilog/clilog.h"
#include "relaysession/peer_log_limiter.h"

namespace tavix::clientrun {

using relaysession::PeerLogLimiter;

namespace net = base::net;

namespace {

using AddrCell = std::atomic<std::shared_ptr<const net::Addr>>;

// Where the MAVLink socket listens. A host name is resolved and bound to its address; only an
// empty host or a wildcard address listens on every interface, so that a name such as
// "localhost" never exposes the drone's command channel to the network.
base::Result<net::Addr> mavlinkBindAddr(const std::string& listen, uint16_t port) {
  std::string host = "127.0.0.1";
  if (auto hp = net::SplitHostPort(listen)) host = hp->first;
  if (host.empty()) host = "0.0.0.0";
  if (auto literal = net::Addr::FromIPPort(host, port)) return *literal;
  auto addrs = net::Resolve(base::Context::Background(), host, port);
  if (!addrs) return base::Fail(addrs.error());
  if (addrs->empty()) return base::Fail(base::Errorf("no address for {}", host));
  return addrs->front();
}

}  // namespace

MAVLinkTunnel::MAVLinkTunnel(relaysession::Link& link, const Config& cfg,
                             TunnelRegistrar registerTunnel)
    : link_(link),
      registerTunnel_(std::move(registerTunnel)),
      listen_(cfg.MavlinkListen),
      defaultGCSHost_(cfg.GCSMavlink),
      readDeadline_(cfg.timings.readDeadline),
      statsInterval_(cfg.timings.mavStatsInterval),
      readyLog_(PeerLogLimiter("MAVLink tunnel ready", cfg.timings)),
      defaultGCSLog_(PeerLogLimiter("MAVLink default GCS address", cfg.timings)),
      gcsWriteLog_(PeerLogLimiter("MAVLink write to GCS error", cfg.timings)) {}

void MAVLinkTunnel::flushLogs() {
  readyLog_.Flush();
  defaultGCSLog_.Flush();
  gcsWriteLog_.Flush();
}

base::Status MAVLinkTunnel::resolveDefaultGCS() {
  if (defaultGCSHost_.empty()) return {};
  auto r = net::ResolveHostPort(base::Context::Background(), defaultGCSHost_);
  if (!r) return base::FailWrap("resolve gcs-mavlink", r.error());
  defaultGCS_ = *r;
  return {};
}

std::string MAVLinkTunnel::gcsAddr() const {
  if (!defaultGCSHost_.empty()) return defaultGCSHost_;
  if (defaultGCS_) return defaultGCS_->ToString();
  return listen_;
}

base::Status MAVLinkTunnel::start(const std::shared_ptr<Tunnel>& t) {
  auto addr = mavlinkBindAddr(listen_, t->LocalPort);
  if (!addr) return base::FailWrap("listen local", addr.error());
  auto sock = net::UDPSocket::Bind(*addr);
  if (!sock) return base::FailWrap("listen local", sock.error());
  std::shared_ptr<net::UDPSocket> conn(std::move(*sock));
  t->localConn.store(conn);
  // The tunnel may have been dropped while we were binding.
  if (t->ctx.Done()) conn->Close();

  registerTunnel_(t, fmt::format("MAVLink client reg tunnel {}", t->ID));
  readyLog_.Log([&] {
    clilog::Printf("MAVLink tunnel ready (v2 mux): listening on {}", conn->LocalAddr().ToString());
  });
  // Both lines are written before the relay hears the tunnel is ready.
  if (defaultGCS_) {
    defaultGCSLog_.Log([&] {
      clilog::Printf("MAVLink: using default GCS address {} for unsolicited telemetry",
                     defaultGCS_->ToString());
    });
  }
  link_.go([this, t](const base::Context&) { relay(t); });
  return {};
}

void MAVLinkTunnel::relay(const std::shared_ptr<Tunnel>& t) {
  auto conn = t->localConn.load();
  auto gcs = std::make_shared<AddrCell>();
  if (defaultGCS_) gcs->store(std::make_shared<const net::Addr>(*defaultGCS_));

  // Reader: GCS to relay. The latest sender becomes the destination of the drone's traffic.
  link_.go([this, t, conn, gcs](const base::Context&) {
    std::vector<uint8_t> buf(65535);
    while (!t->ctx.Done()) {
      net::Addr from;
      auto n = conn->RecvFrom(buf, from, readDeadline_);
      if (!n) {
        if (n.error().Is(net::ErrTimeout())) continue;
        if (t->ctx.Done()) return;
        clilog::Printf("MAVLink read error: {}", n.error().Message());
        continue;
      }
      auto old = gcs->load();
      if (!old || !(*old == from)) {
        gcs->store(std::make_shared<const net::Addr>(from));
        if (old) {
          clilog::Printf("MAVLink: GCS address updated from {} to {}", old->ToString(),
                         from.ToString());
        }
      }
      std::span<const uint8_t> data(buf.data(), *n);
      if (auto r = link_.sendTunnelData(t->ID, data); !r) {
        clilog::Printf("MAVLink write to server error: {}", r.error().Message());
        continue;
      }
      toServer_.fetch_add(1);
      if (logger_) logger_->Log(data, mavlink::DirToDrone);
    }
  });

  // Relay to GCS: each datagram is written where the session reads it (the tunnel owns the
  // direct path, so the handler holds the tunnel by plain pointer).
  t->direct->Start([this, tunnel = t.get(), conn, gcs](std::span<const uint8_t> d) {
    if (tunnel->ctx.Done()) return;
    tunnel->regObserved.store(true);
    auto dest = gcs->load();
    // Before the GCS has spoken and without a default address there is nowhere to send.
    if (!dest) return;
    if (logger_) logger_->Log(d, mavlink::DirFromDrone);
    if (auto r = conn->SendTo(d, *dest); !r) {
      // One per datagram the relay sends: limited.
      gcsWriteLog_.Log(
          [&] { clilog::Printf("MAVLink write to GCS error: {}", r.error().Message()); });
      return;
    }
    fromServer_.fetch_add(1);
  });

  // The counters line every mavStatsInterval.
  const auto every = statsInterval_;
  auto nextStats = base::Clock::now() + every;
  while (t->ctx.SleepFor(nextStats - base::Clock::now())) {
    clilog::Printf("[MAVLink] to_server={} from_server={}", toServer_.load(), fromServer_.load());
    nextStats += every;
  }
}

}  // namespace tavix::clientrun
