/*
 * Feeds hand-built byte strings to Parse and checks fields, errors and size limits for both frame
 * versions. The checksum and the ground-station heartbeat are compared with fixed values, and the
 * heartbeat also serves as a valid frame whose checksum can be spoiled.
 */
#include "mavlink/frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mavlink/crc.h"
#include "mavlink/heartbeat.h"

namespace tavix::mavlink {
namespace {

using Bytes = std::vector<uint8_t>;

// A MAVLink 2 frame of `total` bytes whose length byte says `len`.
Bytes v2(uint8_t len, size_t total) {
  // The caller must ask for at least 2 bytes, since the start and length bytes are written without
  // a check.
  Bytes f(total, 0);
  f[0] = 0xFD;
  f[1] = len;
  return f;
}

TEST(ParseTest, Errors) {
  struct Case {
    std::string name;
    Bytes data;
    const base::Error* want;
  };
  Bytes v1Short = {0xFE, 3, 0, 0, 0, 0, 0, 0, 0, 0};  // needs 3 + 8 = 11
  // The sizes sit just below a limit: 7 of 8 bytes, 11 of 12, 30 of the 32 that length 20 needs,
  // and 10 of 11 for version 1. The two junk cases show that size is judged before the first byte.
  const std::vector<Case> cases = {
      {"7 bytes of v2 start", Bytes(7, 0xFD), &ErrTooShort()},
      {"7 bytes of junk", Bytes(7, 0x55), &ErrTooShort()},
      {"8 bytes of junk", Bytes(8, 0x55), &ErrInvalidMagic()},
      {"v2 of 11 bytes", v2(0, 11), &ErrTooShort()},
      {"v2 length 20 in 30 bytes", v2(20, 30), &ErrTooShort()},
      {"v1 length 3 in 10 bytes", v1Short, &ErrTooShort()},
  };
  for (const auto& c : cases) {
    auto m = Parse(c.data);
    ASSERT_FALSE(m.has_value()) << c.name;
    EXPECT_TRUE(m.error().Is(*c.want)) << c.name << ": " << m.error().Message();
  }
  EXPECT_EQ(ErrTooShort().Message(), "packet too short");
  EXPECT_EQ(ErrInvalidMagic().Message(), "invalid magic byte");
}

TEST(ParseTest, V2HeaderFieldsAndSignatureIgnored) {
  // Three payload bytes make a 15-byte frame: 10 of header, AA BB CC, then 11 22 in the checksum's
  // place.
  Bytes f = {0xFD, 3, 0x01, 0, 9, 42, 1, 0x03, 0x02, 0x01, 0xAA, 0xBB, 0xCC, 0x11, 0x22};
  // These 13 bytes lie beyond the length the header asks for, so Parse must neither reject them
  // nor add them to the payload.
  f.insert(f.end(), 13, 0x77);  // signature
  auto m = Parse(f);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Version, 2);
  EXPECT_EQ(m->Len, 3);
  EXPECT_EQ(m->Seq, 9);
  EXPECT_EQ(m->SysID, 42);
  EXPECT_EQ(m->CompID, 1);
  EXPECT_EQ(m->MsgID, 0x010203u);
  EXPECT_EQ(Bytes(m->Payload.begin(), m->Payload.end()), (Bytes{0xAA, 0xBB, 0xCC}));
  // Equal addresses prove that the payload is a view into `f`, starting right after the 10 header
  // bytes.
  EXPECT_EQ(m->Payload.data(), f.data() + 10);
}

TEST(ParseTest, V1HeaderFields) {
  // Exactly 2 + 8 = 10 bytes, the smallest datagram that passes the version 1 length check for
  // this payload.
  Bytes f = {0xFE, 2, 7, 1, 190, 76, 0x10, 0x20, 0xEE, 0xEE};
  auto m = Parse(f);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->Version, 1);
  EXPECT_EQ(m->Len, 2);
  EXPECT_EQ(m->Seq, 7);
  EXPECT_EQ(m->SysID, 1);
  EXPECT_EQ(m->CompID, 190);
  EXPECT_EQ(m->MsgID, 76u);
  EXPECT_EQ(Bytes(m->Payload.begin(), m->Payload.end()), (Bytes{0x10, 0x20}));
}

TEST(ParseTest, ChecksumIsNotVerified) {
  auto hb = GCSHeartbeat(5);
  // Byte 19 is the low checksum byte; flipping its bits guarantees a mismatch.
  hb[19] ^= 0xFF;
  auto m = Parse(hb);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->MsgID, 0u);
  EXPECT_EQ(m->Seq, 5);
}

TEST(CrcTest, CheckValue) {
  const std::string digits = "123456789";
  // The span only points into `digits`, so the string must stay alive until the checksum is
  // computed.
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(digits.data()), digits.size());
  // The check value is without CRC_EXTRA: compute over the first eight digits and feed the
  // ninth as the extra byte.
  EXPECT_EQ(crc16(data.first(8), '9'), 0x6F91);
}

TEST(HeartbeatTest, GoldenFrameForSeqOne) {
  auto hb = GCSHeartbeat(1);
  EXPECT_EQ(Bytes(hb.begin(), hb.end()),
            (Bytes{0xfd, 0x09, 0x00, 0x00, 0x01, 0xff, 0x00, 0x00, 0x00, 0x00, 0x00,
                   0x00, 0x00, 0x00, 0x06, 0x08, 0x40, 0x04, 0x03, 0x22, 0xc4}));
  // The trailer is the checksum of bytes 1-18 with CRC_EXTRA 50.
  uint16_t crc = crc16(std::span<const uint8_t>(hb).subspan(1, 18), 50);
  // The checksum goes out low byte first: 0xC422 becomes 22 C4 at the end of the golden frame.
  EXPECT_EQ(hb[19], crc & 0xFF);
  EXPECT_EQ(hb[20], crc >> 8);
}

}  // namespace
}  // namespace tavix::mavlink
