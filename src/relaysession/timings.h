// Timings: the periods, time-outs and back-offs both endpoints share.
//
// Each endpoint's own Timings derives from this one and adds what only it has, so a test that
// shrinks `initialBackoff` or `keepaliveInterval` writes the same line for either endpoint. The
// defaults are the documented values. A copy is taken when an endpoint is built; nothing writes it
// afterwards.
#pragma once

#include <chrono>

#include "relaysession/session_timings.h"

namespace tavix::relaysession {

struct Timings : SessionTimings {
  // Start loop: first wait after a failed build or connect, doubled after each further one up to
  // maxBackoff; a failed REGISTER keeps the current wait.
  std::chrono::nanoseconds initialBackoff = 1s;
  std::chrono::nanoseconds maxBackoff = 30s;
  // Pause between a session that ended by itself and the next attempt (the back-off resets).
  std::chrono::nanoseconds reconnectPause = 1s;
  // Period of the OnStatus callback; the first status goes out one period after the session
  // starts.
  std::chrono::nanoseconds statusEmitInterval = 1s;
};

}  // namespace tavix::relaysession
