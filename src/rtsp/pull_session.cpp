#include "rtsp/pull_session.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "base/backoff.h"
#include "base/byte_order.h"
#include "rtsp/auth.h"

namespace tavix::rtsp {
namespace {

// The interleaved receive loop: channel 0 frames go to the local RTP port as datagrams; answers to
// the keep-alive are read and skipped; a keep-alive OPTIONS leaves every keepalive period.
base::Status pumpInterleaved(const base::Context& ctx, base::net::TCPConn& conn, ConnReader& br,
                             const PullOptions& o) {
  auto inject = base::net::UDPSocket::Dial(*base::net::Addr::FromIPPort("127.0.0.1", o.rtpPort));
  if (!inject) return base::FailWrap("dial inject", inject.error());

  auto [kaCtx, stopKeepalive] = base::Context::WithCancel(ctx);
  std::jthread keepalive([&conn, &o, kaCtx = kaCtx] {
    // Its own numbering, far from the session's, and no Authorization or Session header.
    for (int cseq = 1001; kaCtx.SleepFor(o.keepalive); ++cseq) {
      (void)conn.Write(FormatRequest("OPTIONS", o.url, cseq), o.client.write);
    }
  });
  struct StopOnReturn {
    base::CancelFunc& stop;
    ~StopOnReturn() { stop(); }
  } stopOnReturn{stopKeepalive};

  std::vector<uint8_t> payload(65536);
  while (!ctx.Done()) {
    const auto deadline = base::Clock::now() + o.interleavedReadTimeout;
    auto next = br.Peek(deadline);
    if (!next) {
      if (ctx.Done()) break;
      return base::FailWrap("interleaved read", next.error());
    }
    if (*next != '$') {
      auto resp = ReadResponse(br, deadline);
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
    const size_t len = base::LoadBE<uint16_t>(header, 2);
    if (auto st = br.ReadFull(std::span(payload).first(len), deadline); !st) {
      if (ctx.Done()) break;
      return base::FailWrap("interleaved payload", st.error());
    }
    if (header[1] == 0) (void)(*inject)->Send(std::span(payload).first(len));
  }
  return {};
}

// The Session value to send back, from the SETUP answer's (several joined by LF).
std::string sessionOf(const Response& setup, RepeatedSession which) {
  std::string session = setup.Get("session");
  if (which == RepeatedSession::kFirst) {
    session.erase(std::min(session.find('\n'), session.size()));
  } else {
    session.erase(0, session.rfind('\n') + 1);
  }
  return session;
}

}  // namespace

std::string SetupURL(std::string_view base, std::string_view control) {
  if (control.starts_with("rtsp://")) return std::string(control);
  if (control.empty()) control = "streamid=0";
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return fmt::format("{}/{}", base, control);
}

std::string SetupTransportUDP(uint16_t rtpPort) {
  return fmt::format("Transport: RTP/AVP;unicast;client_port={}-{}", rtpPort, rtpPort + 1);
}

base::Status RunPullSession(const base::Context& ctx, const PullOptions& o) {
  auto dialed = o.resolved ? base::net::TCPConn::Dial(ctx, *o.resolved, o.dialTimeout)
                           : base::net::TCPConn::Dial(ctx, o.addr, o.dialTimeout);
  if (!dialed) return base::FailWrap(fmt::format("{} {}", o.dialError, o.addr), dialed.error());
  std::shared_ptr<base::net::TCPConn> conn(std::move(*dialed));
  // The end of the context wakes every read and write of the session.
  std::stop_callback closeOnStop(ctx.StopToken(), [conn] { conn->Close(); });
  struct CloseOnReturn {
    base::net::TCPConn& c;
    ~CloseOnReturn() { c.Close(); }
  } closeOnReturn{*conn};

  Client client(*conn, o.user, o.pass, o.client);
  auto described = client.sendRequest("DESCRIBE", o.url, {"Accept: application/sdp"});
  if (!described) return base::Fail(described.error());
  if (o.onDescribe) o.onDescribe(*described);
  // Values from the server go onto our request lines and headers only if they cannot break them.
  if (o.refuseHazards) {
    if (auto g = rejectHeaderReflectionHazards(described->Control); !g) {
      return base::FailWrap("SDP control", g.error());
    }
  }

  const bool interleaved = o.transport == PullTransport::kInterleaved;
  const std::string transport =
      interleaved ? "Transport: RTP/AVP/TCP;unicast;interleaved=0-1" : SetupTransportUDP(o.rtpPort);
  auto setup = client.sendRequest("SETUP", SetupURL(o.url, described->Control), {transport});
  if (!setup) return base::Fail(setup.error());
  const std::string session = sessionOf(*setup, o.repeatedSession);
  if (o.refuseHazards) {
    if (auto g = rejectHeaderReflectionHazards(session); !g) {
      return base::FailWrap("session", g.error());
    }
  }
  if (o.onSetup) o.onSetup(*setup);

  std::vector<std::string> playHeaders;
  if (!session.empty()) playHeaders.push_back("Session: " + session);
  if (auto play = client.sendRequest("PLAY", o.url, playHeaders); !play) {
    return base::Fail(play.error());
  }
  if (o.onPlaying) o.onPlaying(session);

  if (interleaved) return pumpInterleaved(ctx, *conn, client.reader(), o);
  while (ctx.SleepFor(o.keepalive)) {
    if (auto ka = client.sendRequest("OPTIONS", o.url, {}); !ka) {
      if (ctx.Done()) break;
      return base::FailWrap("keepalive", ka.error());
    }
  }
  return {};
}

bool RetryPullSessions(const base::Context& ctx, const base::Context& sessionCtx,
                       const PullRetry& retry, const std::function<base::Status()>& session) {
  auto wait = retry.first;
  while (!ctx.Done()) {
    auto st = session();
    if (st) {
      wait = retry.first;
      continue;
    }
    // The session may run on a context the loop's own derives from, which learns of the stop a
    // moment later; a stopping owner must not announce a retry.
    if (ctx.Done() || sessionCtx.Done()) return true;
    if (retry.onRetry) retry.onRetry(st.error(), wait);
    if (!ctx.SleepFor(wait)) return false;
    wait = base::DoubleUpTo(wait, retry.max);
  }
  return true;
}

}  // namespace tavix::rtsp
