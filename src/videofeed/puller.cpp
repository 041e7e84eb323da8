#include "videofeed/puller.h"

#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/text.h"
#include "rtsp/client_conn.h"

namespace tavix::videofeed {
namespace {

// One request of the session; an answer other than 200 is a failure.
base::Result<rtsp::Response> request(rtsp::ClientConn& c, const Timings& t, std::string_view method,
                                     std::string_view url,
                                     const std::vector<std::string>& extra = {}) {
  auto resp = c.Request(method, url, extra, t.writeTimeout);
  if (!resp) return resp;
  if (resp->Status != 200) {
    return base::Fail(
        fmt::format("non-200 RTSP response: {}", base::Quote(base::TrimSpace(resp->StatusLine))));
  }
  return resp;
}

}  // namespace

std::string setupURL(std::string_view base, std::string_view control) {
  if (control.starts_with("rtsp://")) return std::string(control);
  if (control.empty()) control = "streamid=0";
  return fmt::format("{}/{}", base, control);
}

void PrintToStdout(std::string_view line) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string SetupTransportUDP(uint16_t rtpPort) {
  return fmt::format("Transport: RTP/AVP;unicast;client_port={}-{}", rtpPort, rtpPort + 1);
}

void drainRTP(const base::Context& ctx, base::net::UdpSocket& sock) {
  std::stop_callback watcher(ctx.StopToken(), [&sock] { sock.Close(); });
  std::vector<uint8_t> buf(2048);
  while (sock.Recv(buf, base::Duration::max())) {
  }
}

base::Status pullSession(const base::Context& ctx, std::string_view rtspAddr,
                         const PullOptions& options) {
  const Timings& t = options.timings;
  auto rtp = base::net::UdpSocket::Bind("127.0.0.1:0");
  if (!rtp) return base::FailWrap("bind rtp listener", rtp.error());
  base::net::UdpSocket& rtpSock = **rtp;
  const uint16_t rtpPort = rtpSock.LocalAddr().Port();
  std::jthread drain([&rtpSock, ctx] { drainRTP(ctx, rtpSock); });
  // The socket closes when the session returns, whichever way; the drain task ends with it.
  struct CloseOnReturn {
    base::net::UdpSocket& s;
    std::jthread& task;
    ~CloseOnReturn() {
      s.Close();
      task.join();
    }
  } closeRTP{rtpSock, drain};

  auto dialed = base::net::TcpConn::Dial(ctx, rtspAddr, t.dialTimeout);
  if (!dialed) return base::FailWrap(fmt::format("dial rtsp {}", rtspAddr), dialed.error());
  base::net::TcpConn& conn = **dialed;
  // A wait for an answer has no deadline of its own: the context's end closes the connection.
  std::stop_callback watcher(ctx.StopToken(), [&conn] { conn.Close(); });

  rtsp::ClientConn c(conn);
  const std::string base = fmt::format("rtsp://{}/stream", rtspAddr);
  auto describe = request(c, t, "DESCRIBE", base, {"Accept: application/sdp"});
  if (!describe) return base::Fail(describe.error());
  auto setup = request(c, t, "SETUP", setupURL(base, describe->Get("__control__")),
                       {SetupTransportUDP(rtpPort)});
  if (!setup) return base::Fail(setup.error());
  // Sent back exactly as received; of repeated headers the last counts.
  std::string session = setup->Get("session");
  session.erase(0, session.rfind('\n') + 1);
  std::vector<std::string> playHeaders;
  if (!session.empty()) playHeaders.push_back("Session: " + session);
  if (auto r = request(c, t, "PLAY", base, playHeaders); !r) return base::Fail(r.error());
  options.print(fmt::format("[videofeed] PLAY ok — RTP → 127.0.0.1:{} (session={})", rtpPort,
                            base::Quote(session)));

  while (ctx.SleepFor(t.keepalive)) {
    if (auto r = request(c, t, "OPTIONS", base); !r) return base::FailWrap("keepalive", r.error());
  }
  return {};
}

base::Status Pull(const base::Context& ctx, std::string_view rtspAddr, const PullOptions& options) {
  const Timings& t = options.timings;
  options.print(fmt::format("[videofeed] pulling RTSP from {} (UDP transport)", rtspAddr));
  auto backoff = t.firstBackoff;
  for (;;) {
    if (ctx.Done()) break;
    auto st = pullSession(ctx, rtspAddr, options);
    if (st) {
      backoff = t.firstBackoff;
      continue;
    }
    if (ctx.Done()) break;
    options.print(fmt::format("[videofeed] session ended: {}; retrying in {}", st.error().Message(),
                              base::FormatDuration(backoff)));
    if (!ctx.SleepFor(backoff)) return {};
    backoff = std::min(backoff * 2, t.maxBackoff);
  }
  options.print("[videofeed] shutting down");
  return {};
}

}  // namespace tavix::videofeed
