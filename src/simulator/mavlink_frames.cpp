/*
 * Writes MAVLink 2 frames byte by byte into new buffers. The public builders settle the sender's
 * ids and, for the two ground-station messages, lay out a fixed-size payload; buildFrame then adds
 * the ten-byte header and the checksum. BuildCommandLong is BuildCommandLongFromComp with the
 * default ground-station component.
 */
#include "simulator/mavlink_frames.h"

#include <array>

#include "base/byte_order.h"
#include "mavlink/crc.h"

namespace tavix::simulator {
namespace {

Frame buildFrame(uint8_t sysID, uint8_t compID, uint8_t seq, uint32_t msgid,
                 std::span<const uint8_t> payload, uint8_t crcExtra) {
  const size_t n = payload.size();
  Frame f(frameOverhead + n);
  f[0] = 0xFD;
  f[1] = static_cast<uint8_t>(n);
  f[2] = 0;  // incompatibility flags: not signed
  f[3] = 0;  // compatibility flags
  f[4] = seq;
  f[5] = sysID;
  f[6] = compID;
  // The message id takes three bytes, lowest first, so 0x010203 is stored as 03 02 01 and the
  // payload starts at offset 10.
  base::StoreLE24(f, 7, msgid);
  std::copy(payload.begin(), payload.end(), f.begin() + 10);
  // This must come after all the stores above, since it reads the finished bytes: nine of header
  // after the start marker, then the payload. With an 11-byte payload it covers offsets 1 to 20
  // and the checksum goes to 21 and 22.
  const uint16_t crc = MAVLinkCRC(std::span<const uint8_t>(f).subspan(1, 9 + n), crcExtra);
  base::StoreLE<uint16_t>(f, 10 + n, crc);
  return f;
}

}  // namespace

// Empty data needs its own answer because there is no last byte to split off; 0xFFFF is the
// checksum's starting value.
uint16_t MAVLinkCRC(std::span<const uint8_t> data) {
  // The shared checksum always finishes with an extra byte; the last data byte can play that
  // part, which gives the checksum of the data alone.
  if (data.empty()) return 0xFFFF;
  return mavlink::crc16(data.first(data.size() - 1), data.back());
}

uint16_t MAVLinkCRC(std::span<const uint8_t> data, uint8_t crcExtra) {
  return mavlink::crc16(data, crcExtra);
}

Frame buildV2Frame(uint8_t seq, uint32_t msgid, std::span<const uint8_t> payload,
                   uint8_t crcExtra) {
  return buildFrame(droneSysID, droneCompID, seq, msgid, payload, crcExtra);
}

Frame BuildManualControl(int16_t x, int16_t y, int16_t z, int16_t r, uint16_t buttons,
                         uint8_t target, uint8_t seq) {
  // The wire order puts the two-byte fields first and the single-byte target last, although
  // MAVLink lists the target first: five times two bytes plus one makes 11.
  std::array<uint8_t, 11> p{};
  base::StoreLE<int16_t>(p, 0, x);
  base::StoreLE<int16_t>(p, 2, y);
  base::StoreLE<int16_t>(p, 4, z);
  base::StoreLE<int16_t>(p, 6, r);
  base::StoreLE<uint16_t>(p, 8, buttons);
  p[10] = target;
  return buildFrame(gcsSysID, gcsCompID, seq, manualControlMsgID, p, manualControlCRCExtra);
}

Frame BuildCommandLong(uint16_t command, float p1, float p2, float p3, float p4, float p5, float p6,
                       float p7, uint8_t targetSys, uint8_t targetComp, uint8_t confirmation,
                       uint8_t seq) {
  return BuildCommandLongFromComp(gcsCompID, command, p1, p2, p3, p4, p5, p6, p7, targetSys,
                                  targetComp, confirmation, seq);
}

Frame BuildCommandLongFromComp(uint8_t srcComp, uint16_t command, float p1, float p2, float p3,
                               float p4, float p5, float p6, float p7, uint8_t targetSys,
                               uint8_t targetComp, uint8_t confirmation, uint8_t seq) {
  std::array<uint8_t, 33> p{};
  const std::array<float, 7> params = {p1, p2, p3, p4, p5, p6, p7};
  // The seven floats fill offsets 0 to 27, which is why the command, though passed ahead of them,
  // is stored at 28.
  for (size_t i = 0; i < params.size(); ++i) base::StoreLE<float>(p, 4 * i, params[i]);
  base::StoreLE<uint16_t>(p, 28, command);
  p[30] = targetSys;
  p[31] = targetComp;
  p[32] = confirmation;
  return buildFrame(gcsSysID, srcComp, seq, commandLongMsgID, p, commandLongCRCExtra);
}

}  // namespace tavix::simulator
