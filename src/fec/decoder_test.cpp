/*
 * Checks single-loss recovery by giving a Decoder all but one packet of a group and comparing what
 * OnFEC rebuilds with the packet left out. The FEC packets come either from a recorded stream,
 * split by readFixture, or from buildFEC, which XORs byte by byte and shares no code with the
 * decoder's block-wise XOR. Further tests cover the window, the counters and the errors of
 * ParseFEC.
 */
#include "fec/decoder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/media/rtp_packet.h"

namespace tavix::fec {
namespace {

using Bytes = std::vector<uint8_t>;

// The recorded stream must carry this SSRC too: a rebuilt packet gets the decoder's own and is
// compared with the original byte for byte.
constexpr uint32_t kSSRC = 0x1a2b3c4d;

uint16_t seqOf(const Bytes& p) { return testing::media::Seq(p); }

Bytes media(uint16_t seq, uint8_t m, uint8_t pt, uint32_t ts, Bytes body, uint8_t first = 0x80) {
  return testing::media::MakeRTP(seq, kSSRC, ts, pt, body, m != 0, first);
}

// A level-0 short-mask FEC packet over `protect` built as RFC 5109 describes; `protLen` below
// the longest body cuts the protection.
Bytes buildFEC(const std::vector<Bytes>& protect, uint16_t snBase, size_t protLen = SIZE_MAX) {
  uint8_t first = 0, mpt = 0;
  uint32_t ts = 0;
  uint16_t len = 0, mask = 0;
  size_t longest = 0;
  // Every packet must have its 12 header bytes, or the subtraction wraps to a huge length.
  for (const auto& p : protect) longest = std::max(longest, p.size() - 12);
  protLen = std::min(protLen, longest);
  Bytes payload(protLen, 0);
  for (const auto& p : protect) {
    // Leaves out the two version bits, so the top two bits of the first FEC byte stay 0; the
    // second of them being 0 marks the short mask.
    first ^= p[0] & 0x3f;
    mpt ^= p[1];
    ts ^= testing::media::TS(p);
    // The full body length goes in even when `protLen` cuts the payload. For bodies of 5, 14 and 1
    // bytes this gives 10, and a receiver holding the first and last gets 10 ^ 5 ^ 1 = 14 back.
    len ^= static_cast<uint16_t>(p.size() - 12);
    // The highest bit stands for `snBase`. The cast keeps the distance right across the wrap:
    // number 0 with base 65535 is 1 away and gets 0x4000. Only distances up to 15 have a bit.
    mask |= static_cast<uint16_t>(0x8000 >> static_cast<uint16_t>(seqOf(p) - snBase));
    // A body shorter than the protection counts as if filled up with zeros.
    for (size_t i = 0; i < protLen && 12 + i < p.size(); ++i) payload[i] ^= p[12 + i];
  }
  Bytes f = testing::media::MakeRTP(99, kSSRC, 0, 124, {});
  // 10 bytes of FEC header and 4 of level header, so the payload starts at byte 26 of the packet.
  Bytes hdr = {first,
               mpt,
               static_cast<uint8_t>(snBase >> 8),
               static_cast<uint8_t>(snBase),
               static_cast<uint8_t>(ts >> 24),
               static_cast<uint8_t>(ts >> 16),
               static_cast<uint8_t>(ts >> 8),
               static_cast<uint8_t>(ts),
               static_cast<uint8_t>(len >> 8),
               static_cast<uint8_t>(len),
               static_cast<uint8_t>(protLen >> 8),
               static_cast<uint8_t>(protLen),
               static_cast<uint8_t>(mask >> 8),
               static_cast<uint8_t>(mask)};
  f.insert(f.end(), hdr.begin(), hdr.end());
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

std::vector<Bytes> readFixture(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Bytes> out;
  // Each record is a big-endian 32-bit length and that many bytes. A record cut short ends the
  // reading, and a file that cannot be opened gives an empty list, which the caller's size check
  // catches.
  for (size_t i = 0; i + 4 <= all.size();) {
    const size_t n =
        size_t{all[i]} << 24 | size_t{all[i + 1]} << 16 | size_t{all[i + 2]} << 8 | all[i + 3];
    if (i + 4 + n > all.size()) break;
    out.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(i + 4),
                     all.begin() + static_cast<std::ptrdiff_t>(i + 4 + n));
    i += 4 + n;
  }
  return out;
}

// Packets from GStreamer's FEC encoder: for every FEC packet and every packet it protects, drop
// that one media packet and require the rebuilt packet to be byte-identical to it.
TEST(DecoderTest, RebuildsEveryDroppedPacketOfAnIndependentEncoder) {
  const auto stream = readFixture(std::string(TAVIX_FIXTURES_DIR) + "/ulpfec/ulpfec_h264.bin");
  ASSERT_GT(stream.size(), 50u);
  int checked = 0;
  for (size_t f = 0; f < stream.size(); ++f) {
    if (testing::media::PT(stream[f]) != DefaultPayloadType) continue;
    auto parsed = ParseFEC(stream[f]);
    ASSERT_TRUE(parsed) << parsed.error().Message();
    for (uint16_t dropped : parsed->Header.ProtectedSeqs) {
      // A fresh decoder for each drop, since one that had already rebuilt a packet would hold it
      // and find nothing missing.
      Decoder d(kSSRC, 64);
      Bytes original;
      // Only packets ahead of the FEC packet are offered, as a receiver would have them at that
      // moment.
      for (size_t i = 0; i < f; ++i) {
        if (testing::media::PT(stream[i]) == DefaultPayloadType) continue;
        if (seqOf(stream[i]) == dropped) {
          original = stream[i];
          continue;
        }
        d.OnSource(stream[i]);
      }
      ASSERT_FALSE(original.empty()) << "seq " << dropped;
      auto got = d.OnFEC(stream[f]);
      ASSERT_TRUE(got) << "seq " << dropped;
      EXPECT_EQ(got->Seq, dropped);
      EXPECT_EQ(got->Packet, original) << "seq " << dropped;
      ++checked;
    }
  }
  // Keeps the test from passing when the loops found hardly anything to check.
  EXPECT_GT(checked, 40);
}

TEST(DecoderTest, RebuildsFromOwnEncoderIncludingTheFirstByteBits) {
  const Bytes p10 = media(10, 0, 96, 1000, {1, 2, 3, 4, 5});
  // Padding bit, extension bit and two CSRCs: the first byte must come back as it was.
  const Bytes p11 = media(11, 1, 96, 2000, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 2}, 0xb2);
  // A different payload type from the others, so that recovery has to work it out: the FEC packet
  // carries 96 ^ 96 ^ 97 = 97, and XORing in the held 96 and 97 gives 96 for the lost one.
  const Bytes p12 = media(12, 0, 97, 3000, {7});
  const Bytes fec = buildFEC({p10, p11, p12}, 10);

