#include "mavlink/gimbal.h"

#include <cmath>
#include <limits>

#include "base/byte_order.h"

namespace tavix::mavlink {

std::optional<GimbalCommand> DecodeGimbal(std::span<const uint8_t> payload) {
  if (payload.size() < 16) return std::nullopt;
  return GimbalCommand{base::LoadLE<float>(payload, 0), base::LoadLE<float>(payload, 4),
                       base::LoadLE<float>(payload, 8), base::LoadLE<float>(payload, 12)};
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
