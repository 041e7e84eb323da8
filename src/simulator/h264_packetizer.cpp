/*
 * Turns one H.264 NAL unit into RTP packets, each allocated by newPacket with its header written
 * and its payload then filled in place. packetizeNAL copies the unit whole or cuts it into FU-A
 * fragments, depending on how it compares with mtuPayload. The caller's sequence counter is passed
 * by reference down to newPacket, so it moves once for each packet made. Packets are made with the
 * marker bit clear, and it is set on the last one at the end.
 */
#include "simulator/h264_packetizer.h"

#include <algorithm>

#include "base/byte_order.h"

namespace tavix::simulator {
namespace {

constexpr uint8_t kTypeFUA = 28;
constexpr uint8_t kFUStart = 0x80;
constexpr uint8_t kFUEnd = 0x40;
constexpr uint8_t kMarker = 0x80;
// The FU indicator and FU header take two bytes of each fragment's payload.
constexpr size_t kFragmentMax = mtuPayload - 2;

RTPPacket newPacket(size_t payloadSize, uint16_t& seq, uint32_t ts32, uint32_t ssrc) {
  RTPPacket p(rtpHeaderSize + payloadSize);
  writeRTPHeader(p, false, seq++, ts32, ssrc);
  return p;
}

}  // namespace

// Multiplying before dividing keeps the part below a millisecond: 1,500 µs gives 135 ticks, where
// dividing first would give 90.
uint32_t rtpTimestamp(uint64_t ptsMicros) { return static_cast<uint32_t>(ptsMicros * 90 / 1000); }

void writeRTPHeader(std::span<uint8_t> out, bool marker, uint16_t seq, uint32_t ts32,
                    uint32_t ssrc) {
  out[0] = 0x80;
  out[1] = static_cast<uint8_t>(rtpPayloadH264 | (marker ? kMarker : 0));
  base::StoreBE<uint16_t>(out, 2, seq);
  base::StoreBE<uint32_t>(out, 4, ts32);
  base::StoreBE<uint32_t>(out, 8, ssrc);
}

std::vector<RTPPacket> packetizeNAL(std::span<const uint8_t> nal, uint32_t ts32, uint16_t& seq,
                                    uint32_t ssrc) {
  std::vector<RTPPacket> packets;
  if (nal.empty()) return packets;
  if (nal.size() <= mtuPayload) {
    RTPPacket p = newPacket(nal.size(), seq, ts32, ssrc);
    std::ranges::copy(nal, p.begin() + rtpHeaderSize);
    packets.push_back(std::move(p));
  } else {
    const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xE0) | kTypeFUA);
    const uint8_t type = nal[0] & 0x1F;
    // The header byte is not sent as it stands: its top three bits travel in the indicator and its
    // low five in the FU header, from which a receiver puts it back together.
    std::span<const uint8_t> rest = nal.subspan(1);
    packets.reserve((rest.size() + kFragmentMax - 1) / kFragmentMax);
    for (bool first = true; !rest.empty(); first = false) {
      const size_t n = std::min(rest.size(), kFragmentMax);
      // A unit on this path has at least 1,400 bytes left after its header, more than one fragment
      // holds, so no fragment is both first and last.
      const bool last = n == rest.size();
      RTPPacket p = newPacket(2 + n, seq, ts32, ssrc);
      p[rtpHeaderSize] = indicator;
      p[rtpHeaderSize + 1] =
          static_cast<uint8_t>(type | (first ? kFUStart : 0) | (last ? kFUEnd : 0));
      std::copy(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n),
                p.begin() + rtpHeaderSize + 2);
      rest = rest.subspan(n);
      packets.push_back(std::move(p));
    }
  }
  // back() needs at least one packet, which the early return for an empty unit guarantees.
  packets.back()[1] |= kMarker;
  return packets;
}

}  // namespace tavix::simulator
