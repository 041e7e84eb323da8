// DetectionGrab: one armed detection frame grab, from DETECTION_ARM to disarm or the proxy's end.
//
// It owns the arm parameters, the temporary SDP file and the grab's context. Its three long tasks
// run on the proxy's task group: the supervisor (which starts ffmpeg, cuts its JPEG output into
// frames on its own task, and restarts it with a back-off when it exits or stalls; each run adds a
// sender task and a stall watch), the statistics logger and the health reporter (DETECTION_STATUS).
// All end with the grab's context. Failures are logged and retried, never returned.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/subprocess.h"
#include "protocol/payloads.h"

namespace tavix::proxyrun {

class Proxy;

class DetectionGrab : public std::enable_shared_from_this<DetectionGrab> {
 public:
  using FrameQueue = base::BoundedQueue<std::vector<uint8_t>>;

  DetectionGrab(Proxy& proxy, const protocol::DetectionArmParams& params, std::string sdpPath,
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

  Proxy& proxy_;
  protocol::DetectionArmParams params_;
  std::string sdpPath_;
  std::once_flag sdpRemoved_;
  base::Context ctx_;
};

}  // namespace tavix::proxyrun
