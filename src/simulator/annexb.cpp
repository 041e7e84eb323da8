#include "simulator/annexb.h"

#include <fmt/format.h>

namespace tavix::simulator {
namespace {

// Where a scan stands: the next position to test for a start code and, while a unit is open,
// where it began.
struct Scan {
  size_t i = 0;
  size_t start = 0;
  bool open = false;
};

// Advances `s` through every start code that fits in `data`, reporting each unit that a start
// code closes as [begin, end). Stops where fewer than three bytes are left to test.
template <class Fn>
void scanStartCodes(std::span<const uint8_t> data, Scan& s, Fn&& onUnit) {
  const size_t n = data.size();
  while (s.i + 3 <= n) {
    if (data[s.i] != 0 || data[s.i + 1] != 0 || data[s.i + 2] != 1) {
      ++s.i;
      continue;
    }
    if (s.open) {
      size_t end = s.i;
      if (end > s.start && data[s.i - 1] == 0) --end;
      if (end > s.start) onUnit(s.start, end);
    }
    s.i += 3;
    s.start = s.i;
    s.open = true;
  }
}

}  // namespace

std::vector<std::span<const uint8_t>> splitAnnexBNALs(std::span<const uint8_t> stream) {
  std::vector<std::span<const uint8_t>> units;
  Scan s;
  scanStartCodes(stream, s, [&](size_t begin, size_t end) {
    units.push_back(stream.subspan(begin, end - begin));
  });
  if (s.open && s.start < stream.size()) units.push_back(stream.subspan(s.start));
  return units;
}

int nalType(std::span<const uint8_t> unit) {
  if (unit.empty()) return 0;
  return unit[0] & 0x1F;
}

base::Status AnnexBStreamSplitter::Push(std::span<const uint8_t> data, const UnitFn& onUnit) {
  buf_.insert(buf_.end(), data.begin(), data.end());
  const std::span<const uint8_t> all(buf_);
  Scan s{scan_, 0, open_};
  scanStartCodes(all, s,
                 [&](size_t begin, size_t end) { onUnit(all.subspan(begin, end - begin)); });
  // Keep the open unit, or before any start code only the bytes not yet tested (a start code
  // may be arriving split across two pieces).
  const size_t keepFrom = s.open ? s.start : s.i;
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(keepFrom));
  scan_ = s.i - keepFrom;
  open_ = s.open;
  if (buf_.size() > maxUnit_) {
    buf_.clear();
    scan_ = 0;
    open_ = false;
    return base::Fail(fmt::format("NAL unit larger than {} bytes", maxUnit_));
  }
  return {};
}

void AnnexBStreamSplitter::Finish(const UnitFn& onUnit) {
  if (open_ && !buf_.empty()) onUnit(buf_);
  buf_.clear();
  scan_ = 0;
  open_ = false;
}

}  // namespace tavix::simulator
