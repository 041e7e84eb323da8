/*
 * Checks built frames in three ways: against fixed bytes, by reading them back with
 * mavlink::Parse, and by recomputing the stored checksum. The recomputation uses the same
 * MAVLinkCRC as the builder, so it proves only which bytes are covered and where the result is
 * stored. The algorithm itself is pinned by the known check value and the golden frame.
 */
#include "simulator/mavlink_frames.h"

#include <gtest/gtest.h>

#include <string_view>

#include "base/byte_order.h"
#include "base/crypto.h"
#include "mavlink/frame.h"

namespace tavix::simulator {
namespace {

std::span<const uint8_t> bytesOf(std::string_view s) { return base::AsBytes(s); }

// The checksum stored at the end of a frame matches the bytes it covers.
void expectChecksumValid(const Frame& f, uint8_t crcExtra) {
  // The size is unsigned, so a frame shorter than the overhead would make the subtraction below
  // wrap to a huge length. A failure here leaves only this helper; the calling test goes on.
  ASSERT_GE(f.size(), frameOverhead);
  const size_t n = f.size() - frameOverhead;
  const auto covered = std::span<const uint8_t>(f).subspan(1, 9 + n);
  EXPECT_EQ(base::LoadLE<uint16_t>(f, 10 + n), MAVLinkCRC(covered, crcExtra));
}

TEST(MAVLinkCRCTest, CheckValueAndExtraByte) {
  EXPECT_EQ(MAVLinkCRC(bytesOf("123456789")), 0x6F91);
  EXPECT_EQ(MAVLinkCRC({}), 0xFFFF);
  // The extra byte is accumulated as if it followed the data.
  EXPECT_EQ(MAVLinkCRC(bytesOf("12345678"), '9'), 0x6F91);
}

TEST(BuildManualControlTest, StopFrameGoldenBytes) {
  // After the start marker, 0x0B is the payload length 11, 0xFF and 0xBE are sender 255 and
  // component 190, and 0x45 is message 69. The last two bytes are the checksum 0x7935, low byte
  // first, which would also change if the message's extra byte did.
  const Frame want = {0xFD, 0x0B, 0x00, 0x00, 0x00, 0xFF, 0xBE, 0x45, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x35, 0x79};
  EXPECT_EQ(BuildManualControl(0, 0, 0, 0, 0, 1, 0), want);
}

TEST(BuildManualControlTest, FieldsInWireOrder) {
  // Each field has a value of its own, so two swapped fields cannot pass. The negative x checks
  // that the sign survives, and 0x8001 would read as 0x0180 with its bytes reversed.
  const Frame f = BuildManualControl(-1000, 200, 500, 1000, 0x8001, 7, 42);
  auto msg = mavlink::Parse(f);
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->Seq, 42);
  EXPECT_EQ(msg->SysID, gcsSysID);
  EXPECT_EQ(msg->CompID, gcsCompID);
  EXPECT_EQ(msg->MsgID, manualControlMsgID);
  const auto p = msg->Payload;
  ASSERT_EQ(p.size(), 11u);
  EXPECT_EQ(base::LoadLE<int16_t>(p, 0), -1000);
  EXPECT_EQ(base::LoadLE<int16_t>(p, 2), 200);
  EXPECT_EQ(base::LoadLE<int16_t>(p, 4), 500);
  EXPECT_EQ(base::LoadLE<int16_t>(p, 6), 1000);
  EXPECT_EQ(base::LoadLE<uint16_t>(p, 8), 0x8001);
  EXPECT_EQ(p[10], 7);
  expectChecksumValid(f, manualControlCRCExtra);
}

TEST(BuildCommandLongTest, FieldsInWireOrder) {
  // The fractional parameters are exact in binary, so the floats can be compared below without a
  // tolerance.
  const Frame f = BuildCommandLongFromComp(100, 203, 1, -2.5f, 3, 4, 5, 6, 7.25f, 1, 154, 2, 9);
  ASSERT_EQ(f.size(), 45u);
  auto msg = mavlink::Parse(f);
  ASSERT_TRUE(msg.has_value());
  EXPECT_EQ(msg->SysID, gcsSysID);
  EXPECT_EQ(msg->CompID, 100);
  EXPECT_EQ(msg->MsgID, commandLongMsgID);
  EXPECT_EQ(msg->Seq, 9);
  const auto p = msg->Payload;
  EXPECT_EQ(base::LoadLE<float>(p, 0), 1);
  EXPECT_EQ(base::LoadLE<float>(p, 4), -2.5f);
  EXPECT_EQ(base::LoadLE<float>(p, 24), 7.25f);
  EXPECT_EQ(base::LoadLE<uint16_t>(p, 28), 203);
  EXPECT_EQ(p[30], 1);
  EXPECT_EQ(p[31], 154);
  EXPECT_EQ(p[32], 2);
  expectChecksumValid(f, commandLongCRCExtra);

  // The seven parameters all differ, so an argument passed on in the wrong place would change the
  // bytes.
  EXPECT_EQ(BuildCommandLong(203, 1, -2.5f, 3, 4, 5, 6, 7.25f, 1, 154, 2, 9),
            BuildCommandLongFromComp(gcsCompID, 203, 1, -2.5f, 3, 4, 5, 6, 7.25f, 1, 154, 2, 9));
}

TEST(BuildV2FrameTest, EmptyPayloadChecksumsTheHeaderOnly) {
  const Frame f = buildV2Frame(3, 0x010203, {}, 77);
  ASSERT_EQ(f.size(), 12u);
  // These ten bytes are the whole header; with no payload the checksum follows at once, at offset
  // 10.
  const Frame header = {0xFD, 0, 0, 0, 3, droneSysID, droneCompID, 0x03, 0x02, 0x01};
  EXPECT_TRUE(std::equal(header.begin(), header.end(), f.begin()));
  const auto covered = std::span<const uint8_t>(f).subspan(1, 9);
  EXPECT_EQ(base::LoadLE<uint16_t>(f, 10), MAVLinkCRC(covered, 77));
}

TEST(BuildV2FrameTest, PayloadKeptWholeAndSequenceCovered) {
  const Frame payload = {1, 0, 0, 0};  // trailing zeros are sent, never trimmed
  // The two frames differ only in the sequence byte. A CRC-16 always tells apart inputs of equal
  // length that differ in a single byte, so unequal checksums prove that the sequence is covered.
  const Frame a = buildV2Frame(0, 30, payload, 39);
  const Frame b = buildV2Frame(1, 30, payload, 39);
  ASSERT_EQ(a.size(), 16u);
  EXPECT_EQ(a[1], 4);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), a.begin() + 10));
  EXPECT_NE(base::LoadLE<uint16_t>(a, 14), base::LoadLE<uint16_t>(b, 14));
  expectChecksumValid(a, 39);
  expectChecksumValid(b, 39);
}

}  // namespace
}  // namespace tavix::simulator
