/*
 * Checks DecodeNACK on a well-formed packet, on one malformed packet per error text, and at the
 * largest count. The malformed table moves through the decoder's checks in their order, so each
 * packet passes the earlier checks and fails at the named one.
 */
#include "rtpnack/relay_nack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::rtpnack {
namespace {

// Takes ints so that characters and values such as 0xff can share one list without narrowing
// errors.
std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(RelayNACKTest, DecodesSSRCAndSeqsInPacketOrder) {
  auto buf = bytes({'N', 'C', 'K', '!', 1, 0xde, 0xad, 0xbe, 0xef, 3, 0x00, 0x64, 0xff, 0xff, 0x00,
                    0x64, 0x99});  // duplicate kept, trailing byte ignored
  ASSERT_TRUE(IsNACK(buf));
  auto got = DecodeNACK(buf);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->SSRC, 0xdeadbeefu);
  EXPECT_EQ(got->Seqs, (std::vector<uint16_t>{100, 65535, 100}));
}

TEST(RelayNACKTest, RejectsMalformedPacketsWithTheirTexts) {
  std::vector<uint8_t> full32 = bytes({'N', 'C', 'K', '!', 1, 0, 0, 0, 1, 32});
  // Ten header bytes plus 32 numbers of two bytes each, all zero: the exact size for the maximum
  // count.
  full32.resize(10 + 64, 0);
  struct Case {
    std::string name;
    std::vector<uint8_t> buf;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty", {}, "protocol: not a NACK packet"},
      {"three bytes of magic", bytes({'N', 'C', 'K'}), "protocol: not a NACK packet"},
      {"last magic byte differs, long",
       bytes({'N', 'C', 'K', '?', 1, 0, 0, 0, 1, 1, 0, 5, 0, 0, 0, 0}),
       "protocol: not a NACK packet"},
      {"nine bytes", bytes({'N', 'C', 'K', '!', 1, 0, 0, 0, 1}), "protocol: NACK truncated header"},
      {"sub-type 2", bytes({'N', 'C', 'K', '!', 2, 0, 0, 0, 1, 1, 0, 5}),
       "protocol: unknown NACK sub-type"},
      {"count 0", bytes({'N', 'C', 'K', '!', 1, 0, 0, 0, 1, 0}), "protocol: NACK with zero seqs"},
      {"count 33", bytes({'N', 'C', 'K', '!', 1, 0, 0, 0, 1, 33}),
       "protocol: NACK seq count too large"},
      {"count 1, no body", bytes({'N', 'C', 'K', '!', 1, 0, 0, 0, 1, 1}),
       "protocol: NACK truncated body"},
      {"count 2, one seq", bytes({'N', 'C', 'K', '!', 1, 0, 0, 0, 1, 2, 0, 5}),
       "protocol: NACK truncated body"},
  };
  for (const auto& c : cases) {
    auto got = DecodeNACK(c.buf);
    // Must stop the test here, because the next line reads an error that exists only on failure.
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
  }
  // The 16-byte case whose fourth byte is '?': length alone must not make it a NACK.
  EXPECT_FALSE(IsNACK(cases[2].buf));

  auto max = DecodeNACK(full32);
  ASSERT_TRUE(max);
  EXPECT_EQ(max->Seqs.size(), 32u);
}

}  // namespace
}  // namespace tavix::rtpnack
