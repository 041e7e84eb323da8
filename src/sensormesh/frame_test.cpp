/*
 * Checks framing in both directions. Deframer tests feed hand-made byte streams, with noise,
 * refused lengths and split frames, and look at which payloads come out and when. Command tests
 * compare each builder's output with the exact bytes expected on the wire, start byte and length
 * included. A fixed clock makes frame timestamps predictable.
 */
#include "sensormesh/frame.h"

#include <gtest/gtest.h>

#include "fixtures/mesh_radio/payloads.h"
#include "sensormesh/commands.h"

namespace tavix::sensormesh {
namespace {

using testing::mesh::Framed;

// Injected as the deframer's clock, so a completed frame's At can be compared exactly.
const WallClock::time_point kAt = WallClock::time_point(std::chrono::seconds(1700000000));

Deframer fixedClockDeframer() {
  return Deframer([] { return kAt; });
}

TEST(Deframer, SkipsNoiseBeforeTheStartByte) {
  Deframer d = fixedClockDeframer();
  // 0x11 and 0x22 are passed over while idle, 0x3E starts the frame, 0x02 0x00 announces two
  // bytes, and 0x05 0xAA is the payload. Two bytes are far below the 58 a SELF_INFO record needs,
  // hence the short summary.
  auto frames = d.Push(Bytes{0x11, 0x22, 0x3E, 0x02, 0x00, 0x05, 0xAA});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Type, 5);
  EXPECT_EQ(frames[0].Payload, (Bytes{0x05, 0xAA}));
  EXPECT_EQ(frames[0].At, kAt);
  EXPECT_EQ(frames[0].Summary, "SELF_INFO (short)");
}

TEST(Deframer, DropsZeroAndOversizedLengthsThenRescans) {
  struct Case {
    const char* name;
    Bytes in;
    std::vector<Bytes> want;
  };
  // A valid frame follows each of the first three bad headers and must still be found. 177 is one
  // above the limit, and its stray 0x05 is skipped as noise; 0, 1 reads as 256, so a decoder
  // ignoring the high byte would see 0 instead.
  const Case cases[] = {
      {"zero length", {'>', 0, 0, '>', 1, 0, 0x00}, {{0x00}}},
      {"177 bytes", {'>', 177, 0, 0x05, '>', 1, 0, 0x0A}, {{0x0A}}},
      {"length in the high byte", {'>', 0, 1, '>', 1, 0, 0x04}, {{0x04}}},
      // After a dropped header a payload byte 62 starts a false frame: no checksum to tell.
      {"false start inside dropped body", {'>', 200, 0, 0x3E, 2, 0, 0x09, 0x01}, {{0x09, 0x01}}},
  };
  for (const auto& c : cases) {
    // A new deframer for each row keeps leftover state from one case out of the next.
    Deframer d = fixedClockDeframer();
    auto frames = d.Push(c.in);
    ASSERT_EQ(frames.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].Payload, c.want[i]) << c.name;
  }

  // The largest allowed frame passes.
  Deframer d = fixedClockDeframer();
  // 176 equals maxFrameSize, the counterpart of the refused 177 above.
  Bytes big(176, 0x77);
  big[0] = 0x0A;
  auto frames = d.Push(Framed(big));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Payload.size(), 176u);
}

TEST(Deframer, FramesSplitAcrossPushesAndSeveralInOne) {
  Bytes stream = Framed({0x0C, 0x10, 0x0E});
  Bytes second = Framed({0x00});
  stream.insert(stream.end(), second.begin(), second.end());

  // Byte by byte: each frame comes out of the call that completes it.
  Deframer d = fixedClockDeframer();
  // The first frame is 3 framing bytes plus 3 of payload and ends at index 5; the second is 3 + 1
  // bytes and ends at index 9. Its battery value is 0x10 + 0x0E × 256 = 3600 mV.
  std::vector<size_t> completedAt;
  std::vector<Frame> all;
  for (size_t i = 0; i < stream.size(); ++i) {
    for (auto& f : d.Push(std::span<const uint8_t>(&stream[i], 1))) {
      completedAt.push_back(i);
      all.push_back(std::move(f));
    }
  }
  EXPECT_EQ(completedAt, (std::vector<size_t>{5, 9}));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Summary, "BATTERY 3600mV");
  EXPECT_EQ(all[1].Summary, "OK");

  // All at once: both, in order.
  Deframer whole = fixedClockDeframer();
  auto frames = whole.Push(stream);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].Type, pktBattery);
  EXPECT_EQ(frames[1].Type, pktOK);
}

TEST(DecodeFrame, BarePayload) {
  EXPECT_FALSE(DecodeFrame({}, kAt));
  auto f = DecodeFrame(Bytes{0x01, 0x02}, kAt);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Type, pktError);
  EXPECT_EQ(f->At, kAt);
  EXPECT_EQ(f->Summary, "ERROR code=2");
}

