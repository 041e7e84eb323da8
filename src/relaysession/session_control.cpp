// The control read loop, the dispatch of control messages, PING and the keepalive with its
// silence rule.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "base/text.h"
#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"
#include "relaysession/session.h"

namespace tavix::relaysession {

namespace net = base::net;

namespace {

// Datagrams one receive call takes when they queue up, and the largest one: an envelope carries
// at most one UDP datagram's worth. The slots are reused by every call.
constexpr size_t kReadBatch = 16;
constexpr size_t kMaxDatagram = 65535;

}  // namespace

void Session::readLoop(const base::Context& ctx) {
  net::DatagramBatch batch(kReadBatch, kMaxDatagram);
  const auto& tm = opts_.timings;
  while (!ctx.Done()) {
    auto conn = control();
    if (!conn) {
      ctx.SleepFor(tm.noSocketSleep);
      continue;
    }
    auto n = conn->RecvMany(batch, tm.readDeadline);
    if (!n) {
      if (n.error().Is(net::ErrTimeout())) continue;
      if (ctx.Done()) return;
      // A relay that is down answers every datagram with a refusal, each failing one read.
      readErrorLog_.Log([&] { clilog::Printf("Control read error: {}", n.error().Message()); });
      // A closed socket fails at once; do not spin on it until the context ends.
      if (n.error().Is(net::ErrClosed())) ctx.SleepFor(tm.readDeadline);
      continue;
    }
    // The tunnels that want to hear of the batch's end, held so that one closed or replaced
    // meanwhile is still told: its consumer may hold spans into `batch`.
    std::array<std::shared_ptr<Tunnel>, kReadBatch> touched;
    size_t nTouched = 0;
    for (size_t i = 0; i < *n && !ctx.Done(); ++i) {
      auto t = handleDatagram(batch.Data(i));
      if (!t || !t->batchEnd) continue;
      const auto end = touched.begin() + static_cast<std::ptrdiff_t>(nTouched);
      if (std::find(touched.begin(), end, t) == end) touched[nTouched++] = std::move(t);
    }
    for (size_t i = 0; i < nTouched; ++i) {
      touched[i]->batchEnd();
      touched[i].reset();
    }
  }
}

std::shared_ptr<Tunnel> Session::handleDatagram(std::span<const uint8_t> datagram) {
  auto env = protocol::DecodeEnvelope(datagram);
  if (!env) {
    badEnvelopeLog_.Log([&] {
      clilog::Printf("Invalid v2 envelope ({} bytes): {}", datagram.size(), env.error().Message());
    });
    return nullptr;
  }
  if (env->TunnelID == protocol::TunnelIDControl) {
    // The session id of incoming envelopes is not compared with ours.
    handleControl(*env);
  } else if (env->Type == protocol::TypeTunnelData) {
    return dispatchTunnelData(env->TunnelID, env->Payload);
  } else {
    unknownTypeLog_.Log([&] {
      clilog::Printf("Tunnel {}: unexpected v2 type {}", env->TunnelID,
                     base::HexPrefixed(env->Type));
    });
  }
  return nullptr;
}

std::shared_ptr<Tunnel> Session::dispatchTunnelData(uint8_t tunnelID,
                                                    std::span<const uint8_t> payload) {
  bytesFromServer_.fetch_add(payload.size());
  std::shared_ptr<Tunnel> t = tunnel(tunnelID);
  if (!t || !t->consumer) {
    endpoint_.onStrayTunnelData(tunnelID, payload);
    return nullptr;
  }
  t->consumer(payload);
  return t;
}

void Session::handleControl(const protocol::Envelope& env) {
  if (env.Type != protocol::TypeRegisterNACK || opts_.registerNACKIsLife) lastAck_.StoreNow();
  const auto payload = env.Payload;
  switch (env.Type) {
    // The lines below come once per message, at the relay's pace: each kind is limited.
    case protocol::TypeACK:
      registered_.store(true);
      registeredLog_.Log([] { clilog::Print("Registered with server"); });
      return endpoint_.onRegistered();
    case protocol::TypeRegisterNACK:
      return handleRegisterNACK(payload);
    case protocol::TypeOpenTunnel:
      return handleOpenTunnel(payload);
    case protocol::TypeCloseTunnel:
      return handleCloseTunnel(payload);
    case protocol::TypeTunnelTimeout:
      return handleTunnelTimeout(payload);
    case protocol::TypePeerStatus:
      return handlePeerStatus(payload);
    case protocol::TypeWaitPeer:
      waitPeerLog_.Log([this] {
        clilog::Print(opts_.role == protocol::RoleProxy ? "Waiting for client..."
                                                        : "Waiting for proxy...");
      });
      return;
    case protocol::TypeKeepaliveACK:
      return;
    case protocol::TypePing:
      return handlePing(payload);
    case protocol::TypePeerTimeout:
      if (auto p = protocol::ParsePeerTimeout(payload)) {
        peerTimeoutLog_.Log([&] { clilog::Printf("Peer timeout: {} seconds", p->TimeoutSec); });
      }
      return;
    default:
      if (endpoint_.onControl(env)) return;
      unknownTypeLog_.Log([&] { clilog::Printf("Unknown message type: {:02x}", env.Type); });
  }
}

void Session::handleRegisterNACK(std::span<const uint8_t> payload) {
  registered_.store(false);
  // The reason is the relay's text: escaped so it cannot forge console lines.
  const std::string reason = protocol::ParseRegisterNACK(payload);
  rejectedLog_.Log([&] {
    clilog::Printf("ERROR: Registration rejected by server: {}", base::EscapeControl(reason));
    endpoint_.onRegisterRejected(reason);
  });
}

void Session::handlePing(std::span<const uint8_t> payload) {
  auto ping = protocol::ParsePingPong(payload);
  if (!ping) {
    badControlLog_.Log([&] { clilog::Printf("Invalid PING: {}", ping.error().Message()); });
    return;
  }
  (void)sendControl({protocol::TypePong, opts_.sessionID, protocol::SerializePingPong(*ping)});
}

void Session::flushPeerLogs() {
  badEnvelopeLog_.Flush();
  unknownTypeLog_.Flush();
  readErrorLog_.Flush();
  badOpenLog_.Flush();
  repeatOpenLog_.Flush();
  badControlLog_.Flush();
  startFailLog_.Flush();
  dropLog_.Flush();
  registeredLog_.Flush();
  rejectedLog_.Flush();
  waitPeerLog_.Flush();
  peerTimeoutLog_.Flush();
  endpoint_.flushLogs();
}

void Session::keepaliveLoop(const base::Context& ctx) {
  const auto& tm = opts_.timings;
  const auto period = std::chrono::duration_cast<base::Duration>(tm.keepaliveInterval);
  // Ticks keep to the interval's grid, so slow writes do not stretch it.
  auto next = base::Clock::now() + period;
  while (ctx.SleepFor(next - base::Clock::now())) {
    next += period;
    flushPeerLogs();
    auto last = lastAck_.Load();
    if (last && base::Clock::now() - *last > tm.serverSilenceTimeout) {
      clilog::Print("Server timeout, reconnecting...");
      Cancel();
      return;
    }
    (void)sendControl({protocol::TypeKeepalive, opts_.sessionID, {}});
  }
}

}  // namespace tavix::relaysession
