// Every period, time-out and back-off of the client endpoint, in one place: those both endpoints
// share (relaysession::Timings) and the client's own.
//
// The defaults are the endpoint's documented values; `Config::timings` carries them into a
// session and tests shrink them. Nothing here is read concurrently with a write: a copy is taken
// when a Client is built.
#pragma once

#include <chrono>

#include "relaysession/timings.h"

namespace tavix::clientrun {

using namespace std::chrono_literals;

// The start loop, status emitter and session timings come from relaysession::Timings.
struct Timings : relaysession::Timings {
  // Tunnel watchdog: once a tunnel was opened, tunnelActivityTimeout without tunnel data ends
  // the session; checked every tunnelActivityCheckInterval.
  std::chrono::nanoseconds tunnelActivityCheckInterval = 2s;
  std::chrono::nanoseconds tunnelActivityTimeout = 10s;
  // MAVLink tunnel: period of its counters line.
  std::chrono::nanoseconds mavStatsInterval = 10s;

  // RTSP listener: accept deadline (the listener sees the session's end within this), and the
  // wait for an RTSP tunnel after REQUEST_TUNNEL.
  std::chrono::nanoseconds rtspAcceptTimeout = 1s;
  std::chrono::nanoseconds rtspTunnelWait = 500ms;
  // A station connection that has carried nothing either way, and whose media ports have had no
  // RTP from the relay, for rtspIdleTimeout is closed (RTSP's usual session time-out: a player
  // keeps its session with a request within it). When every slot is held, the one idle longest
  // gives way to a new connection once it has been idle for rtspGiveWayAfter; a newcomer
  // finding every holder busier than that is refused.
  std::chrono::nanoseconds rtspIdleTimeout = 60s;
  std::chrono::nanoseconds rtspGiveWayAfter = 2s;
  // When several connections play sessions on one local port, its RTP counts for the play that
  // brought it: a play whose port got no RTP for rtspFirstMediaWait yields to a later play of it,
  // and RTP that comes within this time of several plays counts for each of them.
  std::chrono::nanoseconds rtspFirstMediaWait = 2s;
  // Dial of the relay's RTSP tunnel port; stands in for the system's own connect time-out.
  std::chrono::nanoseconds relayDialTimeout = 75s;
  // Longest a write to the GCS or the relay may block before the copy direction gives up.
  std::chrono::nanoseconds tcpWriteTimeout = 10s;

  // RTP forward path: the 30 s loss and statistics lines and the 1 s loss sampler.
  std::chrono::nanoseconds rtpStatsInterval = 30s;
  std::chrono::nanoseconds lossSampleInterval = 1s;
};

}  // namespace tavix::clientrun
