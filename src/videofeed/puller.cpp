/*
 * Pull hands pullSession to the RTSP retry loop, which runs it again after a failure. Each session
 * binds its own loopback UDP socket and empties it on a second thread while the RTSP exchange
 * runs. The end of the context stops both: it closes the socket and makes the exchange return.
 */
#include "videofeed/puller.h"

#include <cstdio>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/text.h"
#include "rtsp/pull_session.h"

namespace tavix::videofeed {

void PrintToStdout(std::string_view line) {
  static std::mutex mu;
  // Held over all three calls, so that lines from several threads don't mix and each keeps its
  // newline.
  std::lock_guard lock(mu);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void drainRTP(const base::Context& ctx, base::net::UDPSocket& sock) {
  // Recv has no deadline, so closing the socket is what wakes it. If ctx has already ended, the
  // callback runs here at once.
  std::stop_callback watcher(ctx.StopToken(), [&sock] { sock.Close(); });
  std::vector<uint8_t> buf(2048);
  while (sock.Recv(buf, base::Duration::max())) {
  }
}

base::Status pullSession(const base::Context& ctx, std::string_view rtspAddr,
                         const PullOptions& options) {
  const Timings& t = options.timings;
  // Port 0 lets the system pick a free port, read back below for SETUP.
  auto rtp = base::net::UDPSocket::Bind("127.0.0.1:0");
  if (!rtp) return base::FailWrap("bind rtp listener", rtp.error());
  base::net::UDPSocket& rtpSock = **rtp;
  const uint16_t rtpPort = rtpSock.LocalAddr().Port();
  std::jthread drain([&rtpSock, ctx] { drainRTP(ctx, rtpSock); });
  // The socket closes when the session returns, whichever way; the drain task ends with it.
  struct CloseOnReturn {
    base::net::UDPSocket& s;
    std::jthread& task;
    ~CloseOnReturn() {
      // Close comes before join: drain waits in Recv, so joining first would hang when a session
      // fails while ctx is live. closeRTP is declared after drain and so runs before the jthread's
      // own join.
      s.Close();
      task.join();
    }
  } closeRTP{rtpSock, drain};

  const rtsp::PullOptions o{
      .addr = std::string(rtspAddr),
      .dialError = "dial rtsp",
      .url = fmt::format("rtsp://{}/stream", rtspAddr),
      // A wait for an answer has no deadline of its own: the context's end closes the
      // connection.
      .client = {.write = t.writeTimeout,
                 .response = base::Duration::max(),
                 .nonOK = rtsp::NonOKAnswer::kFailWithStatusLine},
      .dialTimeout = t.dialTimeout,
      .keepalive = t.keepalive,
      .transport = rtsp::PullTransport::kUDP,
      .rtpPort = rtpPort,
      // Sent back exactly as received; of repeated headers the last counts.
      .repeatedSession = rtsp::RepeatedSession::kLast,
      .onPlaying =
          [&](std::string_view session) {
            options.print(fmt::format("[videofeed] PLAY ok — RTP → 127.0.0.1:{} (session={})",
                                      rtpPort, base::Quote(session)));
          },
  };
  return rtsp::RunPullSession(ctx, o);
}

base::Status Pull(const base::Context& ctx, std::string_view rtspAddr, const PullOptions& options) {
  const Timings& t = options.timings;
  options.print(fmt::format("[videofeed] pulling RTSP from {} (UDP transport)", rtspAddr));
  const rtsp::PullRetry retry{
      .first = t.firstBackoff,
      .max = t.maxBackoff,
      .onRetry = [&](const base::Error& err, base::Duration wait) {
        options.print(fmt::format("[videofeed] session ended: {}; retrying in {}", err.Message(),
                                  base::FormatDuration(wait)));
      }};
  // Cancelled during a back-off wait it ends without a word.
  if (rtsp::RetryPullSessions(ctx, ctx, retry,
                              [&] { return pullSession(ctx, rtspAddr, options); })) {
    options.print("[videofeed] shutting down");
  }
  // Failed sessions went to onRetry and cancellation is the normal end, so no error is left to
  // report.
  return {};
}

}  // namespace tavix::videofeed
