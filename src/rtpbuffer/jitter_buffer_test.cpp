/*
 * Tests the delay ring in two ways. The fixture's tests move a clock by hand and call TryRelease,
 * so release times are checked to the millisecond without sleeping. The WaitForRelease test needs
 * the real clock and a second thread, because that wait ignores the injected time source.
 */
#include "rtpbuffer/jitter_buffer.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

namespace tavix::rtpbuffer {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

class JitterBufferTest : public ::testing::Test {
 protected:
  // The buffer reads `now` through `this`, so changing the member moves its clock. It can't be
  // copied, so it must be returned directly as a temporary, which the caller's variable is built
  // from.
  JitterBuffer make(base::Duration delay) {
    return JitterBuffer(delay, [this] { return now; });
  }
  base::Clock::time_point now = base::Clock::time_point{} + std::chrono::hours(1);
};

// Counted from the first Enqueue, the packets are due at 100 ms and 130 ms. The clock stops at 99,
// 100 and 130 ms to test both sides of the first limit and then the second release.
TEST_F(JitterBufferTest, HoldsEachPacketForExactlyTheDelayInArrivalOrder) {
  JitterBuffer jb = make(100ms);
  jb.Enqueue(Bytes{1});
  now += 30ms;
  jb.Enqueue(Bytes{2, 2});
  Bytes out;
  now += 69ms;
  EXPECT_FALSE(jb.TryRelease(out));
  // A refused release must leave `out` as it was.
  EXPECT_TRUE(out.empty());
  now += 1ms;
  ASSERT_TRUE(jb.TryRelease(out));
  EXPECT_EQ(out, Bytes{1});
  EXPECT_FALSE(jb.TryRelease(out));  // the second is due 30 ms later
  now += 30ms;
  ASSERT_TRUE(jb.TryRelease(out));
  EXPECT_EQ(out, (Bytes{2, 2}));
  EXPECT_EQ(jb.Enqueued(), 2u);
  EXPECT_EQ(jb.Released(), 2u);
  EXPECT_EQ(jb.Count(), 0u);
}

TEST_F(JitterBufferTest, The513thPacketDropsTheOldest) {
  JitterBuffer jb = make(10ms);
  for (int i = 0; i < 513; ++i) {
    // The index goes in as two bytes, low byte first, because one byte would repeat after 256
    // packets: 512 becomes {0, 2}.
    jb.Enqueue(Bytes{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
  }
  EXPECT_EQ(jb.Dropped(), 1u);
  EXPECT_EQ(jb.Count(), 512u);
  EXPECT_EQ(jb.Enqueued(), 513u);
  // All packets went in at the same clock time, so this one step makes all 512 held ones due.
  now += 10ms;
  Bytes out;
  ASSERT_TRUE(jb.TryRelease(out));
  // Packet 0 was dropped, so packet 1 comes out first.
  EXPECT_EQ(out, (Bytes{1, 0}));
  int released = 1;
  while (jb.TryRelease(out)) ++released;
  EXPECT_EQ(released, 512);
  EXPECT_EQ(out, (Bytes{0, 2}));  // packet 512
}

// A packet longer than a normal slot is kept whole: cutting it would corrupt the video.
TEST_F(JitterBufferTest, LongPacketsAreKeptWhole) {
  // With no delay a packet is due at the moment it is stored, so the clock need not move.
  JitterBuffer jb = make(0ms);
  Bytes big(2000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  jb.Enqueue(big);
  jb.Enqueue(Bytes(1500, 0xab));
  Bytes out;
  ASSERT_TRUE(jb.TryRelease(out));
  EXPECT_EQ(out, big);
  ASSERT_TRUE(jb.TryRelease(out));
  EXPECT_EQ(out, Bytes(1500, 0xab));
}

TEST_F(JitterBufferTest, EmptyPacketChangesNothing) {
  JitterBuffer jb = make(0ms);
  jb.Enqueue(Bytes{});
  EXPECT_EQ(jb.Enqueued(), 0u);
  EXPECT_EQ(jb.Count(), 0u);
  Bytes out{9};
  EXPECT_FALSE(jb.TryRelease(out));
  EXPECT_EQ(out, Bytes{9});
}

// The writer's wait on the real clock: it sleeps through an empty buffer until a packet arrives,
// returns only once the oldest packet is due (TryRelease then succeeds), and ends with the context.
TEST(JitterBufferWaitTest, WakesForTheFirstPacketWhenItIsDueAndEndsWithTheContext) {
  JitterBuffer jb(20ms);
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  auto waiter = std::async(std::launch::async, [&, ctx = ctx] {
    const bool due = jb.WaitForRelease(ctx);
    Bytes out;
    return due && jb.TryRelease(out) && out == Bytes{7};
  });
  // The 50 ms wait is longer than the buffer's 20 ms delay, so time passing alone does not wake
  // the waiter.
  EXPECT_EQ(waiter.wait_for(50ms), std::future_status::timeout);  // nothing held: still asleep
  jb.Enqueue(Bytes{7});
  // The 10 s is only an upper limit for a slow machine; wait_for returns as soon as the result is
  // ready.
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());

  // A packet due in an hour leaves the end of the context as the only thing that can finish this
  // wait in time.
  JitterBuffer held(std::chrono::hours(1));
  held.Enqueue(Bytes{8});
  auto ended = std::async(std::launch::async, [&, ctx = ctx] { return held.WaitForRelease(ctx); });
  EXPECT_EQ(ended.wait_for(50ms), std::future_status::timeout);
  cancel();
  ASSERT_EQ(ended.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(ended.get());
  // With the context already ended the call returns false at once, even on an empty buffer.
  EXPECT_FALSE(jb.WaitForRelease(ctx));
}

TEST(JitterBufferConstantsTest, Defaults) {
  EXPECT_EQ(DefaultCapacity, 512u);
  EXPECT_EQ(MaxPacketSize, 1500u);
}

}  // namespace
}  // namespace tavix::rtpbuffer
