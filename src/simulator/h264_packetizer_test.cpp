/*
 * Tests the packetizer mainly by putting each unit back together from its packets and comparing it
 * with the input. unitOf supplies units with a recognisable byte pattern, while seqOf and marker
 * read header fields through parsers outside the packetizer. Separate tests pin the exact header
 * bytes, the clock conversion and the sequence counter at its wrap.
 */
#include "simulator/h264_packetizer.h"

#include <gtest/gtest.h>

#include <numeric>

#include "fixtures/media/rtp_packet.h"
#include "rtp/rtp_header.h"

namespace tavix::simulator {
namespace {

// The bytes count up and start over after 255. A full fragment's 1,398 bytes are not a multiple of
// 256, so swapped fragments would show in the comparison as well as lost bytes. The header then
// replaces the first byte, if there is one.
std::vector<uint8_t> unitOf(size_t size, uint8_t header) {
  std::vector<uint8_t> u(size);
  std::iota(u.begin(), u.end(), uint8_t{0});
  if (!u.empty()) u[0] = header;
  return u;
}

uint16_t seqOf(const RTPPacket& p) { return testing::media::Seq(p); }
bool marker(const RTPPacket& p) { return rtp::RTPHeader::Parse(p).value().Marker(); }

TEST(RTPHeader, FieldsAreBigEndian) {
  RTPPacket p(rtpHeaderSize);
  writeRTPHeader(p, true, 0x1234, 0xA1B2C3D4, 0x01020304);
  // The second byte, 0xE0, is the marker bit 0x80 combined with payload type 96 (0x60).
  EXPECT_EQ(p, (RTPPacket{0x80, 0xE0, 0x12, 0x34, 0xA1, 0xB2, 0xC3, 0xD4, 1, 2, 3, 4}));
}

TEST(RTPTimestamp, NinetyKilohertzKeptTo32Bits) {
  struct Case {
    uint64_t micros;
    uint32_t ts;
  };
  // 33,333 µs is 2,999.97 ticks; the expected 2999 shows that the fraction is dropped, not
  // rounded.
  for (const Case c :
       {Case{0, 0}, Case{33'333, 2999}, Case{1'000'000, 90'000},
        // 9 x 2^32 ticks of 90 kHz later the timestamp is back at 0.
        Case{(uint64_t{1} << 32) * 100, 0}, Case{(uint64_t{1} << 32) * 100 + 1'000'000, 90'000}}) {
    EXPECT_EQ(rtpTimestamp(c.micros), c.ts) << c.micros;
  }
}

// Packets of each size class: how many, the payload sizes and the FU headers.
TEST(PacketizeNAL, SizesAroundTheFragmentLimit) {
  struct Case {
    size_t unit;
    std::vector<size_t> pieces;  // bytes of the unit carried by each packet
  };
  // Fragmented pieces add up to one less than the unit, as its header byte is carried separately.
  // For 2,797 bytes the remaining 2,796 fill two fragments exactly, so an empty third one would be
  // caught; for 13,599 they make nine full fragments and one of 1,016.
  const std::vector<Case> cases = {
      {1, {1}},
      {1400, {1400}},
      {1401, {1398, 2}},
      {1399 + 1398, {1398, 1398}},
      {13'599, {1398, 1398, 1398, 1398, 1398, 1398, 1398, 1398, 1398, 1016}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unit);
    const auto unit = unitOf(c.unit, 0x65);  // NRI 3, IDR
    uint16_t seq = 100;
    const auto packets = packetizeNAL(unit, 7, seq, 9);
    ASSERT_EQ(packets.size(), c.pieces.size());
    EXPECT_EQ(seq, 100 + packets.size());
    std::vector<uint8_t> rebuilt;
    for (size_t i = 0; i < packets.size(); ++i) {
      const RTPPacket& p = packets[i];
      const bool last = i + 1 == packets.size();
      EXPECT_EQ(seqOf(p), 100 + i);
      EXPECT_EQ(marker(p), last);
      EXPECT_LE(p.size(), rtpHeaderSize + mtuPayload);
      // A unit in a single packet has no FU bytes, so everything after the RTP header is the unit
      // itself.
      if (c.pieces.size() == 1) {
        EXPECT_EQ(p.size(), rtpHeaderSize + c.unit);
        rebuilt.assign(p.begin() + rtpHeaderSize, p.end());
        continue;
      }
      EXPECT_EQ(p.size(), rtpHeaderSize + 2 + c.pieces[i]);
      EXPECT_EQ(p[rtpHeaderSize], 0x60 | 28);  // F and NRI kept, type FU-A
      EXPECT_EQ(p[rtpHeaderSize + 1], 5 | (i == 0 ? 0x80 : 0) | (last ? 0x40 : 0));
      // Only the first fragment restores the unit's header: 0x60 from the indicator with type 5
      // gives back 0x65.
      if (i == 0) rebuilt.push_back(static_cast<uint8_t>((p[rtpHeaderSize] & 0xE0) | 5));
      rebuilt.insert(rebuilt.end(), p.begin() + rtpHeaderSize + 2, p.end());
    }
    EXPECT_EQ(rebuilt, unit);
  }
}

TEST(PacketizeNAL, EveryPacketSharesTimestampAndSSRC) {
  const auto unit = unitOf(5000, 0x41);
  uint16_t seq = 0;
  for (const RTPPacket& p : packetizeNAL(unit, 0xCAFEBABE, seq, 0xDEADBEEF)) {
    RTPPacket header(rtpHeaderSize);
    // The marker and sequence are taken from the packet itself, so this comparison really tests
    // the version, payload type, timestamp and SSRC.
    writeRTPHeader(header, marker(p), seqOf(p), 0xCAFEBABE, 0xDEADBEEF);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), p.begin()));
  }
}

TEST(PacketizeNAL, SequenceWrapsAndEmptyUnitTakesNone) {
  // Starting at the top of the range shows both rules: the empty unit must leave 65535 unused, and
  // the two fragments then take 65535 and 0, leaving 1 for the next packet.
  uint16_t seq = 65535;
  EXPECT_TRUE(packetizeNAL({}, 0, seq, 0).empty());
  EXPECT_EQ(seq, 65535);
  const auto packets = packetizeNAL(unitOf(1401, 0x41), 0, seq, 0);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(seqOf(packets[0]), 65535);
  EXPECT_EQ(seqOf(packets[1]), 0);
  EXPECT_EQ(seq, 1);
}

}  // namespace
}  // namespace tavix::simulator
