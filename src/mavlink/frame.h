// MAVLink 1 and 2 frame header parsing.
//
// Parse reads the header and locates the payload; it does not verify the checksum and ignores
// flags and any signature. Pure, any thread.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace tavix::mavlink {

const base::Error& ErrTooShort();      // "packet too short"
const base::Error& ErrInvalidMagic();  // "invalid magic byte"

struct Message {
  uint8_t Version = 0;  // 1 or 2
  uint8_t Len = 0;      // payload length from the header
  uint8_t Seq = 0;
  uint8_t SysID = 0;
  uint8_t CompID = 0;
  uint32_t MsgID = 0;
  // Exactly Len bytes, pointing into the parsed datagram. A MAVLink 2 payload shortened by
  // trailing-zero truncation stays short: readers check its length.
  std::span<const uint8_t> Payload;
};

// Under 8 bytes, or shorter than the header's length needs: ErrTooShort. A first byte other than
// 0xFE (v1) or 0xFD (v2): ErrInvalidMagic.
base::Result<Message> Parse(std::span<const uint8_t> data);

}  // namespace tavix::mavlink
