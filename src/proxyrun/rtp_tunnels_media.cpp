// The RTP media path: reading the local socket, connecting to the relay's tunnel, answering its
// NACKs from the cache and writing its other data to the drone.
#include <fmt/ranges.h>

#include <vector>

#include "base/time_cell.h"
#include "clilog/clilog.h"
#include "clilog/every_nth.h"
#include "proxyrun/rtp_tunnels.h"
#include "rtpnack/relay_nack.h"

namespace tavix::proxyrun {
namespace {

// Drops are logged for the first and then every 1000th occurrence.
constexpr uint64_t kDropLineEvery = 1000;

}  // namespace

void RTPTunnels::noteOriginal(RTPTunnel& t, std::span<const uint8_t> datagram) {
  t.NackCache.PutRTP(datagram);
  t.NackPacer.ObserveOriginal();
  if (hooks_.copyToMediaFeeds) hooks_.copyToMediaFeeds(datagram);
}

void RTPTunnels::readLocal(const std::shared_ptr<RTPTunnel>& t, const base::Context& owner) {
  if (!t->Listener) {
    base::WaitEither(t->ctx, owner);
    return;
  }
  // One receive call takes what has queued up (a run of one sender's equal datagrams may come
  // coalesced, which the batch cuts up again), and one send call passes on what of it is to go.
  static_assert(kMaxDatagram >= base::net::kMaxCoalesced);
  (void)t->Listener->EnableGRO();
  base::net::DatagramBatch batch(kMediaReadBatch, kMaxDatagram);
  std::vector<std::span<const uint8_t>> out;
  out.reserve(kMediaReadBatch);
  while (!t->ctx.Done() && !owner.Done()) {
    auto n = t->Listener->RecvMany(batch, cfg_.timings.readDeadline);
    if (!n) {
      if (n.error().Is(base::net::ErrTimeout())) continue;
      if (t->ctx.Done() || n.error().Is(base::net::ErrClosed())) break;
      continue;
    }
    out.clear();
    for (size_t i = 0; i < *n && !t->ctx.Done(); ++i) {
      if (takeLocal(*t, batch.Data(i), batch.From(i))) out.push_back(batch.Data(i));
    }
    if (out.empty()) continue;
    if (auto w = t->wiring.load()) (void)link_.sendTunnelDataMany(w->tunnelID, out);
  }
  // A listener closed under a live tunnel leaves it in the table until it ends.
  base::WaitEither(t->ctx, owner);
}

bool RTPTunnels::takeLocal(RTPTunnel& t, std::span<const uint8_t> datagram,
                           const base::net::Addr& from) {
  if (t.only && !t.only->Accepts(from)) {
    const uint64_t c = t.SourceDropped.fetch_add(1) + 1;
    if (clilog::FirstAndEveryNth(c, kDropLineEvery)) {
      clilog::Printf("[RTP] port {}: dropped {} datagram(s) from {}, which is not the drone",
                     t.Port, c, from.ToString());
    }
    return false;
  }
  if (t.NackCache.HasRTP(datagram)) {
    const uint64_t c = t.EchoDropped.fetch_add(1) + 1;
    if (clilog::FirstAndEveryNth(c, kDropLineEvery)) {
      clilog::Printf(
          "[RTP] sink port {}: dropped {} echoed packet(s) \u2014 something is forwarding this "
          "tunnel back into our own sink (a client on this host?); run the client elsewhere",
          t.Port, c);
    }
    return false;
  }
  t.LastPacketAt.store(base::UnixNanosNow());
  t.Packets.fetch_add(1);
  if (auto gap = mon_.Track(datagram)) {
    lossLog_.Log([&] {
      clilog::Printf("[RTP] LOSS drone->proxy: SSRC={:08x} expected={} got={} lost={}", gap->SSRC,
                     gap->Expected, gap->Got, gap->Lost);
    });
  }
  if (!t.Ready.load()) {
    base::MutexLock lock(t.BufferMu);
    // The connect flushes and sets Ready under this lock, so a datagram either joins the buffer
    // before the flush or is sent after it: none falls in between.
    if (!t.Ready.load()) {
      if (t.Buffer.size() < kRTPPreReadyMax)
        t.Buffer.emplace_back(datagram.begin(), datagram.end());
      return false;
    }
  }
  noteOriginal(t, datagram);
  return true;
}

base::Status RTPTunnels::connect(int port, Tunnel& relay) {
  auto t = get(port);
  if (!t) return base::Fail(fmt::format("no RTP listener for port {}", port));
  const uint16_t tunnelID = relay.ID;
  t->wiring.store(std::make_shared<const RTPTunnel::Wiring>(RTPTunnel::Wiring{tunnelID}));

  if (hooks_.registerTunnel) {
    // The registration lives as long as the tunnel and holds it; the relay's first datagram for
    // the tunnel sets its flag.
    hooks_.registerTunnel(t->ctx, tunnelID, t->RegObserved, t,
                          fmt::format("RTP proxy reg port {}", port));
  }

  size_t flushed = 0;
  {
    base::MutexLock lock(t->BufferMu);
    for (const base::Bytes& d : t->Buffer) (void)link_.sendTunnelData(tunnelID, d);
    flushed = t->Buffer.size();
    std::vector<base::Bytes>().swap(t->Buffer);
    t->Ready.store(true);
  }
  if (flushed > 0) clilog::Printf("[RTP] Flushed {} buffered packets for port {}", flushed, port);

  // Resolved here, on the tunnel's starter task, so that the read task never waits for a lookup.
  (void)droneHost();
  // Held weakly: an ended tunnel's socket must go as soon as its reader lets go, even while the
  // relay keeps its forward tunnel open.
  relay.setDirect([this, weak = std::weak_ptr<RTPTunnel>(t)](std::span<const uint8_t> d) {
    auto t = weak.lock();
    return t && fromRelay(*t, d);
  });
  link_.go([this, t](const base::Context&) {
    // One buffer for every retransmission of the tunnel: the pacer calls one at a time.
    std::vector<uint8_t> pkt;
    t->NackPacer.Run(t->ctx,
                     [this, t, &pkt](uint32_t ssrc, uint16_t seq) { resend(*t, ssrc, seq, pkt); });
  });
  // The relay opens forward tunnels at its own pace, each one wiring the port again.
  connectedLog_.Log([&] { clilog::Printf("[RTP] Tunnel connected: port={} (v2 mux)", port); });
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

bool RTPTunnels::fromRelay(RTPTunnel& t, std::span<const uint8_t> datagram) {
  if (t.ctx.Done()) return false;
  t.RegObserved.store(true);
  if (rtpnack::IsNACK(datagram)) {
    t.NackReceived.fetch_add(1);
    auto nack = rtpnack::DecodeNACK(datagram);
    // The relay passes on NACKs at its own pace: both lines are limited.
    if (!nack) {
      nackBadLog_.Log(
          [&] { clilog::Printf("[NACK] rx decode failed: {}", nack.error().Message()); });
      return true;
    }
    t.NackSeqsReceived.fetch_add(nack->Seqs.size());
    int accepted = 0, refused = 0;
    for (uint16_t seq : nack->Seqs) {
      (t.NackPacer.Enqueue(nack->SSRC, seq) ? accepted : refused) += 1;
    }
    nackRxLog_.Log([&] {
      clilog::Printf("[NACK] rx ssrc={:08x} seqs=[{}] enqueued={} dropped_overflow={}", nack->SSRC,
                     fmt::join(nack->Seqs, " "), accepted, refused);
    });
    return true;
  }
  auto host = droneHost();
  if (host && t.Listener) {
    (void)t.Listener->SendTo(datagram, host->WithPort(static_cast<uint16_t>(t.Port)));
  }
  return true;
}

}  // namespace tavix::proxyrun
