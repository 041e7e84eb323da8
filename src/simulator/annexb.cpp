#include "simulator/annexb.h"

namespace tavix::simulator {

std::vector<std::span<const uint8_t>> splitAnnexBNALs(std::span<const uint8_t> stream) {
  std::vector<std::span<const uint8_t>> units;
  const size_t n = stream.size();
  bool open = false;
  size_t start = 0;
  size_t i = 0;
  while (i + 3 <= n) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) {
      ++i;
      continue;
    }
    if (open) {
      size_t end = i;
      if (end > start && stream[i - 1] == 0) --end;
      if (end > start) units.push_back(stream.subspan(start, end - start));
    }
    i += 3;
    start = i;
    open = true;
  }
  if (open && start < n) units.push_back(stream.subspan(start));
  return units;
}

int nalType(std::span<const uint8_t> unit) {
  if (unit.empty()) return 0;
  return unit[0] & 0x1F;
}

}  // namespace tavix::simulator
