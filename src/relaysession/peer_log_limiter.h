// The limiter of a kind of line that a peer triggers at will, at the pace the session's timings
// set for all of them.
#pragma once

#include <string>
#include <utility>

#include "clilog/limiter.h"
#include "relaysession/session_timings.h"

namespace tavix::relaysession {

// At most timings.peerLogBurst lines of the kind `what` per timings.peerLogInterval, measured
// on timings.now.
inline clilog::Limiter PeerLogLimiter(std::string what, const SessionTimings& timings) {
  return clilog::Limiter(std::move(what), timings.peerLogBurst, timings.peerLogInterval,
                         timings.now);
}

}  // namespace tavix::relaysession
