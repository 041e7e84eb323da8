/*
 * Serves the RTSP tunnels' requests on the tunnel table by querying the proxy's session, and hands
 * the session's generic tunnels back as this role's Tunnel.
 */
#include "proxyrun/proxy_peers.h"

#include "protocol/constants.h"
#include "proxyrun/proxy.h"

namespace tavix::proxyrun {

bool ProxyPeers::removeIfCurrent(const std::shared_ptr<Tunnel>& t) {
  return proxy_.session_.removeTunnelIfCurrent(t);
}

std::vector<std::shared_ptr<Tunnel>> ProxyPeers::removeAllOfType(uint8_t type) {
  std::vector<std::shared_ptr<Tunnel>> removed;
  for (auto& t : proxy_.session_.takeTunnels(
           [type](const relaysession::Tunnel& t) { return t.Type == type; })) {
    removed.push_back(relaysession::As<Tunnel>(std::move(t)));
  }
  return removed;
}

std::shared_ptr<Tunnel> ProxyPeers::runningForward(uint16_t port) const {
  return proxy_.findTunnel([port](const Tunnel& t) {
    // A tunnel whose context has ended may still be listed, so a match on type and port alone is
    // not enough.
    return t.Type == protocol::TunnelUDPForward && t.LocalPort == port && !t.ctx.Done();
  });
}

}  // namespace tavix::proxyrun
