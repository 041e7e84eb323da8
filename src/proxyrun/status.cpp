// The status snapshot for the caller (OnStatus).
#include <algorithm>
#include <chrono>

#include "protocol/constants.h"
#include "proxyrun/proxy.h"

namespace tavix::proxyrun {

// Gathers the snapshot from the session, recording, MAVLink and RTP parts one after another, so
// counters may be moments apart. Uptime counts from startTime in whole seconds: 1.9 s gives 1.
ProxyStatus Proxy::Status(base::Clock::time_point startTime) const {
  ProxyStatus s;
  s.Server.Address = cfg_.RelayAddr.empty() ? session_.serverAddr().ToString() : cfg_.RelayAddr;
  s.Server.Connected = session_.control() != nullptr && session_.registered();
  s.Server.Session = fmt::format("{:08x}", cfg_.SessionID);

  auto [available, reason] = recording_.Availability();
  s.Recording.Available = available;
  s.Recording.Reason = reason;
  s.Recording.Active = recording_.Active();
  s.UptimeSec =
      std::chrono::duration_cast<std::chrono::seconds>(base::Clock::now() - startTime).count();

  s.MAVLink.DroneAddr = cfg_.DroneMavlink;
  s.RTSP.DroneAddr = cfg_.DroneRTSP.Addr;
  if (auto file = recording_.File(); !file.empty()) {
    const auto slash = file.rfind('/');
    // Only the name after the last slash is reported: "/rec/a.ts" gives "a.ts", and a path without
    // a slash stays whole.
    s.Recording.Filename = slash == std::string::npos ? file : file.substr(slash + 1);
  }
  // Without MAVLink statistics both counters stay 0.
  if (auto st = mavlink_.Stats()) {
    s.MAVLink.ToServer = st->ToServer;
    s.MAVLink.FromServer = st->FromServer;
  }

  const RTPTunnels::Stats rtp = rtp_.stats();
  s.RTP.TunnelCount = rtp.TunnelCount;
  s.RTP.ToServer = rtp.ToServer;
  // Taken from the received-NACK counter, so this always equals NACK.NackReceivedCount in the same
  // snapshot.
  s.RTP.FromServer = rtp.NACK.NackReceivedCount;
  s.RTP.BytesToServer = session_.tunnelBytesToServer();
  s.RTP.BytesFromServer = session_.tunnelBytesFromServer();
  s.RTP.NACK = rtp.NACK;

  s.RTSP.Connected = tunnels_.findTunnel([](const Tunnel& t) {
    return t.Type == protocol::TunnelTCPConnect && t.tcpServerConn.load() != nullptr;
  }) != nullptr;
  // Until the relay has reported on the peer, the default "unknown" stands, which keeps "not told
  // yet" apart from "down".
  if (peerStatusReceived_.load()) s.Server.PeerStatus = peerUp_.load() ? "up" : "down";
  return s;
}

}  // namespace tavix::proxyrun
