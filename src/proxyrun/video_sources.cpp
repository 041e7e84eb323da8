// The places where the proxy's video sources and relay-driven media features start.
//
// Each is called by the start loop or the control dispatch at the moment the feature begins;
// until a source is built here a proxy runs without video: sources log that they are off, RTSP
// tunnels are refused with TUNNEL_ERROR, and recording and detection requests are logged only.
#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"
#include "proxyrun/proxy.h"

namespace tavix::proxyrun {

// A relay TCP tunnel (type 3) to the drone's RTSP server.
base::Status Proxy::startTCPTunnel(const std::shared_ptr<Tunnel>& t) {
  (void)t;
  return base::Fail("RTSP TCP tunnel not available");
}

// RTSP_RECONNECT: close every RTSP tunnel.
void Proxy::handleRTSPReconnect(const protocol::Packet& packet) {
  (void)packet;
  clilog::Print("RTSP reconnect requested");
}
}  // namespace tavix::proxyrun
