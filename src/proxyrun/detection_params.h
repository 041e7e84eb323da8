// The pure rules of the detection frame grab: ffmpeg's filter and quality arguments, the restart
// back-off, the health classification and the JPEG stream splitter.
//
// Free functions and one small scanner; no I/O, any thread (a scanner belongs to one reader).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace tavix::proxyrun {

// "fps=<1000/cadence, 4 decimals>,scale='min(<edge>,iw)':-2"; a cadence of 0 counts as 500 ms and
// an edge of 0 as 1280.
std::string detectionVF(uint32_t cadenceMs, uint16_t maxLongEdge);

// ffmpeg's -q:v for a JPEG quality (0 counts as 75): 2 + (100 - q) * 29 / 100 in signed
// arithmetic, truncated toward zero, limited to 2..31 (75 gives 9, 100 and above give 2).
int jpegQualityToQV(uint8_t quality);

// Wait before restart number attempt + 1: `min` doubled per attempt, at most `max`.
std::chrono::nanoseconds detectionRespawnBackoff(int attempt, std::chrono::nanoseconds min,
                                                 std::chrono::nanoseconds max);

// A snapshot of the grab's cumulative counters.
struct DetectionForwarderStats {
  uint64_t FramesRead = 0;
  uint64_t FramesSent = 0;
  uint64_t FramesDropped = 0;
  int64_t LastSentUnixNano = 0;  // 0 = never
};

// DETECTION_STATUS reason for the period between two snapshots: healthy when frames were
// delivered; within `grace` of arming, forwarder-dead only when frames were read but none
// delivered; afterwards no-source when nothing was read or dropped, else forwarder-dead.
uint8_t classifyDetectionReason(const DetectionForwarderStats& prev,
                                const DetectionForwarderStats& cur,
                                std::chrono::nanoseconds sinceArm, std::chrono::nanoseconds grace);

// One step of cutting a byte stream into JPEG images (FF D8 ... FF D9): how many bytes to consume
// and, when `hasFrame`, the image (a view into `data`). Bytes outside images are skipped (except a
// trailing 0xFF before the end of input, which may begin a marker); a partial image waits for
// more input, and is dropped at the end of input.
struct JPEGSplit {
  size_t advance = 0;
  bool hasFrame = false;
  std::span<const uint8_t> frame;
};
JPEGSplit splitJPEG(std::span<const uint8_t> data, bool atEOF);

// Accumulates ffmpeg's output and hands out whole images. The pending bytes never exceed
// `maxFrame`: an image that would is an error ("detection frame exceeds 4194304 bytes").
class JPEGScanner {
 public:
  explicit JPEGScanner(size_t initialBuffer = 64 * 1024, size_t maxFrame = 4 * 1024 * 1024);
  // How many more bytes Push may take now.
  size_t Room() const { return maxFrame_ - pending_.size(); }
  // Adds input (at most Room() bytes) and calls onFrame for every complete image.
  base::Status Push(std::span<const uint8_t> in,
                    const std::function<void(std::span<const uint8_t>)>& onFrame);
  // End of input: what is left can still hold complete images; a partial one is dropped.
  void Finish(const std::function<void(std::span<const uint8_t>)>& onFrame);

 private:
  size_t maxFrame_;
  std::vector<uint8_t> pending_;
};

}  // namespace tavix::proxyrun
