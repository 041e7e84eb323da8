// UDP connect tunnels (type 1): the MAVLink relay, or a plain connected UDP socket with two
// pumps for any other target.
#include "clilog/clilog.h"
#include "protocol/auth.h"
#include "protocol/constants.h"
#include "proxyrun/proxy.h"
#include "udpreg/retry.h"

namespace tavix::proxyrun {
namespace {

// Relay to target: each queued datagram is written to the socket.
void relayChanToConn(const base::Context& ctx, InboundQueue& inbound, base::net::UdpSocket& conn,
                     std::atomic<bool>& observed, base::Duration wait) {
  while (!ctx.Done()) {
    auto datagram = inbound.Pop(ctx, wait);
    if (!datagram) {
      if (inbound.Closed() && inbound.Size() == 0) return;
      continue;
    }
    observed.store(true);
    if (!conn.Send(*datagram)) return;
  }
}

// Target to relay: each datagram read is passed to the sender.
void relayConnToSender(const base::Context& ctx, base::net::UdpSocket& conn,
                       const ServerSender& sender, base::Duration readDeadline) {
  std::vector<uint8_t> buf(65535);
  while (!ctx.Done()) {
    auto n = conn.Recv(buf, readDeadline);
    if (!n) {
      if (n.error().Is(base::net::ErrTimeout())) continue;
      return;
    }
    if (!sender(std::span<const uint8_t>(buf.data(), *n))) return;
  }
}

}  // namespace

base::Status Proxy::startUDPTunnel(const std::shared_ptr<Tunnel>& t) {
  const uint16_t id = t->ID;
  const Bytes env = protocol::BuildTunnelRegisterEnvelope(
      base::AsBytes(cfg_.APIKey), protocol::RoleProxy, cfg_.SessionID, static_cast<uint8_t>(id));
  ServerSender sender = [this, id](std::span<const uint8_t> data) {
    return sendV2TunnelData(id, data);
  };
  auto conn = control_.load();

  // An empty drone address must not make every empty target a MAVLink tunnel.
  const bool isMAVLink = t->TargetAddr.find("14550") != std::string::npos ||
                         (!cfg_.DroneMavlink.empty() && t->TargetAddr == cfg_.DroneMavlink);
  if (isMAVLink) {
    auto relay = mavlink_.Wire(id, t->inbound);
    if (!relay) return base::Fail(relay.error());
    if (conn) {
      (void)udpreg::Retry(*tasks_, t->ctx, *conn, env, (*relay)->RegObserved,
                          fmt::format("MAVLink proxy reg tunnel {}", id), cfg_.timings.registration);
    }
    return {};
  }

  auto target = base::net::ResolveHostPort(t->ctx, t->TargetAddr);
  if (!target) return base::Fail(target.error());
  auto dialed = base::net::UdpSocket::Dial(*target);
  if (!dialed) return base::Fail(dialed.error());
  std::shared_ptr<base::net::UdpSocket> sock(std::move(*dialed));

  // The socket is closed once both pumps have ended (the last one out closes it).
  auto pumpsLeft = std::make_shared<std::atomic<int>>(2);
  auto pumpDone = [sock, pumpsLeft] {
    if (pumpsLeft->fetch_sub(1) == 1) sock->Close();
  };
  const base::Duration wait = cfg_.timings.readDeadline;
  go([t, sock, pumpDone, wait](const base::Context&) {
    relayChanToConn(t->ctx, *t->inbound, *sock, t->regObserved, wait);
    pumpDone();
  });
  go([t, sock, sender, pumpDone, wait](const base::Context&) {
    relayConnToSender(t->ctx, *sock, sender, wait);
    pumpDone();
  });
  if (conn) {
    // The retry task borrows the control socket and the tunnel's flag: a waiter task holds both
    // until it has ended, so a closed tunnel is freed (queue and all) once its tasks are done.
    auto group = std::make_shared<base::TaskGroup>(t->ctx);
    (void)udpreg::Retry(*group, t->ctx, *conn, env, t->regObserved,
                        fmt::format("UDP proxy reg tunnel {}", id), cfg_.timings.registration);
    go([group, t, conn](const base::Context&) { group->Wait(); });
  }
  return {};
}

}  // namespace tavix::proxyrun
