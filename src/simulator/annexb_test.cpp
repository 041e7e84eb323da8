/*
 * Checks the Annex-B splitting in both its forms against one shared table: the whole-buffer
 * function, and the stream splitter fed the same bytes in pieces of varying size. Both must give
 * the same units, so a new row in the table covers both. Further tests pin what the table can't
 * show: when a unit is handed out, the size limit, that the results are views, and the type bits.
 */
#include "simulator/annexb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavix::simulator {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies each view into its own vector so that results compare by content.
std::vector<Bytes> split(const Bytes& stream) {
  std::vector<Bytes> out;
  for (auto unit : splitAnnexBNALs(stream)) out.emplace_back(unit.begin(), unit.end());
  return out;
}

struct SplitCase {
  std::string name;
  Bytes stream;
  std::vector<Bytes> want;
};

const std::vector<SplitCase>& splitCases() {
  // In the back-to-back case the second start code closes a unit of length zero, which is not
  // reported.
  static const std::vector<SplitCase> cases = {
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
  return cases;
}

TEST(SplitAnnexBNALsTest, Cases) {
  for (const auto& c : splitCases()) {
    EXPECT_EQ(split(c.stream), c.want) << c.name;
  }
}

// Fed in pieces of every size, so that start codes and units fall across piece boundaries.
TEST(AnnexBStreamSplitterTest, SameUnitsWhateverThePieces) {
  for (const auto& c : splitCases()) {
    // Piece 1 puts a boundary between all bytes, and the largest size hands the stream over in one
    // Push. The empty stream gets no Push at all, only Finish.
    for (size_t piece = 1; piece <= c.stream.size() + 1; ++piece) {
      AnnexBStreamSplitter splitter;
      std::vector<Bytes> got;
      auto collect = [&](std::span<const uint8_t> u) { got.emplace_back(u.begin(), u.end()); };
      for (size_t off = 0; off < c.stream.size(); off += piece) {
        const size_t n = std::min(piece, c.stream.size() - off);
        ASSERT_TRUE(splitter.Push(std::span<const uint8_t>(c.stream).subspan(off, n), collect));
      }
      splitter.Finish(collect);
      EXPECT_EQ(got, c.want) << c.name << ", pieces of " << piece;
    }
  }
}

TEST(AnnexBStreamSplitterTest, UnitsComeOutWhenTheNextStartCodeArrives) {
  AnnexBStreamSplitter splitter;
  std::vector<Bytes> got;
  auto collect = [&](std::span<const uint8_t> u) { got.emplace_back(u.begin(), u.end()); };
  ASSERT_TRUE(splitter.Push(Bytes{0, 0, 0, 1, 0x67, 0x42}, collect));
  // The unit 67 42 is complete here, but the splitter can't know that until another start code or
  // Finish.
  EXPECT_TRUE(got.empty());
  ASSERT_TRUE(splitter.Push(Bytes{0, 0, 0, 1, 0x68}, collect));
  // The buffer was 67 42 00 00 00 01 68. The start code is found at offset 3, and the zero at
  // offset 2 is taken off as its first byte, so the unit is bytes 0 to 1.
  EXPECT_EQ(got, (std::vector<Bytes>{{0x67, 0x42}}));
  splitter.Finish(collect);
  EXPECT_EQ(got, (std::vector<Bytes>{{0x67, 0x42}, {0x68}}));
  // Finish starts over: leftovers of the last stream do not leak into the next.
  ASSERT_TRUE(splitter.Push(Bytes{0xAA, 0, 0, 1, 0x41}, collect));
  splitter.Finish(collect);
  EXPECT_EQ(got.back(), (Bytes{0x41}));
  EXPECT_EQ(got.size(), 3u);
}

TEST(AnnexBStreamSplitterTest, UnitSizeIsBounded) {
  AnnexBStreamSplitter splitter(8);
  std::vector<Bytes> got;
  auto collect = [&](std::span<const uint8_t> u) { got.emplace_back(u.begin(), u.end()); };
  // Eleven bytes less the three of the start code leave an open unit of 8, exactly the limit,
  // which still passes. The next byte makes it 9.
  ASSERT_TRUE(splitter.Push(Bytes{0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}, collect));
  auto over = splitter.Push(Bytes{9}, collect);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Message(), "NAL unit larger than 8 bytes");
  // Junk before any start code never piles up.
  AnnexBStreamSplitter junk(8);
  // Before any start code a Push keeps just the last two bytes, which could begin one, so 400
  // bytes never come near the limit of 8.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(junk.Push(Bytes{0x55, 0x55, 0x55, 0x55}, collect));
  EXPECT_TRUE(got.empty());
}

TEST(SplitAnnexBNALsTest, UnitsAreViewsIntoTheStream) {
  const Bytes stream = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68};
  auto units = splitAnnexBNALs(stream);
  ASSERT_EQ(units.size(), 2u);
  // Unit 0 begins after the four-byte start code, at offset 4. Unit 1 begins after the three-byte
  // one at offsets 6 to 8, at offset 9.
  EXPECT_EQ(units[0].data(), stream.data() + 4);
  EXPECT_EQ(units[1].data(), stream.data() + 9);
}

TEST(NalTypeTest, LowFiveBitsOfTheFirstByte) {
  EXPECT_EQ(nalType({}), 0);
  // 0x67 is 0110 0111 in binary; its low five bits, 00111, give 7.
  const Bytes sps = {0x67}, pps = {0x68}, idr = {0x65, 0x88}, slice = {0x41}, all = {0xFF};
  EXPECT_EQ(nalType(sps), 7);
  EXPECT_EQ(nalType(pps), 8);
  EXPECT_EQ(nalType(idr), 5);
  EXPECT_EQ(nalType(slice), 1);
  EXPECT_EQ(nalType(all), 31);
}

}  // namespace
}  // namespace tavix::simulator
