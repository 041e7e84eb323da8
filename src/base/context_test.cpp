#include "base/context.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavix::base {
namespace {

using namespace std::chrono_literals;

// Generous bound for "woke promptly": far below the waits being cut short, far above jitter.
constexpr auto kWakeBound = 2s;

TEST(ContextTest, BackgroundNeverEnds) {
  Context ctx;
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Err().has_value());
  EXPECT_FALSE(ctx.Deadline().has_value());
  EXPECT_TRUE(ctx.SleepFor(1ms));
}

TEST(ContextTest, CancelWakesSleeper) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<bool> slept_full{true};
  auto start = Clock::now();
  std::jthread sleeper([&, ctx = ctx] { slept_full = ctx.SleepFor(60s); });
  std::this_thread::sleep_for(20ms);  // let the sleeper block; the bound below does not rely on it
  cancel();
  sleeper.join();
  EXPECT_FALSE(slept_full.load());
  EXPECT_LT(Clock::now() - start, kWakeBound);
  ASSERT_TRUE(ctx.Err().has_value());
  EXPECT_TRUE(ctx.Err()->Is(ErrCanceled()));
  EXPECT_EQ(ctx.Err()->Message(), "context canceled");
}

TEST(ContextTest, SleepForReturnsFalseWhenAlreadyEnded) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto start = Clock::now();
  EXPECT_FALSE(ctx.SleepFor(Duration::max()));
  EXPECT_LT(Clock::now() - start, kWakeBound);
}

TEST(ContextTest, ChildEndsWithParentButNotTheOtherWay) {
  auto [parent, cancel_parent] = Context::WithCancel(Context::Background());
  auto [child, cancel_child] = Context::WithCancel(parent);
  auto [grandchild, cancel_grandchild] = Context::WithTimeout(child, 1h);
  auto [sibling, cancel_sibling] = Context::WithCancel(parent);

  cancel_sibling();
  EXPECT_TRUE(sibling.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(child.Done());

  cancel_parent();
  for (const Context* c : {&parent, &child, &grandchild}) {
    EXPECT_TRUE(c->Done());
    EXPECT_TRUE(c->StopToken().stop_requested());
    ASSERT_TRUE(c->Err().has_value());
    EXPECT_TRUE(c->Err()->Is(ErrCanceled()));
  }
  cancel_child();  // harmless after the end
  cancel_grandchild();
}

TEST(ContextTest, ChildOfEndedParentIsDoneAtOnce) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto [child, cancel_child] = Context::WithTimeout(parent, 1h);
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(child.Err()->Is(ErrCanceled()));
}

TEST(ContextTest, TimeoutEndsWithDeadlineExceeded) {
  auto [parent, cancel] = Context::WithTimeout(Context::Background(), 50ms);
  auto [child, cancel_child] = Context::WithCancel(parent);
  auto start = Clock::now();
  // A stop-token wait wakes at the deadline without anyone polling Done().
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  bool woke = cv.wait_for(lock, child.StopToken(), 60s, [] { return false; });
  EXPECT_FALSE(woke);
  EXPECT_GE(Clock::now(), *parent.Deadline());
  EXPECT_LT(Clock::now() - start, kWakeBound);
  for (const Context* c : {&parent, &child}) {
    ASSERT_TRUE(c->Err().has_value());
    EXPECT_EQ(c->Err()->Message(), "context deadline exceeded");
    EXPECT_TRUE(c->Err()->Is(ErrDeadlineExceeded()));
  }
  cancel();  // a late cancel does not change why it ended
  EXPECT_TRUE(parent.Err()->Is(ErrDeadlineExceeded()));
}

TEST(ContextTest, ChildCannotExtendParentDeadline) {
  auto [parent, cancel] = Context::WithTimeout(Context::Background(), 1h);
  auto [child, cancel_child] = Context::WithTimeout(parent, 2h);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  auto [shorter, cancel_shorter] = Context::WithTimeout(parent, 1min);
  EXPECT_LT(*shorter.Deadline(), *parent.Deadline());
}

TEST(ContextTest, HugeAndNegativeTimeouts) {
  auto [forever, cancel] = Context::WithTimeout(Context::Background(), Duration::max());
  EXPECT_FALSE(forever.Done());
  EXPECT_EQ(*forever.Deadline(), Clock::time_point::max());
  auto [past, cancel_past] = Context::WithTimeout(Context::Background(), -1s);
  EXPECT_TRUE(past.Done());
  EXPECT_TRUE(past.Err()->Is(ErrDeadlineExceeded()));
  EXPECT_EQ(DeadlineAfter(Duration::max()), Clock::time_point::max());
}

TEST(ContextTest, StopCallbackRunsOnCancelFromAnotherThread) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::atomic<bool> called{false};
  std::stop_callback cb(ctx.StopToken(), [&] { called = true; });
  std::jthread([c = cancel] { c(); }).join();
  EXPECT_TRUE(called.load());
}

// Many short-lived time-outs, dropped or cancelled in every order, while the timer thread fires
// others: the sanitizers catch a timer touching a context that is gone.
TEST(ContextTest, ManyTimeoutsCreatedAndDropped) {
  std::vector<std::pair<Context, CancelFunc>> kept;
  for (int i = 0; i < 2000; ++i) {
    auto pair = Context::WithTimeout(Context::Background(), std::chrono::microseconds(i % 7 * 300));
    if (i % 3 == 0) pair.second();
    if (i % 2 == 0) kept.push_back(std::move(pair));
  }
  auto [last, cancel] = Context::WithTimeout(Context::Background(), 5ms);
  EXPECT_FALSE(last.SleepFor(10s));
  kept.clear();
}

TEST(ContextTest, WaitEitherWakesOnEitherContextOrTheTime) {
  {
    auto [a, cancelA] = Context::WithCancel(Context::Background());
    auto [b, cancelB] = Context::WithCancel(Context::Background());
    // Both live: the time passes and the answer is true.
    EXPECT_TRUE(WaitEither(a, b, Clock::now() + 10ms));
  }
  // Either one ending wakes a wait that would otherwise last an hour, with or without a limit.
  for (int which : {0, 1}) {
    for (bool limited : {true, false}) {
      auto [a, cancelA] = Context::WithCancel(Context::Background());
      auto [b, cancelB] = Context::WithCancel(Context::Background());
      std::jthread canceller([&, which] {
        std::this_thread::sleep_for(20ms);
        (which == 0 ? cancelA : cancelB)();
      });
      const auto start = Clock::now();
      EXPECT_FALSE(limited ? WaitEither(a, b, Clock::now() + 1h) : WaitEither(a, b));
      EXPECT_LT(Clock::now() - start, kWakeBound);
    }
  }
}

// A deadline that passes between the start of the wait and the timer thread's turn used to be
// noticed inside the wait's own lock, where ending the context re-entered that lock: a hang.
TEST(ContextTest, WaitEitherEndsAtADeadlineItNoticesItself) {
  for (int i = 0; i < 2000; ++i) {
    auto [a, cancelA] =
        Context::WithTimeout(Context::Background(), std::chrono::microseconds(i % 50));
    auto [b, cancelB] = Context::WithCancel(Context::Background());
    EXPECT_FALSE(WaitEither(a, b));
    EXPECT_FALSE(WaitEither(b, a, Clock::now() + 1h));
  }
}

}  // namespace
}  // namespace tavix::base
