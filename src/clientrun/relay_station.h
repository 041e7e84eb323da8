// RelayStation: copies one admitted station connection to and from its relay connection, byte for
// byte, logging RTSP as it passes and noting each chunk as the station's activity, and the local
// ports its own sessions take their RTP on, playing or paused (StationPlayback), as its media
// ports.
//
// Runs on the connection's handler task, with the GCS-to-relay direction on a thread of its own,
// and returns once both directions have ended: either side closing, a read or write error, or
// `ctx` ending (which closes both connections at once, so a write blocked on a stalled peer
// wakes). Both connections are closed on return, and the end is logged through `closedLog`. Read
// errors other than end-of-stream are logged.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/net.h"
#include "clientrun/station_slots.h"
#include "clientrun/timings.h"
#include "clilog/limiter.h"

namespace tavix::clientrun {

void RelayStation(const base::Context& ctx, std::shared_ptr<base::net::TCPConn> gcs,
                  std::shared_ptr<base::net::TCPConn> relay, StationSlots::Slot& station,
                  const Timings& timings, clilog::Limiter& closedLog);

}  // namespace tavix::clientrun
