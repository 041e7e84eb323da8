// The RTP tunnel's local side: the relay's RTP datagrams go to 127.0.0.1 at the tunnel's local
// port, where the GCS's video player receives. On the way single losses are rebuilt from FEC,
// gaps are counted (and, with NACKs on, asked for again), and with a buffer delay every packet
// is held for that delay before it leaves. Each datagram is handled on the session's read task
// straight from its receive buffer (the tunnel's DirectPath), and without a buffer delay the
// packets of one receive batch leave together at its end, in one batched send; only the jitter
// buffer's writer and the NACK emitter run on tasks of their own.
#include "base/text.h"
#include "clientrun/batch_sender.h"
#include "clientrun/client.h"
#include "clilog/clilog.h"
#include "rtp/rtp_header.h"
#include "rtpbuffer/jitter_buffer.h"

namespace tavix::clientrun {

namespace net = base::net;

base::Status Client::startUDPForward(const std::shared_ptr<Tunnel>& t) {
  // Registration runs for the tunnel's life, whatever happens below.
  startTunnelRegistration(t, fmt::format("RTP client reg tunnel {}", t->ID));

  auto local = net::Addr::FromIPPort("127.0.0.1", t->LocalPort);
  if (!local) return base::FailWrap("resolve local", local.error());
  auto sock = net::UdpSocket::Dial(*local);
  if (!sock) return base::FailWrap("dial local", sock.error());
  std::shared_ptr<net::UdpSocket> conn(std::move(*sock));
  // Close() of the client closes it too.
  t->localConn.store(conn);

  clilog::Printf("RTP forward started (v2 mux): tunnel {} -> localhost:{}", t->ID, t->LocalPort);

  // The tunnel holds its handler, which holds this: it names the tunnel by number, not by
  // pointer, so that nothing holds the tunnel in a cycle.
  rtpnack::Emitter::SendFn send = [this, id = t->ID, ctx = t->ctx](std::vector<uint8_t> pkt) {
    auto r = session_.sendTunnelData(id, pkt);
    if (!r && !ctx.Done()) {
      clilog::Printf("[RTP] NACK send error on {} (tunnel={}): {}", kForwardDirection, id,
                     r.error().Message());
    }
  };
  startForwardPath(*t->direct, t->ctx, conn, kForwardDirection, t->regObserved, send);
  return {};
}

// What a forward tunnel's handler keeps between datagrams; it runs one datagram at a time (see
// DirectPath).
struct Client::forwardState {
  std::shared_ptr<net::UdpSocket> conn;
  std::shared_ptr<rtpnack::Emitter> emitter;
  std::shared_ptr<rtpbuffer::JitterBuffer> jitter;
  // Without a jitter buffer: the packets of one receive batch, sent to the player together at its
  // end. The relay's packets are held where they were received; rebuilt ones are copied.
  BatchSender toPlayer;
  std::vector<uint16_t> lost;     // the numbers of one gap, reused
  std::vector<uint8_t> rebuilt;   // a packet FEC rebuilt, reused
  std::atomic<bool>* observed{};  // the tunnel's, which outlives its handler
};

void Client::startForwardPath(DirectPath& path, const base::Context& ctx,
                              std::shared_ptr<net::UdpSocket> conn, const std::string& direction,
                              std::atomic<bool>& observed, const rtpnack::Emitter::SendFn& send) {
  auto st = std::make_shared<forwardState>();
  st->conn = conn;
  st->observed = &observed;
  st->emitter = startNackEmitter(ctx, send, direction);
  if (rtpBufferDelay_ > std::chrono::nanoseconds::zero()) {
    st->jitter = std::make_shared<rtpbuffer::JitterBuffer>(
        std::chrono::duration_cast<base::Duration>(rtpBufferDelay_));
    clilog::Printf("[RTP] {} jitter buffer enabled: delay={} capacity={}", direction,
                   base::FormatDuration(rtpBufferDelay_), kJitterCapacity);
    session_.go([this, ctx, jitter = st->jitter, conn, direction](const base::Context&) {
      runJitterWriter(ctx, *jitter, *conn, direction);
    });
    session_.go([this, ctx, jitter = st->jitter, direction](const base::Context&) {
      runJitterStats(ctx, *jitter, direction);
    });
  }
  auto handler = [this, st](std::span<const uint8_t> datagram) { forwardOne(*st, datagram); };
  if (st->jitter) {
    path.Start(std::move(handler));
  } else {
    // A player that is not listening yet simply loses these packets.
    path.Start(std::move(handler), [st] { st->toPlayer.Send(*st->conn); });
  }
}

void Client::forwardOne(forwardState& st, std::span<const uint8_t> datagram) {
  if (!st.observed->load(std::memory_order_relaxed)) st.observed->store(true);

  const auto pkt = fecDemux(datagram, st.rebuilt);
  if (!pkt) return;

  if (const auto header = rtp::RTPHeader::Parse(*pkt)) {
    if (st.emitter) st.emitter->OnArrival(header->Sequence());
    if (auto gap = lossMonitor().Track(*pkt)) {
      lossLog_.Log([&] {
        clilog::Printf("[RTP] LOSS server->client: SSRC={:08x} expected={} got={} lost={}",
                       gap->SSRC, gap->Expected, gap->Got, gap->Lost);
      });
      if (st.emitter && gap->Lost > 0) {
        st.lost.clear();
        for (int i = 0; i < gap->Lost; ++i)
          st.lost.push_back(static_cast<uint16_t>(gap->Expected + i));
        st.emitter->OnLoss(gap->SSRC, st.lost);
      }
    }
  }

  if (st.jitter) {
    st.jitter->Enqueue(*pkt);
  } else if (pkt->data() == datagram.data()) {
    st.toPlayer.Queue(*pkt);
  } else {
    // st.rebuilt is overwritten by the next rebuild of the batch.
    st.toPlayer.QueueCopy(*pkt);
  }
}

}  // namespace tavix::clientrun
