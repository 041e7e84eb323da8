/*
 * Checks RTP header parsing on packets put together by MakeRTP, whose last argument sets the first
 * header byte and so the version, flags and CSRC count. Parse is tested for the fields it exposes
 * and the datagrams it refuses, PayloadOffset for lengths that fit or overrun.
 */
#include "rtp/rtp_header.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixtures/media/rtp_packet.h"

namespace tavix::rtp {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::media::MakeRTP;

TEST(RTPHeader, ReadsEveryFixedField) {
  // 0xa3 is 10 1 0 0011 in bits: version 2, padding, no extension, 3 CSRCs. The sequence, SSRC and
  // timestamp values differ in every byte, so a wrong offset or byte order would show.
  const Bytes p = MakeRTP(0xbeef, 0xa1b2c3d4, 0x01020304, 111, Bytes{9, 9}, true, 0xa3);
  // The view borrows `p`, so the packet is a named variable that outlives it.
  const auto h = RTPHeader::Parse(p);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Version(), 2);
  EXPECT_TRUE(h->Padding());
  EXPECT_FALSE(h->Extension());
  EXPECT_EQ(h->CSRCCount(), 3);
  EXPECT_TRUE(h->Marker());
  EXPECT_EQ(h->PayloadType(), 111);
  EXPECT_EQ(h->Sequence(), 0xbeef);
  EXPECT_EQ(h->Timestamp(), 0x01020304u);
  EXPECT_EQ(h->SSRC(), 0xa1b2c3d4u);

  const Bytes plainPacket = MakeRTP(1, 2, 3, 96, {});
  const auto plain = RTPHeader::Parse(plainPacket);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->Padding());
  EXPECT_FALSE(plain->Marker());
  EXPECT_EQ(plain->CSRCCount(), 0);
}

TEST(RTPHeader, RefusesWhatIsNotRTP) {
  EXPECT_FALSE(RTPHeader::Parse(Bytes{}));
  EXPECT_FALSE(RTPHeader::Parse(Bytes(11, 0x80)));  // one byte short of the fixed header
  EXPECT_FALSE(RTPHeader::Parse(MakeRTP(1, 2, 3, 96, {}, false, 0x40)));  // version 1
  EXPECT_FALSE(RTPHeader::Parse(MakeRTP(1, 2, 3, 96, {}, false, 0xc0)));  // version 3
  EXPECT_TRUE(RTPHeader::Parse(Bytes(12, 0x80)));
}

TEST(RTPHeader, PayloadOffsetWalksCSRCsAndExtensionWithinTheDatagram) {
  struct Case {
    std::string name;
    uint8_t first;
    Bytes afterFixed;  // CSRCs, extension and payload
    std::optional<size_t> want;
  };
  const Bytes ext1 = {0xbe, 0xde, 0, 1, 1, 2, 3, 4};  // extension head + one word
  // Eight CSRC bytes, an 8-byte extension and one payload byte: the payload starts at 12 + 8 + 4 +
  // 4 = 28 of 29 bytes.
  Bytes twoCSRCsAndExt = Bytes(8, 7);
  twoCSRCsAndExt.insert(twoCSRCsAndExt.end(), ext1.begin(), ext1.end());
  twoCSRCsAndExt.push_back(0xff);
  // The refused cases overrun by little or much: 7 CSRC bytes end at 19 where 20 are needed, two
  // extension words need 24 of 20 bytes, and fifteen CSRCs need 72 of 12.
  const Case cases[] = {
      {"plain, empty payload", 0x80, {}, 12},
      {"plain with payload", 0x80, {1, 2, 3}, 12},
      {"two CSRCs", 0x82, Bytes(8, 7), 20},
      {"CSRC list cut short", 0x82, Bytes(7, 7), std::nullopt},
      {"extension of one word", 0x90, ext1, 20},
      {"extension head cut short", 0x90, {0xbe, 0xde, 0}, std::nullopt},
      {"extension words cut short", 0x90, {0xbe, 0xde, 0, 2, 1, 2, 3, 4}, std::nullopt},
      {"CSRCs then extension then payload", 0x92, twoCSRCsAndExt, 28},
      {"fifteen CSRCs, none present", 0x8f, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const Bytes p = MakeRTP(1, 2, 3, 96, c.afterFixed, false, c.first);
    const auto h = RTPHeader::Parse(p);
    // Parse accepts even the cut-short packets, as it looks only at the fixed header;
    // PayloadOffset has to find the overrun.
    ASSERT_TRUE(h) << c.name;
    EXPECT_EQ(h->PayloadOffset(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace tavix::rtp
