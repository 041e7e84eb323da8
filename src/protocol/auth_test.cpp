/*
 * Pins the exact bytes of the authenticated envelopes for a fixed key and session. Golden hex
 * strings fix the unauthenticated front and the trailing 32-byte MAC separately, so a mismatch
 * shows which half moved. The other cases compare two results that differ in one input, which
 * shows what the MAC covers, or check how an oversized user id is cut.
 */
#include "protocol/auth.h"

#include <gtest/gtest.h>

#include <string>

#include "base/crypto.h"
#include "protocol/constants.h"

namespace tavix::protocol {
namespace {

const std::string kKey = "test-api-key";
constexpr uint32_t kSession = 0x12345678;

std::string hexRange(const Bytes& b, size_t from, size_t to) {
  return base::HexEncode(std::span<const uint8_t>(b).subspan(from, to - from));
}

TEST(AuthTest, TunnelRegisterGolden) {
  Bytes env = BuildTunnelRegisterEnvelope(base::AsBytes(kKey), RoleProxy, kSession, 7);
  ASSERT_EQ(env.size(), TCPConnectPrefixLen);
  // Reads as magic 5456, version 02, type 0x31 (49), session 12345678, tunnel 07 and role 01; the
  // MAC starts at byte 10.
  EXPECT_EQ(hexRange(env, 0, 10), "54560231123456780701");
  // HMAC over "TV" 02 01 12345678 07.
  EXPECT_EQ(hexRange(env, 10, 42),
            "fb20edc96d5413eb5b6ca2d31f6b34d916e84c1781623b74e48c00b8e683a988");
}

TEST(AuthTest, TypesFortyNineAndFiftyDifferOnlyInType) {
  Bytes reg = BuildTunnelRegisterEnvelope(base::AsBytes(kKey), RoleClient, kSession, 3);
  Bytes tcp = BuildTCPTunnelConnectEnvelope(base::AsBytes(kKey), RoleClient, kSession, 3);
  ASSERT_EQ(reg.size(), tcp.size());
  EXPECT_EQ(reg[3], TypeTunnelRegister);
  EXPECT_EQ(tcp[3], TypeTCPTunnelConnect);
  // Patching the type byte alone makes the envelopes equal, so the MAC does not depend on the
  // message type.
  tcp[3] = reg[3];
  EXPECT_EQ(reg, tcp);
}

TEST(AuthTest, RoleIsInsideTheMAC) {
  auto proxy = computeTunnelRegisterMAC(base::AsBytes(kKey), RoleProxy, kSession, 3);
  auto client = computeTunnelRegisterMAC(base::AsBytes(kKey), RoleClient, kSession, 3);
  EXPECT_NE(proxy, client);
}

TEST(AuthTest, OperatorIdentityEmptyUserID) {
  Bytes env = BuildOperatorIdentityEnvelope(base::AsBytes(kKey), kSession, "");
  ASSERT_EQ(env.size(), 43u);
  EXPECT_EQ(hexRange(env, 0, 11), "5456023312345678000000");
  // HMAC over the 7 bytes "TV" 02 12345678.
  EXPECT_EQ(hexRange(env, 11, 43),
            "fe57d57e6c030e3936d2afb6bf87826a845a0294e2950e68f2c82ab83dfe7ff4");
}

TEST(AuthTest, OperatorIdentityWithUserID) {
  Bytes env = BuildOperatorIdentityEnvelope(base::AsBytes(kKey), kSession, "alice");
  ASSERT_EQ(env.size(), 48u);
  EXPECT_EQ(hexRange(env, 0, 16), "5456023312345678000005616c696365");
  EXPECT_EQ(hexRange(env, 16, 48),
            "45efc97941dadbd4aacb130d84a915a14375aea2ff59c0bc6fc6b54a89b8a66f");
}

TEST(AuthTest, OversizedUserIDIsCutToTheLengthField) {
  std::string user(70000, 'u');
  Bytes env = BuildOperatorIdentityEnvelope(base::AsBytes(kKey), kSession, user);
  // 9 header bytes, 2 length bytes, 65535 id bytes and 32 MAC bytes.
  ASSERT_EQ(env.size(), 43u + 0xFFFF);
  EXPECT_EQ(env[9], 0xFF);
  EXPECT_EQ(env[10], 0xFF);
  // The MAC must match the cut id, so the receiver can verify it from the bytes sent.
  auto mac = computeOperatorIdentityMAC(base::AsBytes(kKey), kSession, user.substr(0, 0xFFFF));
  EXPECT_EQ(Bytes(env.end() - 32, env.end()), Bytes(mac.begin(), mac.end()));
}

}  // namespace
}  // namespace tavix::protocol
