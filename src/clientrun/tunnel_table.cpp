// The tunnel table: OPEN_TUNNEL, CLOSE_TUNNEL, TUNNEL_TIMEOUT and PEER_STATUS, the tunnel starter
// with its TUNNEL_READY / TUNNEL_ERROR answers, and re-registration of a known tunnel.
#include <charconv>

#include "base/crypto.h"
#include "clientrun/client.h"
#include "clilog/clilog.h"
#include "protocol/auth.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"
#include "udpreg/retry.h"

namespace tavix::clientrun {

namespace net = base::net;

namespace {

// The port of a "host:port" address when it is a decimal number above 0.
std::optional<uint16_t> listenPort(const std::string& addr) {
  auto hp = net::SplitHostPort(addr);
  if (!hp) return std::nullopt;
  const std::string& port = hp->second;
  unsigned v = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
  if (ec != std::errc() || end != port.data() + port.size() || v == 0 || v > 65535) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(v);
}

}  // namespace

uint16_t Client::localPortFor(uint8_t type, uint16_t requested) const {
  // The GCS-facing sockets are fixed by the configuration, whatever port the relay names.
  std::optional<uint16_t> fixed;
  if (type == protocol::TunnelUDPListen) fixed = listenPort(mavlinkListen_);
  if (type == protocol::TunnelTCPListen) fixed = listenPort(rtspListen_);
  return fixed.value_or(requested);
}

void Client::handleOpenTunnel(std::span<const uint8_t> payload) {
  auto open = protocol::ParseOpenTunnel(payload);
  if (!open) {
    clilog::Printf("Invalid OPEN_TUNNEL: {}", open.error().Message());
    return;
  }
  std::unique_lock lock(mu_);
  if (auto it = tunnels_.find(open->TunnelID); it != tunnels_.end()) {
    // The relay forgot our binding (it restarted or we reconnected): bind again, keep the tunnel.
    clilog::Printf(
        "Tunnel {} already exists, re-registering for relay (tvx-6enx post-reconnect heal)",
        open->TunnelID);
    auto existing = it->second;
    tasks_.Go([this, existing](const base::Context&) { reRegisterTunnel(existing); });
    return;
  }

  auto t = std::make_shared<Tunnel>();
  t->ID = open->TunnelID;
  t->Type = open->Type;
  t->ServerPort = open->ServerPort;
  t->LocalPort = localPortFor(open->Type, open->LocalPort);
  t->TargetAddr = open->TargetAddr;
  auto [tctx, tcancel] = base::Context::WithCancel(ctx());
  t->ctx = tctx;
  t->cancel = tcancel;

  if (t->Type == protocol::TunnelTCPListen) {
    // Every GCS connection arrives at the session's RTSP listener; this entry only tells it
    // which relay port to dial.
    clilog::Printf(
        "Tunnel {}: RTSP listener already active on port {}, skipping bind (tunnel stored for "
        "routing)",
        t->ID, t->LocalPort);
    tunnels_[t->ID] = t;
    lastTunnelActivity_.StoreNow();
    sendTunnelReady(t->ID, t->LocalPort);
    return;
  }

  clilog::Printf("Opening tunnel: id={} type={} server_port={} local_port={}", t->ID, t->Type,
                 t->ServerPort, t->LocalPort);
  t->inbound = std::make_shared<DatagramQueue>(kTunnelQueueCapacity);
  tunnels_[t->ID] = t;
  lastTunnelActivity_.StoreNow();
  tasks_.Go([this, t](const base::Context&) { startTunnel(t); });
}

void Client::startTunnel(const std::shared_ptr<Tunnel>& t) {
  base::Status st;
  switch (t->Type) {
    case protocol::TunnelUDPListen:
      st = startUDPListen(t);
      break;
    case protocol::TunnelUDPForward:
      st = startUDPForward(t);
      break;
    default:
      st = base::Fail(base::Errorf(
          "unsupported tunnel type for client: {} (expected LISTEN or FORWARD types)", t->Type));
      break;
  }
  if (!st) {
    // The entry stays: its data still counts as activity until the relay drops it.
    clilog::Printf("Tunnel {} failed: {}", t->ID, st.error().Message());
    sendTunnelError(t->ID, st.error().Message());
    return;
  }
  sendTunnelReady(t->ID, t->LocalPort);
}

void Client::reRegisterTunnel(const std::shared_ptr<Tunnel>& t) {
  auto env = protocol::BuildTunnelRegisterEnvelope(base::AsBytes(apiKey_), protocol::RoleClient,
                                                   sessionID_, static_cast<uint8_t>(t->ID & 0xff));
  for (int attempt = 1; attempt <= timings_.reRegisterAttempts && !t->ctx.Done(); ++attempt) {
    if (auto conn = control()) {
      if (auto r = conn->Send(env); !r) {
        clilog::Printf("Tunnel {} re-register write {}/{}: {}", t->ID, attempt,
                       timings_.reRegisterAttempts, r.error().Message());
      }
    }
    if (!t->ctx.SleepFor(timings_.reRegisterInterval)) return;
  }
}

void Client::startTunnelRegistration(const std::shared_ptr<Tunnel>& t, std::string name) {
  auto conn = control();
  if (!conn) return;
  auto env = protocol::BuildTunnelRegisterEnvelope(base::AsBytes(apiKey_), protocol::RoleClient,
                                                   sessionID_, static_cast<uint8_t>(t->ID & 0xff));
  // The retry task borrows the socket and the tunnel's flag: a waiter task of the client holds
  // both until that task has ended, even if the tunnel leaves the table meanwhile.
  auto group = std::make_shared<base::TaskGroup>(t->ctx);
  (void)udpreg::Retry(*group, t->ctx, *conn, env, t->regObserved, std::move(name));
  tasks_.Go([group, t, conn](const base::Context&) { group->Wait(); });
}

void Client::handleCloseTunnel(std::span<const uint8_t> payload, bool timeout) {
  auto p = protocol::ParseCloseTunnel(payload);
  if (!p) {
    if (timeout) {
      clilog::Printf("Invalid TUNNEL_TIMEOUT: {}", p.error().Message());
    } else {
      clilog::Printf("Invalid CLOSE_TUNNEL: {}", p.error().Message());
    }
    return;
  }
  dropTunnelLocal(p->TunnelID, timeout ? "server-side idle timeout" : "closed");
}

void Client::dropTunnelLocal(uint16_t id, std::string_view reason) {
  std::shared_ptr<Tunnel> t;
  {
    std::unique_lock lock(mu_);
    auto it = tunnels_.find(id);
    if (it == tunnels_.end()) return;
    t = it->second;
    tunnels_.erase(it);
  }
  // The queue stays open; the tunnel's tasks end through its context.
  t->Shutdown();
  clilog::Printf("Dropped tunnel: id={} reason={}", id, reason);
}

void Client::handlePeerStatus(std::span<const uint8_t> payload) {
  auto p = protocol::ParsePeerStatus(payload);
  if (!p) {
    clilog::Printf("Invalid PEER_STATUS: {}", p.error().Message());
    return;
  }
  if (p->Status == protocol::PeerStatusUp) {
    clilog::Print("Proxy connected");
    return;
  }
  clilog::Print("Proxy disconnected");
  // The tunnel activity time stays: the watchdog ends the session unless new tunnels bring data.
  std::unique_lock lock(mu_);
  for (auto& [id, t] : tunnels_) t->Shutdown();
  tunnels_.clear();
}

void Client::sendTunnelReady(uint16_t id, uint16_t port) {
  (void)sendV2Control(
      {protocol::TypeTunnelReady, sessionID_, protocol::SerializeTunnelReady(id, port)});
}

void Client::sendTunnelError(uint16_t id, std::string_view text) {
  (void)sendV2Control(
      {protocol::TypeTunnelError, sessionID_, protocol::SerializeTunnelError(id, text)});
}

}  // namespace tavix::clientrun
