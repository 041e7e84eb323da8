// The video feed puller: plays the part of a ground station's video player against an RTSP
// server. It asks for the stream over UDP, keeps the session alive with OPTIONS and throws the
// RTP away, and starts a new session with a growing back-off whenever one ends, until its context
// ends. Its progress lines ("[videofeed] ...") go to standard output, not to the log.
//
// Threads: Pull runs on the caller's task; each session adds a drain task for its RTP socket,
// joined before the session returns. Nothing is shared between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/net.h"

namespace tavix::videofeed {

struct Timings {
  std::chrono::milliseconds dialTimeout{5000};
  std::chrono::milliseconds writeTimeout{5000};
  std::chrono::milliseconds keepalive{20'000};
  std::chrono::milliseconds firstBackoff{1000};
  std::chrono::milliseconds maxBackoff{15'000};
};

// Receives each progress line without its line end.
using Printer = std::function<void(std::string_view line)>;

// Writes the line and a newline to standard output.
void PrintToStdout(std::string_view line);

struct PullOptions {
  Timings timings;
  Printer print = PrintToStdout;
};

// Runs sessions against rtspAddr ("127.0.0.1:5554") until ctx ends; always returns none. After a
// session that failed it waits 1, 2, 4, 8, then 15 s between attempts; after one that ended
// without error it starts again at 1 s.
base::Status Pull(const base::Context& ctx, std::string_view rtspAddr,
                  const PullOptions& options = {});

// One session (an rtsp::RunPullSession): DESCRIBE, SETUP of the stream's control URL over UDP,
// PLAY of rtsp://<addr>/stream, then OPTIONS every keepalive period. None only when ctx ended
// while playing; otherwise the failure ("bind rtp listener: ...", "dial rtsp <addr>: ...",
// "<METHOD> write: ...", "non-200 RTSP response: <status line>", "read status: ...",
// "keepalive: ...").
base::Status pullSession(const base::Context& ctx, std::string_view rtspAddr,
                         const PullOptions& options = {});

// Reads and drops datagrams until the socket fails; ctx's end closes it.
void drainRTP(const base::Context& ctx, base::net::UDPSocket& sock);

}  // namespace tavix::videofeed
