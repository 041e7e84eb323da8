#include "base/backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>

namespace tavix::base {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(Backoff, DoubleUpToStopsAtTheCap) {
  struct Case {
    nanoseconds wait, max, want;
  };
  constexpr nanoseconds kMax = nanoseconds::max();
  const Case cases[] = {
      {1s, 30s, 2s},
      {15s, 30s, 30s},
      {16s, 30s, 30s},  // 32 s is past the cap
      {30s, 30s, 30s},
      {45s, 30s, 30s},  // a first wait above the cap comes down to it
      {0s, 30s, 0s},
      {3ns, 7ns, 6ns},  // an odd cap: 2 * 3 fits, 2 * 4 does not
      {4ns, 7ns, 7ns},
      {kMax / 2, kMax, kMax - 1ns},
      {kMax / 2 + 1ns, kMax, kMax},  // the doubling would overflow
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DoubleUpTo(c.wait, c.max), c.want) << c.wait.count() << " " << c.max.count();
  }
  // The cap may be written in a coarser unit than the wait.
  EXPECT_EQ(DoubleUpTo(nanoseconds(800ms), std::chrono::milliseconds(1000)), 1s);
}

TEST(Backoff, DoubledTimesCountsDoublings) {
  struct Case {
    nanoseconds first;
    int times;
    nanoseconds max, want;
  };
  constexpr nanoseconds kMax = nanoseconds::max();
  const Case cases[] = {
      {500ms, 0, 5s, 500ms},   {500ms, 1, 5s, 1s},   {500ms, 3, 5s, 4s}, {500ms, 4, 5s, 5s},
      {500ms, 50, 5s, 5s},     {1s, -3, 60s, 1s},    {10s, 0, 1s, 1s},   {0s, 100, 1s, 0s},
      {1s, INT_MAX, 60s, 60s}, {1s, 62, kMax, kMax},  // 2^62 s does not fit: the cap
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DoubledTimes(c.first, c.times, c.max), c.want)
        << c.first.count() << " x" << c.times << " max " << c.max.count();
  }
}

}  // namespace
}  // namespace tavix::base
