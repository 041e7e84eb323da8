// The hand-over of encoded video between the simulator's H.264 sources (test pattern, camera
// capture) and the RTSP server.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace tavix::simulator {

// One H.264 NAL unit without start code or length prefix, and its presentation time in
// microseconds. The bytes are valid only during the call; a receiver that keeps them copies.
using NALCallback = std::function<void(std::span<const uint8_t> nal, uint64_t ptsMicros)>;

}  // namespace tavix::simulator
