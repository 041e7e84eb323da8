/*
 * Turns raw bytes into a FECPacket through one parse() that both public functions share, differing
 * only in listing sequence numbers and handing out a header copy. Length checks come before the
 * reads that depend on them, and the first failure decides the error. Each fixed error is a
 * function-local static, built on first use.
 */
#include "fec/packet.h"

#include "base/byte_order.h"

namespace tavix::fec {

const base::Error& ErrShortPacket() {
  static const base::Error err("fec: packet shorter than RTP header");
  return err;
}

const base::Error& ErrBadVersion() {
  static const base::Error err("fec: RTP version != 2");
  return err;
}

const base::Error& ErrShortFECHeader() {
  static const base::Error err("fec: FEC header truncated");
  return err;
}

const base::Error& ErrLongMaskUnsup() {
  static const base::Error err("fec: long-mask FEC packets not supported");
  return err;
}

namespace {

base::Result<FECPacket> parse(std::span<const uint8_t> pkt, FECHeader* header, bool listSeqs) {
  constexpr size_t payloadOffset = RTPHeaderSize + FECHeaderSize + LevelZeroShortHeaderSize;
  if (pkt.size() < RTPHeaderSize) return base::Fail(ErrShortPacket());
  if (!rtp::RTPHeader::Parse(pkt)) return base::Fail(ErrBadVersion());
  // Leaves f at least 14 bytes, so the loads below, ending with the mask at f[12..13], stay in
  // bounds.
  if (pkt.size() < payloadOffset) return base::Fail(ErrShortFECHeader());
  const auto f = pkt.subspan(RTPHeaderSize);
  if (f[0] & 0x40) return base::Fail(ErrLongMaskUnsup());

  FECPacket out;
  FECHeader& h = out.Header;
  h.FirstByteRecovery = f[0] & 0x3f;
  h.MRecovery = f[1] >> 7;
  h.PTRecovery = f[1] & 0x7f;
  h.SNBase = base::LoadBE<uint16_t>(f, 2);
  h.TSRecovery = base::LoadBE<uint32_t>(f, 4);
  h.LengthRecovery = base::LoadBE<uint16_t>(f, 8);
  h.ProtectionLength = base::LoadBE<uint16_t>(f, 10);
  h.Mask = base::LoadBE<uint16_t>(f, 12);
  for (size_t i = 0; listSeqs && i < MaxShortMaskGroup; ++i) {
    // The cast wraps: SNBase 65535 with mask 0xC000 lists 65535, then 0.
    if (h.Mask & (0x8000u >> i)) h.ProtectedSeqs.push_back(static_cast<uint16_t>(h.SNBase + i));
  }
  // Copied before the payload check so that failure still delivers it; earlier failures leave
  // *header untouched.
  if (header != nullptr) *header = h;

  const size_t have = pkt.size() - payloadOffset;
  if (have < h.ProtectionLength) {
    return base::Fail(
        base::Errorf("fec: payload too short: have {}, want {}", have, h.ProtectionLength));
  }
  // Bytes past ProtectionLength are ignored.
  out.Payload = pkt.subspan(payloadOffset, h.ProtectionLength);
  return out;
}

}  // namespace

base::Result<FECPacket> ParseFEC(std::span<const uint8_t> pkt, FECHeader* header) {
  return parse(pkt, header, true);
}

base::Result<FECPacket> ParseFECUnlisted(std::span<const uint8_t> pkt) {
  return parse(pkt, nullptr, false);
}

}  // namespace tavix::fec
