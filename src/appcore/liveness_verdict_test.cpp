#include "appcore/liveness_verdict.h"

#include <gtest/gtest.h>

#include <thread>

#include "appcore/human_age.h"

namespace tavix::appcore {
namespace {

using namespace std::chrono_literals;
using proxyrun::LivenessSnapshot;
using proxyrun::WallTime;

TEST(HumanAge, Units) {
  struct Case {
    std::chrono::nanoseconds age;
    std::string want;
  };
  const Case cases[] = {{0s, "0s"},   {42s, "42s"},          {59600ms, "60s"}, {60s, "1m"},
                        {181s, "3m"}, {3599s, "60m"},        {3600s, "1h"},    {23h, "23h"},
                        {24h, "1d"},  {24h * 9 + 13h, "10d"}};
  for (const auto& c : cases) EXPECT_EQ(humanAge(c.age), c.want) << c.age.count();
}

TEST(ClassifyProxyLiveness, Table) {
  const WallTime now = WallTime{} + std::chrono::hours(24 * 365 * 56);
  struct Case {
    std::string name;
    LivenessSnapshot s;
    livenessVerdict want;
  };
  const Case cases[] = {
      {"never tried, whatever else",
       {true, now, WallTime{}, 7, "x"},
       {"idle", "proxy not started"}},
      {"connected", {true, now - 42s, now - 50s, 1, ""}, {"connected", "connected 42s"}},
      {"180 s is still retrying",
       {false, WallTime{}, now - 180s, 3, ""},
       {"retrying", "disconnected, retrying (3 attempts)"}},
      {"181 s is stalled",
       {false, WallTime{}, now - 181s, 3, "x"},
       {"stalled", "NO CONNECTION ATTEMPT IN 3m — proxy appears stuck, restart it"}},
      {"last error appended",
       {false, now - 1h, now - 2s, 12, "dial udp: connection refused"},
       {"retrying", "disconnected, retrying (12 attempts): dial udp: connection refused"}},
  };
  for (const auto& c : cases) EXPECT_EQ(classifyProxyLiveness(c.s, now), c.want) << c.name;

  // A written REGISTER the relay never answered is no connection.
  const LivenessSnapshot unanswered{true, now - 3s, now - 3s, 4, ""};
  EXPECT_EQ(classifyProxyLiveness(unanswered, now, false),
            (livenessVerdict{"retrying",
                             "disconnected, retrying (4 attempts): no answer from the relay"}));
  EXPECT_EQ(classifyProxyLiveness(unanswered, now, true).State, "connected");
  EXPECT_EQ(classifyProxyLiveness({false, WallTime{}, now - 2s, 2, "x"}, now, false).Detail,
            "disconnected, retrying (2 attempts): x");
}

// The relay state a verdict leaves, by the states' texts.
std::string_view forVerdict(std::string_view state, const livenessVerdict& v) {
  return relayStateText(relayStateForVerdict(parseRelayState(state).value(), v));
}

TEST(livenessVerdict, StateMappingAndSubtext) {
  const livenessVerdict stalled{"stalled", "stuck"}, retrying{"retrying", "again"},
      connected{"connected", "connected 1s"}, idle{"idle", "proxy not started"};
  EXPECT_EQ(forVerdict("relaying", stalled), "unreachable");
  for (auto state : {"connecting", "idle", "unreachable", "signedout"}) {
    EXPECT_EQ(forVerdict(state, stalled), state);
  }
  EXPECT_EQ(forVerdict("unreachable", connected), "unreachable");
  EXPECT_EQ(livenessSubtext(&stalled), "stuck");
  EXPECT_EQ(livenessSubtext(&retrying), "again");
  EXPECT_EQ(livenessSubtext(&connected), "");
  EXPECT_EQ(livenessSubtext(&idle), "");
  EXPECT_EQ(livenessSubtext(nullptr), "");
}

TEST(RunProxyLivenessIndicator, TicksUntilCancelledThenStops) {
  proxyrun::Liveness liveness;
  liveness.markAttempt();
  VerdictSlot slot;
  std::atomic<int> applied{0};
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::jthread task([&, ctx = ctx] {
    runProxyLivenessIndicator(
        ctx, liveness, slot, [&](livenessVerdict) { ++applied; }, LivenessTimings{20ms});
  });
  EXPECT_EQ(slot.load(), nullptr);  // nothing before the first tick
  for (int i = 0; i < 500 && applied < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(applied.load(), 2);
  auto v = slot.load();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->State, "retrying");
  cancel();
  task.join();
  const int after = applied;
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(applied.load(), after);
}

}  // namespace
}  // namespace tavix::appcore
