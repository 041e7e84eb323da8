// UDP connect tunnels (type 1): the MAVLink relay, or a plain connected UDP socket with two
// pumps for any other target.
#include <fmt/format.h>

#include "base/net.h"
#include "proxyrun/mavlink_relay.h"
#include "proxyrun/tunnels.h"

namespace tavix::proxyrun {
namespace {

// Relay to target: each queued datagram is written to the socket.
void relayChanToConn(const base::Context& ctx, InboundQueue& inbound, base::net::UDPSocket& conn,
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
void relayConnToSender(const base::Context& ctx, base::net::UDPSocket& conn,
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

base::Status Tunnels::startUDPTunnel(const std::shared_ptr<Tunnel>& t) {
  const uint16_t id = t->ID;
  ServerSender sender = [this, id](std::span<const uint8_t> data) {
    return link_.sendTunnelData(id, data);
  };

  // An empty drone address must not make every empty target a MAVLink tunnel.
  const bool isMAVLink = t->TargetAddr.find("14550") != std::string::npos ||
                         (!cfg_.DroneMavlink.empty() && t->TargetAddr == cfg_.DroneMavlink);
  if (isMAVLink) {
    auto relay = mavlink_.Wire(id, t->inbound);
    if (!relay) return base::Fail(relay.error());
    table_.registerTunnel(t->ctx, id, (*relay)->RegObserved, *relay,
                          fmt::format("MAVLink proxy reg tunnel {}", id),
                          cfg_.timings.registration);
    return {};
  }

  auto target = base::net::ResolveHostPort(t->ctx, t->TargetAddr);
  if (!target) return base::Fail(target.error());
  auto dialed = base::net::UDPSocket::Dial(*target);
  if (!dialed) return base::Fail(dialed.error());
  std::shared_ptr<base::net::UDPSocket> sock(std::move(*dialed));

  // The socket is closed once both pumps have ended (the last one out closes it).
  auto pumpsLeft = std::make_shared<std::atomic<int>>(2);
  auto pumpDone = [sock, pumpsLeft] {
    if (pumpsLeft->fetch_sub(1) == 1) sock->Close();
  };
  const base::Duration wait = cfg_.timings.readDeadline;
  link_.go([t, sock, pumpDone, wait](const base::Context&) {
    relayChanToConn(t->ctx, *t->inbound, *sock, t->regObserved, wait);
    pumpDone();
  });
  link_.go([t, sock, sender, pumpDone, wait](const base::Context&) {
    relayConnToSender(t->ctx, *sock, sender, wait);
    pumpDone();
  });
  // A closed tunnel is freed (queue and all) once its registration has let it go too.
  table_.registerTunnel(t->ctx, id, t->regObserved, t, fmt::format("UDP proxy reg tunnel {}", id),
                        cfg_.timings.registration);
  return {};
}

}  // namespace tavix::proxyrun
