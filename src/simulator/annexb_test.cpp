#include "simulator/annexb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::simulator {
namespace {

using Bytes = std::vector<uint8_t>;

std::vector<Bytes> split(const Bytes& stream) {
  std::vector<Bytes> out;
  for (auto unit : splitAnnexBNALs(stream)) out.emplace_back(unit.begin(), unit.end());
  return out;
}

TEST(SplitAnnexBNALsTest, Cases) {
  struct Case {
    std::string name;
    Bytes stream;
    std::vector<Bytes> want;
  };
  const std::vector<Case> cases = {
      {"four-byte then three-byte start code", {0, 0, 0, 1, 0xAA, 0, 0, 1, 0xBB}, {{0xAA}, {0xBB}}},
      {"two start codes back to back", {0, 0, 1, 0, 0, 1, 0xAA}, {{0xAA}}},
      {"no start code", {0xAA, 0xBB}, {}},
      {"empty stream", {}, {}},
      {"shorter than a start code", {0, 0}, {}},
      {"ends with a start code", {0, 0, 1, 0xAA, 0xBB, 0, 0, 1}, {{0xAA, 0xBB}}},
      {"lone start code", {0, 0, 1}, {}},
      {"bytes before the first start code dropped", {0x11, 0x22, 0, 0, 1, 0x67}, {{0x67}}},
      // Only the one zero that belongs to a four-byte start code comes off the unit in front.
      {"extra zeros stay with the unit before",
       {0, 0, 1, 0xAA, 0, 0, 0, 0, 1, 0xBB},
       {{0xAA, 0}, {0xBB}}},
      {"zeros inside a unit are kept", {0, 0, 1, 0x65, 0, 0, 2, 0, 0}, {{0x65, 0, 0, 2, 0, 0}}},
      // Zero padding between start codes is kept as a unit of its own rather than lost silently.
      {"zero padding after a start code", {0, 0, 1, 0, 0, 0, 0, 1, 0x41}, {{0}, {0x41}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split(c.stream), c.want) << c.name;
  }
}

TEST(SplitAnnexBNALsTest, UnitsAreViewsIntoTheStream) {
  const Bytes stream = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68};
  auto units = splitAnnexBNALs(stream);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].data(), stream.data() + 4);
  EXPECT_EQ(units[1].data(), stream.data() + 9);
}

TEST(NalTypeTest, LowFiveBitsOfTheFirstByte) {
  EXPECT_EQ(nalType({}), 0);
  const Bytes sps = {0x67}, pps = {0x68}, idr = {0x65, 0x88}, slice = {0x41}, all = {0xFF};
  EXPECT_EQ(nalType(sps), 7);
  EXPECT_EQ(nalType(pps), 8);
  EXPECT_EQ(nalType(idr), 5);
  EXPECT_EQ(nalType(slice), 1);
  EXPECT_EQ(nalType(all), 31);
}

}  // namespace
}  // namespace tavix::simulator
