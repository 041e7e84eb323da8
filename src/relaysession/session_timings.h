// The periods and time-outs the relay session itself keeps; each endpoint fills them from its
// own Timings, whose defaults are the documented values.
#pragma once

#include <chrono>
#include <functional>

namespace tavix::relaysession {

using namespace std::chrono_literals;

struct SessionTimings {
  // A KEEPALIVE every keepaliveInterval; the session ends at the first tick at which no control
  // message has arrived for more than serverSilenceTimeout.
  std::chrono::nanoseconds keepaliveInterval = 5s;
  std::chrono::nanoseconds serverSilenceTimeout = 30s;
  // Write deadline of the DISCONNECT datagram sent when the user stops.
  std::chrono::nanoseconds byeWriteTimeout = 250ms;
  // Read deadline of the control read loop, so that it sees the end of the session promptly.
  std::chrono::nanoseconds readDeadline = 100ms;
  // Control read loop: wait while no control socket exists yet.
  std::chrono::nanoseconds noSocketSleep = 50ms;
  // Lines a peer triggers at its own pace (a bad envelope, an unknown message type, a read error,
  // what an OPEN_TUNNEL writes, a dropped tunnel, the line of each control message, a refused
  // connection): at most peerLogBurst of
  // each kind per peerLogInterval, the rest counted and the count written within a keepalive period
  // of the interval's end.
  int peerLogBurst = 5;
  std::chrono::nanoseconds peerLogInterval = 10s;
  // The clock the endpoints' parts read for their idle rules and their limited peer lines (every
  // kind above, the client's station slots): a test puts one here that it moves by hand.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  // A repeated OPEN_TUNNEL re-sends the tunnel registration reRegisterAttempts times this far
  // apart, and that many again when more repeats came during those.
  std::chrono::nanoseconds reRegisterInterval = 200ms;
  int reRegisterAttempts = 3;
};

}  // namespace tavix::relaysession
