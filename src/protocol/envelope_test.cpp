/*
 * Checks the envelope codec against hand-written byte sequences and against itself. Malformed
 * datagrams establish which error wins when several apply, golden bytes fix the layout, and a
 * round trip shows that decoding refers to the input instead of copying it. The reason texts of
 * refused tunnel requests are checked here too.
 */
#include "protocol/envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/constants.h"

namespace tavix::protocol {
namespace {

TEST(EnvelopeTest, DecodeChecksLengthThenMagicThenVersion) {
  struct Case {
    std::string name;
    Bytes datagram;
    const base::Error* want;  // nullptr: decodes
  };
  // Each rejected row fits its expected error even where a later check would fail too: the
  // three-byte row also has a wrong magic but must report truncation. The 8-byte row is one short
  // of a header, and the last row is the smallest datagram that decodes.
  const std::vector<Case> cases = {
      {"8 bytes with a good header start", {0x54, 0x56, 2, 4, 0, 0, 0, 1}, &ErrTruncatedPacket()},
      {"wrong magic and short", {0x00, 0x00, 2}, &ErrTruncatedPacket()},
      {"empty", {}, &ErrTruncatedPacket()},
      {"wrong magic", {0x56, 0x54, 2, 4, 0, 0, 0, 1, 0}, &ErrInvalidMagic()},
      {"version 1", {0x54, 0x56, 1, 4, 0, 0, 0, 1, 0}, &ErrInvalidPayload()},
      {"version 3", {0x54, 0x56, 3, 4, 0, 0, 0, 1, 0}, &ErrInvalidPayload()},
      {"9 bytes", {0x54, 0x56, 2, 4, 0, 0, 0, 1, 0}, nullptr},
  };
  for (const auto& c : cases) {
    auto env = DecodeEnvelope(c.datagram);
    if (c.want == nullptr) {
      EXPECT_TRUE(env.has_value()) << c.name;
    } else {
      // ASSERT leaves the test here, because error() may only be read when the result holds no
      // value.
      ASSERT_FALSE(env.has_value()) << c.name;
      EXPECT_TRUE(env.error().Is(*c.want)) << c.name << ": " << env.error().Message();
    }
  }
}

TEST(EnvelopeTest, ErrorTexts) {
  EXPECT_EQ(ErrTruncatedPacket().Message(), "truncated packet");
  EXPECT_EQ(ErrInvalidMagic().Message(), "invalid magic bytes");
  EXPECT_EQ(ErrInvalidPayload().Message(), "invalid payload");
}

TEST(EnvelopeTest, NineByteDatagramHasEmptyPayload) {
  Bytes datagram = {0x54, 0x56, 2, TypeKeepaliveACK, 0xDE, 0xAD, 0xBE, 0xEF, 0};
  auto env = DecodeEnvelope(datagram);
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->Type, TypeKeepaliveACK);
  EXPECT_EQ(env->SessionID, 0xDEADBEEFu);
  EXPECT_EQ(env->TunnelID, 0);
  EXPECT_TRUE(env->Payload.empty());
}

TEST(EnvelopeTest, DisconnectGoldenBytes) {
  const uint8_t reason[] = {DisconnectReasonUserQuit};
  // The final two zero bytes are different fields: tunnel id 0, then the one-byte payload with
  // reason 0.
  Bytes got = EncodeEnvelope(Envelope{TypeDisconnect, 0x0A0B0C0D, TunnelIDControl, reason});
  EXPECT_EQ(got, (Bytes{0x54, 0x56, 0x02, 0x07, 0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x00}));
}

// A header sent beside its payload (the gathered send) is the front of the whole envelope.
TEST(EnvelopeTest, HeaderAloneIsTheEnvelopesFirstNineBytes) {
  // Envelope only views its payload, so this array must outlive every use of env.
  const uint8_t reason[] = {DisconnectReasonUserQuit};
  const Envelope env{TypeDisconnect, 0x0A0B0C0D, TunnelIDControl, reason};
  const auto header = EncodeEnvelopeHeader(env);
  Bytes joined(header.begin(), header.end());
  joined.insert(joined.end(), std::begin(reason), std::end(reason));
  EXPECT_EQ(joined, EncodeEnvelope(env));
}

TEST(EnvelopeTest, RoundTripKeepsFieldsAndPayloadPointsIntoBuffer) {
  const uint8_t payload[] = {1, 2, 3, 4, 5};
  // The header carries the low 8 bits of a 16-bit tunnel id.
  uint16_t tunnelID = 0x0103;
  // The cast keeps the low byte: 0x0103 becomes 0x03, so the high byte cannot be recovered from
  // the header.
  Bytes wire =
      EncodeEnvelope(Envelope{TypeTunnelData, 0x00AB12CD, static_cast<uint8_t>(tunnelID), payload});
  ASSERT_EQ(wire.size(), HeaderSizeV2 + sizeof payload);
  EXPECT_EQ(wire[8], 0x03);

  auto env = DecodeEnvelope(wire);
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->Type, TypeTunnelData);
  EXPECT_EQ(env->SessionID, 0x00AB12CDu);
  EXPECT_EQ(env->TunnelID, 0x03);
  EXPECT_EQ(Bytes(env->Payload.begin(), env->Payload.end()), Bytes(payload, payload + 5));
  // Equal addresses, not just equal contents, prove that nothing was copied; wire must therefore
  // outlive env.
  EXPECT_EQ(env->Payload.data(), wire.data() + HeaderSizeV2);
}

TEST(ConstantsTest, NACKReasonTexts) {
  EXPECT_EQ(NACKReasonText(NACKReasonNoClient), "client not connected");
  EXPECT_EQ(NACKReasonText(NACKReasonPortExhausted), "server ports exhausted");
  EXPECT_EQ(NACKReasonText(NACKReasonDuplicate), "duplicate request");
  // Values on either side of the defined range 1 to 3 take the fallback.
  EXPECT_EQ(NACKReasonText(0), "unknown");
  EXPECT_EQ(NACKReasonText(200), "unknown");
}

}  // namespace
}  // namespace tavix::protocol
