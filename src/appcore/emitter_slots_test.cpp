// The emitter slots with fake run functions: a test-owned "GUI thread" queue stands in for
// RunOnUI, so each test decides when a run's end reaches the slots.
#include "appcore/emitter_slots.h"

#include <gtest/gtest.h>

#include <deque>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "clilog/clilog.h"
#include "fixtures/wait.h"

namespace tavix::appcore {
namespace {

using namespace std::chrono_literals;

class EmitterSlotsTest : public ::testing::Test {
 protected:
  EmitterSlotsTest() {
    hooks_.go = [this](std::function<void()> fn) {
      std::lock_guard lock(mu_);
      tasks_.emplace_back(std::move(fn));
    };
    hooks_.post = [this](std::function<void()> fn) {
      std::lock_guard lock(mu_);
      posted_.push_back(std::move(fn));
    };
    hooks_.refresh = [this] { ++refreshes_; };
  }

  ~EmitterSlotsTest() override {
    for (EmitterSlot* s : {&cam_, &mf_, &vf_}) s->stop();
    tasks_.clear();  // joins
  }

  // Runs what the tasks posted so far, as the GUI thread would; returns how many.
  size_t drainPosts() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mu_);
      batch.swap(posted_);
    }
    for (auto& fn : batch) fn();
    return batch.size();
  }

  // Waits until `n` posts are queued, then runs them.
  void runPosts(size_t n) {
    ASSERT_TRUE(testing::WaitUntil([&] {
      std::lock_guard lock(mu_);
      return posted_.size() >= n;
    }));
    EXPECT_EQ(drainPosts(), n);
  }

  // A run that waits for its context to end, then returns none.
  static EmitterRun untilCancelled() {
    return [](const base::Context& ctx) -> base::Status {
      ctx.SleepFor(base::Duration::max());
      return {};
    };
  }

  EmitterHooks hooks_;
  EmitterSlot cam_, mf_, vf_;
  int refreshes_ = 0;
  std::mutex mu_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::jthread> tasks_;
};

TEST_F(EmitterSlotsTest, RunEndingByItselfEmptiesItsSlotAndLogsOnlyAnError) {
  clilog::Capture logs;
  runSim(base::Context::Background(), hooks_, "camera", cam_, [](const base::Context&) {
    return base::Status(std::unexpected(base::Error("rtsp listen 127.0.0.1:6554: in use")));
  });
  EXPECT_TRUE(cam_.running());
  EXPECT_EQ(refreshes_, 1);
  runPosts(1);
  EXPECT_FALSE(cam_.running());
  EXPECT_EQ(refreshes_, 2);

  runSim(base::Context::Background(), hooks_, "mavfeed", mf_,
         [](const base::Context&) -> base::Status { return {}; });
  runPosts(1);
  EXPECT_FALSE(mf_.running());
  EXPECT_EQ(logs.Messages(),
            std::vector<std::string>{"camera error: rtsp listen 127.0.0.1:6554: in use"});
}

TEST_F(EmitterSlotsTest, StopChipCancelsAtOnceAndTheLateEndOnlyRefreshes) {
  base::Context seen;
  std::latch started(1);
  runSim(base::Context::Background(), hooks_, "videofeed", vf_, [&](const base::Context& ctx) {
    seen = ctx;
    started.count_down();
    ctx.SleepFor(base::Duration::max());
    return base::Status();
  });
  started.wait();
  stopSim(hooks_, vf_);
  EXPECT_FALSE(vf_.running());
  EXPECT_TRUE(seen.Done());
  EXPECT_EQ(refreshes_, 2);
  runPosts(1);
  EXPECT_FALSE(vf_.running());
  EXPECT_EQ(refreshes_, 3);
}

// Stop, then Start again before the first run has returned: the first run's end arrives while
// the slot holds the second run, and must leave it there, still stoppable.
TEST_F(EmitterSlotsTest, LateEndOfAnEarlierRunLeavesTheNewerRunInTheSlot) {
  std::latch releaseFirst(1);
  runSim(base::Context::Background(), hooks_, "camera", cam_, [&](const base::Context& ctx) {
    ctx.SleepFor(base::Duration::max());
    releaseFirst.wait();  // still winding down after its context ended
    return base::Status();
  });
  stopSim(hooks_, cam_);

  base::Context second;
  std::latch secondStarted(1);
  runSim(base::Context::Background(), hooks_, "camera", cam_, [&](const base::Context& ctx) {
    second = ctx;
    secondStarted.count_down();
    ctx.SleepFor(base::Duration::max());
    return base::Status();
  });
  secondStarted.wait();
  releaseFirst.count_down();
  runPosts(1);
  EXPECT_TRUE(cam_.running());
  EXPECT_FALSE(second.Done());

  EXPECT_TRUE(cam_.stop());
  EXPECT_TRUE(second.Done());
  runPosts(1);
  EXPECT_FALSE(cam_.running());
}

TEST_F(EmitterSlotsTest, StopAllStopsEveryRunningSlotAndRefreshesOnce) {
  stopAllSims(hooks_, {&cam_, &mf_, &vf_});  // nothing running: still one rebuild
  EXPECT_EQ(refreshes_, 1);
  EXPECT_FALSE(anyEmitting({&cam_, &mf_, &vf_}));

  runSim(base::Context::Background(), hooks_, "camera", cam_, untilCancelled());
  runSim(base::Context::Background(), hooks_, "videofeed", vf_, untilCancelled());
  EXPECT_TRUE(anyEmitting({&cam_, &mf_, &vf_}));
  EXPECT_FALSE(mf_.running());
  refreshes_ = 0;
  stopAllSims(hooks_, {&cam_, &mf_, &vf_});
  EXPECT_EQ(refreshes_, 1);
  EXPECT_FALSE(anyEmitting({&cam_, &mf_, &vf_}));
  runPosts(2);
}

// The window's quit cancels the background context: runs end and their slots empty.
TEST_F(EmitterSlotsTest, BackgroundEndStopsTheRuns) {
  auto [bg, quit] = base::Context::WithCancel(base::Context::Background());
  runSim(bg, hooks_, "camera", cam_, untilCancelled());
  runSim(bg, hooks_, "mavfeed", mf_, untilCancelled());
  quit();
  runPosts(2);
  EXPECT_FALSE(anyEmitting({&cam_, &mf_, &vf_}));
}

}  // namespace
}  // namespace tavix::appcore
