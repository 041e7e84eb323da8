// The pushed-RTP sink: the camera sends its RTP stream to a UDP port here; an RTP tunnel marked
// as the sink's carries it to the relay, and the shell hears once a second whether it flows.
#include "base/text.h"
#include "base/time_cell.h"
#include "clilog/clilog.h"
#include "proxyrun/proxy.h"

namespace tavix::proxyrun {
namespace {

// Most cameras push in bursts at each key frame; the kernel's default buffer would drop them.
constexpr int kSinkReadBuffer = 4 * 1024 * 1024;

}  // namespace

SinkStatus Proxy::sinkStatus(int port) const {
  auto t = rtpTunnel(port);
  if (!t) return {port, false, 0, {}};
  const int64_t last = t->LastPacketAt.load();
  const uint64_t packets = t->Packets.load();
  if (last <= 0) return {port, false, packets, {}};
  const std::chrono::nanoseconds age(base::UnixNanosNow() - last);
  return {port, age <= cfg_.timings.video.sinkIdleWindow, packets, age};
}

base::Result<std::shared_ptr<base::net::UdpSocket>> Proxy::bindSinkSocket(int port) {
  auto bound = base::net::UdpSocket::Bind(
      base::net::JoinHostPort(mediaBindHost_, static_cast<uint16_t>(port)));
  if (!bound) return base::Fail(bound.error());
  std::shared_ptr<base::net::UdpSocket> sock(std::move(*bound));
  (void)sock->SetReadBuffer(kSinkReadBuffer);
  return sock;
}

void Proxy::startRTPSink(const base::Context& ctx) {
  auto bound = bindSinkSocket(cfg_.RTPSinkPort);
  if (!bound) {
    clilog::Printf("[RTP SINK] bind :{} failed: {} \u2014 push ingest disabled this session",
                   cfg_.RTPSinkPort, bound.error().Message());
    return;
  }
  const int port = (*bound)->LocalAddr().Port();
  // The camera is not named anywhere, so any sender is accepted. The tunnel is the socket's only
  // owner, so a re-bind after a tunnel timeout finds the port free once the tunnel has ended.
  requestRTPTunnelWithListenerCtx(ctx_, port, std::move(*bound));
  markSink(port);
  clilog::Printf(
      "[RTP SINK] listening on :{} for pushed RTP ({}) \u2014 set the camera's stream Destination "
      "to this host:port",
      port, mediaFeeds_.SDPVideoCodec());

  bool receiving = false;
  auto next = base::Clock::now() + cfg_.timings.video.sinkStatusInterval;
  while (ctx.SleepFor(next - base::Clock::now())) {
    next += cfg_.timings.video.sinkStatusInterval;
    const SinkStatus st = sinkStatus(port);
    if (st.Receiving != receiving) {
      if (st.Receiving) {
        clilog::Printf("[RTP SINK] receiving pushed RTP on :{} ({} pkts)", port, st.Packets);
      } else {
        clilog::Printf(
            "[RTP SINK] stream idle \u2014 no RTP on :{} for {} (camera stopped, wrong Destination "
            "IP/port, or blocked path)",
            port, base::FormatDuration(cfg_.timings.video.sinkIdleWindow));
      }
      receiving = st.Receiving;
    }
    if (cfg_.OnSinkStatus) cfg_.OnSinkStatus(st);
  }
}

}  // namespace tavix::proxyrun
