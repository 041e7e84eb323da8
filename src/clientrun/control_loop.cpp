// The control read loop and the dispatch of control messages.
#include <vector>

#include "base/text.h"
#include "clientrun/client.h"
#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"

namespace tavix::clientrun {

namespace net = base::net;

void Client::handleMessages(const base::Context& ctx) {
  std::vector<uint8_t> buf(65535);
  while (!ctx.Done()) {
    auto conn = control();
    if (!conn) {
      ctx.SleepFor(timings_.noSocketSleep);
      continue;
    }
    auto n = conn->Recv(buf, timings_.readDeadline);
    if (!n) {
      if (n.error().Is(net::ErrTimeout())) continue;
      if (ctx.Done()) return;
      clilog::Printf("Control read error: {}", n.error().Message());
      // A closed socket fails at once; do not spin on it until the context ends.
      if (n.error().Is(net::ErrClosed())) ctx.SleepFor(timings_.readDeadline);
      continue;
    }
    std::span<const uint8_t> datagram(buf.data(), *n);
    auto env = protocol::DecodeEnvelope(datagram);
    if (!env) {
      badEnvelopeLog_.Log([&] {
        clilog::Printf("Invalid v2 envelope ({} bytes): {}", *n, env.error().Message());
      });
      continue;
    }
    if (env->TunnelID == protocol::TunnelIDControl) {
      // The session id of incoming envelopes is not compared with ours.
      handlePacket(*env);
    } else if (env->Type == protocol::TypeTunnelData) {
      handleTunnelData(env->TunnelID, env->Payload);
    } else {
      unknownTypeLog_.Log([&] {
        clilog::Printf("Tunnel {}: unexpected v2 type {}", env->TunnelID,
                       base::HexPrefixed(env->Type));
      });
    }
  }
}

void Client::handleTunnelData(uint8_t tunnelID, std::span<const uint8_t> payload) {
  tunnelBytesFromServer_.fetch_add(payload.size());
  std::shared_ptr<Tunnel> t;
  {
    std::shared_lock lock(mu_);
    auto it = tunnels_.find(tunnelID);
    if (it != tunnels_.end()) t = it->second;
  }
  // Unknown tunnels and RTSP tunnels (no queue) drop their datagrams silently.
  if (!t || !t->inbound) return;
  lastTunnelActivity_.StoreNow();
  // A full queue drops rather than hold up the control channel.
  (void)t->inbound->TryPush(Datagram(payload.begin(), payload.end()));
}

void Client::handlePacket(const protocol::Envelope& env) {
  // Any answer from the relay is a sign of life, except a rejection: a relay that only ever
  // refuses us must not make the session look up.
  if (env.Type != protocol::TypeRegisterNACK) lastAckTime_.StoreNow();
  const auto payload = env.Payload;
  switch (env.Type) {
    case protocol::TypeACK:
      clilog::Print("Registered with server");
      break;
    case protocol::TypeOpenTunnel:
      handleOpenTunnel(payload);
      break;
    case protocol::TypeCloseTunnel:
      handleCloseTunnel(payload, /*timeout=*/false);
      break;
    case protocol::TypePeerStatus:
      handlePeerStatus(payload);
      break;
    case protocol::TypeWaitPeer:
      clilog::Print("Waiting for proxy...");
      break;
    case protocol::TypeKeepaliveACK:
      break;
    case protocol::TypePing:
      handlePing(payload);
      break;
    case protocol::TypePeerTimeout:
      if (auto p = protocol::ParsePeerTimeout(payload)) {
        clilog::Printf("Peer timeout: {} seconds", p->TimeoutSec);
      }
      break;
    case protocol::TypeTunnelTimeout:
      handleCloseTunnel(payload, /*timeout=*/true);
      break;
    case protocol::TypeRegisterNACK:
      // The reason is the relay's text: escaped so it cannot forge console lines.
      clilog::Printf("ERROR: Registration rejected by server: {}",
                     base::EscapeControl(protocol::ParseRegisterNACK(payload)));
      clilog::Print("ERROR: Check your -api-key and -session flags");
      break;
    case protocol::TypeRequestTunnelNACK:
      handleRequestTunnelNACK(payload);
      break;
    default:
      unknownTypeLog_.Log([&] { clilog::Printf("Unknown message type: {:02x}", env.Type); });
      break;
  }
}

void Client::handlePing(std::span<const uint8_t> payload) {
  auto ping = protocol::ParsePingPong(payload);
  if (!ping) {
    clilog::Printf("Invalid PING: {}", ping.error().Message());
    return;
  }
  (void)sendV2Control({protocol::TypePong, sessionID_, protocol::SerializePingPong(*ping)});
}

}  // namespace tavix::clientrun
