#include "base/task_group.h"

#include <gtest/gtest.h>

#include <atomic>

namespace tavix::base {
namespace {

using namespace std::chrono_literals;

TEST(TaskGroupTest, DestructorCancelsAndJoins) {
  std::atomic<int> finished{0};
  auto start = Clock::now();
  {
    TaskGroup group;
    for (int i = 0; i < 4; ++i) {
      group.Go([&](const Context& ctx) {
        ctx.SleepFor(60s);
        ++finished;
      });
    }
  }
  EXPECT_EQ(finished.load(), 4);
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(TaskGroupTest, ParentEndCancelsTasks) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  TaskGroup group(parent);
  std::atomic<bool> saw_cancel{false};
  group.Go([&](const Context& ctx) {
    ctx.SleepFor(60s);
    saw_cancel = ctx.Err().has_value() && ctx.Err()->Is(ErrCanceled());
  });
  cancel();
  group.Wait();
  EXPECT_TRUE(saw_cancel.load());
}

TEST(TaskGroupTest, WaitJoinsTasksStartedByTasks) {
  TaskGroup group;
  std::atomic<int> ran{0};
  group.Go([&](const Context&) {
    for (int i = 0; i < 3; ++i) {
      group.Go([&](const Context&) {
        std::this_thread::sleep_for(5ms);
        ++ran;
      });
    }
    ++ran;
  });
  group.Wait();
  EXPECT_EQ(ran.load(), 4);
  EXPECT_FALSE(group.ctx().Done());  // Wait alone does not cancel
}

TEST(TaskGroupTest, FinishedTasksAreReapedWhileRunning) {
  TaskGroup group;
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) group.Go([&](const Context&) { ++ran; });
  group.Wait();
  EXPECT_EQ(ran.load(), 200);
}

}  // namespace
}  // namespace tavix::base
