// ULP FEC: parsing never reads past the packet, and a decoder fed any mix of
// media and FEC packets only rebuilds well-formed RTP packets of a protected
// number.
//
// Input: records of [kind byte][length byte][length bytes]; kind bit 0 set =
// FEC packet.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fec/decoder.h"
#include "rtp/rtp_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace tavix::fec;
  std::span<const uint8_t> in(data, size);

  FECHeader h;
  if (auto p = ParseFEC(in, &h)) {
    if (p->Payload.size() != p->Header.ProtectionLength ||
        p->Header.ProtectedSeqs.size() > MaxShortMaskGroup) {
      std::abort();
    }
  }

  Decoder d(0xabcdef01, 8);
  size_t i = 0;
  while (i + 2 <= size) {
    const uint8_t kind = data[i];
    const size_t n = std::min<size_t>(data[i + 1], size - i - 2);
    std::span<const uint8_t> pkt(data + i + 2, n);
    i += 2 + n;
    if (!(kind & 1)) {
      d.OnSource(pkt);
      continue;
    }
    auto hdr = ParseFEC(pkt);
    auto got = d.OnFEC(pkt);
    if (!got) continue;
    const auto &out = got->Packet;
    if (!hdr || !tavix::rtp::RTPHeader::Parse(out) ||
        out.size() > RTPHeaderSize + hdr->Header.ProtectionLength ||
        std::find(hdr->Header.ProtectedSeqs.begin(), hdr->Header.ProtectedSeqs.end(), got->Seq) ==
            hdr->Header.ProtectedSeqs.end()) {
      std::abort();
    }
  }
  const auto st = d.Stats();
  if (st.RecoveredOK + st.RecoveredFailed + st.RecoveredSkipped > st.FECReceived) std::abort();
  return 0;
}
