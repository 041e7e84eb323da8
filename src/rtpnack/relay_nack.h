// The relay's compact retransmission request ("NCK!" packet).
//
// The relay turns the client's RTCP NACKs into this form and sends it to the proxy as tunnel data
// on the RTP tunnel, beside the media itself. Layout, big-endian:
//   "NCK!" | sub-type u8 (1) | media SSRC u32 | count n u8 (1..32) | n x seq u16
// Pure functions, callable from any thread. Error texts keep the "protocol:" prefix the rest of
// the relay wire formats use, because that is the package the format belongs to on the wire side.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace tavix::rtpnack {

inline constexpr std::array<uint8_t, 4> NACKMagic = {'N', 'C', 'K', '!'};
inline constexpr size_t NACKMagicLen = 4;
inline constexpr uint8_t NACKTypeRequest = 1;
inline constexpr size_t MaxNACKSeqs = 32;

struct NACKPayload {
  uint32_t SSRC = 0;
  // In packet order, duplicates included.
  std::vector<uint16_t> Seqs;

  bool operator==(const NACKPayload&) const = default;
};

// True when `buf` begins with "NCK!"; tells relay NACKs from RTP arriving on the same tunnel.
bool IsNACK(std::span<const uint8_t> buf);

// Fails with "protocol: not a NACK packet", "protocol: NACK truncated header", "protocol: unknown
// NACK sub-type", "protocol: NACK with zero seqs", "protocol: NACK seq count too large" or
// "protocol: NACK truncated body". Bytes after the announced numbers are ignored.
base::Result<NACKPayload> DecodeNACK(std::span<const uint8_t> buf);

}  // namespace tavix::rtpnack