  Decoder d(kSSRC, 64);
  d.OnSource(p10);
  d.OnSource(p12);
  auto got = d.OnFEC(fec);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Seq, 11);
  EXPECT_EQ(got->Packet, p11);

  // Offered again: the rebuilt packet was stored, so nothing is missing.
  EXPECT_FALSE(d.OnFEC(fec));
  const auto st = d.Stats();
  EXPECT_EQ(st.FECReceived, 2u);
  EXPECT_EQ(st.RecoveredOK, 1u);
  EXPECT_EQ(st.RecoveredSkipped, 1u);
  EXPECT_EQ(st.RecoveredFailed, 0u);
}

TEST(DecoderTest, PlainPacketGetsFirstByte0x80AndTheDecodersSSRC) {
  Bytes p1 = media(1, 0, 96, 5, {1, 2});
  Bytes p2 = media(2, 0, 96, 6, {3, 4});
  p2[8] = 0xee;  // another SSRC on a source packet is not compared
  // The SSRC is not part of what the FEC packet protects, so the changed byte leaves no trace in
  // it.
  const Bytes fec = buildFEC({p1, p2}, 1);
  Decoder d(0x01020304, 64);
  d.OnSource(p2);
  auto got = d.OnFEC(fec);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Packet[0], 0x80);
  EXPECT_EQ((Bytes(got->Packet.begin() + 8, got->Packet.begin() + 12)),
            (Bytes{0x01, 0x02, 0x03, 0x04}));
  EXPECT_EQ((Bytes(got->Packet.begin() + 12, got->Packet.end())), (Bytes{1, 2}));
}

TEST(DecoderTest, ShortProtectionCutsTheRebuiltPacket) {
  const Bytes p1 = media(1, 0, 96, 5, {1, 2, 3, 4, 5, 6});
  const Bytes p2 = media(2, 0, 96, 6, {9, 9});
  const Bytes fec = buildFEC({p1, p2}, 1, 4);
  Decoder d(kSSRC, 64);
  d.OnSource(p2);
  auto got = d.OnFEC(fec);
  ASSERT_TRUE(got);
  // The recovered length is 6, but only 4 payload bytes are protected, so the result ends after 12
  // + 4 bytes.
  EXPECT_EQ(got->Packet, Bytes(p1.begin(), p1.begin() + 16));
}

// Bodies of unequal lengths, some not a multiple of any word size: the XOR runs over the part all
// share and then over each longer body's rest; every packet in turn is the lost one.
TEST(DecoderTest, RebuildsLongBodiesOfUnequalLengths) {
  std::vector<Bytes> group;
  uint16_t seq = 200;
  // The lengths reach each stage of the XOR: 1200 is 18 steps of 64 bytes, one block of 32 and 16
  // single bytes, 37 is one block and 5 bytes, and 16 has single bytes only.
  for (size_t len : {1200, 37, 700, 1199, 16, 1201}) {
    Bytes body(len);
    // The pattern repeats only every 256 bytes and starts differently in each packet, so a block
    // taken from the wrong offset or packet would show.
    for (size_t i = 0; i < len; ++i) body[i] = static_cast<uint8_t>(seq * 31 + i * 7);
    group.push_back(media(seq, seq % 2, 96, seq * 90u, body));
    ++seq;
  }
  const Bytes fec = buildFEC(group, 200);
  for (size_t lost = 0; lost < group.size(); ++lost) {
    Decoder d(kSSRC, 64);
    for (size_t i = 0; i < group.size(); ++i) {
      if (i != lost) d.OnSource(group[i]);
    }
    auto got = d.OnFEC(fec);
    ASSERT_TRUE(got) << lost;
    EXPECT_EQ(got->Packet, group[lost]) << lost;
  }
}

