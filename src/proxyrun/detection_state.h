// DetectionState: what the proxy keeps about detection frame grabbing across arms: the current
// grab, the cumulative frame counters and the ingest HTTP client.
//
// `mu` serialises arm and disarm (control task). The counters are atomics shared by every task
// of every grab and never reset during a proxy run. `httpMu` guards the lazily made client.
// Whether a grab is armed is the detection feed's live flag (Proxy::detectionArmed), which the
// RTP tunnels read for every datagram.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/context.h"
#include "proxyrun/detection_params.h"
#include "proxyrun/ingest_poster.h"

namespace tavix::proxyrun {

class DetectionGrab;

struct DetectionState {
  std::mutex mu;
  std::shared_ptr<DetectionGrab> grab;  // the armed grab, or none
  base::CancelFunc grabCancel;          // ends the armed grab's context

  std::atomic<uint64_t> framesRead{0};
  std::atomic<uint64_t> framesSent{0};
  std::atomic<uint64_t> framesDropped{0};
  std::atomic<int64_t> lastSentNano{0};  // Unix ns of the last delivered frame; 0 = never

  std::mutex httpMu;
  std::unique_ptr<IngestPoster> http;

  DetectionForwarderStats snapshot() const {
    return {framesRead.load(), framesSent.load(), framesDropped.load(), lastSentNano.load()};
  }
};

}  // namespace tavix::proxyrun
