// The frames the simulated drone sends, as system 1, component 1, at fixed payload lengths
// (trailing zero bytes included; HOME_POSITION carries only its first 16 bytes, the rest of
// that message being zero). Pure, any thread; the sequence byte is the caller's.
#pragma once

#include <cstdint>

#include "simulator/drone_config.h"
#include "simulator/mavlink_frames.h"

namespace tavix::simulator {

inline constexpr uint8_t crcHeartbeat = 50;
inline constexpr uint8_t crcGPSRawInt = 24;
inline constexpr uint8_t crcAttitude = 39;
inline constexpr uint8_t crcGlobalPosInt = 104;
inline constexpr uint8_t crcCommandAck = 143;
inline constexpr uint8_t crcHomePosition = 104;
inline constexpr uint8_t crcMountOrient = 26;

inline constexpr uint8_t mavBaseModeArmed = 128;

// COMMAND_ACK results: accepted, and refused for its parameters (retrying it unchanged fails too).
inline constexpr uint8_t mavResultAccepted = 0;
inline constexpr uint8_t mavResultDenied = 2;

// Degrees to radians in double precision.
double rad(double deg);

Frame heartbeat(uint8_t seq, DroneConfig cfg);          // 21 bytes
Frame gpsRawInt(uint8_t seq, DroneConfig cfg);          // 42 bytes; position left 0
Frame attitude(uint8_t seq, DroneConfig cfg);           // 40 bytes; angles in radians
Frame globalPositionInt(uint8_t seq, DroneConfig cfg);  // 40 bytes; heading unknown
Frame homePosition(uint8_t seq, DroneConfig cfg);       // 28 bytes
// 28 bytes; both angles in degrees, azimuth relative to the body.
Frame mountOrientation(uint8_t seq, double az, double el);
// 22 bytes; the command with its result (mavResultAccepted or mavResultDenied).
Frame commandAck(uint8_t seq, uint16_t command, uint8_t result);

}  // namespace tavix::simulator
