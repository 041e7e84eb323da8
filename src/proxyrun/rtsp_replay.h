// Replay of the station's last RTSP request when the drone answers it with a retryable status.
//
// rtspRetryState: one per RTSP tunnel, shared by the tunnel task and the two pumps of its current
// drone connection; every method takes the lock for its whole body and never calls out. The
// classifiers below are pure functions on the bytes of one RTSP message.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.h"

namespace tavix::proxyrun {

inline constexpr int rtspMaxRetries = 5;

// Request-line prefixes, each with its trailing blank.
inline constexpr std::array<std::string_view, 11> rtspRequestPrefixes = {
    "OPTIONS ",       "DESCRIBE ",      "SETUP ",    "PLAY ",   "PAUSE ",   "TEARDOWN ",
    "GET_PARAMETER ", "SET_PARAMETER ", "ANNOUNCE ", "RECORD ", "REDIRECT "};

// At least 12 bytes, "RTSP/1.0 " or "RTSP/2.0 ", status 404, 500 or 503.
bool isRetryableRTSPStatus(std::string_view data);
// At least 12 bytes beginning with "RTSP/1.0 " or "RTSP/2.0 ".
bool isAnyRTSPResponse(std::string_view data);
// Begins with one of rtspRequestPrefixes (upper case) and ends with CR LF CR LF: a request
// without a body.
bool isCompleteRTSPRequest(std::string_view data);

class rtspRetryState {
 public:
  using Delays = std::array<std::chrono::nanoseconds, rtspMaxRetries>;
  explicit rtspRetryState(const Delays& delays) : delays_(delays) {}

  struct Replay {
    std::string request;  // a copy: written to the drone outside the lock
    std::chrono::nanoseconds delay{};
    int attempt = 0;  // 1..rtspMaxRetries
  };

  // Keeps `req` (as written to the drone) and restarts the count.
  void updateRequest(std::string_view req);
  // Replaces the kept request with a rewritten form of itself, keeping the count and any
  // pending replay (the replay path re-points its ports).
  void reviseRequest(std::string_view req);
  // True: swallow the retryable answer and replay after the next dial. False (nothing kept, or
  // every replay used): forward it; the count restarts.
  bool markRetryNeeded();
  // The pending replay, once; nothing when none is pending.
  std::optional<Replay> consumePendingReplay();
  // Any other response: the count restarts.
  void success();

  // For tests and log lines.
  int attempts() const;
  bool pending() const;

 private:
  const Delays delays_;
  mutable base::Mutex mu_;
  std::string lastRequest_ TAVIX_GUARDED_BY(mu_);
  int attempts_ TAVIX_GUARDED_BY(mu_) = 0;
  bool pending_ TAVIX_GUARDED_BY(mu_) = false;  // a replay waits for the next dial
  std::chrono::nanoseconds pendingDelay_ TAVIX_GUARDED_BY(mu_){0};
};

}  // namespace tavix::proxyrun
