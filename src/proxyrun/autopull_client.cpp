#include "proxyrun/autopull_client.h"

#include <charconv>

#include "base/text.h"
#include "clilog/clilog.h"
#include "rtsp/pull_session.h"

namespace tavix::proxyrun {

AutoPullClient::AutoPullClient(relaysession::Link& link, RTPTunnelAccess& rtp, MediaFeeds& feeds,
                               const Config& cfg)
    : link_(link), rtp_(rtp), feeds_(feeds), cfg_(cfg) {}

void AutoPullClient::run(const base::Context& ctx) {
  const VideoTimings& t = cfg_.timings.video;
  const rtsp::PullRetry retry{.first = t.autoPullInitialDelay,
                              .max = t.autoPullMaxDelay,
                              .onRetry = [](const base::Error& err, base::Duration wait) {
                                clilog::Printf("[autopull] RTSP session ended: {}; retrying in {}",
                                               err.Message(), base::FormatDuration(wait));
                              }};
  // The sessions run on the relay session's context; the task's context is derived from it.
  rtsp::RetryPullSessions(ctx, link_.ctx(), retry, [this] { return runSession(); });
}

base::Status AutoPullClient::runSession() {
  const VideoTimings& t = cfg_.timings.video;
  const base::Context& ctx = link_.ctx();
  const bool interleaved = cfg_.AutoPullTransport == "tcp";

  auto bound = base::net::UDPSocket::Bind(
      base::net::JoinHostPort(rtp_.mediaBindHost(), static_cast<uint16_t>(cfg_.AutoPullRTPPort)));
  if (!bound) return base::FailWrap("bind rtp listener", bound.error());
  std::shared_ptr<base::net::UDPSocket> listener(std::move(*bound));
  const uint16_t rtpPort = listener->LocalAddr().Port();

  // Only the drone sends to this port: over UDP from its host, interleaved through our own
  // loopback inject socket. A drone that does not resolve leaves nobody to accept.
  const std::optional<base::net::Addr> drone = rtp_.droneHost();
  RTPSourceFilter only;
  if (interleaved) {
    only.addr = *base::net::Addr::FromIPPort("127.0.0.1", 0);
  } else if (drone) {
    only.addr = *drone;
  }
  rtp_.requestWithListener(ctx, rtpPort, listener, only);

  const rtsp::URL& source = cfg_.DroneRTSP;
  rtsp::PullOptions o{
      .addr = source.Addr,
      .dialError = "dial drone rtsp",
      .url = source.RequestURL(),
      .user = source.User,
      .pass = source.Pass,
      .client = {.write = t.rtspWriteTimeout, .response = t.rtspResponseTimeout},
      .dialTimeout = t.rtspDialTimeout,
      .keepalive = t.rtspKeepaliveInterval,
      .interleavedReadTimeout = t.interleavedReadTimeout,
      .transport = interleaved ? rtsp::PullTransport::kInterleaved : rtsp::PullTransport::kUDP,
      .rtpPort = rtpPort,
      // Of repeated Session headers the first names the session the drone set up.
      .repeatedSession = rtsp::RepeatedSession::kFirst,
      .refuseHazards = true,
  };
  // A resolved drone is dialled at the address everything else uses; otherwise the text as
  // given, whose resolution error then ends the session.
  if (auto hp = base::net::SplitHostPort(source.Addr); hp && drone) {
    uint16_t port = 0;
    std::from_chars(hp->second.data(), hp->second.data() + hp->second.size(), port);
    if (port != 0) o.resolved = drone->WithPort(port);
  }
  o.onDescribe = [this](const rtsp::Response& described) {
    if (auto enc = rtsp::SDPEncodingName(described.Body); !enc.empty())
      feeds_.SetPulledVideoCodec(enc);
  };
  if (!interleaved) {
    // The drone's firewall or NAT lets its RTP through once we have sent to its ports.
    o.onSetup = [&](const rtsp::Response& setup) {
      auto ports = rtsp::ParseServerPorts(setup.Get("transport"));
      if (!ports || !drone) return;
      const uint8_t zero[1] = {0};
      for (int port : {ports->lo, ports->hi}) {
        if (port <= 0 || port > 65535) continue;
        for (int i = 0; i < 3; ++i) {
          (void)listener->SendTo(zero, drone->WithPort(static_cast<uint16_t>(port)));
        }
      }
      clilog::Printf("[autopull] NAT punch sent from :{} to {} server_port {}-{}", rtpPort,
                     drone->IP(), ports->lo, ports->hi);
    };
  }
  o.onPlaying = [&](std::string_view session) {
    if (interleaved) {
      clilog::Printf(
          "[autopull] PLAY ok \u2014 interleaved RTP on the RTSP TCP conn -> 127.0.0.1:{} "
          "(session={})",
          rtpPort, base::Quote(session));
    } else {
      clilog::Printf("[autopull] PLAY ok \u2014 drone streaming RTP to 127.0.0.1:{} (session={})",
                     rtpPort, base::Quote(session));
    }
  };
  return rtsp::RunPullSession(ctx, o);
}

}  // namespace tavix::proxyrun
