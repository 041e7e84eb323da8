/*
 * Feeds tiny hand-made units to a clock in stream order and compares the time returned for each.
 * The clock counts pictures between calls, so the order of units matters and every case starts
 * with a new clock.
 */
#include "simulator/picture_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::simulator {
namespace {

using Bytes = std::vector<uint8_t>;

// A unit of `type`; slices say whether they start at macroblock 0 (a new picture).
Bytes unit(int type, bool firstSlice = true) {
  // The low five bits of the first byte hold the type. 0x88 has its top bit set, which reads as
  // macroblock 0; 0x20 has it clear, so the slice continues the current picture.
  return Bytes{static_cast<uint8_t>(0x60 | type), static_cast<uint8_t>(firstSlice ? 0x88 : 0x20)};
}

TEST(PictureClockTest, Streams) {
  struct Case {
    std::string name;
    int fps;
    std::vector<Bytes> units;
    std::vector<uint64_t> want;
  };
  const std::vector<Case> cases = {
      {"parameter sets carry the time of the picture they open",
       30,
       {unit(7), unit(8), unit(6), unit(5), unit(1), unit(1), unit(7), unit(8), unit(5)},
       {0, 0, 0, 0, 33333, 66666, 100000, 100000, 100000}},
      {"several slices per picture",
       25,
       {unit(7), unit(8), unit(5), unit(5, false), unit(1), unit(1, false), unit(1, false),
        unit(1)},
       {0, 0, 0, 0, 40000, 40000, 40000, 80000}},
      {"access unit delimiters open pictures",
       10,
       {unit(9), unit(5), unit(9), unit(1), unit(9), unit(1)},
       {0, 0, 100000, 100000, 200000, 200000}},
      {"a truncated slice does not start a picture",
       30,
       {unit(5), Bytes{0x41}, Bytes{0x41}},
       {0, 0, 0}},
  };
  for (const auto& c : cases) {
    PictureClock clock(c.fps);
    std::vector<uint64_t> got;
    for (const auto& u : c.units) got.push_back(clock.ptsFor(u));
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(PictureClockTest, TimesDoNotDriftOverLongRuns) {
  PictureClock clock(30);
  uint64_t pts = 0;
  // The first slice belongs to picture 0, so 301 calls end on picture 300. Adding up 33,333 each
  // time would give 9,999,900.
  for (int i = 0; i <= 300; ++i) pts = clock.ptsFor(unit(1));
  EXPECT_EQ(pts, 10'000'000u);  // picture 300 at exactly 10 s, not 300 x 33,333 µs
}

}  // namespace
}  // namespace tavix::simulator
