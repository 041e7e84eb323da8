/*
 * Classifies RTSP messages by their first and last bytes and keeps the replay count for the last
 * request. markRetryNeeded arms a replay, which the tunnel task collects with consumePendingReplay
 * after its next dial.
 */
#include "proxyrun/rtsp_replay.h"

namespace tavix::proxyrun {
namespace {

bool hasResponsePrefix(std::string_view data) {
  // Twelve bytes are the 9-byte version prefix plus three status digits, which keeps substr(9, 3)
  // in range for the caller.
  return data.size() >= 12 && (data.starts_with("RTSP/1.0 ") || data.starts_with("RTSP/2.0 "));
}

}  // namespace

bool isRetryableRTSPStatus(std::string_view data) {
  if (!hasResponsePrefix(data)) return false;
  const std::string_view code = data.substr(9, 3);
  return code == "404" || code == "500" || code == "503";
}

bool isAnyRTSPResponse(std::string_view data) { return hasResponsePrefix(data); }

bool isCompleteRTSPRequest(std::string_view data) {
  if (!data.ends_with("\r\n\r\n")) return false;
  for (std::string_view prefix : rtspRequestPrefixes) {
    if (data.starts_with(prefix)) return true;
  }
  return false;
}

void rtspRetryState::updateRequest(std::string_view req) {
  base::MutexLock lock(mu_);
  lastRequest_.assign(req);
  attempts_ = 0;
  pending_ = false;
}

void rtspRetryState::reviseRequest(std::string_view req) {
  base::MutexLock lock(mu_);
  lastRequest_.assign(req);
}

bool rtspRetryState::markRetryNeeded() {
  base::MutexLock lock(mu_);
  if (!lastRequest_.empty() && attempts_ < rtspMaxRetries) {
    // Indexed before the increment: the first replay takes delays_[0] and is reported as attempt
    // 1, the fifth takes delays_[4].
    pendingDelay_ = delays_[static_cast<size_t>(attempts_)];
    pending_ = true;
    ++attempts_;
    return true;
  }
  attempts_ = 0;
  pending_ = false;
  return false;
}

std::optional<rtspRetryState::Replay> rtspRetryState::consumePendingReplay() {
  base::MutexLock lock(mu_);
  if (!pending_ || lastRequest_.empty()) return std::nullopt;
  // Only the flag is cleared; attempts_ stays, so another retryable answer to the replay moves on
  // to the next delay.
  pending_ = false;
  return Replay{lastRequest_, pendingDelay_, attempts_};
}

void rtspRetryState::success() {
  base::MutexLock lock(mu_);
  attempts_ = 0;
  pending_ = false;
}

int rtspRetryState::attempts() const {
  base::MutexLock lock(mu_);
  return attempts_;
}

bool rtspRetryState::pending() const {
  base::MutexLock lock(mu_);
  return pending_;
}

}  // namespace tavix::proxyrun
