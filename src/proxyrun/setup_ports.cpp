// The proxy's side of the SETUP port mappings: allocating and replacing port pairs, telling
// whether a mapping's RTP tunnels are still alive, requesting them, and rewriting the proxy's
// ports back to the station's in what the drone sends.
#include <algorithm>

#include "base/text.h"
#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "proxyrun/proxy.h"
#include "rtsp/ports.h"

namespace tavix::proxyrun {
namespace {

base::Result<std::shared_ptr<const portMapping>> allocateMapping(portMappingTable& table,
                                                                 const std::string& bindHost,
                                                                 uint16_t gcsRTP) {
  auto pair = allocateConsecutiveUDP([&bindHost](uint16_t port) {
    return base::net::UdpSocket::Bind(base::net::JoinHostPort(bindHost, port));
  });
  if (!pair) return base::Fail(pair.error());
  auto m = std::make_shared<portMapping>();
  m->gcsRTP = gcsRTP;
  m->gcsRTCP = static_cast<uint16_t>(gcsRTP + 1);
  m->rtpListener = std::move(pair->rtp);
  m->rtcpListener = std::move(pair->rtcp);
  m->proxyRTP = m->rtpListener->LocalAddr().Port();
  m->proxyRTCP = m->rtcpListener->LocalAddr().Port();
  table.store(m);
  clilog::Printf("[RTP MITM] Allocated proxy ports: gcs={}-{} -> proxy={}-{}", m->gcsRTP,
                 m->gcsRTCP, m->proxyRTP, m->proxyRTCP);
  return std::shared_ptr<const portMapping>(std::move(m));
}

}  // namespace

base::Result<std::shared_ptr<const portMapping>> Proxy::allocateProxyPorts(uint16_t gcsRTP) {
  std::lock_guard lock(portMappings_.allocMu());
  if (auto m = portMappings_.lookupByGCS(gcsRTP)) return m;
  if (portMappings_.size() >= kMaxPortMappings) releaseLeastUsedMapping();
  return allocateMapping(portMappings_, mediaBindHost_, gcsRTP);
}

int64_t Proxy::mappingLastUse(const portMapping& m) const {
  auto t = rtpTunnel(m.gcsRTP);
  if (!t || t->Listener != m.rtpListener || t->ctx.Done()) return 0;
  return std::max(t->LastPacketAt.load(), t->CreatedAt);
}

void Proxy::releaseLeastUsedMapping() {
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
  const std::pair<uint16_t, std::shared_ptr<base::net::UdpSocket>> held[] = {
      {victim->gcsRTP, victim->rtpListener}, {victim->gcsRTCP, victim->rtcpListener}};
  for (const auto& [port, sock] : held) {
    if (auto t = rtpTunnel(port); t && t->Listener == sock) t->end();
    sock->Close();
  }
  clilog::Printf(
      "[RTP MITM] Released proxy ports: gcs={}-{} -> proxy={}-{} (least recently used; at most {} "
      "mappings)",
      victim->gcsRTP, victim->gcsRTCP, victim->proxyRTP, victim->proxyRTCP, kMaxPortMappings);
}

base::Result<std::shared_ptr<const portMapping>> Proxy::replaceProxyPorts(
    const std::shared_ptr<const portMapping>& stale) {
  std::lock_guard lock(portMappings_.allocMu());
  // Another pump may have replaced it meanwhile; its replacement is as good as a new one.
  if (auto current = portMappings_.lookupByGCS(stale->gcsRTP); current && current != stale) {
    return current;
  }
  return allocateMapping(portMappings_, mediaBindHost_, stale->gcsRTP);
}

bool Proxy::mappingLive(const portMapping& m) const {
  auto live = [this](uint16_t port, const std::shared_ptr<base::net::UdpSocket>& sock) {
    auto t = rtpTunnel(port);
    return t && t->Listener == sock && !t->ctx.Done() && !sock->Closed();
  };
  return live(m.gcsRTP, m.rtpListener) && live(m.gcsRTCP, m.rtcpListener);
}

void Proxy::requestMappedRTPTunnels(const base::Context& parent, const portMapping& m,
                                    std::optional<RTPSourceFilter> only) {
  const std::pair<uint16_t, std::shared_ptr<base::net::UdpSocket>> wanted[] = {
      {m.gcsRTP, m.rtpListener}, {m.gcsRTCP, m.rtcpListener}};
  for (const auto& [port, sock] : wanted) {
    if (auto existing = rtpTunnel(port)) {
      if (existing->Listener == sock && !existing->ctx.Done()) continue;
      // A tunnel of an earlier mapping (or of the fallback bind) for this station port: the
      // mapping supersedes it.
      existing->end();
    }
    registerRTPTunnelWithParent(port, sock, &parent, only);
    // The relay may still hold the forward tunnel it opened for this port earlier and answer
    // the new request with nothing, or with the same tunnel again: wire the new RTP tunnel to
    // it now so that the station's video resumes without waiting for the relay.
    std::shared_ptr<Tunnel> forward;
    {
      std::shared_lock lock(mu_);
      for (const auto& [id, t] : tunnels_) {
        if (t->Type == protocol::TunnelUDPForward && t->LocalPort == port && !t->ctx.Done()) {
          forward = t;
          break;
        }
      }
    }
    if (forward) {
      if (auto st = connectRTPTunnel(forward); !st) {
        clilog::Printf("[RTP] re-wiring port {} to tunnel {} failed: {}", port, forward->ID,
                       st.error().Message());
      }
    }
  }
}

std::string Proxy::rewriteSETUPResponse(std::string data) {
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
