#include "mavlink/crc.h"

namespace tavix::mavlink {
namespace {

// One step of CRC-16/MCRF4XX in the byte-wise form of the MAVLink reference.
uint16_t accumulate(uint8_t b, uint16_t crc) {
  uint8_t tmp = b ^ static_cast<uint8_t>(crc & 0xFF);
  tmp ^= static_cast<uint8_t>(tmp << 4);
  return static_cast<uint16_t>((crc >> 8) ^ (tmp << 8) ^ (tmp << 3) ^ (tmp >> 4));
}

}  // namespace

uint16_t crc16(std::span<const uint8_t> data, uint8_t crcExtra) {
  uint16_t crc = 0xFFFF;
  for (uint8_t b : data) crc = accumulate(b, crc);
  return accumulate(crcExtra, crc);
}

}  // namespace tavix::mavlink
