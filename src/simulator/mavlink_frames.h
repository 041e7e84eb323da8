// MAVLink 2 frame writing for the simulator: the checksum, the generic frame builder the
// simulated drone uses (system 1, component 1), and the two ground-station frames the operator
// pads send (system 255). Frames are never signed and payloads are never trimmed of trailing
// zeros. Every function is pure, allocates a new buffer, keeps no state and never fails; the
// sequence byte is always the caller's. Any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavix::simulator {

using Frame = std::vector<uint8_t>;

inline constexpr uint8_t droneSysID = 1;
inline constexpr uint8_t droneCompID = 1;
inline constexpr uint8_t gcsSysID = 255;
inline constexpr uint8_t gcsCompID = 190;

inline constexpr uint32_t manualControlMsgID = 69;
inline constexpr uint8_t manualControlCRCExtra = 243;
inline constexpr uint32_t commandLongMsgID = 76;
inline constexpr uint8_t commandLongCRCExtra = 152;

// Header, payload and checksum: a frame is this many bytes longer than its payload.
inline constexpr size_t frameOverhead = 12;

// The MAVLink X.25 checksum (CRC-16/MCRF4XX) of `data` alone; "123456789" gives 0x6F91.
uint16_t MAVLinkCRC(std::span<const uint8_t> data);
// The same, with the message's CRC_EXTRA byte accumulated after `data`.
uint16_t MAVLinkCRC(std::span<const uint8_t> data, uint8_t crcExtra);

// A frame of 12 + payload bytes from the drone (system 1, component 1). The checksum covers the
// bytes after the start marker up to the end of the payload, then `crcExtra`. Only the low
// 8 bits of the payload length are written, so payloads are expected to be at most 255 bytes.
Frame buildV2Frame(uint8_t seq, uint32_t msgid, std::span<const uint8_t> payload, uint8_t crcExtra);

// 23 bytes: MANUAL_CONTROL from system 255, component 190.
Frame BuildManualControl(int16_t x, int16_t y, int16_t z, int16_t r, uint16_t buttons,
                         uint8_t target, uint8_t seq);

// 45 bytes: COMMAND_LONG from system 255, component 190.
Frame BuildCommandLong(uint16_t command, float p1, float p2, float p3, float p4, float p5, float p6,
                       float p7, uint8_t targetSys, uint8_t targetComp, uint8_t confirmation,
                       uint8_t seq);
// 45 bytes: COMMAND_LONG from system 255 and component `srcComp`.
Frame BuildCommandLongFromComp(uint8_t srcComp, uint16_t command, float p1, float p2, float p3,
                               float p4, float p5, float p6, float p7, uint8_t targetSys,
                               uint8_t targetComp, uint8_t confirmation, uint8_t seq);

}  // namespace tavix::simulator