// A window of 64 holds 0-4 and 6-64 with 5 lost; the next packet evicts 0, after which a FEC
// packet over 0 and 5 finds two missing.
TEST(DecoderTest, The65thPacketEvictsTheOldest) {
  std::vector<Bytes> pkts;
  for (uint16_t s = 0; s <= 65; ++s) pkts.push_back(media(s, 0, 96, s, {static_cast<uint8_t>(s)}));
  const Bytes fec = buildFEC({pkts[0], pkts[5]}, 0);

  Decoder full(kSSRC, 64);
  // 65 numbers without 5 fill the 64 slots exactly, so 0 is still there when the FEC packet
  // arrives.
  for (uint16_t s = 0; s <= 64; ++s) {
    if (s != 5) full.OnSource(pkts[s]);
  }
  auto got = full.OnFEC(fec);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Packet, pkts[5]);

  // A second decoder is needed, because storing the rebuilt 5 in the first one has already pushed
  // 0 out.
  Decoder evicted(kSSRC, 64);
  for (uint16_t s = 0; s <= 65; ++s) {
    if (s != 5) evicted.OnSource(pkts[s]);
  }
  EXPECT_FALSE(evicted.OnFEC(fec));
  EXPECT_EQ(evicted.Stats().RecoveredFailed, 1u);
  EXPECT_EQ(evicted.Stats().RecoveredOK, 0u);
}

TEST(DecoderTest, SourcePacketsThatAreNotRTPAreIgnored) {
  Decoder d(kSSRC, 64);
  Bytes v1 = media(1, 0, 96, 5, {1});
  v1[0] = 0x40;
  d.OnSource(v1);
  // The version bits are right here, but the packet is one byte short of an RTP header.
  d.OnSource(Bytes(11, 0x80));
  Bytes p2 = media(2, 0, 96, 6, {3});
  d.OnSource(p2);
  // Had the version 1 packet been taken as number 1, only 3 would be missing and would be rebuilt;
  // the failure shows that 1 was not stored.
  EXPECT_FALSE(d.OnFEC(buildFEC({media(1, 0, 96, 5, {1}), p2, media(3, 0, 96, 7, {2})}, 1)));
  EXPECT_EQ(d.Stats().RecoveredFailed, 1u);
}

TEST(ParseFECTest, ErrorsInOrder) {
  Bytes ok = buildFEC({media(1, 0, 96, 5, {1, 2, 3})}, 1);
  struct Case {
    std::string name;
    Bytes pkt;
    std::string want;
  };
  Bytes v1 = ok;
  v1[0] = 0x40;
  Bytes longMask = ok;
  // Byte 12 is the first after the RTP header, and 0x40 is its long-mask flag.
  longMask[12] |= 0x40;
  Bytes shortBody = ok;
  shortBody.pop_back();
  const std::vector<Case> cases = {
      {"11 bytes", Bytes(11, 0x80), "fec: packet shorter than RTP header"},
      {"version 1", v1, "fec: RTP version != 2"},
      {"25 bytes", Bytes(ok.begin(), ok.begin() + 25), "fec: FEC header truncated"},
      {"long mask", longMask, "fec: long-mask FEC packets not supported"},
      {"payload short", shortBody, "fec: payload too short: have 2, want 3"},
  };
  for (const auto& c : cases) {
    auto got = ParseFEC(c.pkt);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
  }
  FECHeader h;
  // The header is filled in even though the payload check fails, so the caller can still read the
  // announced length.
  EXPECT_FALSE(ParseFEC(shortBody, &h));
  EXPECT_EQ(h.ProtectionLength, 3);

  Decoder d(kSSRC, 64);
  EXPECT_FALSE(d.OnFEC(longMask));
  EXPECT_EQ(d.Stats().FECReceived, 1u);
  // A packet that does not parse counts as received and under no outcome, so the outcomes need not
  // add up to FECReceived.
  EXPECT_EQ(d.Stats().RecoveredFailed + d.Stats().RecoveredSkipped + d.Stats().RecoveredOK, 0u);
}

TEST(ParseFECTest, MaskWrapsAndTrailingBytesAreIgnored) {
  Bytes f = buildFEC({media(65535, 0, 96, 5, {1, 2}), media(0, 0, 96, 6, {3})}, 65535);
  // One byte beyond the protection length, which must not become part of the payload.
  f.push_back(0xff);
  auto got = ParseFEC(f);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Header.Mask, 0xc000);
  EXPECT_EQ(got->Header.ProtectedSeqs, (std::vector<uint16_t>{65535, 0}));
  EXPECT_EQ(got->Payload.size(), 2u);
}

}  // namespace
}  // namespace tavix::fec
