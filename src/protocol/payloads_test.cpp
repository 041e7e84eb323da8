/*
 * Checks the payload parsers and serializers byte by byte, with no network and no state shared
 * between tests. Parsers are fed literal byte arrays and their fields compared; serializers are
 * compared with whole expected arrays or with slices at fixed offsets, which pins the layout on
 * the wire. Multi-byte numbers are big-endian. Where a parser can fail, several tests assert
 * has_value() first, because dereferencing an empty result is undefined.
 */
#include "protocol/payloads.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "protocol/constants.h"

namespace tavix::protocol {
namespace {

// Each parser with a minimum length: one byte short is truncated, the minimum parses, and
// extra bytes are ignored.
TEST(PayloadsTest, MinimumLengths) {
  using Parser = std::function<base::Status(std::span<const uint8_t>)>;
  // Drops the parsed value and keeps the error, so parsers with different result types fit in one
  // table.
  auto wrap = [](auto fn) -> Parser {
    return [fn](std::span<const uint8_t> p) -> base::Status {
      auto r = fn(p);
      if (!r) return base::Fail(r.error());
      return {};
    };
  };
  struct Case {
    std::string name;
    Parser parse;
    size_t min;
  };
  const std::vector<Case> cases = {
      {"OPEN_TUNNEL", wrap(ParseOpenTunnel), 8},
      {"CLOSE_TUNNEL", wrap(ParseCloseTunnel), 2},
      {"TUNNEL_TIMEOUT", wrap(ParseTunnelTimeout), 2},
      {"PEER_STATUS", wrap(ParsePeerStatus), 1},
      {"PEER_TIMEOUT", wrap(ParsePeerTimeout), 2},
      {"PING", wrap(ParsePingPong), 10},
      {"REQUEST_TUNNEL_NACK", wrap(ParseRequestTunnelNACK), 3},
      {"RECORDING", wrap(ParseRecording), 1},
  };
  for (const auto& c : cases) {
    // Zeros suit the minimum sizes: in OPEN_TUNNEL byte 7 is the target length, and 0 there asks
    // for no further bytes.
    Bytes zeros(c.min + 4, 0);
    std::span<const uint8_t> all(zeros);
    // Tries each shorter length from the empty span upwards, so for OPEN_TUNNEL 0 to 7 bytes.
    for (size_t n = 0; n < c.min; ++n) {
      auto st = c.parse(all.first(n));
      ASSERT_FALSE(st.has_value()) << c.name << " with " << n << " bytes";
      EXPECT_TRUE(st.error().Is(ErrTruncatedPacket())) << c.name;
      EXPECT_EQ(st.error().Message(), "truncated packet");
    }
    EXPECT_TRUE(c.parse(all.first(c.min)).has_value()) << c.name;
    EXPECT_TRUE(c.parse(all).has_value()) << c.name << " with extra bytes";
  }
}

TEST(PayloadsTest, OpenTunnelFieldOffsets) {
  // The 4 at offset 7 ends the target after "@rtp", which keeps the trailing 0xEE out of
  // TargetAddr.
  Bytes p = {0x01,
             0x02,              // tunnel id 0x0102
             TunnelUDPForward,  // type
             0x13,
             0x88,  // server port 5000
             0x1F,
             0x90,  // local port 8080
             4,
             '@',
             'r',
             't',
             'p',    // target
             0xEE};  // ignored
  auto ot = ParseOpenTunnel(p);
  ASSERT_TRUE(ot.has_value());
  EXPECT_EQ(ot->TunnelID, 0x0102);
  EXPECT_EQ(ot->Type, TunnelUDPForward);
  EXPECT_EQ(ot->ServerPort, 5000);
  EXPECT_EQ(ot->LocalPort, 8080);
  EXPECT_EQ(ot->TargetAddr, "@rtp");
}

TEST(PayloadsTest, OpenTunnelTargetLength) {
  Bytes emptyTarget = {0, 1, 1, 0, 0, 0, 0, 0};
  auto ot = ParseOpenTunnel(emptyTarget);
  ASSERT_TRUE(ot.has_value());
  EXPECT_EQ(ot->TargetAddr, "");

  // The fixed 8 bytes are present, but the length byte asks for 5 more and 4 follow: 13 needed, 12
  // given. The minimum length check alone would let this through.
  Bytes shortTarget = {0, 1, 1, 0, 0, 0, 0, 5, 'a', 'b', 'c', 'd'};
  auto bad = ParseOpenTunnel(shortTarget);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Is(ErrTruncatedPacket()));
}

TEST(PayloadsTest, SmallParsers) {
  // The third byte shows that the two-byte parsers stop after offset 1; ParseRecording takes the
  // first byte alone.
  Bytes two = {0xAB, 0xCD, 0xFF};
  EXPECT_EQ(ParseCloseTunnel(two)->TunnelID, 0xABCD);
  EXPECT_EQ(ParseTunnelTimeout(two)->TunnelID, 0xABCD);
  EXPECT_EQ(ParsePeerTimeout(two)->TimeoutSec, 0xABCD);
  EXPECT_EQ(ParseRecording(two)->Action, 0xAB);

  Bytes peerDown = {2};
  EXPECT_NE(ParsePeerStatus(peerDown)->Status, PeerStatusUp);

  Bytes nack = {0x00, 0x07, NACKReasonDuplicate};
  auto n = ParseRequestTunnelNACK(nack);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->RequestID, 7);
  EXPECT_EQ(n->Reason, NACKReasonDuplicate);

  // This payload is bare text without a length prefix, so the parser returns a string and an empty
  // payload is valid.
  Bytes reason = {'i', 'n', ' ', 'u', 's', 'e'};
  EXPECT_EQ(ParseRegisterNACK(reason), "in use");
  EXPECT_EQ(ParseRegisterNACK({}), "");
}

