// Reporting: the status snapshot for the caller, PROXY_STATUS to the relay and the periodic
// statistics lines.
#include <algorithm>
#include <chrono>

#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "protocol/proxy_status.h"
#include "proxyrun/proxy.h"
#include "proxyrun/proxy_status_payload.h"

namespace tavix::proxyrun {

protocol::ProxyStatusPayload proxyStatusPayload(const std::vector<base::net::Interface>& ifaces,
                                                int64_t unixSeconds) {
  protocol::ProxyStatusPayload p;
  for (const auto& i : ifaces) {
    if (i.flags & base::net::kFlagLoopback) continue;
    p.Interfaces.push_back({i.name, protocol::InterfaceFlagsText(i.flags), i.mtu, i.addrs});
  }
  p.Timestamp = unixSeconds;
  return p;
}

ProxyStatus Proxy::Status(base::Clock::time_point startTime) const {
  ProxyStatus s;
  s.Server.Address = cfg_.RelayAddr.empty() ? serverAddr_.ToString() : cfg_.RelayAddr;
  s.Server.Connected = control_.load() != nullptr && registered_.load();
  s.Server.Session = fmt::format("{:08x}", cfg_.SessionID);

  auto [available, reason] = recording_.Availability();
  s.Recording.Available = available;
  s.Recording.Reason = reason;
  s.Recording.Active = recording_.Active();
  s.UptimeSec =
      std::chrono::duration_cast<std::chrono::seconds>(base::Clock::now() - startTime).count();

  s.MAVLink.DroneAddr = cfg_.DroneMavlink;
  s.RTSP.DroneAddr = cfg_.DroneRTSP;
  if (auto file = recording_.File(); !file.empty()) {
    const auto slash = file.rfind('/');
    s.Recording.Filename = slash == std::string::npos ? file : file.substr(slash + 1);
  }
  if (auto relay = mavlinkRelay_.load()) {
    auto st = relay->Stats();
    s.MAVLink.ToServer = st.ToServer;
    s.MAVLink.FromServer = st.FromServer;
  }

  ProxyNackStatus nack;
  {
    std::shared_lock lock(rtpTunnelsMu_);
    s.RTP.TunnelCount = static_cast<int>(rtpTunnels_.size());
    for (const auto& [port, t] : rtpTunnels_) {
      nack.NackReceivedCount += t->NackReceived.load();
      nack.RetransmitCount += t->Retransmits.load();
      nack.NackEvictedCount += t->NackEvicted.load();
      const auto ps = t->NackPacer.Stats();
      nack.NackBudgetPPS = std::max(nack.NackBudgetPPS, ps.BudgetPPS);
      nack.NackDroppedCount += ps.Dropped;
      nack.NominalPPS = std::max(nack.NominalPPS, ps.NominalPPS);
    }
  }
  s.RTP.ToServer = rtpMon_->TotalPackets();
  s.RTP.FromServer = nack.NackReceivedCount;
  s.RTP.BytesToServer = tunnelBytesToServer_.load();
  s.RTP.BytesFromServer = tunnelBytesFromServer_.load();
  s.RTP.NACK = nack;

  {
    std::shared_lock lock(mu_);
    for (const auto& [id, t] : tunnels_) {
      if (t->Type == protocol::TunnelTCPConnect && t->tcpServerConn.load() != nullptr) {
        s.RTSP.Connected = true;
        break;
      }
    }
  }
  if (peerStatusReceived_.load()) s.Server.PeerStatus = peerUp_.load() ? "up" : "down";
  return s;
}

void Proxy::sendProxyStatus() {
  auto ifaces = base::net::Interfaces();
  if (!ifaces) {
    clilog::Printf("Failed to get interfaces: {}", ifaces.error().Message());
    return;
  }
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Serialising never fails (invalid UTF-8 in a name is replaced), so there is no
  // "Failed to serialize status" case to report.
  auto payload = protocol::SerializeProxyStatus(proxyStatusPayload(*ifaces, now));
  (void)sendV2Control({protocol::TypeProxyStatus, cfg_.SessionID, std::move(payload)});
}

// PROXY_STATUS to the relay at once and then periodically.
void Proxy::statusLoop(const base::Context& ctx) {
  sendProxyStatus();
  auto next = base::Clock::now() + cfg_.timings.proxyStatusInterval;
  while (ctx.SleepFor(next - base::Clock::now())) {
    sendProxyStatus();
    next += cfg_.timings.proxyStatusInterval;
  }
}

// The MAVLink counters and RTP loss lines.
void Proxy::statsLoop(const base::Context& ctx) {
  const auto start = base::Clock::now();
  auto nextMav = start + cfg_.timings.mavlinkStatsInterval;
  auto nextRTP = start + cfg_.timings.rtpStatsInterval;
  for (;;) {
    if (!ctx.SleepFor(std::min(nextMav, nextRTP) - base::Clock::now())) return;
    const auto now = base::Clock::now();
    if (now >= nextMav) {
      nextMav += cfg_.timings.mavlinkStatsInterval;
      if (auto relay = mavlinkRelay_.load()) {
        auto st = relay->Stats();
        clilog::Printf("[MAVLink] to={} from={} drone={}", st.ToServer, st.FromServer, st.Drone);
      }
    }
    if (now >= nextRTP) {
      nextRTP += cfg_.timings.rtpStatsInterval;
      rtpMon_->LogStats();
    }
  }
}

}  // namespace tavix::proxyrun
