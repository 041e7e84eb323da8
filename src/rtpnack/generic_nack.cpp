/*
 * Packs lost sequence numbers into the entries of an RTCP generic NACK. Encode checks the list,
 * then walks it twice with forEachFCI, once to count entries for the length field and once to
 * write them. Coalesce applies the same grouping but returns the groups as lists.
 */
#include "rtpnack/generic_nack.h"

#include "base/byte_order.h"

namespace tavix::rtpnack {

const base::Error& ErrInvalid() {
  static const base::Error err("rtpnack: invalid packet");
  return err;
}

std::vector<std::vector<uint16_t>> Coalesce(std::span<const uint16_t> seqs) {
  std::vector<std::vector<uint16_t>> groups;
  if (seqs.empty()) return groups;
  std::vector<uint16_t> cur{seqs[0]};
  for (size_t i = 1; i < seqs.size(); ++i) {
    const uint16_t s = seqs[i];
    const uint16_t pid = cur.front();
    if (s == pid) continue;
    // The distance is taken modulo 65536. With PID 100, 116 is 16 away and stays, while 117 opens
    // a new group.
    if (static_cast<uint16_t>(s - pid) > MaxFCISeqs - 1) {
      groups.push_back(std::move(cur));
      cur = {s};
      continue;
    }
    cur.push_back(s);
  }
  groups.push_back(std::move(cur));
  return groups;
}

// Calls fci(pid, blp) for each FCI entry of strictly increasing `seqs`, grouped as Coalesce
// groups them, without building the groups.
template <typename Fn>
void forEachFCI(std::span<const uint16_t> seqs, Fn fci) {
  size_t i = 0;
  while (i < seqs.size()) {
    const uint16_t pid = seqs[i++];
    uint16_t blp = 0;
    for (; i < seqs.size() && static_cast<uint16_t>(seqs[i] - pid) <= MaxFCISeqs - 1; ++i) {
      // The distance here must be 1 to 16, giving bit 0 to 15; a repeated number would shift out
      // of range, which Encode's check rules out. 100, 101, 116 gives 0x8001.
      blp |= static_cast<uint16_t>(1u << static_cast<uint16_t>(seqs[i] - pid - 1));
    }
    fci(pid, blp);
  }
}

base::Result<std::vector<uint8_t>> Encode(uint32_t senderSSRC, uint32_t mediaSSRC,
                                          std::span<const uint16_t> seqs) {
  if (seqs.empty()) return base::Fail(ErrInvalid());
  for (size_t i = 1; i < seqs.size(); ++i) {
    if (seqs[i] <= seqs[i - 1]) return base::Fail(ErrInvalid());
  }
  size_t entries = 0;
  forEachFCI(seqs, [&](uint16_t, uint16_t) { entries++; });
  std::vector<uint8_t> out;
  out.reserve(HeaderSize + FCISize * entries);
  out.push_back(0x80 | FormatGenericNACK);
  out.push_back(PacketTypeRTPFB);
  // Three header words plus one per entry, minus one: a single entry makes 16 bytes and a length
  // of 3.
  base::AppendBE<uint16_t>(out, static_cast<uint16_t>(entries + 2));
  base::AppendBE<uint32_t>(out, senderSSRC);
  base::AppendBE<uint32_t>(out, mediaSSRC);
  forEachFCI(seqs, [&](uint16_t pid, uint16_t blp) {
    base::AppendBE<uint16_t>(out, pid);
    base::AppendBE<uint16_t>(out, blp);
  });
  return out;
}

}  // namespace tavix::rtpnack
