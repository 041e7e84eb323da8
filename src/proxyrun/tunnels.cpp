// The tunnel table: keeps the proxy's relay tunnels in step with OPEN_TUNNEL, CLOSE_TUNNEL,
// TUNNEL_TIMEOUT and PEER_STATUS, and answers TUNNEL_READY / TUNNEL_ERROR.
#include <fmt/ranges.h>

#include "base/text.h"
#include "clilog/clilog.h"
#include "protocol/auth.h"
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
  if (name == "rtsp") addr = cfg_.DroneRTSP;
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

void Proxy::handleOpenTunnel(const protocol::Packet& packet) {
  auto open = protocol::ParseOpenTunnel(packet.Payload);
  if (!open) {
    clilog::Printf("Invalid OPEN_TUNNEL: {}", open.error().Message());
    return;
  }
  // Ids outside 1-255 cannot be carried: the envelope has one byte for the tunnel id, so such a
  // tunnel would send and receive on another tunnel's id, or on the control channel.
  if (open->TunnelID == 0 || open->TunnelID > 255) {
    const std::string err = fmt::format("tunnel id {} outside 1-255", open->TunnelID);
    clilog::Printf("Tunnel {} failed: {}", open->TunnelID, err);
    sendTunnelError(open->TunnelID, err);
    return;
  }
  std::unique_lock lock(mu_);
  const std::string target = resolveAddr(open->TargetAddr);
  const std::string shownTarget = base::EscapeControl(target);
  if (autoPull() && open->Type == protocol::TunnelTCPConnect) {
    clilog::Printf(
        "autopull owns the RTSP pull; declining default RTSP relay tunnel id={} (would "
        "double-dial drone {})",
        open->TunnelID, shownTarget);
    return;
  }
  if (auto it = tunnels_.find(open->TunnelID); it != tunnels_.end()) {
    std::shared_ptr<Tunnel> old = it->second;
    if (old->Type == open->Type && old->TargetAddr == target) {
      clilog::Printf(
          "Tunnel {} already exists, re-registering for relay (tvx-6enx post-reconnect heal)",
          open->TunnelID);
      go([this, old](const base::Context&) { reRegisterTunnel(old); });
      return;
    }
    tunnels_.erase(it);
    old->end();
    clilog::Printf(
        "Tunnel {} re-declared as type={} target={} (was type={} target={}) \u2014 rebuilding "
        "(stale-type heal)",
        open->TunnelID, open->Type, shownTarget, old->Type, base::EscapeControl(old->TargetAddr));
  }
  clilog::Printf("Opening tunnel: id={} type={} server_port={} target={}", open->TunnelID,
                 open->Type, open->ServerPort, shownTarget);
  auto t = std::make_shared<Tunnel>();
  t->ID = open->TunnelID;
  t->Type = open->Type;
  t->ServerPort = open->ServerPort;
  t->LocalPort = open->LocalPort;
  t->TargetAddr = target;
  std::tie(t->ctx, t->cancel) = base::Context::WithCancel(ctx_);
  t->inbound = std::make_shared<InboundQueue>(kTunnelQueueCapacity);
  tunnels_[t->ID] = t;
  go([this, t](const base::Context&) { startTunnel(t); });
}

void Proxy::startTunnel(const std::shared_ptr<Tunnel>& t) {
  if (t->ctx.Done()) return;  // dropped or replaced meanwhile
  base::Status st;
  switch (t->Type) {
    case protocol::TunnelUDPConnect:
      st = startUDPTunnel(t);
      break;
    case protocol::TunnelTCPConnect:
      st = rtsp_.startTCPTunnel(t, serverAddr_.IP());
      break;
    case protocol::TunnelUDPForward:
      st = rtp_.connect(t->LocalPort, t->ID, t->inbound);
      break;
    default:
      st = base::Fail(fmt::format("unsupported tunnel type for proxy: {}", t->Type));
  }
  if (!st) {
    clilog::Printf("Tunnel {} failed: {}", t->ID, st.error().Message());
    sendTunnelError(t->ID, st.error().Message());
    return;
  }
  sendTunnelReady(t->ID, t->LocalPort);
}

void Proxy::sendTunnelReady(uint16_t tunnelID, uint16_t port) {
  (void)sendV2Control(
      {protocol::TypeTunnelReady, cfg_.SessionID, protocol::SerializeTunnelReady(tunnelID, port)});
}

void Proxy::sendTunnelError(uint16_t tunnelID, std::string_view text) {
  (void)sendV2Control(
      {protocol::TypeTunnelError, cfg_.SessionID, protocol::SerializeTunnelError(tunnelID, text)});
}

void Proxy::reRegisterTunnel(const std::shared_ptr<Tunnel>& t) {
  const Bytes env = protocol::BuildTunnelRegisterEnvelope(
      base::AsBytes(cfg_.APIKey), protocol::RoleProxy, cfg_.SessionID, static_cast<uint8_t>(t->ID));
  for (int attempt = 1; attempt <= cfg_.timings.reRegisterAttempts && !t->ctx.Done(); ++attempt) {
    if (auto conn = control_.load()) {
      if (auto w = conn->Send(env); !w) {
        clilog::Printf("Tunnel {} re-register write {}/{}: {}", t->ID, attempt,
                       cfg_.timings.reRegisterAttempts, w.error().Message());
      }
    }
    if (!t->ctx.SleepFor(cfg_.timings.reRegisterInterval)) return;
  }
}

void Proxy::dropTunnelLocal(uint16_t tunnelID, std::string_view reason) {
  std::unique_lock lock(mu_);
  auto it = tunnels_.find(tunnelID);
  if (it == tunnels_.end()) return;
  std::shared_ptr<Tunnel> t = it->second;
  tunnels_.erase(it);
  t->end();
  clilog::Printf("Dropped tunnel: id={} reason={}", tunnelID, reason);
}

void Proxy::handleCloseTunnel(const protocol::Packet& packet) {
  auto p = protocol::ParseCloseTunnel(packet.Payload);
  if (!p) {
    clilog::Printf("Invalid CLOSE_TUNNEL: {}", p.error().Message());
    return;
  }
  dropTunnelLocal(p->TunnelID, "closed");
}

void Proxy::handleTunnelTimeout(const protocol::Packet& packet) {
  auto p = protocol::ParseTunnelTimeout(packet.Payload);
  if (!p) {
    clilog::Printf("Invalid TUNNEL_TIMEOUT: {}", p.error().Message());
    return;
  }
  const std::shared_ptr<Tunnel> t = tunnel(p->TunnelID);
  dropTunnelLocal(p->TunnelID, "server-side idle timeout");
  if (t && sink_.carries(t->Type, t->LocalPort)) sink_.reestablish(t->LocalPort);
}

void Proxy::handlePeerStatus(const protocol::Packet& packet) {
  auto p = protocol::ParsePeerStatus(packet.Payload);
  if (!p) {
    clilog::Printf("Invalid PEER_STATUS: {}", p.error().Message());
    return;
  }
  peerStatusReceived_.store(true);
  if (p->Status == protocol::PeerStatusUp) {
    peerUp_.store(true);
    clilog::Print("Client connected");
    return;
  }
  peerUp_.store(false);
  std::vector<uint16_t> closed;
  std::unique_lock lock(mu_);
  for (auto& [id, t] : tunnels_) {
    t->end();
    closed.push_back(id);
  }
  tunnels_.clear();
  clilog::Printf(
      "Client disconnected \u2014 closed {} tunnel(s) [{}]; they re-open on the next pairing",
      closed.size(), fmt::join(closed, " "));
}

}  // namespace tavix::proxyrun
