// The RTP tunnel table as the relay's control messages and time see it: refused requests, the
// idle sweep, and the re-bind of the RTP sink after the relay times out its tunnel.
#include "base/text.h"
#include "base/time_cell.h"
#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"
#include "proxyrun/proxy.h"

namespace tavix::proxyrun {
namespace {

}  // namespace

void Proxy::putRTPTunnel(const std::shared_ptr<RTPTunnel>& t) {
  std::unique_lock lock(rtpTunnelsMu_);
  rtpTunnels_[t->Port] = t;
}

std::shared_ptr<RTPTunnel> Proxy::rtpTunnel(int port) const {
  std::shared_lock lock(rtpTunnelsMu_);
  auto it = rtpTunnels_.find(port);
  return it == rtpTunnels_.end() ? nullptr : it->second;
}

void Proxy::handleRequestTunnelNACK(const protocol::Packet& packet) {
  auto p = protocol::ParseRequestTunnelNACK(packet.Payload);
  if (!p) {
    clilog::Printf("Invalid REQUEST_TUNNEL_NACK: {}", p.error().Message());
    return;
  }
  std::shared_ptr<RTPTunnel> removed;
  {
    std::unique_lock lock(rtpTunnelsMu_);
    for (auto it = rtpTunnels_.begin(); it != rtpTunnels_.end(); ++it) {
      if (it->second->RequestID == p->RequestID) {
        removed = it->second;
        rtpTunnels_.erase(it);
        break;
      }
    }
  }
  if (removed) removed->end();
  clilog::Printf("[RTP] Tunnel request rejected: reqID={} port={} reason={}", p->RequestID,
                 removed ? removed->Port : 0, protocol::NACKReasonText(p->Reason));
}

int Proxy::sinkPortForTunnel(uint16_t tunnelID) {
  if (cfg_.RTPSinkPort <= 0) return 0;
  std::unique_lock lock(mu_);
  auto it = tunnels_.find(tunnelID);
  if (it == tunnels_.end()) return 0;
  const Tunnel& t = *it->second;
  if (t.Type != protocol::TunnelUDPForward || t.LocalPort != cfg_.RTPSinkPort) return 0;
  return cfg_.RTPSinkPort;
}

void Proxy::reestablishSink(int port) {
  const int64_t now = base::UnixNanosNow();
  const int64_t last = lastSinkReestablish_.load();
  if (last != 0 && now - last < cfg_.timings.sinkReestablishBackoff.count()) return;
  lastSinkReestablish_.store(now);
  std::shared_ptr<RTPTunnel> old;
  {
    std::unique_lock lock(rtpTunnelsMu_);
    if (auto it = rtpTunnels_.find(port); it != rtpTunnels_.end()) {
      old = it->second;
      rtpTunnels_.erase(it);
    }
  }
  // The old tunnel's socket still holds the port until its reader has let go of it (a socket's
  // descriptor is released only once nothing can be blocked in it); wait for that, bounded.
  std::weak_ptr<base::net::UdpSocket> oldSocket;
  if (old) {
    oldSocket = old->Listener;
    old->end();
    old.reset();
  }
  const auto giveUp = base::Clock::now() + cfg_.timings.sinkReleaseWait;
  while (!oldSocket.expired() && base::Clock::now() < giveUp && ctx_.SleepFor(5ms)) {
  }
  // Same bind host and receive buffer as the sink had when the session started.
  auto sock = bindSinkSocket(port);
  if (!sock) {
    clilog::Printf(
        "[RTP SINK] re-bind :{} after tunnel timeout failed: {} \u2014 sink down until next event",
        port, sock.error().Message());
    return;
  }
  requestRTPTunnelWithListenerCtx(ctx_, port, *sock);
  markSink(port);
  clilog::Printf(
      "[RTP SINK] re-established sink on :{} after server tunnel timeout (no restart needed)",
      port);
}

void Proxy::rtpIdleCleanupLoop(const base::Context& ctx) {
  auto next = base::Clock::now() + cfg_.timings.rtpIdleSweepInterval;
  while (ctx.SleepFor(next - base::Clock::now())) {
    next += cfg_.timings.rtpIdleSweepInterval;
    rtpIdleSweep(base::UnixNanosNow());
  }
}

std::vector<int> Proxy::rtpIdleSweep(int64_t nowUnixNs) {
  const int64_t threshold = nowUnixNs - cfg_.timings.rtpIdleWindow.count();
  std::vector<int> ports;
  std::unique_lock lock(rtpTunnelsMu_);
  for (auto it = rtpTunnels_.begin(); it != rtpTunnels_.end();) {
    const RTPTunnel& t = *it->second;
    const int64_t lastPacket = t.LastPacketAt.load();
    const bool idle = lastPacket != 0 ? lastPacket < threshold : t.CreatedAt <= threshold;
    if (t.sink.load() || !idle) {
      ++it;
      continue;
    }
    it->second->end();
    ports.push_back(it->first);
    clilog::Printf("[RTP] Idle-GC'd tunnel gcsPort={} (no packets for >{}; tvx-1ilv)", it->first,
                   base::FormatDuration(cfg_.timings.rtpIdleWindow));
    it = rtpTunnels_.erase(it);
  }
  return ports;
}

}  // namespace tavix::proxyrun
