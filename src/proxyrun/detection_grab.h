// DetectionGrab: one armed detection frame grab, from DETECTION_ARM to disarm or the session's
// end.
//
// It owns the arm parameters, the temporary SDP file and the grab's context; the counters it adds
// to belong to Detection, which outlives it. Its three long tasks run on the session's tasks (the
// Link): the supervisor (which starts ffmpeg, cuts its JPEG output into frames on its own task,
// and restarts it with a back-off when it exits or stalls; each run adds a sender task and a stall
// watch), the statistics logger and the health reporter (DETECTION_STATUS). All end with the
// grab's context. Failures are logged and retried, never returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/subprocess.h"
#include "protocol/payloads.h"
#include "proxyrun/detection_params.h"
#include "proxyrun/timings.h"
#include "relaysession/link.h"

namespace tavix::proxyrun {

// The frame counters of every grab of one session, never reset while it runs. Atomics: every
// task of every grab adds to them and the health reporter reads them.
struct DetectionCounters {
  std::atomic<uint64_t> framesRead{0};
  std::atomic<uint64_t> framesSent{0};
  std::atomic<uint64_t> framesDropped{0};
  std::atomic<int64_t> lastSentNano{0};  // Unix ns of the last delivered frame; 0 = never

  DetectionForwarderStats snapshot() const {
    return {framesRead.load(), framesSent.load(), framesDropped.load(), lastSentNano.load()};
  }
};

// One DETECTION_STATUS; a failed write is logged and dropped.
void sendDetectionStatus(relaysession::Link& link, uint8_t reason, uint32_t framesSent,
                         int64_t lastSentUnix);

class DetectionGrab : public std::enable_shared_from_this<DetectionGrab> {
 public:
  using FrameQueue = base::BoundedQueue<std::vector<uint8_t>>;
  // Delivers one framed image; an error counts it as dropped. Called on the sender task.
  using Deliver =
      std::function<base::Status(const base::Context& run, std::span<const uint8_t> framed)>;

  // `timings` and `counters` outlive the grab's tasks.
  DetectionGrab(relaysession::Link& link, const Timings& timings, DetectionCounters& counters,
                Deliver deliver, const protocol::DetectionArmParams& params, std::string sdpPath,
                base::Context ctx);
  ~DetectionGrab();

  // The three tasks; each returns when the grab's context ends.
  void supervise();
  void logStatsPeriodically();
  void superviseHealth();

  // Removes the SDP file (once).
  void removeSDP();

 private:
  // One ffmpeg run; the error it ended with, if any.
  std::optional<std::string> runOnce();
  // Cuts ffmpeg's standard output into frames until it ends; kills ffmpeg once `run` ends.
  void readFrames(base::Subprocess& proc, FrameQueue& queue, const base::Context& run);
  void sender(const base::Context& run, std::shared_ptr<FrameQueue> queue);
  void stallWatch(const base::Context& run, const base::CancelFunc& cancelRun);

  relaysession::Link& link_;
  const Timings& timings_;
  DetectionCounters& counters_;
  Deliver deliver_;
  protocol::DetectionArmParams params_;
  std::string sdpPath_;
  std::once_flag sdpRemoved_;
  base::Context ctx_;
};

}  // namespace tavix::proxyrun
