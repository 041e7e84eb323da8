// The tunnel table protocol both endpoints speak: OPEN_TUNNEL (with the re-registration of a
// repeated one), CLOSE_TUNNEL, TUNNEL_TIMEOUT and PEER_STATUS, the starter with its TUNNEL_READY /
// TUNNEL_ERROR answers, and the table's lookups.
#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"
#include "relaysession/session.h"

namespace tavix::relaysession {

void Session::handleOpenTunnel(std::span<const uint8_t> payload) {
  auto open = protocol::ParseOpenTunnel(payload);
  if (!open) {
    badOpenLog_.Log([&] { clilog::Printf("Invalid OPEN_TUNNEL: {}", open.error().Message()); });
    return;
  }
  std::shared_ptr<Tunnel> t = endpoint_.newTunnel(*open);
  if (!t) return;
  {
    base::ExclusiveLock lock(mu_);
    if (auto it = tunnels_.find(t->ID); it != tunnels_.end()) {
      std::shared_ptr<Tunnel> old = it->second;
      if (endpoint_.keepTunnel(*old, *t)) {
        // The relay forgot our binding (it restarted or we reconnected): bind again, keep the
        // tunnel. A relay repeats at will, so one re-registration per tunnel runs at a time and
        // a repeat meanwhile only extends it.
        repeatOpenLog_.Log([&] {
          clilog::Printf(
              "Tunnel {} already exists, re-registering for relay (tvx-6enx post-reconnect heal)",
              t->ID);
        });
        if (old->reRegisterAsks.fetch_add(1) == 0) {
          go([this, old](const base::Context&) { reRegisterTunnel(old); });
        }
        return;
      }
      old->end();
      tunnels_.erase(it);
    }
    std::tie(t->ctx, t->cancel) = base::Context::WithCancel(ctx());
    tunnels_[t->ID] = t;
  }
  endpoint_.onTunnelOpened(t);
}

void Session::startTunnel(const std::shared_ptr<Tunnel>& t) {
  go([this, t](const base::Context&) {
    if (t->ctx.Done()) return;  // dropped or replaced meanwhile
    auto st = endpoint_.startTunnel(t);
    if (!st) {
      // The entry stays: the relay drops it when it wants. The relay opens tunnels at its own
      // pace, so the line is limited; TUNNEL_ERROR answers each one.
      startFailLog_.Log(
          [&] { clilog::Printf("Tunnel {} failed: {}", t->ID, st.error().Message()); });
      sendTunnelError(t->ID, st.error().Message());
      return;
    }
    sendTunnelReady(t->ID, t->LocalPort);
  });
}

void Session::sendTunnelReady(uint16_t tunnelID, uint16_t port) {
  (void)sendControl(
      {protocol::TypeTunnelReady, opts_.sessionID, protocol::SerializeTunnelReady(tunnelID, port)});
}

void Session::sendTunnelError(uint16_t tunnelID, std::string_view text) {
  (void)sendControl(
      {protocol::TypeTunnelError, opts_.sessionID, protocol::SerializeTunnelError(tunnelID, text)});
}

void Session::reRegisterTunnel(const std::shared_ptr<Tunnel>& t) {
  const auto env = tunnelRegisterEnvelope(t->ID);
  const auto& tm = opts_.timings;
  uint64_t asks = t->reRegisterAsks.load();
  for (int attempt = 1; !t->ctx.Done(); ++attempt) {
    if (attempt > tm.reRegisterAttempts) {
      // Ends unless repeats came meanwhile; those were folded into this run, which starts over
      // so the relay is bound again after the last of them too.
      if (t->reRegisterAsks.compare_exchange_strong(asks, 0)) return;
      attempt = 1;
    }
    if (auto conn = control()) {
      if (auto w = conn->Send(env); !w) {
        clilog::Printf("Tunnel {} re-register write {}/{}: {}", t->ID, attempt,
                       tm.reRegisterAttempts, w.error().Message());
      }
    }
    if (!t->ctx.SleepFor(tm.reRegisterInterval)) return;
  }
}

void Session::dropTunnelLocal(uint16_t tunnelID, std::string_view reason) {
  {
    // Ended under the lock: once the tunnel is out of the table its queue and sockets are closed.
    base::ExclusiveLock lock(mu_);
    auto it = tunnels_.find(tunnelID);
    if (it == tunnels_.end()) return;
    it->second->end();
    tunnels_.erase(it);
  }
  // The relay may open and close a tunnel again and again: the line is limited.
  dropLog_.Log([&] { clilog::Printf("Dropped tunnel: id={} reason={}", tunnelID, reason); });
}

bool Session::removeTunnelIfCurrent(const std::shared_ptr<Tunnel>& t) {
  base::ExclusiveLock lock(mu_);
  auto it = tunnels_.find(t->ID);
  if (it == tunnels_.end() || it->second != t) return false;
  tunnels_.erase(it);
  return true;
}

void Session::handleCloseTunnel(std::span<const uint8_t> payload) {
  auto p = protocol::ParseCloseTunnel(payload);
  if (!p) {
    badControlLog_.Log([&] { clilog::Printf("Invalid CLOSE_TUNNEL: {}", p.error().Message()); });
    return;
  }
  dropTunnelLocal(p->TunnelID, "closed");
}

void Session::handleTunnelTimeout(std::span<const uint8_t> payload) {
  auto p = protocol::ParseTunnelTimeout(payload);
  if (!p) {
    badControlLog_.Log([&] { clilog::Printf("Invalid TUNNEL_TIMEOUT: {}", p.error().Message()); });
    return;
  }
  const uint16_t id = p->TunnelID;
  endpoint_.onTunnelTimeout(id, [this, id] { dropTunnelLocal(id, "server-side idle timeout"); });
}

void Session::handlePeerStatus(std::span<const uint8_t> payload) {
  auto p = protocol::ParsePeerStatus(payload);
  if (!p) {
    badControlLog_.Log([&] { clilog::Printf("Invalid PEER_STATUS: {}", p.error().Message()); });
    return;
  }
  if (p->Status == protocol::PeerStatusUp) {
    endpoint_.onPeerStatus(true, {});
    return;
  }
  std::vector<uint16_t> closed;
  {
    base::ExclusiveLock lock(mu_);
    for (auto& [id, t] : tunnels_) {
      t->end();
      closed.push_back(id);
    }
    tunnels_.clear();
  }
  endpoint_.onPeerStatus(false, closed);
}

std::shared_ptr<Tunnel> Session::tunnel(uint16_t tunnelID) const {
  base::SharedLock lock(mu_);
  auto it = tunnels_.find(tunnelID);
  return it == tunnels_.end() ? nullptr : it->second;
}

std::shared_ptr<Tunnel> Session::findTunnel(const std::function<bool(const Tunnel&)>& match) const {
  base::SharedLock lock(mu_);
  for (const auto& [id, t] : tunnels_) {
    if (match(*t)) return t;
  }
  return nullptr;
}

std::vector<std::shared_ptr<Tunnel>> Session::takeTunnels(
    const std::function<bool(const Tunnel&)>& match) {
  std::vector<std::shared_ptr<Tunnel>> taken;
  base::ExclusiveLock lock(mu_);
  for (auto it = tunnels_.begin(); it != tunnels_.end();) {
    if (!match(*it->second)) {
      ++it;
      continue;
    }
    taken.push_back(it->second);
    it = tunnels_.erase(it);
  }
  return taken;
}

void Session::forEachTunnel(const std::function<void(const Tunnel&)>& fn) const {
  base::SharedLock lock(mu_);
  for (const auto& [id, t] : tunnels_) fn(*t);
}

std::vector<uint16_t> Session::consumingTunnelIDs() const {
  base::SharedLock lock(mu_);
  std::vector<uint16_t> ids;
  for (const auto& [id, t] : tunnels_) {
    if (t->consumer) ids.push_back(id);
  }
  return ids;
}

}  // namespace tavix::relaysession
