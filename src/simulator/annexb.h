// Splitting an H.264 Annex-B byte stream into NAL units. Pure, any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/error.h"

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

// The same split for a stream that arrives in pieces (an encoder's pipe): units come out as
// soon as the start code after them has arrived, and the last one at Finish. One reader at a
// time; not thread-safe.
class AnnexBStreamSplitter {
 public:
  // Receives each unit; the view is valid only during the call.
  using UnitFn = std::function<void(std::span<const uint8_t> unit)>;

  // A unit that grows beyond `maxUnit` bytes without a start code after it is an error.
  explicit AnnexBStreamSplitter(size_t maxUnit = 4 << 20) : maxUnit_(maxUnit) {}

  // Fails with "NAL unit larger than <n> bytes"; the splitter is then reset.
  base::Status Push(std::span<const uint8_t> data, const UnitFn& onUnit);
  // Hands out the unit still open at the end of the stream and starts over.
  void Finish(const UnitFn& onUnit);

 private:
  size_t maxUnit_;
  std::vector<uint8_t> buf_;  // from the open unit's first byte, or bytes before any start code
  size_t scan_ = 0;           // where the next search for a start code begins in buf_
  bool open_ = false;
};

}  // namespace tavix::simulator
