// The RTP tunnel's local side: the relay's RTP datagrams go to 127.0.0.1 at the tunnel's local
// port, where the GCS's video player receives. On the way single losses are rebuilt from FEC,
// gaps are counted (and, with NACKs on, asked for again), and with a buffer delay every packet
// is held for that delay before it leaves.
#include "base/text.h"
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

  rtpnack::Emitter::SendFn send = [this, t](std::vector<uint8_t> pkt) {
    auto r = session_.sendTunnelData(t->ID, pkt);
    if (!r && !t->ctx.Done()) {
      clilog::Printf("[RTP] NACK send error on {} (tunnel={}): {}", kForwardDirection, t->ID,
                     r.error().Message());
    }
  };
  // The task holds the tunnel, so its queue and flag outlive the loop.
  session_.go([this, t, conn, send = std::move(send)](const base::Context&) {
    relayUDPForwardFromChan(t->ctx, *t->inbound, conn, kForwardDirection, t->regObserved, send);
  });
  return {};
}

void Client::relayUDPForwardFromChan(const base::Context& ctx, DatagramQueue& queue,
                                     std::shared_ptr<net::UdpSocket> conn,
                                     const std::string& direction, std::atomic<bool>& observed,
                                     const rtpnack::Emitter::SendFn& send) {
  auto emitter = startNackEmitter(ctx, send, direction);

  std::shared_ptr<rtpbuffer::JitterBuffer> jitter;
  if (rtpBufferDelay_ > std::chrono::nanoseconds::zero()) {
    jitter = std::make_shared<rtpbuffer::JitterBuffer>(
        std::chrono::duration_cast<base::Duration>(rtpBufferDelay_));
    clilog::Printf("[RTP] {} jitter buffer enabled: delay={} capacity={}", direction,
                   base::FormatDuration(rtpBufferDelay_), kJitterCapacity);
    session_.go([this, ctx, jitter, conn, direction](const base::Context&) {
      runJitterWriter(ctx, *jitter, *conn, direction);
    });
    session_.go([this, ctx, jitter, direction](const base::Context&) {
      runJitterStats(ctx, *jitter, direction);
    });
  }

  rtpmon::Monitor& monitor = lossMonitor();
  std::vector<uint16_t> lost;
  while (!ctx.Done()) {
    auto d = queue.Pop(ctx, timings_.readDeadline);
    if (!d) continue;
    observed.store(true);

    auto pkt = fecDemux(std::move(*d));
    if (!pkt) continue;

    if (const auto header = rtp::RTPHeader::Parse(*pkt)) {
      if (emitter) emitter->OnArrival(header->Sequence());
      if (auto gap = monitor.Track(*pkt)) {
        lossLog_.Log([&] {
          clilog::Printf("[RTP] LOSS server->client: SSRC={:08x} expected={} got={} lost={}",
                         gap->SSRC, gap->Expected, gap->Got, gap->Lost);
        });
        if (emitter && gap->Lost > 0) {
          lost.clear();
          for (int i = 0; i < gap->Lost; ++i)
            lost.push_back(static_cast<uint16_t>(gap->Expected + i));
          emitter->OnLoss(gap->SSRC, lost);
        }
      }
    }

    if (jitter) {
      jitter->Enqueue(*pkt);
    } else {
      // A player that is not listening yet simply loses these packets.
      (void)conn->Send(*pkt);
    }
  }
  conn->Close();
}

}  // namespace tavix::clientrun
