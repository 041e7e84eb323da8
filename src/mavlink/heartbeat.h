// The ground-station HEARTBEAT the proxy sends to the drone. Pure, any thread.
#pragma once

#include <array>
#include <cstdint>

#include "mavlink/frame.h"

namespace tavix::mavlink {

inline constexpr uint8_t MAV2StartByte = 253;
inline constexpr uint32_t HeartbeatMsgID = 0;
inline constexpr uint8_t HeartbeatPayload = 9;  // payload length
inline constexpr uint8_t HeartbeatCRCExtra = 50;
inline constexpr uint8_t TypeGCS = 6;
inline constexpr uint8_t AutopilotInvalid = 8;
inline constexpr uint8_t ModeManual = 64;
inline constexpr uint8_t StateActive = 4;
inline constexpr uint8_t MavlinkVersion = 3;
inline constexpr uint8_t GCSSystemID = 255;
inline constexpr uint8_t GCSComponentID = 0;

// One 21-byte MAVLink 2 HEARTBEAT frame from system 255, component 0.
std::array<uint8_t, 21> GCSHeartbeat(uint8_t seq);

}  // namespace tavix::mavlink
