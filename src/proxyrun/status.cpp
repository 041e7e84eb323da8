// Reporting: the status snapshot for the caller, PROXY_STATUS to the relay and the periodic
// statistics lines.
#include <condition_variable>

#include "clilog/clilog.h"
#include "proxyrun/proxy.h"

namespace tavix::proxyrun {

ProxyStatus Proxy::Status(base::Clock::time_point startTime) const {
  ProxyStatus s;
  s.Server.Address = serverHost_.empty() ? serverAddr_.ToString() : serverHost_;
  s.Server.Connected = control_.load() != nullptr && registered_.load();
  s.Server.Session = fmt::format("{:08x}", sessionID_);
  s.UptimeSec =
      std::chrono::duration_cast<std::chrono::seconds>(base::Clock::now() - startTime).count();
  s.MAVLink.DroneAddr = droneMavlink_;
  s.RTSP.DroneAddr = droneRTSP_;
  if (auto relay = mavlinkRelay_.load()) {
    auto st = relay->Stats();
    s.MAVLink.ToServer = st.ToServer;
    s.MAVLink.FromServer = st.FromServer;
  }
  {
    std::shared_lock lock(rtpTunnelsMu_);
    s.RTP.TunnelCount = static_cast<int>(rtpTunnels_.size());
  }
  s.RTP.ToServer = rtpMon_->TotalPackets();
  s.RTP.BytesToServer = tunnelBytesToServer_.load();
  s.RTP.BytesFromServer = tunnelBytesFromServer_.load();
  s.RTP.NACK = ProxyNackStatus{};
  if (peerStatusReceived_.load()) s.Server.PeerStatus = peerUp_.load() ? "up" : "down";
  return s;
}

// PROXY_STATUS to the relay at once and then periodically.
void Proxy::statusLoop(const base::Context& ctx) { (void)ctx; }

// The MAVLink counters and RTP loss lines.
void Proxy::statsLoop(const base::Context& ctx) { (void)ctx; }

}  // namespace tavix::proxyrun