TEST(PayloadsTest, DetectionArm) {
  // 00 00 03 E8 is 1000, 05 00 is 1280, and the last byte is the quality.
  Bytes full = {0x00, 0x00, 0x03, 0xE8, 0x05, 0x00, 80};
  auto a = ParseDetectionArmPayload(full);
  EXPECT_EQ(a.CadenceMs, 1000u);
  EXPECT_EQ(a.MaxLongEdge, 1280);
  EXPECT_EQ(a.JPEGQuality, 80);

  // Six bytes hold a complete cadence and edge, yet the result is all zeros: this parser has no
  // error to return and gives no partial values.
  auto zero = ParseDetectionArmPayload(std::span<const uint8_t>(full).first(6));
  EXPECT_EQ(zero.CadenceMs, 0u);
  EXPECT_EQ(zero.MaxLongEdge, 0);
  EXPECT_EQ(zero.JPEGQuality, 0);
}

TEST(PayloadsTest, PongEchoesFirstTenBytesOfPing) {
  // Two bytes of sequence and eight of timestamp make the ten that are echoed; AA BB lies beyond
  // them.
  Bytes ping = {0x12, 0x34, 1, 2, 3, 4, 5, 6, 7, 8, 0xAA, 0xBB};
  auto p = ParsePingPong(ping);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->Seq, 0x1234);
  EXPECT_EQ(p->Timestamp, 0x0102030405060708u);
  EXPECT_EQ(SerializePingPong(*p), Bytes(ping.begin(), ping.begin() + 10));
}

TEST(PayloadsTest, RegisterForSession42) {
  // HMAC-SHA256 of 00 00 00 2A under the key "test-api-key".
  const std::string key = "test-api-key";
  const uint8_t session[] = {0, 0, 0, 42};
  auto mac = base::HMACSHA256(base::AsBytes(key), session);
  EXPECT_EQ(base::HexEncode(mac),
            "5038a6952e3e20a0de0ede87797aff5ba670a6d216b5f4e53d169abc1cb54193");
  Bytes payload = SerializeRegister(RoleProxy, ProtocolVersion, mac);
  // Role and version take one byte each and the 32-byte MAC follows unchanged.
  ASSERT_EQ(payload.size(), RegisterPayloadLen);
  EXPECT_EQ(payload[0], 1);
  EXPECT_EQ(payload[1], 1);
  EXPECT_EQ(Bytes(payload.begin() + 2, payload.end()), Bytes(mac.begin(), mac.end()));
}

TEST(PayloadsTest, FixedLayouts) {
  // 5004 is 0x138C, and 8554 in the next check is 0x216A.
  EXPECT_EQ(SerializeTunnelReady(0x0102, 5004), (Bytes{0x01, 0x02, 0x13, 0x8C}));
  EXPECT_EQ(SerializeRequestTunnel(9, 8554), (Bytes{0x00, 0x09, 0x21, 0x6A}));
  // One reason byte, four bytes, then a signed 64-bit number in two's complement: -2 becomes seven
  // FF and one FE.
  EXPECT_EQ(SerializeDetectionStatus({DetectionReasonGrabUnavailable, 0x01020304, -2}),
            (Bytes{3, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
}

TEST(PayloadsTest, TunnelErrorTextIsCutOrZeroFilled) {
  std::string longText(40, 'x');
  // Cycling letters make a shifted or misplaced cut visible, which a run of equal characters would
  // hide.
  for (size_t i = 0; i < longText.size(); ++i) longText[i] = static_cast<char>('a' + i % 26);
  Bytes cut = SerializeTunnelError(7, longText);
  // Two id bytes and a fixed 32-byte text field; the last 8 of the 40 characters are lost.
  ASSERT_EQ(cut.size(), 34u);
  EXPECT_EQ(std::string(cut.begin() + 2, cut.end()), longText.substr(0, 32));

  Bytes padded = SerializeTunnelError(0x0203, "dial failed");
  ASSERT_EQ(padded.size(), 34u);
  EXPECT_EQ(padded[0], 0x02);
  EXPECT_EQ(padded[1], 0x03);
  EXPECT_EQ(std::string(padded.begin() + 2, padded.begin() + 13), "dial failed");
  // "dial failed" has 11 characters and ends at offset 13, leaving 32 - 11 = 21 zeros.
  EXPECT_EQ(Bytes(padded.begin() + 13, padded.end()), Bytes(21, 0));
}

TEST(PayloadsTest, RecordingStatus) {
  // Status, name length, name, reason length 0, then 1.5 as a big-endian IEEE double, 3F F8 and
  // six zeros.
  Bytes p = SerializeRecordingStatusFull(RecordingStatusActive, "rec.mp4", "", 1.5);
  EXPECT_EQ(p, (Bytes{1, 7, 'r', 'e', 'c', '.', 'm', 'p', '4', 0, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0}));

  // Lengths are single bytes. Without clipping, 300 would be stored as 44 and 256, the first
  // length that does not fit, as 0.
  std::string longName(300, 'n');
  std::string longReason(256, 'r');
  Bytes cut = SerializeRecordingStatusFull(RecordingStatusError, longName, longReason, 0);
  ASSERT_EQ(cut.size(), 3u + 255 + 255 + 8);
  EXPECT_EQ(cut[1], 255);
  EXPECT_EQ(std::string(cut.begin() + 2, cut.begin() + 257), std::string(255, 'n'));
  // The reason's length byte follows the clipped name: 2 + 255 = 257.
  EXPECT_EQ(cut[257], 255);
}

}  // namespace
}  // namespace tavix::protocol
