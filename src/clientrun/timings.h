// Every period, time-out and back-off of the client endpoint, in one place.
//
// The defaults are the endpoint's documented values; `Config::timings` carries them into a
// session and tests shrink them. Nothing here is read concurrently with a write: a copy is taken
// when a Client is built.
#pragma once

#include <chrono>

namespace tavix::clientrun {

using namespace std::chrono_literals;

struct Timings {
  // Start loop: wait after the first failed connect, doubled after each further one up to
  // maxBackoff; a failed REGISTER keeps the current wait.
  std::chrono::nanoseconds initialBackoff = 1s;
  std::chrono::nanoseconds maxBackoff = 30s;
  // Pause between a session that ended by itself and the next attempt.
  std::chrono::nanoseconds reconnectPause = 1s;
  // Period of the OnStatus callback; the first status goes out one period after the start.
  std::chrono::nanoseconds statusEmitInterval = 1s;

  // Control channel: a KEEPALIVE every keepaliveInterval; the session ends once no control
  // message has arrived for serverSilenceTimeout (checked at the keepalive ticks).
  std::chrono::nanoseconds keepaliveInterval = 5s;
  std::chrono::nanoseconds serverSilenceTimeout = 30s;
  // Tunnel watchdog: once a tunnel was opened, tunnelActivityTimeout without tunnel data ends
  // the session; checked every tunnelActivityCheckInterval.
  std::chrono::nanoseconds tunnelActivityCheckInterval = 2s;
  std::chrono::nanoseconds tunnelActivityTimeout = 10s;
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

  // A repeated OPEN_TUNNEL re-sends the tunnel registration reRegisterAttempts times this far
  // apart.
  std::chrono::nanoseconds reRegisterInterval = 200ms;
  int reRegisterAttempts = 3;

  // MAVLink tunnel: period of its counters line.
  std::chrono::nanoseconds mavStatsInterval = 10s;

  // RTSP listener: accept deadline (the listener sees the session's end within this), and the
  // wait for an RTSP tunnel after REQUEST_TUNNEL.
  std::chrono::nanoseconds rtspAcceptTimeout = 1s;
  std::chrono::nanoseconds rtspTunnelWait = 500ms;
  // Dial of the relay's RTSP tunnel port; stands in for the system's own connect time-out.
  std::chrono::nanoseconds relayDialTimeout = 75s;
  // Longest a write to the GCS or the relay may block before the copy direction gives up.
  std::chrono::nanoseconds tcpWriteTimeout = 10s;

  // RTP forward path: the 30 s loss and statistics lines and the 1 s loss sampler.
  std::chrono::nanoseconds rtpStatsInterval = 30s;
  std::chrono::nanoseconds lossSampleInterval = 1s;
};

}  // namespace tavix::clientrun
