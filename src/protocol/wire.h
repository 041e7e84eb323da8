// Big-endian reads and writes shared by the protocol's codecs. Internal to the module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/crypto.h"

namespace tavix::protocol::wire {

// Does not check bounds: the caller ensures that at + 2 bytes exist.
inline uint16_t Get16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

// Widening before the shift keeps it unsigned; in a promoted int, a top byte of 0x80 or more would
// reach the sign bit.
inline uint32_t Get32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
         uint32_t{b[at + 3]};
}

// The high half is widened first, since shifting 32 bits by 32 is undefined.
inline uint64_t Get64(std::span<const uint8_t> b, size_t at) {
  return (uint64_t{Get32(b, at)} << 32) | Get32(b, at + 4);
}

// Appends the high byte first; the casts keep the low eight bits.
inline void Put16(base::Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

inline void Put32(base::Bytes& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v >> 16));
  Put16(out, static_cast<uint16_t>(v));
}

inline void Put64(base::Bytes& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v >> 32));
  Put32(out, static_cast<uint32_t>(v));
}

}  // namespace tavix::protocol::wire
