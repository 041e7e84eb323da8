// What the simulated drone reads from the two command messages it takes, COMMAND_LONG and
// COMMAND_INT: the payload length that holds the command number, and a check of their float
// fields. Pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavix::simulator {

inline constexpr size_t commandPayloadMin = 30;  // up to and including the command number
inline constexpr size_t commandNumberOffset = 28;

// Whether every float field of a COMMAND_LONG (param1 to param7) or COMMAND_INT (param1 to param4
// and z) payload of at least commandPayloadMin bytes is finite; true for any other message.
bool commandValuesFinite(uint32_t msgID, std::span<const uint8_t> payload);

}  // namespace tavix::simulator
