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
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return bind;
  return net::JoinHostPort(name, port);
}

ClientStatus Client::Status(base::Clock::time_point startTime) const {
  ClientStatus s;
  const auto now = base::Clock::now();

  s.Server.Address = serverHost_.empty() ? serverAddr().ToString() : serverHost_;
  s.Server.Connected = control() != nullptr;
  s.Server.Session = fmt::format("{:08x}", sessionID_);
  // Follows every control message (and the registration), not PEER_STATUS.
  if (auto last = lastAckTime_.Load()) {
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
  {
    std::shared_lock lock(mu_);
    for (const auto& [id, t] : tunnels_) {
      if (t->Type == protocol::TunnelTCPListen || t->Type == protocol::TunnelTCPConnect) {
        s.RTSP.Connected = true;
      }
      if (t->Type == protocol::TunnelUDPForward) ++s.RTP.TunnelCount;
    }
  }

  s.RTP.BytesToServer = tunnelBytesToServer_.load();
  s.RTP.BytesFromServer = tunnelBytesFromServer_.load();
  fillRTPStatus(s.RTP);

  s.UptimeSec = std::chrono::duration_cast<std::chrono::seconds>(now - startTime).count();
  return s;
}

}  // namespace tavix::clientrun
