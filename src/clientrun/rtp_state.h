// The video path's state: what one client keeps for its RTP tunnels (FEC decoder, NACK
// emitters, their counters), and the loss monitor and tracker the whole process shares.
//
// RTPState belongs to one Client and lives exactly as long as it. The FEC decoder is installed
// once, atomically, by the first FEC packet of the session and is then reached by the forward
// loops of every RTP tunnel (the decoder serialises its own calls); the status task reads the
// counters and walks the emitter list under its mutex while the loops run.
//
// The loss monitor (named "client") and the loss tracker (300 one-second buckets) are made by the
// first client of the process and kept by every later one, so that loss figures and the 30 s
// loss line span reconnects. Both are safe to use from any task. Nothing here fails.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/mutex.h"
#include "fec/decoder.h"
#include "lossbucket/tracker.h"
#include "rtpbuffer/jitter_buffer.h"
#include "rtpmon/monitor.h"
#include "rtpnack/emitter.h"

namespace tavix::clientrun {

// Media packets the FEC decoder keeps, by sequence number.
inline constexpr size_t kFECWindow = 64;
// Slots of a forward tunnel's jitter buffer.
inline constexpr size_t kJitterCapacity = 512;
// The span of the periodic loss line, in seconds.
inline constexpr int lossWindowSeconds = 30;
// One-second buckets the shared loss tracker keeps.
inline constexpr size_t kLossTrackerBuckets = 300;
// The direction name of every forward tunnel's log lines.
inline constexpr const char* kForwardDirection = "server->local";

struct RTPState {
  std::atomic<std::shared_ptr<fec::Decoder>> fecDecoder;
  std::atomic<uint64_t> fecPacketsReceived{0};
  std::atomic<uint64_t> fecRecoveredOK{0};

  // Every NACK emitter made in the session; the status sums their counters.
  mutable base::Mutex nackEmittersMu;
  std::vector<std::shared_ptr<rtpnack::Emitter>> nackEmitters TAVIX_GUARDED_BY(nackEmittersMu);
};

// The process-wide loss monitor and tracker (made on first use).
rtpmon::Monitor& lossMonitor();
lossbucket::Tracker& lossTracker();

}  // namespace tavix::clientrun
