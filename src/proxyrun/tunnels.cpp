// The proxy's side of the tunnel table: symbolic targets, its tunnels (queue and consumer), the
// starter per tunnel type, and its lines and state for OPEN_TUNNEL, TUNNEL_TIMEOUT and
// PEER_STATUS.
#include <fmt/ranges.h>

#include "base/text.h"
#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"
#include "proxyrun/proxy.h"

namespace tavix::proxyrun {

std::string Proxy::resolveAddr(const std::string& target) const {
  if (!target.starts_with("@")) return target;
  std::string name = target.substr(1);
  std::optional<std::string> portOverride;
  if (auto colon = name.find(':'); colon != std::string::npos) {
    portOverride = name.substr(colon + 1);
    name.resize(colon);
  }
  if (name.ends_with("_target")) name.resize(name.size() - std::string_view("_target").size());
  std::string addr;
  if (name == "rtsp") addr = cfg_.DroneRTSP.Addr;
  if (name == "mavlink") addr = cfg_.DroneMavlink;
  if (addr.empty()) {
    clilog::Printf("Unknown target: {} (from {})", base::EscapeControl(name),
                   base::EscapeControl(target));
    return target;
  }
  if (!portOverride) return addr;
  std::string host = addr;
  if (auto hp = base::net::SplitHostPort(addr); hp && !hp->first.empty()) host = hp->first;
  return base::net::JoinHostPort(host, *portOverride);
}

std::shared_ptr<relaysession::Tunnel> Proxy::newTunnel(const protocol::OpenTunnelPayload& open) {
  // Ids outside 1-255 cannot be carried: the envelope has one byte for the tunnel id, so such a
  // tunnel would send and receive on another tunnel's id, or on the control channel.
  if (open.TunnelID == 0 || open.TunnelID > 255) {
    const std::string err = fmt::format("tunnel id {} outside 1-255", open.TunnelID);
    clilog::Printf("Tunnel {} failed: {}", open.TunnelID, err);
    session_.sendTunnelError(open.TunnelID, err);
    return nullptr;
  }
  const std::string target = resolveAddr(open.TargetAddr);
  if (autoPull() && open.Type == protocol::TunnelTCPConnect) {
    clilog::Printf(
        "autopull owns the RTSP pull; declining default RTSP relay tunnel id={} (would "
        "double-dial drone {})",
        open.TunnelID, base::EscapeControl(target));
    return nullptr;
  }
  auto t = std::make_shared<Tunnel>();
  t->ID = open.TunnelID;
  t->Type = open.Type;
  t->ServerPort = open.ServerPort;
  t->LocalPort = open.LocalPort;
  t->TargetAddr = target;
  t->inbound = std::make_shared<InboundQueue>(kTunnelQueueCapacity);
  t->consumer = queueConsumer(t->ID, t->inbound);
  if (t->Type == protocol::TunnelUDPForward) {
    // Video goes straight to its RTP tunnel once that is wired; the tunnel owns this consumer,
    // so the raw pointer lives as long as the calls.
    t->consumer = [raw = t.get(), queue = std::move(t->consumer)](std::span<const uint8_t> d) {
      raw->take(d, queue);
    };
  }
  return t;
}

bool Proxy::keepTunnel(const relaysession::Tunnel& open, const relaysession::Tunnel& fresh) {
  if (open.Type == fresh.Type && open.TargetAddr == fresh.TargetAddr) return true;
  clilog::Printf(
      "Tunnel {} re-declared as type={} target={} (was type={} target={}) \u2014 rebuilding "
      "(stale-type heal)",
      fresh.ID, fresh.Type, base::EscapeControl(fresh.TargetAddr), open.Type,
      base::EscapeControl(open.TargetAddr));
  return false;
}

void Proxy::onTunnelOpened(const std::shared_ptr<relaysession::Tunnel>& t) {
  clilog::Printf("Opening tunnel: id={} type={} server_port={} target={}", t->ID, t->Type,
                 t->ServerPort, base::EscapeControl(t->TargetAddr));
  session_.startTunnel(t);
}

base::Status Proxy::startTunnel(const std::shared_ptr<relaysession::Tunnel>& tunnel) {
  auto t = relaysession::As<Tunnel>(tunnel);
  switch (t->Type) {
    case protocol::TunnelUDPConnect:
      return startUDPTunnel(t);
    case protocol::TunnelTCPConnect:
      return rtsp_.startTCPTunnel(t, session_.serverAddr().IP());
    case protocol::TunnelUDPForward:
      return rtp_.connect(t->LocalPort, *t);
    default:
      return base::Fail(fmt::format("unsupported tunnel type for proxy: {}", t->Type));
  }
}

void Proxy::onTunnelTimeout(uint16_t tunnelID, const std::function<void()>& drop) {
  const std::shared_ptr<Tunnel> t = tunnel(tunnelID);
  drop();
  if (t && sink_.carries(t->Type, t->LocalPort)) sink_.reestablish(t->LocalPort);
}

void Proxy::onPeerStatus(bool up, const std::vector<uint16_t>& closed) {
  peerStatusReceived_.store(true);
  peerUp_.store(up);
  if (up) {
    clilog::Print("Client connected");
    return;
  }
  clilog::Printf(
      "Client disconnected \u2014 closed {} tunnel(s) [{}]; they re-open on the next pairing",
      closed.size(), fmt::join(closed, " "));
}

}  // namespace tavix::proxyrun
