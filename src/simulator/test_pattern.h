// The simulator's camera: the embedded H.264 test pattern looped into an RTSP server at 30
// pictures per second, so that the proxy's RTSP pull or any player has a live-looking source
// without hardware.
//
// The clip (testpattern/test_pattern.h264, made by testpattern/make_clip.sh) is compiled into the
// program: 150 Constrained Baseline pictures of 640x480 in groups of 30, each group opening with
// SPS, PPS and an IDR picture, so a player can start at any group.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "simulator/nal_callback.h"

namespace tavix::simulator {

// The embedded clip as an Annex-B byte stream; lives as long as the program.
std::span<const uint8_t> testPatternH264();

struct CameraTimings {
  // The wait after each picture is sent. Parameter sets go out without a wait, with the
  // presentation time of the picture that follows them.
  std::chrono::nanoseconds picturePeriod{33'333'333};
};

// How far the presentation time moves per picture, in microseconds: one pass of 150 pictures
// spans 4,999,950 µs.
inline constexpr uint64_t picturePTSMicros = 33'333;

// Hands `units` to `sink` in order, over and over, with a presentation time that starts at 0 and
// grows by picturePTSMicros after each picture (NAL types 1 and 5) across passes. The wait starts
// after the sink returns. Returns when ctx ends, at once even in the middle of a wait.
void playNALLoop(const base::Context& ctx, const std::vector<std::span<const uint8_t>>& units,
                 const NALCallback& sink, const CameraTimings& timings = {});

// Serves the test pattern over RTSP on rtspListen ("127.0.0.1:6554") until ctx ends, then
// returns none. Fails at start with "rtsp listen <addr>: <server's error>" or "embedded test
// pattern has no NAL units". Logs "[camera] RTSP on <addr> — looping test pattern (<n> NALs)".
base::Status runCameraSim(const base::Context& ctx, std::string_view rtspListen,
                          const CameraTimings& timings = {});

}  // namespace tavix::simulator
