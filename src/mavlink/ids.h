// MAVLink message and command numbers used by the endpoints and the simulator.
#pragma once

#include <cstdint>

namespace tavix::mavlink {

// Logger::Log selects its line by some of these ids; those without a case of their own there are
// logged by number at level "all".
inline constexpr uint32_t MsgHeartbeat = 0;
inline constexpr uint32_t MsgGpsRawInt = 24;
inline constexpr uint32_t MsgAttitude = 30;
inline constexpr uint32_t MsgGlobalPosInt = 33;
inline constexpr uint32_t MsgGpsGlobalOrigin = 49;
inline constexpr uint32_t MsgManualControl = 69;
inline constexpr uint32_t MsgRcChannelsOverride = 70;
inline constexpr uint32_t MsgCommandInt = 75;
inline constexpr uint32_t MsgCommandLong = 76;
inline constexpr uint32_t MsgCommandAck = 77;
inline constexpr uint32_t MsgDoDigicamCtrl = 203;
inline constexpr uint32_t MsgHomePosition = 242;
inline constexpr uint32_t MsgV2Extension = 248;
// Ids above 255, such as this one, need the 3-byte id of MAVLink 2; the version 1 header has a
// single byte for it.
inline constexpr uint32_t MsgMountOrientation = 265;
inline constexpr uint32_t MsgGimbalDeviceAttitudeStatus = 285;

// Commands are numbered apart from messages, so the same value can occur in both: 203 is a message
// id above and a command below.
inline constexpr uint16_t CmdDoSetROILocation = 195;
inline constexpr uint16_t CmdDoDigicamControl = 203;
inline constexpr uint16_t CmdDoMountConfigure = 204;
inline constexpr uint16_t CmdSetCameraZoom = 531;

// Each flag is a single bit, 1 << 5 and 1 << 6, so they can be combined in one word and tested
// separately.
inline constexpr uint32_t GimbalDeviceFlagsYawInVehicleFrame = 32;
inline constexpr uint32_t GimbalDeviceFlagsYawInEarthFrame = 64;

}  // namespace tavix::mavlink
