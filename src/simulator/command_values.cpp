/*
 * Decides by message number which payload offsets hold floats, loads each one as little-endian and
 * tests it for NaN and infinity.
 */
#include "simulator/command_values.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/byte_order.h"
#include "mavlink/ids.h"

namespace tavix::simulator {
namespace {

// COMMAND_LONG: seven params. COMMAND_INT: four params, then x and y as integers, then z.
constexpr std::array<size_t, 7> commandLongFloats{0, 4, 8, 12, 16, 20, 24};
constexpr std::array<size_t, 5> commandIntFloats{0, 4, 8, 12, 24};

bool allFinite(std::span<const uint8_t> payload, std::span<const size_t> offsets) {
  return std::ranges::all_of(
      offsets, [&](size_t off) { return std::isfinite(base::LoadLE<float>(payload, off)); });
}

}  // namespace

bool commandValuesFinite(uint32_t msgID, std::span<const uint8_t> payload) {
  // Keeps the loads inside the payload: the last float starts at 24 and ends at 28, below the
  // minimum of 30. Callers must reject shorter commands themselves.
  if (payload.size() < commandPayloadMin) return true;
  if (msgID == mavlink::MsgCommandLong) return allFinite(payload, commandLongFloats);
  if (msgID == mavlink::MsgCommandInt) return allFinite(payload, commandIntFloats);
  return true;
}

}  // namespace tavix::simulator
