#include "clilog/limiter.h"

#include <gtest/gtest.h>

#include <thread>

#include "clilog/clilog.h"

namespace tavix::clilog {
namespace {

using namespace std::chrono_literals;

TEST(LimiterTest, BurstPassesTheRestIsCountedAndReportedWithTheNextLine) {
  Capture logs;
  Limiter limiter("Invalid envelope", 3, 200ms);
  for (int i = 0; i < 1000; ++i) limiter.Log([i] { Printf("line {}", i); });
  EXPECT_EQ(logs.Messages(), (std::vector<std::string>{"line 0", "line 1", "line 2"}));
  EXPECT_EQ(limiter.Suppressed(), 997u);

  std::this_thread::sleep_for(250ms);  // the window is what is tested here
  limiter.Log([] { Print("later"); });
  limiter.Log([] { Print("again"); });
  const auto lines = logs.Messages();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], "later");
  EXPECT_EQ(lines[4], "Invalid envelope: 997 similar lines suppressed");
  EXPECT_EQ(lines[5], "again");
}

}  // namespace
}  // namespace tavix::clilog

namespace tavix::clilog {
namespace {

using namespace std::chrono_literals;

// A clock the test moves by hand.
struct FakeClock {
  Limiter::Clock::time_point t{Limiter::Clock::duration(1'000'000'000)};
  Limiter::NowFn Fn() {
    return [this] { return t; };
  }
};

// A burst followed by silence: the count is written once the interval ends, by Flush, even
// though no further line comes; before the end Flush writes nothing, and nothing twice.
TEST(LimiterTest, FlushWritesTheHeldBackCountOnceTheIntervalHasEnded) {
  Capture logs;
  FakeClock clock;
  Limiter limiter("RTSP connection from GCS refused", 2, 10s, clock.Fn());
  limiter.Flush();  // nothing held back
  for (int i = 0; i < 50; ++i) limiter.Log([i] { Printf("refused {}", i); });
  clock.t += 9999ms;
  limiter.Flush();
  EXPECT_EQ(logs.Messages(), (std::vector<std::string>{"refused 0", "refused 1"}));

  clock.t += 1ms;
  limiter.Flush();
  limiter.Flush();
  EXPECT_EQ(logs.Messages(),
            (std::vector<std::string>{"refused 0", "refused 1",
                                      "RTSP connection from GCS refused: 48 similar lines "
                                      "suppressed"}));

  // The next line opens a new interval and carries no count: it was written already.
  limiter.Log([] { Print("refused again"); });
  EXPECT_EQ(logs.Messages().back(), "refused again");
  EXPECT_EQ(logs.Count("similar lines suppressed"), 1u);
  EXPECT_EQ(limiter.Suppressed(), 48u);
}

// The interval is measured from its first line: a steady trickle over several intervals gets the
// burst of each and one count per interval.
TEST(LimiterTest, EachIntervalPassesItsBurstAndCountsTheRest) {
  Capture logs;
  FakeClock clock;
  Limiter limiter("Control read error", 3, 1s, clock.Fn());
  for (int i = 0; i < 100; ++i) {  // 10 lines per interval for 10 intervals
    limiter.Log([] { Print("Control read error: read: connection refused"); });
    clock.t += 100ms;
    limiter.Flush();
  }
  EXPECT_EQ(logs.Count("Control read error: read: connection refused"), 30u);
  EXPECT_EQ(logs.Count("Control read error: 7 similar lines suppressed"), 10u);
  EXPECT_EQ(logs.Suppressed("Control read error"), 70u);
  EXPECT_EQ(limiter.Suppressed(), 70u);
}

TEST(LimiterTest, WhatIsStillHeldBackIsWrittenWhenTheLimiterGoes) {
  Capture logs;
  FakeClock clock;
  {
    Limiter limiter("TunnelData for unregistered tunnel", 1, 10s, clock.Fn());
    for (int i = 0; i < 4; ++i) limiter.Log([] { Print("dropped"); });
  }
  EXPECT_EQ(logs.Messages(),
            (std::vector<std::string>{"dropped",
                                      "TunnelData for unregistered tunnel: 3 similar lines "
                                      "suppressed"}));
}

}  // namespace
}  // namespace tavix::clilog
