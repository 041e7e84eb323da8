/*
 * Checks the bucket bookkeeping and window sums with hand-picked seconds instead of a clock.
 * Window results depend on recorded times alone, so the tests need no waiting.
 */
#include "lossbucket/tracker.h"

#include <gtest/gtest.h>

namespace tavix::lossbucket {
namespace {

TEST(TrackerTest, SameSecondSumsAndOlderSecondsAreIgnored) {
  Tracker t(300);
  t.Record(100, 10, 1);
  t.Record(100, 5, 2);
  // Second 100 is already the newest, so these large counts must leave no trace in the sums below.
  t.Record(99, 1000, 1000);
  t.Record(101, 20, 0);
  EXPECT_EQ(t.Buckets(), (std::deque<Bucket>{{100, 15, 3}, {101, 20, 0}}));

  auto r1 = t.WindowRate(1);
  EXPECT_EQ(r1.Total, 20u);
  EXPECT_EQ(r1.Lost, 0u);
  EXPECT_EQ(r1.Percent, 0);
  auto r0 = t.WindowRate(0);  // counts as 1
  EXPECT_EQ(r0.Total, 20u);
  auto r2 = t.WindowRate(2);
  EXPECT_EQ(r2.Total, 35u);
  EXPECT_EQ(r2.Lost, 3u);
  // Total counts received packets only, so 3 lost beside 35 received is 3 of 38.
  EXPECT_DOUBLE_EQ(r2.Percent, 3.0 / 38.0 * 100);
}

TEST(TrackerTest, EmptyAndCapacity) {
  Tracker t(300);
  auto r = t.WindowRate(10);
  EXPECT_EQ(r.Total + r.Lost, 0u);
  EXPECT_EQ(r.Percent, 0);
  // One second more than the cap: recording 301 pushes out second 1.
  for (int64_t s = 1; s <= 301; ++s) t.Record(s, 1, 0);
  auto b = t.Buckets();
  ASSERT_EQ(b.size(), 300u);
  EXPECT_EQ(b.front().UnixSec, 2);
  EXPECT_EQ(b.back().UnixSec, 301);
  // Seconds without traffic have no bucket: a window reaches back in time, not in buckets.
  t.Record(400, 1, 1);
  // The cutoff is 400 - 50 = 350, so second 301, the next newest bucket, is already outside.
  EXPECT_EQ(t.WindowRate(50).Total, 1u);
}

TEST(TrackerTest, MonotonicDelta) {
  EXPECT_EQ(MonotonicDelta(10, 4), 6u);
  EXPECT_EQ(MonotonicDelta(4, 10), 0u);
  EXPECT_EQ(MonotonicDelta(7, 7), 0u);
}

}  // namespace
}  // namespace tavix::lossbucket
