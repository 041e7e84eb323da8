#include "mavlink/gimbal.h"

#include <bit>
#include <cmath>
#include <limits>

namespace tavix::mavlink {
namespace {

float floatLE(std::span<const uint8_t> b, size_t at) {
  uint32_t bits = uint32_t{b[at]} | (uint32_t{b[at + 1]} << 8) | (uint32_t{b[at + 2]} << 16) |
                  (uint32_t{b[at + 3]} << 24);
  return std::bit_cast<float>(bits);
}

}  // namespace

std::optional<GimbalCommand> DecodeGimbal(std::span<const uint8_t> payload) {
  if (payload.size() < 16) return std::nullopt;
  return GimbalCommand{floatLE(payload, 0), floatLE(payload, 4), floatLE(payload, 8),
                       floatLE(payload, 12)};
}

std::string_view ZoomString(int state) {
  switch (state) {
    case ZoomStop:
      return "STOP";
    case ZoomIn:
      return "IN";
    case ZoomOut:
      return "OUT";
    case ZoomNoChange:
      return "HOLD";
    default:
      return "?";
  }
}

int32_t truncZoom(float zoomState) {
  // Converting a NaN, an infinity or an out-of-range value to an integer is undefined.
  if (!std::isfinite(zoomState) || zoomState < -2147483648.0f || zoomState >= 2147483648.0f) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(zoomState);
}

double NormalizeDeg(double angle) {
  double r = std::fmod(angle, 360.0);
  if (r < 0) {
    r += 360.0;
    // A remainder closer to zero than the spacing of doubles near 360 would round to 360.
    if (r >= 360.0) r = 0;
  }
  return r;
}

}  // namespace tavix::mavlink
