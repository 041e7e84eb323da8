// The limiter of a kind of line that a peer triggers at will, at the pace the session's timings
// set for all of them.
#pragma once

#include <string>
#include <utility>

#include "clilog/limiter.h"
#include "relaysession/session_timings.h"

namespace tavix::relaysession {

// At most timings.peerLogBurst lines of the kind `what` per timings.peerLogInterval, measured
// with `now`.
inline clilog::Limiter PeerLogLimiter(std::string what, const SessionTimings& timings,
                                      clilog::Limiter::NowFn now = clilog::Limiter::Clock::now) {
  return clilog::Limiter(std::move(what), timings.peerLogBurst, timings.peerLogInterval,
                         std::move(now));
}

}  // namespace tavix::relaysession
