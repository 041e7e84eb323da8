#include "proxyrun/proxy_peers.h"

#include "protocol/constants.h"
#include "proxyrun/proxy.h"

namespace tavix::proxyrun {

bool ProxyPeers::removeIfCurrent(const std::shared_ptr<Tunnel>& t) {
  std::unique_lock lock(proxy_.mu_);
  auto it = proxy_.tunnels_.find(t->ID);
  if (it == proxy_.tunnels_.end() || it->second != t) return false;
  proxy_.tunnels_.erase(it);
  return true;
}

std::vector<std::shared_ptr<Tunnel>> ProxyPeers::removeAllOfType(uint8_t type) {
  std::vector<std::shared_ptr<Tunnel>> removed;
  std::unique_lock lock(proxy_.mu_);
  for (auto it = proxy_.tunnels_.begin(); it != proxy_.tunnels_.end();) {
    if (it->second->Type != type) {
      ++it;
      continue;
    }
    removed.push_back(it->second);
    it = proxy_.tunnels_.erase(it);
  }
  return removed;
}

std::shared_ptr<Tunnel> ProxyPeers::runningForward(uint16_t port) const {
  std::shared_lock lock(proxy_.mu_);
  for (const auto& [id, t] : proxy_.tunnels_) {
    if (t->Type == protocol::TunnelUDPForward && t->LocalPort == port && !t->ctx.Done()) return t;
  }
  return nullptr;
}

}  // namespace tavix::proxyrun
