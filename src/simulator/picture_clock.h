// Presentation times for the units of a constant-rate H.264 stream that carries no timestamps
// of its own (an encoder writing a raw Annex-B byte stream). Not thread-safe; one per stream.
#pragma once

#include <cstdint>
#include <span>

namespace tavix::simulator {

class PictureClock {
 public:
  // `fps` must be positive.
  explicit PictureClock(int fps) : fps_(static_cast<uint64_t>(fps)) {}

  // The presentation time in microseconds of `unit`, the next unit of the stream: picture n
  // (from 0) is at n x 1,000,000 / fps. Units that open a picture (parameter sets, SEI, access
  // unit delimiter) carry the time of the picture they open, and every slice of a picture the
  // picture's time.
  uint64_t ptsFor(std::span<const uint8_t> unit);

 private:
  uint64_t fps_;
  uint64_t picture_ = 0;
  bool inPicture_ = false;  // a slice of the current picture has gone out
};

}  // namespace tavix::simulator
