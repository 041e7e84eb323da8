#include "proxyrun/rtsp_tunnels.h"

#include <algorithm>

#include "base/text.h"
#include "clilog/clilog.h"
#include "protocol/auth.h"
#include "protocol/constants.h"
#include "proxyrun/rtsp_tunnel.h"
#include "relaysession/peer_log_limiter.h"
#include "rtsp/ports.h"

namespace tavix::proxyrun {

using relaysession::PeerLogLimiter;

RTSPTunnels::RTSPTunnels(relaysession::Link& link, TunnelTable& table, RTPTunnelAccess& rtp,
                         const Config& cfg)
    : link_(link),
      table_(table),
      rtp_(rtp),
      cfg_(cfg),
      reconnectLog_(PeerLogLimiter("RTSP reconnect requested", cfg.timings)),
      reconnectClosedLog_(PeerLogLimiter("RTSP reconnect: closed RTSP tunnel", cfg.timings)),
      connectedLog_(PeerLogLimiter("RTSP tunnel connected", cfg.timings)),
      dialFailLog_(PeerLogLimiter("Failed to connect to drone RTSP", cfg.timings)),
      shutdownLog_(PeerLogLimiter("RTSP tunnel shutting down", cfg.timings)),
      serverLostLog_(PeerLogLimiter("Server connection lost", cfg.timings)) {}

void RTSPTunnels::flushLogs() {
  reconnectLog_.Flush();
  reconnectClosedLog_.Flush();
  connectedLog_.Flush();
  dialFailLog_.Flush();
  shutdownLog_.Flush();
  serverLostLog_.Flush();
}

// Opens the relay side of a TCP tunnel and starts its task; the drone is dialled by the task.
base::Status RTSPTunnels::startTCPTunnel(const std::shared_ptr<Tunnel>& t,
                                         const std::string& relayIP) {
  const std::string relayAddr = base::net::JoinHostPort(relayIP, t->ServerPort);
  auto dialed = base::net::TCPConn::Dial(t->ctx, relayAddr, cfg_.timings.rtsp.dialTimeout);
  if (!dialed) return base::Fail(dialed.error());
  std::shared_ptr<base::net::TCPConn> conn(std::move(*dialed));
  const Bytes env =
      protocol::BuildTCPTunnelConnectEnvelope(base::AsBytes(cfg_.APIKey), protocol::RoleProxy,
                                              link_.sessionID(), static_cast<uint8_t>(t->ID));
  if (auto w = conn->Write(env, cfg_.timings.rtsp.writeTimeout); !w) {
    conn->Close();
    return base::FailWrap("send tcp connect envelope", w.error());
  }
  t->tcpServerConn.store(conn);
  if (t->ctx.Done()) conn->Close();  // ended while dialling: end() may have missed the conn
  auto task = std::make_shared<rtspTunnel>(*this, t, conn, relayAddr);
  link_.go([task](const base::Context&) { task->run(); });
  return {};
}

void RTSPTunnels::reconnect() {
  reconnectLog_.Log([] { clilog::Print("RTSP reconnect requested"); });
  // Only cancels, closes and removes: the tunnel tasks end by themselves, and this runs on the
  // control read task, which must not wait for them.
  for (const auto& t : table_.removeAllOfType(protocol::TunnelTCPConnect)) {
    t->end();
    reconnectClosedLog_.Log(
        [&] { clilog::Printf("RTSP reconnect: closed RTSP tunnel {}", t->ID); });
  }
}

base::Result<std::shared_ptr<const portMapping>> RTSPTunnels::allocateMapping(uint16_t gcsRTP) {
  const std::string& bindHost = rtp_.mediaBindHost();
  auto pair = allocateConsecutiveUDP([&bindHost](uint16_t port) {
    return base::net::UDPSocket::Bind(base::net::JoinHostPort(bindHost, port));
  });
  if (!pair) return base::Fail(pair.error());
  auto m = std::make_shared<portMapping>();
  m->gcsRTP = gcsRTP;
  m->gcsRTCP = static_cast<uint16_t>(gcsRTP + 1);
  m->rtpListener = std::move(pair->rtp);
  m->rtcpListener = std::move(pair->rtcp);
  m->proxyRTP = m->rtpListener->LocalAddr().Port();
  m->proxyRTCP = m->rtcpListener->LocalAddr().Port();
  portMappings_.store(m);
  clilog::Printf("[RTP MITM] Allocated proxy ports: gcs={}-{} -> proxy={}-{}", m->gcsRTP,
                 m->gcsRTCP, m->proxyRTP, m->proxyRTCP);
  return std::shared_ptr<const portMapping>(std::move(m));
}

base::Result<std::shared_ptr<const portMapping>> RTSPTunnels::allocateProxyPorts(uint16_t gcsRTP) {
  base::MutexLock lock(allocMu_);
  if (auto m = portMappings_.lookupByGCS(gcsRTP)) return m;
  if (portMappings_.size() >= kMaxPortMappings) releaseLeastUsedMapping();
  return allocateMapping(gcsRTP);
}

int64_t RTSPTunnels::mappingLastUse(const portMapping& m) const {
  auto t = rtp_.get(m.gcsRTP);
  if (!t || t->Listener != m.rtpListener || t->ctx.Done()) return 0;
  return std::max(t->LastPacketAt.load(), t->CreatedAt);
}

void RTSPTunnels::releaseLeastUsedMapping() {
  std::shared_ptr<const portMapping> victim;
  int64_t victimUse = 0;
  for (const auto& m : portMappings_.all()) {
    const int64_t use = mappingLastUse(*m);
    if (!victim || use < victimUse) {
      victim = m;
      victimUse = use;
    }
  }
  if (!victim || !portMappings_.remove(victim)) return;
  const std::pair<uint16_t, std::shared_ptr<base::net::UDPSocket>> held[] = {
      {victim->gcsRTP, victim->rtpListener}, {victim->gcsRTCP, victim->rtcpListener}};
  for (const auto& [port, sock] : held) {
    if (auto t = rtp_.get(port); t && t->Listener == sock) t->end();
    sock->Close();
  }
  clilog::Printf(
      "[RTP MITM] Released proxy ports: gcs={}-{} -> proxy={}-{} (least recently used; at most {} "
      "mappings)",
      victim->gcsRTP, victim->gcsRTCP, victim->proxyRTP, victim->proxyRTCP, kMaxPortMappings);
}

base::Result<std::shared_ptr<const portMapping>> RTSPTunnels::replaceProxyPorts(
    const std::shared_ptr<const portMapping>& stale) {
  base::MutexLock lock(allocMu_);
  // Another pump may have replaced it meanwhile; its replacement is as good as a new one.
  if (auto current = portMappings_.lookupByGCS(stale->gcsRTP); current && current != stale) {
    return current;
  }
  return allocateMapping(stale->gcsRTP);
}

bool RTSPTunnels::mappingLive(const portMapping& m) const {
  auto live = [this](uint16_t port, const std::shared_ptr<base::net::UDPSocket>& sock) {
    auto t = rtp_.get(port);
    return t && t->Listener == sock && !t->ctx.Done() && !sock->Closed();
  };
  return live(m.gcsRTP, m.rtpListener) && live(m.gcsRTCP, m.rtcpListener);
}

void RTSPTunnels::requestMappedRTPTunnels(const base::Context& parent, const portMapping& m,
                                          std::optional<RTPSourceFilter> only) {
  const std::pair<uint16_t, std::shared_ptr<base::net::UDPSocket>> wanted[] = {
      {m.gcsRTP, m.rtpListener}, {m.gcsRTCP, m.rtcpListener}};
  for (const auto& [port, sock] : wanted) {
    if (auto existing = rtp_.get(port)) {
      if (existing->Listener == sock && !existing->ctx.Done()) continue;
      // A tunnel of an earlier mapping (or of the fallback bind) for this station port: the
      // mapping supersedes it.
      existing->end();
    }
    rtp_.add(port, sock, &parent, only);
    // The relay may still hold the forward tunnel it opened for this port earlier and answer
    // the new request with nothing, or with the same tunnel again: wire the new RTP tunnel to
    // it now so that the station's video resumes without waiting for the relay.
    if (auto forward = table_.runningForward(port)) {
      if (auto st = rtp_.connect(forward->LocalPort, *forward); !st) {
        clilog::Printf("[RTP] re-wiring port {} to tunnel {} failed: {}", port, forward->ID,
                       st.error().Message());
      }
    }
  }
}

std::string RTSPTunnels::rewriteSETUPResponse(std::string data) {
  portMappings_.forEach([&data](const portMapping& m) {
    if (auto rw = rtsp::RewriteClientPort(data, m.proxyRTP, m.gcsRTP)) {
      data = std::move(*rw);
      clilog::Printf("[RTP MITM] Rewriting client_port={} back to client_port={} in SETUP response",
                     m.proxyRTP, m.gcsRTP);
    }
  });
  return data;
}

}  // namespace tavix::proxyrun
