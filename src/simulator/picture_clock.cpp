#include "simulator/picture_clock.h"

#include "simulator/annexb.h"

namespace tavix::simulator {
namespace {

bool isSlice(int type) { return type == 1 || type == 5; }
// SEI, sequence and picture parameter sets, access unit delimiter: they only come before the
// first slice of a picture, so after a slice they open the next one.
bool opensPicture(int type) { return type >= 6 && type <= 9; }

}  // namespace

uint64_t PictureClock::ptsFor(std::span<const uint8_t> unit) {
  const int type = nalType(unit);
  if (isSlice(type)) {
    // first_mb_in_slice is the first field after the header; coded as ue(v), the value 0 is a
    // single 1 bit. A slice that starts at macroblock 0 starts a new picture.
    const bool firstSlice = unit.size() > 1 && (unit[1] & 0x80) != 0;
    if (inPicture_ && firstSlice) ++picture_;
    inPicture_ = true;
  } else if (opensPicture(type) && inPicture_) {
    ++picture_;
    inPicture_ = false;
  }
  return picture_ * 1'000'000 / fps_;
}

}  // namespace tavix::simulator
