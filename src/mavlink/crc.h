// The MAVLink checksum (X.25, CRC-16/MCRF4XX). Pure, any thread.
#pragma once

#include <cstdint>
#include <span>

namespace tavix::mavlink {

// Initial 0xFFFF, reflected polynomial 0x8408, no final XOR; accumulated over `data` and then
// over the message's CRC_EXTRA byte.
uint16_t crc16(std::span<const uint8_t> data, uint8_t crcExtra);

}  // namespace tavix::mavlink
