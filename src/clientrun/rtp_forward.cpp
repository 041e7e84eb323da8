#include "clientrun/rtp_forward.h"

#include <cstdint>
#include <vector>

#include "base/text.h"
#include "clientrun/batch_sender.h"
#include "clilog/clilog.h"
#include "relaysession/peer_log_limiter.h"
#include "rtp/rtp_header.h"

namespace tavix::clientrun {

using relaysession::PeerLogLimiter;

namespace net = base::net;

RTPForward::RTPForward(relaysession::Link& link, const Config& cfg, RTPLoss& loss,
                       TunnelRegistrar registerTunnel)
    : link_(link),
      loss_(loss),
      registerTunnel_(std::move(registerTunnel)),
      bufferDelay_(cfg.RTPBuffer),
      statsInterval_(cfg.timings.rtpStatsInterval),
      lossSampleInterval_(cfg.timings.lossSampleInterval),
      fec_(cfg.FECPayloadType),
      nacks_(link, cfg.EnableNACK, cfg.NACKReorderWindow, cfg.timings.rtpStatsInterval,
             cfg.timings),
      lossLog_(PeerLogLimiter("[RTP] LOSS server->client", cfg.timings)),
      writeLog_(PeerLogLimiter(fmt::format("RTP {} write error", kForwardDirection), cfg.timings)),
      startLog_(PeerLogLimiter("RTP forward started", cfg.timings)),
      jitterLog_(PeerLogLimiter("RTP jitter buffer enabled", cfg.timings)) {}

base::Status RTPForward::start(const std::shared_ptr<Tunnel>& t) {
  // Registration runs for the tunnel's life, whatever happens below.
  registerTunnel_(t, fmt::format("RTP client reg tunnel {}", t->ID));

  auto local = net::Addr::FromIPPort("127.0.0.1", t->LocalPort);
  if (!local) return base::FailWrap("resolve local", local.error());
  auto sock = net::UDPSocket::Dial(*local);
  if (!sock) return base::FailWrap("dial local", sock.error());
  std::shared_ptr<net::UDPSocket> conn(std::move(*sock));
  // Ending the tunnel (or the session) closes it too.
  t->localConn.store(conn);

  // The relay may open and close tunnels again and again: this line and the path's are limited.
  startLog_.Log([&] {
    clilog::Printf("RTP forward started (v2 mux): tunnel {} -> localhost:{}", t->ID, t->LocalPort);
  });

  // The tunnel holds its handler, which holds this: it names the tunnel by number, not by
  // pointer, so that nothing holds the tunnel in a cycle.
  rtpnack::Emitter::SendFn send = [this, id = t->ID, ctx = t->ctx](std::vector<uint8_t> pkt) {
    auto r = link_.sendTunnelData(id, pkt);
    if (!r && !ctx.Done()) {
      clilog::Printf("[RTP] NACK send error on {} (tunnel={}): {}", kForwardDirection, id,
                     r.error().Message());
    }
  };
  startPath(*t->direct, t->ctx, conn, t->regObserved, std::move(send));
  return {};
}

// What a forward tunnel's handler keeps between datagrams; it runs one datagram at a time (see
// DirectPath).
struct RTPForward::pathState {
  std::shared_ptr<net::UDPSocket> conn;
  std::shared_ptr<rtpnack::Emitter> emitter;
  std::shared_ptr<rtpbuffer::JitterBuffer> jitter;
  // Without a jitter buffer: the packets of one receive batch, sent to the player together at its
  // end. The relay's packets are held where they were received; rebuilt ones are copied.
  BatchSender toPlayer;
  std::vector<uint16_t> lost;     // the numbers of one gap, reused
  std::vector<uint8_t> rebuilt;   // a packet FEC rebuilt, reused
  std::atomic<bool>* observed{};  // the tunnel's, which outlives its handler
};

void RTPForward::startPath(DirectPath& path, const base::Context& ctx,
                           std::shared_ptr<net::UDPSocket> conn, std::atomic<bool>& observed,
                           rtpnack::Emitter::SendFn send) {
  auto st = std::make_shared<pathState>();
  st->conn = conn;
  st->observed = &observed;
  st->emitter = nacks_.start(ctx, std::move(send), kForwardDirection);
  if (bufferDelay_ > std::chrono::nanoseconds::zero()) {
    st->jitter = std::make_shared<rtpbuffer::JitterBuffer>(
        std::chrono::duration_cast<base::Duration>(bufferDelay_));
    jitterLog_.Log([&] {
      clilog::Printf("[RTP] {} jitter buffer enabled: delay={} capacity={}", kForwardDirection,
                     base::FormatDuration(bufferDelay_), kJitterCapacity);
    });
    link_.go([this, ctx, jitter = st->jitter, conn](const base::Context&) {
      runJitterWriter(ctx, *jitter, *conn);
    });
    link_.go(
        [this, ctx, jitter = st->jitter](const base::Context&) { runJitterStats(ctx, *jitter); });
  }
  auto handler = [this, st](std::span<const uint8_t> datagram) { forwardOne(*st, datagram); };
  if (st->jitter) {
    path.Start(std::move(handler));
  } else {
    // A player that is not listening yet simply loses these packets.
    path.Start(std::move(handler), [st] { st->toPlayer.Send(*st->conn); });
  }
}

void RTPForward::forwardOne(pathState& st, std::span<const uint8_t> datagram) {
  if (!st.observed->load(std::memory_order_relaxed)) st.observed->store(true);

  const auto pkt = fec_.demux(datagram, st.rebuilt);
  if (!pkt) return;

  if (const auto header = rtp::RTPHeader::Parse(*pkt)) {
    if (st.emitter) st.emitter->OnArrival(header->Sequence());
    if (auto gap = loss_.monitor().Track(*pkt)) {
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

void RTPForward::runJitterWriter(const base::Context& ctx, rtpbuffer::JitterBuffer& buffer,
                                 net::UDPSocket& conn) {
  // One buffer for the life of the writer, reused by every release. A packet leaves whole, as on
  // the direct path: cutting an oversized one would only hand the player a corrupt frame.
  std::vector<uint8_t> out;
  out.reserve(rtpbuffer::MaxPacketSize);
  while (buffer.WaitForRelease(ctx)) {
    while (buffer.TryRelease(out)) {
      auto r = conn.Send(out);
      if (!r) {
        if (ctx.Done()) return;
        // A player that is not listening refuses every packet.
        writeLog_.Log([&] {
          clilog::Printf("RTP {} write error: {}", kForwardDirection, r.error().Message());
        });
      }
    }
  }
}

void RTPForward::runJitterStats(const base::Context& ctx,
                                const rtpbuffer::JitterBuffer& buffer) const {
  while (ctx.SleepFor(statsInterval_)) {
    clilog::Printf("[RTP] {} buffer stats: enqueued={} released={} dropped={} fill={}",
                   kForwardDirection, buffer.Enqueued(), buffer.Released(), buffer.Dropped(),
                   buffer.Count());
  }
}

void RTPForward::startSessionTasks() {
  link_.go([this](const base::Context& ctx) { loss_.statsLoop(ctx, statsInterval_); });
  link_.go([this](const base::Context& ctx) { loss_.samplerLoop(ctx, lossSampleInterval_); });
}

void RTPForward::fillStatus(ClientRTPStatus& rtp) const {
  const rtpmon::Monitor& monitor = loss_.monitor();
  ClientNackStatus nack = nacks_.status();
  // NACKs are the only RTP the client sends towards the relay.
  rtp.ToServer = nack.NackEmittedCount;
  // The monitor spans every session of the run, and so do these counts.
  rtp.FromServer = monitor.TotalPackets();
  nack.GapsDetectedCount = monitor.GapsDetected();
  const uint64_t late = monitor.LateArrivals();
  nack.GapsUnrecoveredCount = nack.GapsDetectedCount > late ? nack.GapsDetectedCount - late : 0;
  rtp.NACK = nack;
  rtp.FEC = fec_.status();
}

void RTPForward::flushLogs() {
  lossLog_.Flush();
  writeLog_.Flush();
  startLog_.Flush();
  jitterLog_.Flush();
  nacks_.flushLogs();
}

}  // namespace tavix::clientrun
