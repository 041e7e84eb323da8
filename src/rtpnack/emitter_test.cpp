/*
 * Drives an Emitter through a clock moved by hand and checks the packets it hands to its send
 * function. The fixture points the emitter's time source at its own clock and collects the
 * packets; a test reports losses, advances the clock, calls Tick with the same time and decodes
 * what was collected. Only the last test uses real time, with Run on a second thread.
 */
#include "rtpnack/emitter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "rtpnack/generic_nack.h"

namespace tavix::rtpnack {
namespace {

using Seqs = std::vector<uint16_t>;

// The numbers asked for by one generic NACK.
Seqs decodeSeqs(const std::vector<uint8_t>& p) {
  Seqs out;
  // Stops before an incomplete trailing entry. PID 10 with BLP 0x0003 yields 10, 11, 12; the cast
  // below lets PID 65535 continue at 0.
  for (size_t off = HeaderSize; off + FCISize <= p.size(); off += FCISize) {
    const auto pid = static_cast<uint16_t>(p[off] << 8 | p[off + 1]);
    const int blp = p[off + 2] << 8 | p[off + 3];
    out.push_back(pid);
    for (int i = 0; i < 16; ++i) {
      if (blp & (1 << i)) out.push_back(static_cast<uint16_t>(pid + 1 + i));
    }
  }
  return out;
}

uint32_t mediaSSRCOf(const std::vector<uint8_t>& p) {
  // Each byte is widened before the shift, since a top byte of 0x80 or more would reach the sign
  // bit of an int.
  return uint32_t{p[8]} << 24 | uint32_t{p[9]} << 16 | uint32_t{p[10]} << 8 | p[11];
}

class EmitterTest : public ::testing::Test {
 protected:
  std::unique_ptr<Emitter> make(EmitterOptions opts = {}, uint32_t media = 0) {
    // Replaces any Now the caller set. Both lambdas capture the fixture, so the emitter must not
    // outlive it.
    opts.Now = [this] { return now; };
    return std::make_unique<Emitter>(
        0x1234, media, [this](std::vector<uint8_t> p) { sent.push_back(std::move(p)); }, opts);
  }
  void advance(base::Duration d) { now += d; }

