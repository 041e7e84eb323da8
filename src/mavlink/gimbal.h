// Camera gimbal command (message 203) decoding, zoom words and angle normalisation.
// Pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tavix::mavlink {

inline constexpr int ZoomStop = 0;      // "STOP"
inline constexpr int ZoomIn = 1;        // "IN"
inline constexpr int ZoomOut = 2;       // "OUT"
inline constexpr int ZoomNoChange = 3;  // "HOLD"

// Little-endian IEEE 754 singles, in this order, from the first 16 payload bytes.
struct GimbalCommand {
  float OSCmd = 0;
  float RollRate = 0;
  float PitchRate = 0;
  float ZoomState = 0;
};

// nullopt when the payload has fewer than 16 bytes.
std::optional<GimbalCommand> DecodeGimbal(std::span<const uint8_t> payload);

// "STOP", "IN", "OUT", "HOLD"; "?" for any other value.
std::string_view ZoomString(int state);

// The zoom state truncated to an integer; INT32_MIN (shown as "?") when it is not finite or
// does not fit in 32 bits.
int32_t truncZoom(float zoomState);

// The angle modulo 360 moved into [0, 360).
double NormalizeDeg(double angle);

}  // namespace tavix::mavlink
