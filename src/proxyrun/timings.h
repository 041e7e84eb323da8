// Every period, time-out and back-off of the proxy endpoint, in one place: those both endpoints
// share (relaysession::Timings) and the proxy's own.
//
// The defaults are the endpoint's documented values; `Config::timings` carries them into a run
// and tests shrink them. A copy is taken when a Proxy is built; nothing writes it afterwards.
#pragma once

#include <chrono>

#include "proxyrun/media_timings.h"
#include "proxyrun/rtsp_timings.h"
#include "proxyrun/video_timings.h"
#include "relaysession/timings.h"
#include "udpreg/timings.h"

namespace tavix::proxyrun {

using namespace std::chrono_literals;

// The start loop, status emitter and session timings come from relaysession::Timings.
struct Timings : relaysession::Timings {
  // Period of the liveness summary line.
  std::chrono::nanoseconds heartbeatInterval = 30s;

  // PROXY_STATUS to the relay, MAVLink counters line, RTP loss lines.
  std::chrono::nanoseconds proxyStatusInterval = 10s;
  std::chrono::nanoseconds mavlinkStatsInterval = 10s;
  std::chrono::nanoseconds rtpStatsInterval = 30s;

  // RTP tunnels: the idle sweep's period and the idle window; the shortest gap between two
  // re-binds of the RTP sink after TUNNEL_TIMEOUT.
  std::chrono::nanoseconds rtpIdleSweepInterval = 10s;
  std::chrono::nanoseconds rtpIdleWindow = 30s;
  std::chrono::nanoseconds sinkReestablishBackoff = 2s;
  // Longest wait for the timed-out sink tunnel to release its port before the re-bind.
  std::chrono::nanoseconds sinkReleaseWait = 1s;

  // MAVLink relay: heartbeat period towards the drone, verbose counters period, the shortest gap
  // between two "server connection closed" lines, and the wait while no tunnel is wired yet.
  std::chrono::nanoseconds mavlinkHeartbeatInterval = 1s;
  std::chrono::nanoseconds mavlinkCounterInterval = 5s;
  std::chrono::nanoseconds mavlinkClosedNoticeInterval = 5s;
  std::chrono::nanoseconds mavlinkUnwiredWait = 100ms;

  // Tunnel registration retry (1 s fast period, 30 fast attempts, 15 s keepalive).
  udpreg::Timings registration;

  // Recording and detection grab.
  MediaTimings media;

  // Auto-pull client and RTP sink.
  VideoTimings video;

  // RTSP tunnel to the drone: redial back-off, request replays.
  RTSPTunnelTimings rtsp;
};

}  // namespace tavix::proxyrun
