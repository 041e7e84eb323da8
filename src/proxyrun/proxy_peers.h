// ProxyPeers: the proxy's side of the narrow interfaces its RTSP tunnels and auto-pull client use
// (the tunnel table, the RTP tunnels), forwarding to the proxy's own members, which stay where
// they are until they become parts of their own.
//
// Owned by the Proxy and built with it; holds no state. Every call may come from any thread and
// takes the proxy's lock of what it touches.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proxyrun/rtp_tunnel_access.h"
#include "proxyrun/rtsp_tunnels.h"

namespace tavix::proxyrun {

class Proxy;

class ProxyPeers final : public RTSPTunnels::TunnelTable, public RTPTunnelAccess {
 public:
  explicit ProxyPeers(Proxy& proxy) : proxy_(proxy) {}

  // RTSPTunnels::TunnelTable
  bool removeIfCurrent(const std::shared_ptr<Tunnel>& t) override;
  std::vector<std::shared_ptr<Tunnel>> removeAllOfType(uint8_t type) override;
  std::shared_ptr<Tunnel> runningForward(uint16_t port) const override;

  // RTPTunnelAccess
  const std::string& mediaBindHost() const override;
  std::optional<base::net::Addr> droneRTSPHost() override;
  std::shared_ptr<RTPTunnel> rtpTunnel(int port) const override;
  void requestRTPTunnel(int port) override;
  void requestRTPTunnelWithListener(const base::Context& parent, int port,
                                    std::shared_ptr<base::net::UdpSocket> listener,
                                    std::optional<RTPSourceFilter> only) override;
  void registerRTPTunnel(const base::Context& parent, int port,
                         std::shared_ptr<base::net::UdpSocket> listener,
                         std::optional<RTPSourceFilter> only) override;
  base::Status connectRTPTunnel(const std::shared_ptr<Tunnel>& t) override;

 private:
  Proxy& proxy_;
};

}  // namespace tavix::proxyrun
