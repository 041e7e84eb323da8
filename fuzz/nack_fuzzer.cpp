// Relay NACKs and RTCP generic NACKs: decoding never reads past the buffer and
// agrees with the announced count; any set of numbers encodes into entries that
// ask for exactly that set.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <span>
#include <vector>

#include "rtpnack/generic_nack.h"
#include "rtpnack/relay_nack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tavix::rtpnack;
  std::span<const uint8_t> in(data, size);

  if (auto nack = DecodeNACK(in)) {
    if (!IsNACK(in) || size < 10 || nack->Seqs.size() != data[9] || nack->Seqs.empty() ||
        nack->Seqs.size() > MaxNACKSeqs || size < 10 + 2 * nack->Seqs.size()) {
      std::abort();
    }
  }

  std::set<uint16_t> want;
  for (size_t i = 0; i + 1 < size; i += 2)
    want.insert(static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
  const std::vector<uint16_t> seqs(want.begin(), want.end());
  auto pkt = Encode(0x01020304, 0x05060708, seqs);
  if (seqs.empty()) {
    if (pkt) std::abort();
    return 0;
  }
  if (!pkt || pkt->size() < HeaderSize || (pkt->size() - HeaderSize) % FCISize != 0) std::abort();
  const auto &p = *pkt;
  if (static_cast<size_t>(p[2] << 8 | p[3]) != (p.size() - HeaderSize) / FCISize + 2) std::abort();
  std::set<uint16_t> got;
  for (size_t off = HeaderSize; off < p.size(); off += FCISize) {
    const auto pid = static_cast<uint16_t>(p[off] << 8 | p[off + 1]);
    const int blp = p[off + 2] << 8 | p[off + 3];
    got.insert(pid);
    for (int i = 0; i < 16; ++i) {
      if (blp & (1 << i)) got.insert(static_cast<uint16_t>(pid + 1 + i));
    }
  }
  if (got != want) std::abort();
  return 0;
}
