// ProxyPeers: the proxy's side of the narrow interface its RTSP tunnels use on the tunnel table,
// forwarding to the proxy's own members, which stay where they are until the table becomes a
// part of its own. (The RTP tunnels are a part already: RTPTunnels.)
//
// Owned by the Proxy and built with it; holds no state. Every call may come from any thread and
// takes the proxy's lock of what it touches.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proxyrun/rtsp_tunnels.h"

namespace tavix::proxyrun {

class Proxy;

class ProxyPeers final : public RTSPTunnels::TunnelTable {
 public:
  explicit ProxyPeers(Proxy& proxy) : proxy_(proxy) {}

  // RTSPTunnels::TunnelTable
  bool removeIfCurrent(const std::shared_ptr<Tunnel>& t) override;
  std::vector<std::shared_ptr<Tunnel>> removeAllOfType(uint8_t type) override;
  std::shared_ptr<Tunnel> runningForward(uint16_t port) const override;

 private:
  Proxy& proxy_;
};

}  // namespace tavix::proxyrun