  // An hour past the epoch, so that subtracting a window or TTL still gives a time after it.
  base::Clock::time_point now = base::Clock::time_point{} + std::chrono::hours(1);
  std::vector<std::vector<uint8_t>> sent;
};

TEST_F(EmitterTest, AsksAfterTheWindowAndNotBefore) {
  auto e = make();
  // Reported out of order on purpose: the decoded list below must come out ascending.
  e->OnLoss(0xabc, Seqs{12, 10, 11});
  advance(74ms);
  e->Tick(now);
  EXPECT_TRUE(sent.empty());
  // 74 ms is too early and 75 ms is enough, so the window's end is inclusive.
  advance(1ms);
  e->Tick(now);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(decodeSeqs(sent[0]), (Seqs{10, 11, 12}));
  EXPECT_EQ(mediaSSRCOf(sent[0]), 0xabcu);
  const auto st = e->Stats();
  EXPECT_EQ(st.NacksEmitted, 1u);
  EXPECT_EQ(st.SeqsRequested, 3u);
  EXPECT_EQ(st.QueueDepth, 0u);
}

TEST_F(EmitterTest, WaitsForAMediaSSRC) {
  auto e = make();
  // With no SSRC from the constructor or the report, the tick must keep 5 pending instead of
  // dropping it. The later report with 77 releases 5 and 6 in one packet.
  e->OnLoss(0, Seqs{5});
  advance(100ms);
  e->Tick(now);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(e->Stats().QueueDepth, 1u);
  e->OnLoss(77, Seqs{6});
  advance(100ms);
  e->Tick(now);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(decodeSeqs(sent[0]), (Seqs{5, 6}));
}

TEST_F(EmitterTest, ArrivalWithinTheWindowCancels) {
  auto e = make({}, 9);
  e->OnLoss(0, Seqs{40, 41});
  advance(30ms);
  e->OnArrival(40);
  e->OnArrival(99);  // never pending: not counted
  advance(50ms);
  e->Tick(now);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(decodeSeqs(sent[0]), (Seqs{41}));
  EXPECT_EQ(e->Stats().CancelledByReorder, 1u);
}

TEST_F(EmitterTest, SkipsRunsOfBurstMinimumOrMore) {
  struct Case {
    Seqs lost;
    Seqs asked;
    uint64_t burst;
  };
  const std::vector<Case> cases = {
      {{10, 11, 12, 13, 14, 15}, {}, 6},
      {{10, 11, 12, 13, 14}, {10, 11, 12, 13, 14}, 0},
      {{1, 3, 20, 21, 22, 23, 24, 25, 26, 40}, {1, 3, 40}, 7},
      // Plain numeric sort: 0-1 and 65534-65535 are two short runs, not one of four.
      {{65534, 65535, 0, 1}, {0, 1, 65534, 65535}, 0},
  };
  for (const auto& c : cases) {
    sent.clear();
    // A new emitter for each case, so the burst counter starts at zero.
    auto e = make({}, 9);
    e->OnLoss(0, c.lost);
    advance(80ms);
    e->Tick(now);
    if (c.asked.empty()) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(decodeSeqs(sent[0]), c.asked);
    }
    EXPECT_EQ(e->Stats().SuppressedByBurst, c.burst);
  }
}

TEST_F(EmitterTest, BurstStaysPendingAndIsCountedOnEveryTick) {
  auto e = make({}, 9);
  e->OnLoss(0, Seqs{10, 11, 12, 13, 14, 15});
  advance(80ms);
  e->Tick(now);
  advance(80ms);
  e->Tick(now);
  EXPECT_TRUE(sent.empty());
  // Two ticks over the same six pending numbers count 6 + 6; the counter measures skips, not
  // distinct numbers.
  EXPECT_EQ(e->Stats().SuppressedByBurst, 12u);
  EXPECT_EQ(e->Stats().QueueDepth, 6u);
}

TEST_F(EmitterTest, RequestTTLPreventsAskingTwice) {
  auto e = make({}, 9);
  e->OnLoss(0, Seqs{7});
  advance(75ms);
  e->Tick(now);
  ASSERT_EQ(sent.size(), 1u);
  advance(199ms);
  // 7 was asked for at 75 ms. This report at 274 ms is 199 ms later and is dropped without being
  // queued; the one at 275 ms, exactly 200 ms later, is accepted.
  e->OnLoss(0, Seqs{7});
  EXPECT_EQ(e->Stats().SuppressedByDedup, 1u);
  EXPECT_EQ(e->Stats().QueueDepth, 0u);
  advance(1ms);
  e->OnLoss(0, Seqs{7});
  EXPECT_EQ(e->Stats().QueueDepth, 1u);
  advance(75ms);
  e->Tick(now);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(EmitterTest, RateCapHoldsNumbersForALaterTick) {
  // A cap is only reachable with a short window.
  EmitterOptions opts;
  opts.AggWindow = 10ms;
  auto e = make(opts, 9);
  uint16_t seq = 0;
  for (int i = 0; i < 60; ++i) {
    e->OnLoss(0, Seqs{seq});
    // Steps of two keep each number new and without neighbours, so neither the TTL nor the burst
    // rule interferes.
    seq += 2;
    advance(10ms);
    e->Tick(now);
  }
  ASSERT_EQ(sent.size(), 60u);  // 60 ticks within 600 ms
  e->OnLoss(0, Seqs{500, 502});
  advance(10ms);
  e->Tick(now);
  EXPECT_EQ(sent.size(), 60u);
  EXPECT_EQ(e->Stats().SuppressedByRateCap, 2u);
  EXPECT_EQ(e->Stats().QueueDepth, 2u);
  // Once the first sends are more than a second old, the held numbers go out.
  advance(400ms);
  // The loop sent at 10 to 600 ms and the refused tick came at 610 ms. It is now 1010 ms, so the
  // send at 10 ms has left the window and one slot is free.
  e->Tick(now);
  ASSERT_EQ(sent.size(), 61u);
  EXPECT_EQ(decodeSeqs(sent.back()), (Seqs{500, 502}));
}

TEST_F(EmitterTest, DefaultsAndOptOuts) {
  EmitterOptions opts;
  opts.RateCapPerSec = -1;
  opts.BurstSkipMin = -1;
  auto e = make(opts, 9);
  // Eight in a row would be skipped under the default minimum of 6.
  e->OnLoss(0, Seqs{1, 2, 3, 4, 5, 6, 7, 8});
  advance(75ms);
  e->Tick(now);
  ASSERT_EQ(sent.size(), 1u);  // no run skipped
  EXPECT_EQ(decodeSeqs(sent[0]).size(), 8u);
  EXPECT_EQ(DefaultAggWindow, 75ms);
  EXPECT_EQ(DefaultRequestTTL, 200ms);
  EXPECT_EQ(DefaultRateCapPerSec, 60);
  EXPECT_EQ(DefaultBurstSkipMin, 6);
}

TEST(EmitterRunTest, RunTicksUntilTheContextEnds) {
  // Atomic because the send function runs on the thread that is in Run while this one polls.
  std::atomic<int> sends{0};
  EmitterOptions opts;
  opts.AggWindow = 5ms;
  Emitter e(
      1, 2, [&](std::vector<uint8_t>) { sends++; }, opts);
  e.OnLoss(0, Seqs{3});
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::jthread t([&, c = ctx] { e.Run(c); });
  // Gives up after about 2 s, so a Run that never sends fails the test and does not hang here.
  for (int i = 0; i < 400 && sends.load() == 0; ++i) std::this_thread::sleep_for(5ms);
  cancel();
  // Joining first makes the count final: no tick can still be sending when it is read.
  t.join();
  EXPECT_EQ(sends.load(), 1);
}

}  // namespace
}  // namespace tavix::rtpnack
