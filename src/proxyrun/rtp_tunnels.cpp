// The RTP media path's entry points as the tunnel table and the video sources call them.
//
// Until RTP tunnels carry media, no RTP tunnel is ever registered: the relay's UDP-forward
// tunnels are refused with "no RTP listener for port %d" and offered sockets are closed.
#include "clilog/clilog.h"
#include "proxyrun/proxy.h"

namespace tavix::proxyrun {

base::Status Proxy::connectRTPTunnel(const std::shared_ptr<Tunnel>& t) {
  return base::Fail(fmt::format("no RTP listener for port {}", t->LocalPort));
}

void Proxy::requestRTPTunnelWithListenerCtx(const base::Context& parent, int port,
                                            std::shared_ptr<base::net::UdpSocket> listener) {
  (void)parent;
  (void)port;
  if (listener) listener->Close();
}

void Proxy::markSink(int port) {
  std::shared_lock lock(rtpTunnelsMu_);
  if (auto it = rtpTunnels_.find(port); it != rtpTunnels_.end()) it->second->sink.store(true);
}

}  // namespace tavix::proxyrun
