// The RTP media path: reading the local socket, connecting to the relay's tunnel, answering its
// NACKs from the cache and writing its other data to the drone.
#include <fmt/ranges.h>

#include "base/time_cell.h"
#include "clilog/clilog.h"
#include "proxyrun/rtp_tunnels.h"
#include "rtpnack/relay_nack.h"

namespace tavix::proxyrun {
namespace {

// Logged for the first and then every 1000th occurrence.
bool logThisOne(uint64_t count) { return count == 1 || count % 1000 == 0; }

}  // namespace

void RTPTunnels::sendOriginal(RTPTunnel& t, std::span<const uint8_t> datagram) {
  if (auto w = t.wiring.load()) (void)link_.sendTunnelData(w->tunnelID, datagram);
  t.NackCache.PutRTP(datagram);
  t.NackPacer.ObserveOriginal();
  if (hooks_.copyToMediaFeeds) hooks_.copyToMediaFeeds(datagram);
}

void RTPTunnels::readLocal(const std::shared_ptr<RTPTunnel>& t) {
  if (!t->Listener) return;
  // One receive call takes what has queued up.
  base::net::DatagramBatch batch(kMediaReadBatch, kMaxDatagram);
  while (!t->ctx.Done()) {
    auto n = t->Listener->RecvMany(batch, cfg_.timings.readDeadline);
    if (!n) {
      if (n.error().Is(base::net::ErrTimeout())) continue;
      if (t->ctx.Done() || n.error().Is(base::net::ErrClosed())) return;
      continue;
    }
    for (size_t i = 0; i < *n && !t->ctx.Done(); ++i) takeLocal(*t, batch.Data(i), batch.From(i));
  }
}

void RTPTunnels::takeLocal(RTPTunnel& t, std::span<const uint8_t> datagram,
                           const base::net::Addr& from) {
  if (t.only && !t.only->Accepts(from)) {
    if (const uint64_t c = t.SourceDropped.fetch_add(1) + 1; logThisOne(c)) {
      clilog::Printf("[RTP] port {}: dropped {} datagram(s) from {}, which is not the drone",
                     t.Port, c, from.ToString());
    }
    return;
  }
  if (t.NackCache.HasRTP(datagram)) {
    if (const uint64_t c = t.EchoDropped.fetch_add(1) + 1; logThisOne(c)) {
      clilog::Printf(
          "[RTP] sink port {}: dropped {} echoed packet(s) \u2014 something is forwarding this "
          "tunnel back into our own sink (a client on this host?); run the client elsewhere",
          t.Port, c);
    }
    return;
  }
  t.LastPacketAt.store(base::UnixNanosNow());
  t.Packets.fetch_add(1);
  if (auto gap = mon_.Track(datagram)) {
    lossLog_.Log([&] {
      clilog::Printf("[RTP] LOSS drone->proxy: SSRC={:08x} expected={} got={} lost={}", gap->SSRC,
                     gap->Expected, gap->Got, gap->Lost);
    });
  }
  if (t.Ready.load()) {
    sendOriginal(t, datagram);
    return;
  }
  base::MutexLock lock(t.BufferMu);
  // The connect flushes and sets Ready under this lock, so a datagram either joins the buffer
  // before the flush or is sent after it: none falls in between.
  if (t.Ready.load()) {
    lock.Unlock();
    sendOriginal(t, datagram);
  } else if (t.Buffer.size() < kRTPPreReadyMax) {
    t.Buffer.emplace_back(datagram.begin(), datagram.end());
  }
}

base::Status RTPTunnels::connect(int port, uint16_t tunnelID,
                                 std::shared_ptr<InboundQueue> inbound) {
  auto t = get(port);
  if (!t) return base::Fail(fmt::format("no RTP listener for port {}", port));
  auto wiring =
      std::make_shared<const RTPTunnel::Wiring>(RTPTunnel::Wiring{tunnelID, std::move(inbound)});
  t->wiring.store(wiring);

  if (hooks_.registerTunnel) {
    // The registration lives as long as the tunnel; the task holds the tunnel, whose flag the
    // relay-to-drone pump sets.
    hooks_.registerTunnel(t->ctx, tunnelID, t->RegObserved, t,
                          fmt::format("RTP proxy reg port {}", port));
  }

  size_t flushed = 0;
  {
    base::MutexLock lock(t->BufferMu);
    for (const base::Bytes& d : t->Buffer) (void)link_.sendTunnelData(wiring->tunnelID, d);
    flushed = t->Buffer.size();
    std::vector<base::Bytes>().swap(t->Buffer);
    t->Ready.store(true);
  }
  if (flushed > 0) clilog::Printf("[RTP] Flushed {} buffered packets for port {}", flushed, port);

  link_.go([this, t, wiring](const base::Context&) { relayToDrone(t, wiring); });
  link_.go([this, t](const base::Context&) {
    // One buffer for every retransmission of the tunnel: the pacer calls one at a time.
    std::vector<uint8_t> pkt;
    t->NackPacer.Run(t->ctx,
                     [this, t, &pkt](uint32_t ssrc, uint16_t seq) { resend(*t, ssrc, seq, pkt); });
  });
  clilog::Printf("[RTP] Tunnel connected: port={} (v2 mux)", port);
  return {};
}

void RTPTunnels::resend(RTPTunnel& t, uint32_t ssrc, uint16_t seq, std::vector<uint8_t>& pkt) {
  if (!t.NackCache.GetInto(ssrc, seq, pkt)) {
    t.NackEvicted.fetch_add(1);
    return;
  }
  auto w = t.wiring.load();
  if (w && link_.sendTunnelData(w->tunnelID, pkt)) t.Retransmits.fetch_add(1);
}

void RTPTunnels::relayToDrone(const std::shared_ptr<RTPTunnel>& t,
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
    auto host = droneHost();
    if (!host || !t->Listener) continue;
    (void)t->Listener->SendTo(*d, host->WithPort(static_cast<uint16_t>(t->Port)));
  }
}

}  // namespace tavix::proxyrun
