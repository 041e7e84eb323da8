#include "proxyrun/autopull_client.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include "base/text.h"
#include "clilog/clilog.h"
#include "rtsp/auth.h"
#include "rtsp/client.h"
#include "rtsp/response.h"

namespace tavix::proxyrun {
namespace {

// What follows the host:port in the base URL when no path is configured.
constexpr std::string_view kDefaultStreamPath = "/stream";

std::string setupURLFor(const std::string& baseURL, const std::string& control) {
  if (control.empty()) return baseURL + "/streamid=0";
  if (control.starts_with("rtsp://")) return control;
  std::string base = baseURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + control;
}

// The TCP-mode receive loop: channel 0 frames go to the local RTP port as datagrams; answers to
// the keep-alive are read and skipped; a keep-alive OPTIONS leaves every keepaliveInterval.
base::Status pumpInterleaved(const base::Context& ctx, base::net::TcpConn& conn,
                             rtsp::ConnReader& br, int rtpPort, const std::string& baseURL,
                             const VideoTimings& t) {
  auto inject = base::net::UdpSocket::Dial(
      *base::net::Addr::FromIPPort("127.0.0.1", static_cast<uint16_t>(rtpPort)));
  if (!inject) return base::FailWrap("dial inject", inject.error());

  auto [kaCtx, stopKeepalive] = base::Context::WithCancel(ctx);
  std::jthread keepalive([&conn, &baseURL, &t, kaCtx = kaCtx] {
    // Its own numbering, far from the session's, and no Authorization or Session header.
    for (int cseq = 1001; kaCtx.SleepFor(t.rtspKeepaliveInterval); ++cseq) {
      (void)conn.Write(fmt::format("OPTIONS {} RTSP/1.0\r\nCSeq: {}\r\n\r\n", baseURL, cseq),
                       t.rtspWriteTimeout);
    }
  });
  struct StopOnReturn {
    base::CancelFunc& stop;
    ~StopOnReturn() { stop(); }
  } stopOnReturn{stopKeepalive};

  std::vector<uint8_t> payload(65536);
  while (!ctx.Done()) {
    const auto deadline = base::Clock::now() + t.interleavedReadTimeout;
    auto next = br.Peek(deadline);
    if (!next) {
      if (ctx.Done()) break;
      return base::FailWrap("interleaved read", next.error());
    }
    if (*next != '$') {
      auto resp = rtsp::ReadResponse(br, deadline);
      if (!resp) {
        if (ctx.Done()) break;
        return base::FailWrap("interleaved keepalive response", resp.error());
      }
      if (resp->Status != 200) {
        return base::Fail(
            fmt::format("interleaved keepalive response: non-200 status {}", resp->Status));
      }
      continue;
    }
    uint8_t header[4];
    if (auto st = br.ReadFull(header, deadline); !st) {
      if (ctx.Done()) break;
      return base::FailWrap("interleaved header", st.error());
    }
    const size_t len = static_cast<size_t>(header[2]) << 8 | header[3];
    if (auto st = br.ReadFull(std::span(payload).first(len), deadline); !st) {
      if (ctx.Done()) break;
      return base::FailWrap("interleaved payload", st.error());
    }
    if (header[1] == 0) (void)(*inject)->Send(std::span(payload).first(len));
  }
  return {};
}

}  // namespace

AutoPullClient::AutoPullClient(relaysession::Link& link, RTPTunnelAccess& rtp, MediaFeeds& feeds,
                               const Config& cfg)
    : link_(link), rtp_(rtp), feeds_(feeds), cfg_(cfg) {}

void AutoPullClient::run(const base::Context& ctx) {
  const VideoTimings& t = cfg_.timings.video;
  auto delay = t.autoPullInitialDelay;
  while (!ctx.Done()) {
    auto st = runSession();
    if (st) {
      delay = t.autoPullInitialDelay;
      continue;
    }
    // The session runs on the relay session's context; the task's context, derived from it, may
    // learn of the stop a moment later, and a stopping proxy must not announce a retry.
    if (ctx.Done() || link_.ctx().Done()) return;
    clilog::Printf("[autopull] RTSP session ended: {}; retrying in {}", st.error().Message(),
                   base::FormatDuration(delay));
    if (!ctx.SleepFor(delay)) return;
    delay = std::min(delay * 2, t.autoPullMaxDelay);
  }
}

base::Status AutoPullClient::runSession() {
  const VideoTimings& t = cfg_.timings.video;
  const base::Context& ctx = link_.ctx();
  const bool interleaved = cfg_.AutoPullTransport == "tcp";

  auto bound = base::net::UdpSocket::Bind(
      base::net::JoinHostPort(rtp_.mediaBindHost(), static_cast<uint16_t>(cfg_.AutoPullRTPPort)));
  if (!bound) return base::FailWrap("bind rtp listener", bound.error());
  std::shared_ptr<base::net::UdpSocket> listener(std::move(*bound));
  const int rtpPort = listener->LocalAddr().Port();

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

  // A resolved drone is dialled at the address everything else uses; otherwise the text as
  // given, whose resolution error then ends the session.
  uint16_t dronePort = 0;
  if (auto hp = base::net::SplitHostPort(cfg_.DroneRTSP)) {
    std::from_chars(hp->second.data(), hp->second.data() + hp->second.size(), dronePort);
  }
  auto dialed = drone && dronePort != 0
                    ? base::net::TcpConn::Dial(ctx, drone->WithPort(dronePort), t.rtspDialTimeout)
                    : base::net::TcpConn::Dial(ctx, cfg_.DroneRTSP, t.rtspDialTimeout);
  if (!dialed) {
    return base::FailWrap(fmt::format("dial drone rtsp {}", cfg_.DroneRTSP), dialed.error());
  }
  std::shared_ptr<base::net::TcpConn> conn(std::move(*dialed));
  // The end of the relay session wakes every read and write of the RTSP session.
  std::stop_callback closeOnStop(ctx.StopToken(), [conn] { conn->Close(); });
  struct CloseOnReturn {
    base::net::TcpConn& c;
    ~CloseOnReturn() { c.Close(); }
  } closeOnReturn{*conn};

  rtsp::Client client(*conn, cfg_.DroneRTSPUser, cfg_.DroneRTSPPass,
                      {t.rtspWriteTimeout, t.rtspResponseTimeout});
  const std::string baseURL =
      "rtsp://" + cfg_.DroneRTSP +
      (cfg_.DroneRTSPPath.empty() ? std::string(kDefaultStreamPath) : cfg_.DroneRTSPPath);

  auto described = client.sendRequest("DESCRIBE", baseURL, {"Accept: application/sdp"});
  if (!described) return base::Fail(described.error());
  if (auto enc = rtsp::SDPEncodingName(described->Body); !enc.empty())
    feeds_.SetPulledVideoCodec(enc);
  // Values from the drone go onto our request lines and headers only if they cannot break them.
  const std::string control = described->Get("__control__");
  if (auto g = rtsp::rejectHeaderReflectionHazards(control); !g) {
    return base::FailWrap("SDP control", g.error());
  }
  const std::string setupURL = setupURLFor(baseURL, control);

  const std::string transport =
      interleaved
          ? "Transport: RTP/AVP/TCP;unicast;interleaved=0-1"
          : fmt::format("Transport: RTP/AVP;unicast;client_port={}-{}", rtpPort, rtpPort + 1);
  auto setup = client.sendRequest("SETUP", setupURL, {transport});
  if (!setup) return base::Fail(setup.error());
  std::string session = setup->Get("session");
  session = session.substr(0, session.find('\n'));  // a repeated header: the first value
  if (auto g = rtsp::rejectHeaderReflectionHazards(session); !g) {
    return base::FailWrap("session", g.error());
  }

  if (!interleaved) {
    if (auto ports = rtsp::ParseServerPorts(setup->Get("transport")); ports && drone) {
      const uint8_t zero[1] = {0};
      for (int port : {ports->lo, ports->hi}) {
        if (port <= 0 || port > 65535) continue;
        for (int i = 0; i < 3; ++i) {
          (void)listener->SendTo(zero, drone->WithPort(static_cast<uint16_t>(port)));
        }
      }
      clilog::Printf("[autopull] NAT punch sent from :{} to {} server_port {}-{}", rtpPort,
                     drone->IP(), ports->lo, ports->hi);
    }
  }

  std::vector<std::string> playHeaders;
  if (!session.empty()) playHeaders.push_back("Session: " + session);
  if (auto play = client.sendRequest("PLAY", baseURL, playHeaders); !play) {
    return base::Fail(play.error());
  }

  if (interleaved) {
    clilog::Printf(
        "[autopull] PLAY ok \u2014 interleaved RTP on the RTSP TCP conn -> 127.0.0.1:{} "
        "(session={})",
        rtpPort, base::Quote(session));
    return pumpInterleaved(ctx, *conn, client.reader(), rtpPort, baseURL, t);
  }
  clilog::Printf("[autopull] PLAY ok \u2014 drone streaming RTP to 127.0.0.1:{} (session={})",
                 rtpPort, base::Quote(session));
  while (ctx.SleepFor(t.rtspKeepaliveInterval)) {
    if (auto ka = client.sendRequest("OPTIONS", baseURL, {}); !ka) {
      if (ctx.Done()) break;
      return base::FailWrap("keepalive", ka.error());
    }
  }
  return {};
}

}  // namespace tavix::proxyrun
