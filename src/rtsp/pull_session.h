// PullSession: one RTSP session that pulls a stream from a camera or drone: DESCRIBE, SETUP of the
// stream over UDP or interleaved in the connection, PLAY, then keep-alives until the session
// fails or its context ends; and RetryPullSessions, which runs such sessions one after another
// with a doubling back-off. The proxy's auto-pull and the simulator's video feed puller both pull
// through here; what differs between them is in PullOptions.
//
// Threads: RunPullSession runs on the caller's task and owns the RTSP connection (closed when it
// returns, and at once when its context ends, to wake a wait for an answer); in interleaved mode
// it adds a keep-alive task, joined before it returns. The callbacks run on the caller's task.
// Failures are returned as errors and never show the password.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/net.h"
#include "rtsp/client.h"
#include "rtsp/response.h"

namespace tavix::rtsp {

enum class PullTransport {
  kUDP,          // the server sends RTP to rtpPort, RTCP to rtpPort+1
  kInterleaved,  // RTP comes on channel 0 of the RTSP connection and is passed to rtpPort
};

// Which Session header the PLAY carries back when a SETUP answer holds several.
enum class RepeatedSession { kFirst, kLast };

struct PullOptions {
  // Where to connect: `resolved` when set, else `addr` as given; "<dialError> <addr>: <cause>"
  // when that fails.
  std::string addr{};
  std::optional<base::net::Addr> resolved{};
  std::string dialError = "dial rtsp";
  // What DESCRIBE, PLAY and the keep-alives name.
  std::string url{};
  std::string user{}, pass{};
  Client::Options client{};
  base::Duration dialTimeout{};
  base::Duration keepalive{};
  base::Duration interleavedReadTimeout{};  // the longest wait for the next interleaved frame
  PullTransport transport = PullTransport::kUDP;
  uint16_t rtpPort = 0;
  RepeatedSession repeatedSession = RepeatedSession::kFirst;
  // Refuse an SDP control or session value that could break the request lines and headers it is
  // written into ("SDP control: <cause>", "session: <cause>"): for servers not our own.
  bool refuseHazards = false;
  // Each may be empty.
  std::function<void(const Response& describe)> onDescribe{};
  std::function<void(const Response& setup)> onSetup{};
  std::function<void(std::string_view session)> onPlaying{};  // once PLAY was answered
};

// One session. No error only once ctx has ended. Errors: "<dialError> <addr>: ...", those of
// Client::sendRequest, "SDP control: ...", "session: ...", "keepalive: ...", and in interleaved
// mode "dial inject: ...", "interleaved read: ...", "interleaved keepalive response: ...",
// "interleaved header: ...", "interleaved payload: ...".
base::Status RunPullSession(const base::Context& ctx, const PullOptions& options);

// The URL to SETUP: the SDP's control attribute when it is absolute, else joined to the base URL
// (without its trailing "/"); "streamid=0", the simulator's, when the SDP names none. Servers
// name their streams differently ("streamid=0", "stream=0", "trackID=1"), so the name is never
// assumed when given.
std::string SetupURL(std::string_view base, std::string_view control);

// "Transport: RTP/AVP;unicast;client_port=<rtpPort>-<rtpPort+1>".
std::string SetupTransportUDP(uint16_t rtpPort);

struct PullRetry {
  base::Duration first{};  // the wait after a failed session, doubled after each
  base::Duration max{};
  // Told of each failed session before the wait; may be empty.
  std::function<void(const base::Error& err, base::Duration wait)> onRetry{};
};

// Runs `session` until ctx ends; the wait starts again at `first` after a session that ended
// without error. A failure seen once ctx or sessionCtx has ended is no reason to retry and is not
// told. Returns false when ctx ended during a wait, true when it was found ended between sessions.
bool RetryPullSessions(const base::Context& ctx, const base::Context& sessionCtx,
                       const PullRetry& retry, const std::function<base::Status()>& session);

}  // namespace tavix::rtsp
