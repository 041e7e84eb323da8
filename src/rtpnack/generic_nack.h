// RTCP transport-layer feedback, generic NACK (RFC 4585 section 6.2.1), as the client sends it.
//
//   0x81 | PT 205 | length (words - 1) | sender SSRC | media SSRC | FCI entries (PID u16, BLP u16)
// Bit i of BLP asks for PID + 1 + i. Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace tavix::rtpnack {

inline constexpr uint8_t FormatGenericNACK = 1;
inline constexpr uint8_t PacketTypeRTPFB = 205;
inline constexpr size_t HeaderSize = 12;
inline constexpr size_t FCISize = 4;
// One FCI entry covers its PID and the 16 numbers after it.
inline constexpr size_t MaxFCISeqs = 17;

// "rtpnack: invalid packet": the list given to Encode is empty or not strictly increasing.
const base::Error& ErrInvalid();

// Groups ascending sequence numbers into FCI entries: each group starts with its PID and holds
// the following numbers that lie at most 16 after it. A number equal to the group's PID is
// skipped. Empty input gives no groups.
std::vector<std::vector<uint16_t>> Coalesce(std::span<const uint16_t> seqs);

// One generic NACK asking for every number of `seqs`, which must be non-empty and strictly
// increasing as plain unsigned numbers (a list that wraps past 65535 is invalid: sort first).
// Fails with ErrInvalid.
base::Result<std::vector<uint8_t>> Encode(uint32_t senderSSRC, uint32_t mediaSSRC,
                                          std::span<const uint16_t> seqs);

}  // namespace tavix::rtpnack
