#include "proxyrun/detection_params.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/backoff.h"
#include "protocol/constants.h"

namespace tavix::proxyrun {

std::string detectionVF(uint32_t cadenceMs, uint16_t maxLongEdge) {
  const double cadence = cadenceMs == 0 ? 500.0 : static_cast<double>(cadenceMs);
  const int edge = maxLongEdge == 0 ? 1280 : maxLongEdge;
  return fmt::format("fps={:.4f},scale='min({},iw)':-2", 1000.0 / cadence, edge);
}

int jpegQualityToQV(uint8_t quality) {
  // Signed on purpose: a quality above 100 must clamp to the best value, not wrap around.
  const int q = quality == 0 ? 75 : static_cast<int>(quality);
  const int v = 2 + (100 - q) * 29 / 100;
  return std::clamp(v, 2, 31);
}

std::chrono::nanoseconds detectionRespawnBackoff(int attempt, std::chrono::nanoseconds min,
                                                 std::chrono::nanoseconds max) {
  return base::DoubledTimes(min, attempt, max);
}

uint8_t classifyDetectionReason(const DetectionForwarderStats& prev,
                                const DetectionForwarderStats& cur,
                                std::chrono::nanoseconds sinceArm, std::chrono::nanoseconds grace) {
  const bool sent = cur.FramesSent != prev.FramesSent;
  const bool read = cur.FramesRead != prev.FramesRead;
  const bool dropped = cur.FramesDropped != prev.FramesDropped;
  if (sent) return protocol::DetectionReasonHealthy;
  if (sinceArm < grace) {
    return read ? protocol::DetectionReasonForwarderDead : protocol::DetectionReasonHealthy;
  }
  if (!read && !dropped) return protocol::DetectionReasonNoSource;
  return protocol::DetectionReasonForwarderDead;
}

JPEGSplit splitJPEG(std::span<const uint8_t> data, bool atEOF) {
  size_t s = 0;
  bool found = false;
  for (; s + 1 < data.size(); ++s) {
    if (data[s] == 0xFF && data[s + 1] == 0xD8) {
      found = true;
      break;
    }
  }
  if (!found) {
    // A last lone 0xFF may be the first half of a start marker split across two reads: keep it.
    if (!atEOF && !data.empty() && data.back() == 0xFF) return {data.size() - 1, false, {}};
    return {data.size(), false, {}};
  }
  for (size_t e = s + 2; e + 1 < data.size(); ++e) {
    if (data[e] == 0xFF && data[e + 1] == 0xD9) return {e + 2, true, data.subspan(s, e + 2 - s)};
  }
  if (atEOF) return {data.size(), false, {}};
  return {s, false, {}};
}

JPEGScanner::JPEGScanner(size_t initialBuffer, size_t maxFrame) : maxFrame_(maxFrame) {
  pending_.reserve(std::min(initialBuffer, maxFrame));
}

base::Status JPEGScanner::Push(std::span<const uint8_t> in,
                               const std::function<void(std::span<const uint8_t>)>& onFrame) {
  pending_.insert(pending_.end(), in.begin(), in.end());
  size_t start = 0;
  while (start < pending_.size()) {
    auto cut = splitJPEG(std::span(pending_).subspan(start), false);
    if (cut.hasFrame) onFrame(cut.frame);
    if (cut.advance == 0) break;
    start += cut.advance;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
  if (pending_.size() >= maxFrame_) {
    return base::Fail(fmt::format("detection frame exceeds {} bytes", maxFrame_));
  }
  return {};
}

void JPEGScanner::Finish(const std::function<void(std::span<const uint8_t>)>& onFrame) {
  size_t start = 0;
  while (start < pending_.size()) {
    auto cut = splitJPEG(std::span(pending_).subspan(start), true);
    if (cut.hasFrame) onFrame(cut.frame);
    if (cut.advance == 0) break;
    start += cut.advance;
  }
  pending_.clear();
}

}  // namespace tavix::proxyrun
