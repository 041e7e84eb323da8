// The control channel: the read loop that decodes every datagram from the relay, the dispatcher
// of control messages, PING and the keepalive with its silence rule.
#include <fmt/ranges.h>

#include "base/text.h"
#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"
#include "proxyrun/proxy.h"

namespace tavix::proxyrun {
namespace {

bool rateLimited(uint64_t count) { return count == 1 || count % 100 == 0; }

}  // namespace

std::vector<uint16_t> Proxy::registeredTunnelIDs() const {
  std::shared_lock lock(mu_);
  std::vector<uint16_t> ids;
  for (const auto& [id, t] : tunnels_) {
    if (t->inbound) ids.push_back(id);
  }
  return ids;
}

void Proxy::handleMessages(const base::Context& ctx) {
  std::vector<uint8_t> buf(65535);
  while (!ctx.Done()) {
    auto conn = control_.load();
    if (!conn) {
      ctx.SleepFor(cfg_.timings.noSocketSleep);
      continue;
    }
    auto n = conn->Recv(buf, cfg_.timings.readDeadline);
    if (!n) {
      if (n.error().Is(base::net::ErrTimeout())) continue;
      if (ctx.Done()) return;
      clilog::Printf("Control read error: {}", n.error().Message());
      // A closed socket fails at once; do not spin on it until the context ends.
      if (n.error().Is(base::net::ErrClosed())) ctx.SleepFor(cfg_.timings.readDeadline);
      continue;
    }
    std::span<const uint8_t> datagram(buf.data(), *n);
    auto env = protocol::DecodeEnvelope(datagram);
    if (!env) {
      badEnvelopeLog_->Log([&] {
        clilog::Printf("Invalid v2 envelope ({} bytes): {}", *n, env.error().Message());
      });
      continue;
    }
    if (env->TunnelID == protocol::TunnelIDControl) {
      handlePacket({env->Type, env->SessionID, Bytes(env->Payload.begin(), env->Payload.end())});
      continue;
    }
    if (env->Type != protocol::TypeTunnelData) {
      unknownTypeLog_->Log([&] {
        clilog::Printf("Tunnel {}: unexpected v2 type {}", env->TunnelID,
                       base::HexPrefixed(env->Type));
      });
      continue;
    }
    tunnelBytesFromServer_.fetch_add(env->Payload.size());
    std::shared_ptr<InboundQueue> inbound;
    {
      std::shared_lock lock(mu_);
      auto it = tunnels_.find(env->TunnelID);
      if (it != tunnels_.end()) inbound = it->second->inbound;
    }
    if (inbound) {
      if (!inbound->TryPush(Bytes(env->Payload.begin(), env->Payload.end()))) {
        const uint64_t drops = tunnelBackpressureDrops_.fetch_add(1) + 1;
        if (rateLimited(drops)) {
          clilog::Printf(
              "WARN: tunnel {} inbound full \u2014 dropped {}B on backpressure (drop #{})",
              env->TunnelID, env->Payload.size(), drops);
        }
      }
      continue;
    }
    const uint64_t drops = tunnelUnknownDrops_.fetch_add(1) + 1;
    if (rateLimited(drops)) {
      clilog::Printf(
          "WARN: TunnelData for unregistered tunnel {} dropped (drop #{}, {}B, registered=[{}]) "
          "\u2014 no consumer bound on this side",
          env->TunnelID, drops, env->Payload.size(), fmt::join(registeredTunnelIDs(), " "));
    }
  }
}

void Proxy::handlePacket(const protocol::Packet& packet) {
  // Every control message is a sign of life, whatever its type or payload.
  lastAckTime_.StoreNow();
  switch (packet.Type) {
    case protocol::TypeACK:
      registered_.store(true);
      clilog::Print("Registered with server");
      sensorHooks_.OnACK();
      return;
    case protocol::TypeOpenTunnel:
      return handleOpenTunnel(packet);
    case protocol::TypeCloseTunnel:
      return handleCloseTunnel(packet);
    case protocol::TypePeerStatus:
      return handlePeerStatus(packet);
    case protocol::TypeWaitPeer:
      clilog::Print("Waiting for client...");
      return;
    case protocol::TypeKeepaliveACK:
      return;
    case protocol::TypePing:
      return handlePing(packet);
    case protocol::TypePeerTimeout:
      if (auto p = protocol::ParsePeerTimeout(packet.Payload)) {
        clilog::Printf("Peer timeout: {} seconds", p->TimeoutSec);
      }
      return;
    case protocol::TypeTunnelTimeout:
      return handleTunnelTimeout(packet);
    case protocol::TypeRegisterNACK: {
      registered_.store(false);
      // The reason is peer text: escape it so it cannot forge console lines.
      const std::string reason = protocol::ParseRegisterNACK(packet.Payload);
      clilog::Printf("ERROR: Registration rejected by server: {}", base::EscapeControl(reason));
      if (reason.find("in use") != std::string::npos) {
        clilog::Print(
            "ERROR: Another process is already connected with this session \u2014 is another tavix "
            "proxy/client running (old CLI, GUI, brew install)? Stop it or use a different "
            "session.");
      } else {
        clilog::Print("ERROR: Check your -api-key and -session flags");
      }
      return;
    }
    case protocol::TypeRequestTunnelNACK:
      return rtp_.handleRequestTunnelNACK(packet);
    case protocol::TypeRecording:
      return recording_.Handle(packet);
    case protocol::TypeRTSPReconnect:
      return rtsp_.reconnect();  // the payload carries nothing the proxy uses
    case protocol::TypeDetectionArm:
      return detection_.Arm(protocol::ParseDetectionArmPayload(packet.Payload));
    case protocol::TypeDetectionDisarm:
      return detection_.Disarm();
    default:
      unknownTypeLog_->Log([&] { clilog::Printf("Unknown message type: {:02x}", packet.Type); });
  }
}

void Proxy::handlePing(const protocol::Packet& packet) {
  auto ping = protocol::ParsePingPong(packet.Payload);
  if (!ping) {
    clilog::Printf("Invalid PING: {}", ping.error().Message());
    return;
  }
  (void)sendV2Control({protocol::TypePong, cfg_.SessionID, protocol::SerializePingPong(*ping)});
}

void Proxy::keepaliveLoop(const base::Context& ctx) {
  auto next = base::Clock::now() + cfg_.timings.keepaliveInterval;
  while (ctx.SleepFor(next - base::Clock::now())) {
    next += cfg_.timings.keepaliveInterval;
    auto last = lastAckTime_.Load();
    if (last && base::Clock::now() - *last > cfg_.timings.serverSilenceTimeout) {
      clilog::Print("Server timeout, reconnecting...");
      cancel_();
      return;
    }
    (void)sendV2Control({protocol::TypeKeepalive, cfg_.SessionID, {}});
  }
}

}  // namespace tavix::proxyrun
