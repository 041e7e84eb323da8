// Every period, time-out and back-off of the proxy endpoint, in one place.
//
// The defaults are the endpoint's documented values; `Config::timings` carries them into a run
// and tests shrink them. A copy is taken when a Proxy is built; nothing writes it afterwards.
#pragma once

#include <chrono>

#include "proxyrun/media_timings.h"
#include "proxyrun/rtsp_timings.h"
#include "proxyrun/video_timings.h"
#include "udpreg/retry.h"

namespace tavix::proxyrun {

using namespace std::chrono_literals;

struct Timings {
  // Start loop: first wait after a failed init or connect, doubled after each further one up to
  // maxBackoff; a failed REGISTER keeps the current wait.
  std::chrono::nanoseconds initialBackoff = 1s;
  std::chrono::nanoseconds maxBackoff = 30s;
  // Pause between a session that ended by itself and the next attempt (the back-off resets).
  std::chrono::nanoseconds reconnectPause = 1s;
  // Period of the OnStatus callback; the first status goes out one period after the session
  // starts.
  std::chrono::nanoseconds statusEmitInterval = 1s;
  // Period of the liveness summary line.
  std::chrono::nanoseconds heartbeatInterval = 30s;

  // Control channel: a KEEPALIVE every keepaliveInterval; the session ends at the first tick at
  // which no control message has arrived for more than serverSilenceTimeout.
  std::chrono::nanoseconds keepaliveInterval = 5s;
  std::chrono::nanoseconds serverSilenceTimeout = 30s;
  // Write deadline of the DISCONNECT datagram sent when the user stops.
  std::chrono::nanoseconds byeWriteTimeout = 250ms;
  // Read deadline of every socket loop, so that each sees the end of its context promptly.
  std::chrono::nanoseconds readDeadline = 100ms;
  // Control read loop: wait while no control socket exists yet.
  std::chrono::nanoseconds noSocketSleep = 50ms;
  // Lines a peer triggers per datagram (a bad envelope, an unknown message type, an RTP loss):
  // at most peerLogBurst of each kind per peerLogInterval, the rest counted.
  int peerLogBurst = 5;
  std::chrono::nanoseconds peerLogInterval = 10s;

  // PROXY_STATUS to the relay, MAVLink counters line, RTP loss lines.
  std::chrono::nanoseconds proxyStatusInterval = 10s;
  std::chrono::nanoseconds mavlinkStatsInterval = 10s;
  std::chrono::nanoseconds rtpStatsInterval = 30s;

  // A repeated OPEN_TUNNEL re-sends the tunnel registration reRegisterAttempts times this far
  // apart.
  std::chrono::nanoseconds reRegisterInterval = 200ms;
  int reRegisterAttempts = 3;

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
