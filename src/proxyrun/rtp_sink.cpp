#include "proxyrun/rtp_sink.h"

#include "base/text.h"
#include "base/time_cell.h"
#include "clilog/clilog.h"
#include "protocol/constants.h"

namespace tavix::proxyrun {
namespace {

// Most cameras push in bursts at each key frame; the kernel's default buffer would drop them.
constexpr int kSinkReadBuffer = 4 * 1024 * 1024;

}  // namespace

RTPSink::RTPSink(relaysession::Link& link, RTPTunnels& tunnels, const Config& cfg,
                 std::function<std::string()> videoCodec)
    : link_(link), tunnels_(tunnels), cfg_(cfg), videoCodec_(std::move(videoCodec)) {}

SinkStatus RTPSink::status(int port) const {
  auto t = tunnels_.get(port);
  if (!t) return {port, false, 0, {}};
  const int64_t last = t->LastPacketAt.load();
  const uint64_t packets = t->Packets.load();
  if (last <= 0) return {port, false, packets, {}};
  const std::chrono::nanoseconds age(base::UnixNanosNow() - last);
  return {port, age <= cfg_.timings.video.sinkIdleWindow, packets, age};
}

bool RTPSink::carries(uint8_t tunnelType, uint16_t localPort) const {
  return cfg_.RTPSinkPort > 0 && tunnelType == protocol::TunnelUDPForward &&
         localPort == cfg_.RTPSinkPort;
}

base::Result<std::shared_ptr<base::net::UDPSocket>> RTPSink::bindSocket(int port) {
  auto bound = base::net::UDPSocket::Bind(
      base::net::JoinHostPort(tunnels_.mediaBindHost(), static_cast<uint16_t>(port)));
  if (!bound) return base::Fail(bound.error());
  std::shared_ptr<base::net::UDPSocket> sock(std::move(*bound));
  (void)sock->SetReadBuffer(kSinkReadBuffer);
  return sock;
}

void RTPSink::Run(const base::Context& ctx) {
  const int configured = cfg_.RTPSinkPort;
  auto bound = bindSocket(configured);
  if (!bound) {
    clilog::Printf("[RTP SINK] bind :{} failed: {} \u2014 push ingest disabled this session",
                   configured, bound.error().Message());
    return;
  }
  const int port = (*bound)->LocalAddr().Port();
  // The camera is not named anywhere, so any sender is accepted. The tunnel is the socket's only
  // owner, so a re-bind after a tunnel timeout finds the port free once the tunnel has ended.
  tunnels_.requestWithListener(link_.ctx(), port, std::move(*bound));
  tunnels_.markSink(port);
  clilog::Printf(
      "[RTP SINK] listening on :{} for pushed RTP ({}) \u2014 set the camera's stream Destination "
      "to this host:port",
      port, videoCodec_ ? videoCodec_() : std::string());

  const auto& vt = cfg_.timings.video;
  bool receiving = false;
  auto next = base::Clock::now() + vt.sinkStatusInterval;
  while (ctx.SleepFor(next - base::Clock::now())) {
    next += vt.sinkStatusInterval;
    const SinkStatus st = status(port);
    if (st.Receiving != receiving) {
      if (st.Receiving) {
        clilog::Printf("[RTP SINK] receiving pushed RTP on :{} ({} pkts)", port, st.Packets);
      } else {
        clilog::Printf(
            "[RTP SINK] stream idle \u2014 no RTP on :{} for {} (camera stopped, wrong Destination "
            "IP/port, or blocked path)",
            port, base::FormatDuration(vt.sinkIdleWindow));
      }
      receiving = st.Receiving;
    }
    if (cfg_.OnSinkStatus) cfg_.OnSinkStatus(st);
  }
}

void RTPSink::reestablish(int port) {
  const int64_t now = base::UnixNanosNow();
  const int64_t last = lastReestablish_.load();
  if (last != 0 && now - last < cfg_.timings.sinkReestablishBackoff.count()) return;
  lastReestablish_.store(now);
  // The old tunnel's socket still holds the port until its reader has let go of it (a socket's
  // descriptor is released only once nothing can be blocked in it); wait for that, bounded.
  std::weak_ptr<base::net::UDPSocket> oldSocket;
  if (auto old = tunnels_.remove(port)) oldSocket = old->Listener;
  const auto giveUp = base::Clock::now() + cfg_.timings.sinkReleaseWait;
  while (!oldSocket.expired() && base::Clock::now() < giveUp && link_.ctx().SleepFor(5ms)) {
  }
  // Same bind host and receive buffer as the sink had when the session started.
  auto sock = bindSocket(port);
  if (!sock) {
    clilog::Printf(
        "[RTP SINK] re-bind :{} after tunnel timeout failed: {} \u2014 sink down until next event",
        port, sock.error().Message());
    return;
  }
  tunnels_.requestWithListener(link_.ctx(), port, *sock);
  tunnels_.markSink(port);
  clilog::Printf(
      "[RTP SINK] re-established sink on :{} after server tunnel timeout (no restart needed)",
      port);
}

}  // namespace tavix::proxyrun
