#include "proxyrun/nack_pacer.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "clilog/clilog.h"
#include "fixtures/wait.h"

namespace tavix::proxyrun {

// The pacer's steps one at a time, on a clock the test moves.
class NackPacerTestPeer {
 public:
  static void updateMeasuredPPS(nackPacer& p) { p.updateMeasuredPPS(); }
  static void fillBucket(nackPacer& p) { p.fillBucket(); }
  static bool tryTakeToken(nackPacer& p, int64_t* need) { return p.tryTakeToken(need); }
};

namespace {

using namespace std::chrono_literals;

using tavix::testing::WaitUntil;

TEST(NackPacer, BurstGoesOutAsOneBucketThenAtTheBootstrapRate) {
  nackPacer p(defaultPacerOptions());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(p.Enqueue(7, static_cast<uint16_t>(i)));

  std::mutex mu;
  std::vector<base::Clock::duration> at;  // release times since Run began
  std::vector<uint16_t> order;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  const auto start = base::Clock::now();
  std::jthread runner([&, ctx = ctx] {
    p.Run(ctx, [&](uint32_t ssrc, uint16_t seq) {
      EXPECT_EQ(ssrc, 7u);
      std::lock_guard lock(mu);
      at.push_back(base::Clock::now() - start);
      order.push_back(seq);
    });
  });
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard lock(mu);
        return at.size() == 100;
      },
      5000ms));
  cancel();
  runner.join();

  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  // The full bucket pays for 60 at once; every later one waits for its token (a loaded machine
  // only makes them later, never earlier).
  EXPECT_LT(at[59], 1000ms);
  for (size_t i = 60; i < 100; ++i) {
    const auto earliest = std::chrono::duration<double>(static_cast<double>(i - 60) / 60.0 - 0.002);
    EXPECT_GE(std::chrono::duration<double>(at[i]).count(), earliest.count()) << i;
  }
  EXPECT_GE(at[99], 640ms);
  const pacerStats st = p.Stats();
  EXPECT_EQ(st.Enqueued, 100u);
  EXPECT_EQ(st.Released, 100u);
  EXPECT_EQ(st.Dropped, 0u);
  EXPECT_EQ(st.BudgetPPS, 60);
}

TEST(NackPacer, BudgetFollowsTheMeasuredRateAfterBootstrap) {
  base::Clock::time_point fake = base::Clock::now();
  pacerOptions opts;
  opts.Now = [&] { return fake; };
  nackPacer p(opts);
  EXPECT_EQ(p.budgetPPS(), 60);

  // Past bootstrap with no original traffic: one packet per second.
  fake += 5s;
  EXPECT_EQ(p.budgetPPS(), 1);
  NackPacerTestPeer::updateMeasuredPPS(p);
  EXPECT_EQ(p.Stats().NominalPPS, 0u);
  EXPECT_EQ(p.budgetPPS(), 1);

  // 300 packets per second for 5 s, sampled every 500 ms: each sample weighs 0.1.
  uint64_t prev = 0;
  for (int tick = 0; tick < 10; ++tick) {
    for (int i = 0; i < 150; ++i) p.ObserveOriginal();
    fake += 500ms;
    NackPacerTestPeer::updateMeasuredPPS(p);
    EXPECT_GT(p.Stats().NominalPPS, prev);
    prev = p.Stats().NominalPPS;
  }
  EXPECT_LT(prev, 300u);
  // Time passing without a sample changes nothing; a sample at the same instant neither.
  NackPacerTestPeer::updateMeasuredPPS(p);
  EXPECT_EQ(p.Stats().NominalPPS, prev);
}

TEST(NackPacer, BucketHoldsOneSecondOfBudget) {
  base::Clock::time_point fake = base::Clock::now();
  pacerOptions opts;
  opts.MeasureWindow = 500ms;  // one sample sets the rate
  opts.Now = [&] { return fake; };
  nackPacer p(opts);
  NackPacerTestPeer::fillBucket(p);
  fake += 5s;
  for (int i = 0; i < 1500; ++i) p.ObserveOriginal();
  NackPacerTestPeer::updateMeasuredPPS(p);
  EXPECT_EQ(p.Stats().NominalPPS, 300u);
  EXPECT_EQ(p.budgetPPS(), 60);

  fake += 10s;  // a long quiet time fills the bucket only to its cap
  int taken = 0;
  int64_t need = 0;
  while (NackPacerTestPeer::tryTakeToken(p, &need)) ++taken;
  EXPECT_EQ(taken, 60);
  EXPECT_EQ(need, 1000);
  // Fractions of a milli-token are kept: 10 us buys 0.6 of one, so only the second 10 us add
  // one milli-token.
  fake += 10us;
  EXPECT_FALSE(NackPacerTestPeer::tryTakeToken(p, &need));
  EXPECT_EQ(need, 1000);
  fake += 10us;
  EXPECT_FALSE(NackPacerTestPeer::tryTakeToken(p, &need));
  EXPECT_EQ(need, 999);
  fake += 20ms;
  EXPECT_TRUE(NackPacerTestPeer::tryTakeToken(p, &need));
}

TEST(NackPacer, FullQueueRefusesAndTheDropLineIsRateLimited) {
  pacerOptions opts;
  opts.QueueCap = 0;  // raised to 1
  opts.BootstrapPPS = 1;
  opts.DropLogInterval = 50ms;
  nackPacer p(opts);
  EXPECT_TRUE(p.Enqueue(1, 1));
  EXPECT_FALSE(p.Enqueue(1, 2));
  EXPECT_FALSE(p.Enqueue(1, 3));
  EXPECT_EQ(p.Stats().Dropped, 2u);

  clilog::Capture cap;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::atomic<int> sent{0};
  std::jthread runner([&, ctx = ctx] { p.Run(ctx, [&](uint32_t, uint16_t) { ++sent; }); });
  EXPECT_TRUE(cap.WaitFor("[NACK] pacer dropped=2 (cumulative) budget_pps=1 nominal_pps=0", 2000));
  ASSERT_TRUE(WaitUntil([&] { return sent.load() == 1; }));
  // The one token is spent: the pacer holds the next request for about a second and the
  // queue takes one more, so of three at least one is refused.
  int accepted = 0;
  for (uint16_t seq = 4; seq < 7; ++seq) accepted += p.Enqueue(1, seq);
  EXPECT_LE(accepted, 2);
  const uint64_t dropped = p.Stats().Dropped;
  EXPECT_GE(dropped, 3u);
  EXPECT_TRUE(cap.WaitFor(fmt::format("[NACK] pacer dropped={} (cumulative)", dropped), 2000));
  const size_t lines = cap.Count("[NACK] pacer dropped=");
  std::this_thread::sleep_for(200ms);  // several more ticks with no new drops: no new line
  EXPECT_EQ(cap.Count("[NACK] pacer dropped="), lines);
  cancel();
  runner.join();
}

}  // namespace
}  // namespace tavix::proxyrun