TEST(PktName, NamedAndUnnamedCodes) {
  EXPECT_EQ(pktName(pktTelemetryResp), "TELEMETRY");
  EXPECT_EQ(pktName(pktChannelDataRecv), "CHANNEL_DATA");
  EXPECT_EQ(pktName(pktLoginSuccess), "LOGIN_OK");
  // Unnamed codes print as two upper-case hex digits, padded with a zero: 200 is 0xC8 and 11 is
  // 0x0B.
  EXPECT_EQ(pktName(200), "0xC8");
  EXPECT_EQ(pktName(11), "0x0B");
}

TEST(Commands, GoldenBytes) {
  PublicKey key;
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
  Bytes keyBytes(key.begin(), key.end());
  // Builds start byte, length, code and any fixed bytes, then the key, then the tail. The length
  // excludes the first three bytes: a login with "pw" is 1 + 32 + 2 = 35.
  auto withKey = [&](Bytes head, Bytes tail = {}) {
    head.insert(head.end(), keyBytes.begin(), keyBytes.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct Case {
    const char* name;
    Bytes got, want;
  };
  // In the first row 869.525 MHz becomes 869525 kHz, 0x0D4495, sent low byte first as 95 44 0D 00;
  // 250 kHz becomes 250000 Hz, 0x03D090. With the code and two single-byte settings the payload is
  // 1 + 4 + 4 + 2 = 11 bytes.
  const Case cases[] = {
      {"radio params",
       CmdSetRadioParams(869.525, 250, 10, 5),
       {0x3C, 0x0B, 0x00, 0x0B, 0x95, 0x44, 0x0D, 0x00, 0x90, 0xD0, 0x03, 0x00, 0x0A, 0x05}},
      // 518.68 × 1000 is 518679.99…: rounding, not truncation, gives the channel the user set.
      {"radio params rounds",
       CmdSetRadioParams(518.68, 62.5, 7, 8),
       {0x3C, 0x0B, 0x00, 0x0B, 0x18, 0xEA, 0x07, 0x00, 0x24, 0xF4, 0x00, 0x00, 7, 8}},
      {"radio params refuses negative",
       CmdSetRadioParams(-1, 125, 7, 8),
       {0x3C, 0x0B, 0x00, 0x0B, 0, 0, 0, 0, 0x48, 0xE8, 0x01, 0x00, 7, 8}},
      {"device time", cmdSetDeviceTime(0x65000001), {0x3C, 5, 0, 0x06, 0x01, 0, 0, 0x65}},
      {"autoadd", cmdSetAutoadd(autoAddRepeater | autoAddSensor), {0x3C, 2, 0, 0x3A, 20}},
      {"flood advert", cmdSelfAdvert(true), {0x3C, 2, 0, 0x07, 1}},
      {"zero-hop advert", cmdSelfAdvert(false), {0x3C, 2, 0, 0x07, 0}},
      {"device query", cmdDeviceQuery(), {0x3C, 2, 0, 0x16, 0x03}},
      {"contacts", cmdGetContacts(), {0x3C, 1, 0, 0x04}},
      {"battery", cmdGetBattery(), {0x3C, 1, 0, 0x14}},
      {"self telemetry", cmdSendSelfTelemetryReq(), {0x3C, 4, 0, 0x27, 0, 0, 0}},
      {"remove contact", CmdRemoveContact(key), withKey({0x3C, 33, 0, 0x0F})},
      {"telemetry request", cmdSendTelemetryReq(key), withKey({0x3C, 36, 0, 0x27, 0, 0, 0})},
      {"login", cmdSendLogin(key, "pw"), withKey({0x3C, 35, 0, 0x1A}, {'p', 'w'})},
      {"cli line", CliCmd("set radio 869.525,250,10,5"),
       [] {
         std::string s = "set radio 869.525,250,10,5\r\n";
         return Bytes(s.begin(), s.end());
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(Commands, AppStartCarriesTheNameUnterminated) {
  Bytes b = cmdAppStart("kovra-relay-gatew");  // 17 bytes
  // The payload is 1 code byte, 7 zero bytes and the 17-byte name, 25 in all; framing adds 3.
  ASSERT_EQ(b.size(), 28u);
  EXPECT_EQ(b[0], 0x3C);
  EXPECT_EQ(b[1], 25);
  EXPECT_EQ(b[2], 0);
  EXPECT_EQ(b[3], 0x01);
  // Parentheses matter here: Bytes(7, 0) is seven zeros, while braces would make the two bytes 7
  // and 0.
  EXPECT_EQ(Bytes(b.begin() + 4, b.begin() + 11), Bytes(7, 0));
  EXPECT_EQ(std::string(b.begin() + 11, b.end()), "kovra-relay-gatew");
}

}  // namespace
}  // namespace tavix::sensormesh
