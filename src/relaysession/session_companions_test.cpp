// The status emitter and the stop watcher that run beside every session.
#include <gtest/gtest.h>

#include <atomic>

#include "fixtures/wait.h"
#include "relaysession/status_emitter.h"
#include "relaysession/stop_watcher.h"

namespace tavix::relaysession {
namespace {

using namespace std::chrono_literals;
using tavix::testing::WaitUntil;

TEST(StatusEmitter, TicksUntilStoppedAndNeverAtOnce) {
  std::atomic<int> ticks{0};
  {
    StatusEmitter emitter(base::Context::Background(), 5ms, [&] { ++ticks; });
    EXPECT_TRUE(WaitUntil([&] { return ticks.load() >= 3; }));
    emitter.Stop();
    const int stopped = ticks.load();
    emitter.Stop();  // twice is harmless
    EXPECT_EQ(ticks.load(), stopped);
  }

  // A long interval: nothing goes out at once, and Stop does not wait for the next tick. The
  // same for the end of the parent context.
  auto [parent, cancel] = base::Context::WithCancel(base::Context::Background());
  std::atomic<int> slow{0};
  StatusEmitter byStop(base::Context::Background(), 1h, [&] { ++slow; });
  StatusEmitter byParent(parent, 1h, [&] { ++slow; });
  cancel();
  byStop.Stop();
  byParent.Stop();
  EXPECT_EQ(slow.load(), 0);

  StatusEmitter none(base::Context::Background(), 1ms, {});  // nothing asked, nothing started
}

TEST(StatusEmitter, TickHandsEmitAFreshSnapshot) {
  int n = 0;
  std::vector<int> got;
  auto tick = StatusTick<int>([&] { return ++n; }, [&](int s) { got.push_back(s); });
  tick();
  tick();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  EXPECT_FALSE(StatusTick<int>([&] { return ++n; }, {}));
}

TEST(StopWatcher, SaysGoodbyeOnlyWhenTheUserStopsFirst) {
  struct Case {
    const char* name;
    bool stopBeforeStart, stopDuringSession, stopAfterFinish;
    int wantGoodbyes;
  } cases[] = {
      {"user stops during the session", false, true, false, 1},
      {"user had stopped before the session", true, false, false, 1},
      {"session ends by itself, user stops later", false, false, true, 0},
      {"session ends by itself", false, false, false, 0},
  };
  for (const auto& c : cases) {
    auto [user, stop] = base::Context::WithCancel(base::Context::Background());
    std::atomic<int> goodbyes{0};
    if (c.stopBeforeStart) stop();
    StopWatcher watcher(user, [&] { ++goodbyes; });
    if (c.stopDuringSession) stop();
    if (c.wantGoodbyes > 0) {
      EXPECT_TRUE(WaitUntil([&] { return goodbyes.load() > 0; })) << c.name;
    }
    watcher.Finish();
    if (c.stopAfterFinish) stop();
    watcher.Finish();
    EXPECT_EQ(goodbyes.load(), c.wantGoodbyes) << c.name;
  }
}

}  // namespace
}  // namespace tavix::relaysession
