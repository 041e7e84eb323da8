// H.264 NAL units as RTP packets (RFC 6184): a unit that fits goes whole in one packet, a longer
// one as FU-A fragments. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavix::simulator {

inline constexpr uint8_t rtpPayloadH264 = 96;
inline constexpr size_t rtpHeaderSize = 12;
// Largest RTP payload sent: with the header a packet stays within a 1500-byte path.
inline constexpr size_t mtuPayload = 1400;

using RTPPacket = std::vector<uint8_t>;

// The 90 kHz RTP timestamp of a presentation time in microseconds, kept to its low 32 bits.
uint32_t rtpTimestamp(uint64_t ptsMicros);

// Writes the 12-byte RTP header (version 2, payload type 96) into out[0..12).
void writeRTPHeader(std::span<uint8_t> out, bool marker, uint16_t seq, uint32_t ts32,
                    uint32_t ssrc);

// The packets of one NAL unit (without start code), in order, all with timestamp ts32 and `ssrc`
// and consecutive sequence numbers starting at `seq`, which is advanced past them. The last
// packet carries the marker bit: every unit ends with one, parameter sets included. A unit of at
// most mtuPayload bytes gives one packet; a longer one FU-A fragments of at most mtuPayload - 2
// bytes of the unit after its header byte. An empty unit gives no packets.
std::vector<RTPPacket> packetizeNAL(std::span<const uint8_t> nal, uint32_t ts32, uint16_t& seq,
                                    uint32_t ssrc);

}  // namespace tavix::simulator
