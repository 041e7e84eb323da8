// RTPHeader: a read-only view of the fixed RTP header (RFC 3550 section 5.1) at the front of a
// datagram, the one place the program reads RTP header fields from the wire.
//
// Parse checks only what every reader needs: at least the 12 fixed bytes and version 2. The
// fields are then read straight from the datagram, which must outlive the view. PayloadOffset
// walks the CSRC list and the header extension and fails when they run past the datagram.
//
// Pure functions over borrowed bytes; any thread. Parse returns nullopt for a datagram that is
// not RTP (RTCP shares the version bits, so callers that care tell them apart by payload type).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/byte_order.h"

namespace tavix::rtp {

// Bytes of the fixed header, before any CSRC.
inline constexpr size_t kFixedHeaderSize = 12;
inline constexpr uint8_t kVersion = 2;

class RTPHeader {
 public:
  // A view of `datagram`'s header; nullopt when it is shorter than the fixed header or its
  // version is not 2.
  static std::optional<RTPHeader> Parse(std::span<const uint8_t> datagram) {
    if (datagram.size() < kFixedHeaderSize || datagram[0] >> 6 != kVersion) return std::nullopt;
    return RTPHeader(datagram);
  }

  uint8_t Version() const { return p_[0] >> 6; }
  bool Padding() const { return (p_[0] & 0x20) != 0; }
  bool Extension() const { return (p_[0] & 0x10) != 0; }
  uint8_t CSRCCount() const { return p_[0] & 0x0f; }
  bool Marker() const { return (p_[1] & 0x80) != 0; }
  uint8_t PayloadType() const { return p_[1] & 0x7f; }
  uint16_t Sequence() const { return base::LoadBE<uint16_t>(p_, 2); }
  uint32_t Timestamp() const { return base::LoadBE<uint32_t>(p_, 4); }
  uint32_t SSRC() const { return base::LoadBE<uint32_t>(p_, 8); }

  // Where the payload starts: past the CSRC list and the extension (its 4-byte head plus its
  // length in 32-bit words). nullopt when either runs past the end of the datagram.
  std::optional<size_t> PayloadOffset() const;

 private:
  explicit RTPHeader(std::span<const uint8_t> datagram) : p_(datagram) {}

  std::span<const uint8_t> p_;
};

}  // namespace tavix::rtp
