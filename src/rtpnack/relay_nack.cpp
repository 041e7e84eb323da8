/*
 * Recognises and decodes the relay's NACK packet, checking each length before the bytes it covers
 * are read, so that short input ends in an error.
 */
#include "rtpnack/relay_nack.h"

#include <algorithm>

#include "base/byte_order.h"

namespace tavix::rtpnack {

bool IsNACK(std::span<const uint8_t> buf) {
  // The size test must come first, as std::equal reads four bytes of the buffer unconditionally.
  return buf.size() >= NACKMagicLen && std::equal(NACKMagic.begin(), NACKMagic.end(), buf.begin());
}

base::Result<NACKPayload> DecodeNACK(std::span<const uint8_t> buf) {
  constexpr size_t headerLen = NACKMagicLen + 1 + 4 + 1;
  if (!IsNACK(buf)) return base::Fail("protocol: not a NACK packet");
  if (buf.size() < headerLen) return base::Fail("protocol: NACK truncated header");
  if (buf[4] != NACKTypeRequest) return base::Fail("protocol: unknown NACK sub-type");
  NACKPayload out;
  out.SSRC = base::LoadBE<uint32_t>(buf, 5);
  const size_t n = buf[9];
  if (n == 0) return base::Fail("protocol: NACK with zero seqs");
  if (n > MaxNACKSeqs) return base::Fail("protocol: NACK seq count too large");
  // The header is 10 bytes, so a count of 2 needs at least 14; longer input passes.
  if (buf.size() < headerLen + 2 * n) return base::Fail("protocol: NACK truncated body");
  out.Seqs.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    out.Seqs.push_back(base::LoadBE<uint16_t>(buf, headerLen + 2 * i));
  }
  return out;
}

}  // namespace tavix::rtpnack
