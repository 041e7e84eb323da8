#include "rtpnack/relay_nack.h"

#include <algorithm>

namespace tavix::rtpnack {

bool IsNACK(std::span<const uint8_t> buf) {
  return buf.size() >= NACKMagicLen && std::equal(NACKMagic.begin(), NACKMagic.end(), buf.begin());
}

base::Result<NACKPayload> DecodeNACK(std::span<const uint8_t> buf) {
  constexpr size_t headerLen = NACKMagicLen + 1 + 4 + 1;
  if (!IsNACK(buf)) return base::Fail("protocol: not a NACK packet");
  if (buf.size() < headerLen) return base::Fail("protocol: NACK truncated header");
  if (buf[4] != NACKTypeRequest) return base::Fail("protocol: unknown NACK sub-type");
  NACKPayload out;
  out.SSRC = uint32_t{buf[5]} << 24 | uint32_t{buf[6]} << 16 | uint32_t{buf[7]} << 8 | buf[8];
  const size_t n = buf[9];
  if (n == 0) return base::Fail("protocol: NACK with zero seqs");
  if (n > MaxNACKSeqs) return base::Fail("protocol: NACK seq count too large");
  if (buf.size() < headerLen + 2 * n) return base::Fail("protocol: NACK truncated body");
  out.Seqs.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t off = headerLen + 2 * i;
    out.Seqs.push_back(static_cast<uint16_t>(buf[off] << 8 | buf[off + 1]));
  }
  return out;
}

}  // namespace tavix::rtpnack
