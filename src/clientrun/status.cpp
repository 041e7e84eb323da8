// The status snapshot.
#include <unistd.h>

#include <climits>

#include "clientrun/client.h"
#include "protocol/constants.h"

namespace tavix::clientrun {

namespace net = base::net;

std::string displayBindAddr(const std::string& bind) {
  if (bind.empty()) return bind;
  auto hp = net::SplitHostPort(bind);
  if (!hp) return bind;
  const auto& [host, port] = *hp;
  if (!host.empty() && host != "0.0.0.0" && host != "::") return bind;
  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname cuts
  // it.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return bind;
  return net::JoinHostPort(name, port);
}

ClientStatus Client::Status(base::Clock::time_point startTime) const {
  ClientStatus s;
  const auto now = base::Clock::now();

  s.Server.Address =
      session_.relayAddr().empty() ? session_.serverAddr().ToString() : session_.relayAddr();
  s.Server.Connected = session_.control() != nullptr;
  s.Server.Session = fmt::format("{:08x}", session_.sessionID());
  s.Server.Registered = session_.control() != nullptr && session_.registered();
  // peerUp_ holds the last PEER_STATUS, so it counts only while registered.
  s.Server.PeerUp = s.Server.Registered && peerUp_.load();
  // Follows every control message (and the registration), not PEER_STATUS.
  if (auto last = session_.lastAck()) {
    s.Server.PeerStatus = now - *last < timings_.serverSilenceTimeout ? "up" : "stale";
  } else {
    s.Server.PeerStatus = "unknown";
  }

  if (!gcsMavlinkHost_.empty()) {
    s.MAVLink.GCSAddr = gcsMavlinkHost_;
  } else if (gcsMavlink_) {
    s.MAVLink.GCSAddr = gcsMavlink_->ToString();
  } else {
    s.MAVLink.GCSAddr = mavlinkListen_;
  }
  s.MAVLink.ToServer = mavToServer_.load();
  s.MAVLink.FromServer = mavFromServer_.load();

  s.RTSP.ListenAddr = displayBindAddr(rtspListen_);
  // Connected means that a TCP tunnel is in the table, not that a player is attached.
  session_.forEachTunnel([&s](const relaysession::Tunnel& t) {
    if (t.Type == protocol::TunnelTCPListen || t.Type == protocol::TunnelTCPConnect) {
      s.RTSP.Connected = true;
    }
    if (t.Type == protocol::TunnelUDPForward) ++s.RTP.TunnelCount;
  });

  s.RTP.BytesToServer = session_.tunnelBytesToServer();
  s.RTP.BytesFromServer = session_.tunnelBytesFromServer();
  fillRTPStatus(s.RTP);

  // The cast drops the fraction: 59.9 s shows as 59.
  s.UptimeSec = std::chrono::duration_cast<std::chrono::seconds>(now - startTime).count();
  return s;
}

}  // namespace tavix::clientrun
