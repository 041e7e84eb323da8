// Liveness: whether the proxy role is connected to the relay, since when, how often it tried and
// why it last failed.
//
// One record per process, made by the shell and handed to every proxy run through Config. Every
// field is its own atomic: the start loop writes (one run at a time), the heartbeat task and the
// shell's indicator read at any moment without a lock, so a snapshot taken during an update may
// mix old and new values of different fields. Nothing here fails.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace tavix::proxyrun {

using WallTime = std::chrono::system_clock::time_point;

struct LivenessSnapshot {
  bool Connected = false;
  WallTime LastConnected{};  // the zero value (epoch) before the first connection
  WallTime LastAttempt{};    // the zero value before the first attempt
  uint64_t Attempts = 0;
  std::string LastError;  // empty when none
};

class Liveness {
 public:
  Liveness() = default;
  Liveness(const Liveness&) = delete;
  Liveness& operator=(const Liveness&) = delete;

  // An attempt starts: stamps the attempt time and counts it.
  void markAttempt();
  // A registration was written: connected since now, last error cleared.
  void markConnected();
  // An attempt failed: not connected; `err` (when given) becomes the last error.
  void markDisconnected(const std::optional<base::Error>& err);

  LivenessSnapshot Snapshot() const;

 private:
  std::atomic<bool> connected_{false};
  std::atomic<int64_t> lastConnectedNs_{0};
  std::atomic<int64_t> lastAttemptNs_{0};
  std::atomic<uint64_t> attempts_{0};
  std::atomic<std::shared_ptr<const std::string>> lastErr_;
};

std::shared_ptr<Liveness> NewLiveness();

// The all-zero snapshot for an absent record.
LivenessSnapshot Snapshot(const Liveness* liveness);

// The heartbeat's summary line for a snapshot taken at `now`.
std::string livenessLine(const LivenessSnapshot& s, WallTime now);

// Writes livenessLine every `interval` until `ctx` ends; returns at once without a record.
// Runs on a task of Start.
void runLivenessHeartbeat(const base::Context& ctx, const std::shared_ptr<Liveness>& liveness,
                          std::chrono::nanoseconds interval);

}  // namespace tavix::proxyrun
