// Annex-B streams from an encoder's pipe: the stream splitter, fed in pieces whose sizes the
// input chooses, yields exactly the units of the one-shot split, none empty.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fuzz_check.h"
#include "simulator/annexb.h"

using tavix::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavix::simulator;
  if (size == 0) return 0;
  // The first byte picks the piece size; the rest is the stream.
  const size_t piece = data[0] % 16 + 1;
  std::span<const uint8_t> stream(data + 1, size - 1);

  std::vector<std::vector<uint8_t>> whole;
  for (auto unit : splitAnnexBNALs(stream)) {
    check(!unit.empty());
    whole.emplace_back(unit.begin(), unit.end());
  }
  std::vector<std::vector<uint8_t>> pieces;
  AnnexBStreamSplitter splitter;
  auto collect = [&](std::span<const uint8_t> u) { pieces.emplace_back(u.begin(), u.end()); };
  for (size_t off = 0; off < stream.size(); off += piece) {
    check(splitter.Push(stream.subspan(off, std::min(piece, stream.size() - off)), collect)
              .has_value());
  }
  splitter.Finish(collect);
  check(pieces == whole);
  return 0;
}
