// RTSP_RECONNECT: the relay asks the proxy to drop every RTSP tunnel; the relay opens new ones
// when it wants them. Also the tunnel table's removal of an RTSP tunnel whose relay side ended.
#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "proxyrun/proxy.h"

namespace tavix::proxyrun {

void Proxy::handleRTSPReconnect(const protocol::Packet& packet) {
  (void)packet;  // the payload carries nothing the proxy uses
  clilog::Print("RTSP reconnect requested");
  reconnectRTSPTunnels();
}

void Proxy::reconnectRTSPTunnels() {
  // Only cancels, closes and removes: the tunnel tasks end by themselves, and this runs on the
  // control read task, which must not wait for them.
  std::unique_lock lock(mu_);
  for (auto it = tunnels_.begin(); it != tunnels_.end();) {
    if (it->second->Type != protocol::TunnelTCPConnect) {
      ++it;
      continue;
    }
    it->second->end();
    clilog::Printf("RTSP reconnect: closed RTSP tunnel {}", it->first);
    it = tunnels_.erase(it);
  }
}

bool Proxy::removeTunnelIfCurrent(const std::shared_ptr<Tunnel>& t) {
  std::unique_lock lock(mu_);
  auto it = tunnels_.find(t->ID);
  if (it == tunnels_.end() || it->second != t) return false;
  tunnels_.erase(it);
  return true;
}

}  // namespace tavix::proxyrun
