// The RTP media path: registering tunnels, reading the local socket, connecting to the relay,
// answering NACKs and writing the relay's other data to the drone.
#include <fmt/ranges.h>

#include "base/text.h"
#include "base/time_cell.h"
#include "clilog/clilog.h"
#include "protocol/auth.h"
#include "protocol/constants.h"
#include "protocol/payloads.h"
#include "proxyrun/proxy.h"
#include "rtpnack/relay_nack.h"
#include "udpreg/retry.h"

namespace tavix::proxyrun {
namespace {

// Logged for the first and then every 1000th occurrence.
bool logThisOne(uint64_t count) { return count == 1 || count % 1000 == 0; }

}  // namespace

bool Proxy::hasRTPTunnel(int port) const {
  std::shared_lock lock(rtpTunnelsMu_);
  return rtpTunnels_.contains(port);
}

void Proxy::markSink(int port) {
  std::unique_lock lock(rtpTunnelsMu_);
  if (auto it = rtpTunnels_.find(port); it != rtpTunnels_.end()) it->second->sink.store(true);
}

pacerOptions Proxy::nackPacerOptions() const {
  pacerOptions o = defaultPacerOptions();
  if (cfg_.NACKBudgetFrac > 0) o.BudgetFrac = cfg_.NACKBudgetFrac;
  if (cfg_.NACKBootstrapPPS > 0) o.BootstrapPPS = cfg_.NACKBootstrapPPS;
  return o;
}

std::optional<base::net::Addr> Proxy::droneRTSPHost() {
  std::call_once(droneHostOnce_, [this] {
    if (cfg_.DroneRTSP.empty()) return;
    std::string host = cfg_.DroneRTSP;
    if (auto hp = base::net::SplitHostPort(cfg_.DroneRTSP)) host = hp->first;
    if (host.empty()) return;
    if (auto literal = base::net::Addr::FromIPPort(host, 0)) {
      droneHost_ = *literal;
      return;
    }
    // A name is resolved once, so that every datagram goes to the same address and none to the
    // unspecified one.
    auto addrs = base::net::Resolve(ctx_, host, 0);
    if (!addrs || addrs->empty()) {
      clilog::Printf("[RTP] drone host {} did not resolve ({}); nothing is sent towards it",
                     base::EscapeControl(host),
                     addrs ? std::string("no address") : addrs.error().Message());
      return;
    }
    droneHost_ = addrs->front();
  });
  return droneHost_;
}

void Proxy::requestRTPTunnel(int port) {
  if (hasRTPTunnel(port)) return;
  auto sock = base::net::UdpSocket::Bind(
      base::net::JoinHostPort(mediaBindHost_, static_cast<uint16_t>(port)));
  if (!sock) {
    clilog::Printf("[RTP] Failed to listen on :{}: {}", port, sock.error().Message());
    return;
  }
  registerRTPTunnelWithParent(port, std::shared_ptr<base::net::UdpSocket>(std::move(*sock)),
                              nullptr);
}

void Proxy::requestRTPTunnelWithListenerCtx(const base::Context& parent, int port,
                                            std::shared_ptr<base::net::UdpSocket> listener,
                                            std::optional<RTPSourceFilter> only) {
  if (hasRTPTunnel(port)) {
    if (listener) listener->Close();
    return;
  }
  registerRTPTunnelWithParent(port, std::move(listener), &parent, std::move(only));
}

std::shared_ptr<RTPTunnel> Proxy::registerRTPTunnelWithParent(
    int port, std::shared_ptr<base::net::UdpSocket> listener, const base::Context* parent,
    std::optional<RTPSourceFilter> only) {
  auto t = std::make_shared<RTPTunnel>(nackPacerOptions());
  t->Port = port;
  t->Listener = std::move(listener);
  t->only = std::move(only);
  std::tie(t->ctx, t->cancel) = base::Context::WithCancel(parent ? *parent : ctx_);
  t->RequestID = static_cast<uint16_t>(rtpRequestID_.fetch_add(1) + 1);
  t->Buffer.reserve(100);
  t->CreatedAt = base::UnixNanosNow();

  // Stored before the clean-up starts, so that a parent that has already ended still removes it.
  putRTPTunnel(t);
  // Clean-up: ends the tunnel with the proxy too, whatever its parent.
  go([this, t](const base::Context& owner) {
    base::WaitEither(t->ctx, owner);
    if (t->cancel) t->cancel();
    bool mine = false, any = false;
    {
      std::unique_lock lock(rtpTunnelsMu_);
      if (auto it = rtpTunnels_.find(t->Port); it != rtpTunnels_.end()) {
        any = true;
        if (it->second == t) {
          mine = true;
          rtpTunnels_.erase(it);
        }
      }
    }
    if (mine) {
      if (t->Listener) t->Listener->Close();
      clilog::Printf("[RTP] Cleaned up tunnel gcsPort={} on parent-ctx cancel (tvx-1ilv)", t->Port);
    } else {
      clilog::Printf("[RTP] Cleanup fired for gcsPort={} but entry was missing/mismatched (ok={})",
                     t->Port, any);
    }
  });
  go([this, t](const base::Context&) { bufferRTPPackets(t); });
  (void)sendV2Control(
      {protocol::TypeRequestTunnel, cfg_.SessionID,
       protocol::SerializeRequestTunnel(t->RequestID, static_cast<uint16_t>(port))});
  clilog::Printf("[RTP] Requested tunnel for port {} (reqID={})", port, t->RequestID);
  return t;
}

void Proxy::sendRTPOriginal(RTPTunnel& t, std::span<const uint8_t> datagram) {
  if (auto w = t.wiring.load()) (void)sendV2TunnelData(w->tunnelID, datagram);
  t.NackCache.PutRTP(datagram);
  t.NackPacer.ObserveOriginal();
  mediaFeeds_.Copy(datagram);
}

void Proxy::bufferRTPPackets(const std::shared_ptr<RTPTunnel>& t) {
  if (!t->Listener) return;
  std::vector<uint8_t> buf(65535);
  while (!t->ctx.Done()) {
    base::net::Addr from;
    auto n = t->Listener->RecvFrom(buf, from, cfg_.timings.readDeadline);
    if (!n) {
      if (n.error().Is(base::net::ErrTimeout())) continue;
      if (t->ctx.Done() || n.error().Message().find("closed") != std::string::npos) return;
      continue;
    }
    const std::span<const uint8_t> datagram(buf.data(), *n);
    if (t->only && !t->only->Accepts(from)) {
      if (const uint64_t c = t->SourceDropped.fetch_add(1) + 1; logThisOne(c)) {
        clilog::Printf("[RTP] port {}: dropped {} datagram(s) from {}, which is not the drone",
                       t->Port, c, from.ToString());
      }
      continue;
    }
    if (t->NackCache.HasRTP(datagram)) {
      if (const uint64_t c = t->EchoDropped.fetch_add(1) + 1; logThisOne(c)) {
        clilog::Printf(
            "[RTP] sink port {}: dropped {} echoed packet(s) \u2014 something is forwarding this "
            "tunnel back into our own sink (a client on this host?); run the client elsewhere",
            t->Port, c);
      }
      continue;
    }
    t->LastPacketAt.store(base::UnixNanosNow());
    t->Packets.fetch_add(1);
    if (auto gap = rtpMon().Track(datagram)) {
      lossLog_->Log([&] {
        clilog::Printf("[RTP] LOSS drone->proxy: SSRC={:08x} expected={} got={} lost={}",
                       gap->SSRC, gap->Expected, gap->Got, gap->Lost);
      });
    }
    if (t->Ready.load()) {
      sendRTPOriginal(*t, datagram);
      continue;
    }
    std::unique_lock lock(t->BufferMu);
    // The connect flushes and sets Ready under this lock, so a datagram either joins the buffer
    // before the flush or is sent after it: none falls in between.
    if (t->Ready.load()) {
      lock.unlock();
      sendRTPOriginal(*t, datagram);
    } else if (t->Buffer.size() < kRTPPreReadyMax) {
      t->Buffer.emplace_back(datagram.begin(), datagram.end());
    }
  }
}

base::Status Proxy::connectRTPTunnel(const std::shared_ptr<Tunnel>& relayTunnel) {
  const int port = relayTunnel->LocalPort;
  auto t = rtpTunnel(port);
  if (!t) return base::Fail(fmt::format("no RTP listener for port {}", port));
  auto wiring = std::make_shared<const RTPTunnel::Wiring>(
      RTPTunnel::Wiring{relayTunnel->ID, relayTunnel->inbound});
  t->wiring.store(wiring);

  if (auto conn = control_.load()) {
    const Bytes env =
        protocol::BuildTunnelRegisterEnvelope(base::AsBytes(cfg_.APIKey), protocol::RoleProxy,
                                              cfg_.SessionID, static_cast<uint8_t>(relayTunnel->ID));
    const std::string name = fmt::format("RTP proxy reg port {}", port);
    if (auto sent = conn->Send(env); !sent) {
      clilog::Printf("{}: initial UDP reg write failed: {}", name, sent.error().Message());
    }
    const udpreg::Timings rt = cfg_.timings.registration;
    go([t, conn, env, name, rt](const base::Context& owner) {
      udpreg::retryLoop(t->ctx, owner, *conn, env, t->RegObserved, name, rt.Interval, rt.MaxRetries,
                        rt.KeepaliveInterval);
    });
  }

  size_t flushed = 0;
  {
    std::lock_guard lock(t->BufferMu);
    for (const Bytes& d : t->Buffer) (void)sendV2TunnelData(wiring->tunnelID, d);
    flushed = t->Buffer.size();
    std::vector<Bytes>().swap(t->Buffer);
    t->Ready.store(true);
  }
  if (flushed > 0) clilog::Printf("[RTP] Flushed {} buffered packets for port {}", flushed, port);

  go([this, t, wiring](const base::Context&) { rtpServerToDrone(t, wiring); });
  go([this, t](const base::Context&) {
    t->NackPacer.Run(t->ctx, [this, t](uint32_t ssrc, uint16_t seq) { resendRTP(*t, ssrc, seq); });
  });
  clilog::Printf("[RTP] Tunnel connected: port={} (v2 mux)", port);
  return {};
}

void Proxy::resendRTP(RTPTunnel& t, uint32_t ssrc, uint16_t seq) {
  auto pkt = t.NackCache.Get(ssrc, seq);
  if (!pkt) {
    t.NackEvicted.fetch_add(1);
    return;
  }
  auto w = t.wiring.load();
  if (w && sendV2TunnelData(w->tunnelID, *pkt)) t.Retransmits.fetch_add(1);
}

void Proxy::rtpServerToDrone(const std::shared_ptr<RTPTunnel>& t,
                             const std::shared_ptr<const RTPTunnel::Wiring>& wiring) {
  auto& inbound = *wiring->inbound;
  while (!t->ctx.Done()) {
    auto d = inbound.Pop(t->ctx, cfg_.timings.readDeadline);
    if (!d) {
      if (inbound.Closed() && inbound.Size() == 0) return;
      continue;
    }
    t->RegObserved.store(true);
    if (rtpnack::IsNACK(*d)) {
      t->NackReceived.fetch_add(1);
      auto nack = rtpnack::DecodeNACK(*d);
      if (!nack) {
        clilog::Printf("[NACK] rx decode failed: {}", nack.error().Message());
        continue;
      }
      t->NackSeqsReceived.fetch_add(nack->Seqs.size());
      int accepted = 0, refused = 0;
      for (uint16_t seq : nack->Seqs) {
        (t->NackPacer.Enqueue(nack->SSRC, seq) ? accepted : refused) += 1;
      }
      clilog::Printf("[NACK] rx ssrc={:08x} seqs=[{}] enqueued={} dropped_overflow={}", nack->SSRC,
                     fmt::join(nack->Seqs, " "), accepted, refused);
      continue;
    }
    auto host = droneRTSPHost();
    if (!host || !t->Listener) continue;
    (void)t->Listener->SendTo(*d, host->WithPort(static_cast<uint16_t>(t->Port)));
  }
}

}  // namespace tavix::proxyrun
