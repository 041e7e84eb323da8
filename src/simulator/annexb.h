// Splitting an H.264 Annex-B byte stream into NAL units. Pure, any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tavix::simulator {

// The NAL units of `stream` in order, without their start codes, as views into `stream` (nothing
// is copied; the views live as long as the bytes they point into).
//
// A unit starts after each 00 00 01. Of the zero bytes before a start code only one is taken off
// the unit in front (the first byte of a four-byte 00 00 00 01), so further zero bytes stay with
// that unit. Bytes before the first start code are dropped and no empty unit is produced.
std::vector<std::span<const uint8_t>> splitAnnexBNALs(std::span<const uint8_t> stream);

// The unit's type, 0-31 (the low five bits of its first byte); 0 for an empty unit.
int nalType(std::span<const uint8_t> unit);

}  // namespace tavix::simulator
