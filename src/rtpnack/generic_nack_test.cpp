/*
 * Checks the generic NACK encoder byte for byte and field by field, then the lists it must refuse
 * and the grouping done by Coalesce. The lists sit on the edges of the 17-number span of one
 * entry.
 */
#include "rtpnack/generic_nack.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavix::rtpnack {
namespace {

using Seqs = std::vector<uint16_t>;

TEST(GenericNACKTest, SingleNumberGoldenBytes) {
  auto got = Encode(1, 2, Seqs{100});
  ASSERT_TRUE(got);
  // Length 3 stands for four 32-bit words, 16 bytes. The last four bytes are PID 100 (0x64) and an
  // empty BLP.
  EXPECT_EQ(*got, (std::vector<uint8_t>{0x81, 0xcd, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                        0x00, 0x02, 0x00, 0x64, 0x00, 0x00}));
}

// PID and BLP of each FCI entry, and the length field, for a table of lists.
TEST(GenericNACKTest, EntriesAndLengthField) {
  struct Case {
    Seqs seqs;
    std::vector<std::pair<uint16_t, uint16_t>> entries;
  };
  // 116 is the last number PID 100 can reach (bit 15) and 117 needs its own entry. Likewise 47
  // lies 17 after 30.
  const std::vector<Case> cases = {
      {{100, 101, 116}, {{100, 0x8001}}},
      {{100, 117}, {{100, 0}, {117, 0}}},
      {{0, 65535}, {{0, 0}, {65535, 0}}},
      {{10, 11, 12, 13, 14}, {{10, 0x000f}}},
      {{1, 2, 30, 31, 47}, {{1, 0x0001}, {30, 0x0001}, {47, 0}}},
  };
  for (const auto& c : cases) {
    auto got = Encode(0xaabbccdd, 0x11223344, c.seqs);
    ASSERT_TRUE(got);
    const auto& p = *got;
    ASSERT_EQ(p.size(), HeaderSize + FCISize * c.entries.size());
    EXPECT_EQ(p[0], 0x81);
    EXPECT_EQ(p[1], PacketTypeRTPFB);
    EXPECT_EQ(p[2] << 8 | p[3], static_cast<int>(c.entries.size() + 2));
    EXPECT_EQ((std::vector<uint8_t>(p.begin() + 4, p.begin() + 12)),
              (std::vector<uint8_t>{0xaa, 0xbb, 0xcc, 0xdd, 0x11, 0x22, 0x33, 0x44}));
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const size_t off = HeaderSize + FCISize * i;
      EXPECT_EQ(p[off] << 8 | p[off + 1], c.entries[i].first) << "entry " << i;
      EXPECT_EQ(p[off + 2] << 8 | p[off + 3], c.entries[i].second) << "entry " << i;
    }
  }
}

TEST(GenericNACKTest, RejectsListsThatAreNotStrictlyIncreasing) {
  // The last list is in order across the wrap, but is refused because the comparison is plain
  // unsigned.
  for (const Seqs& bad : {Seqs{}, Seqs{5, 5}, Seqs{7, 6}, Seqs{65535, 0}}) {
    auto got = Encode(1, 2, bad);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(ErrInvalid()));
    EXPECT_EQ(got.error().Message(), "rtpnack: invalid packet");
  }
}

TEST(GenericNACKTest, CoalesceSkipsRepeatsOfThePID) {
  EXPECT_TRUE(Coalesce(Seqs{}).empty());
  // The second 3 is dropped; 19 is 16 after 3 and stays, 20 is 17 after it and starts the next
  // group.
  EXPECT_EQ(Coalesce(Seqs{3, 3, 4, 19, 20, 21}), (std::vector<Seqs>{{3, 4, 19}, {20, 21}}));
}

}  // namespace
}  // namespace tavix::rtpnack
