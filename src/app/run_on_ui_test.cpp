#include "app/run_on_ui.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace tavix::app {
namespace {

// Runs the event loop until `done` holds or 10 s pass.
bool pumpUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 10000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return done();
}

TEST(RunOnUI, PostsFromAnyThreadRunOnTheGUIThreadInOrder) {
  uiThreadGate gate;
  std::vector<int> ran;  // touched only on the GUI thread
  std::atomic<bool> offThread{false};
  std::jthread worker([&] {
    for (int i = 0; i < 100; ++i) {
      RunOnUI([&ran, &offThread, i] {
        if (!onUIThread()) offThread = true;
        ran.push_back(i);
      });
    }
  });
  worker.join();
  ASSERT_TRUE(pumpUntil([&] { return ran.size() == 100; }));
  EXPECT_FALSE(offThread.load());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
}

TEST(RunOnUI, PostsAfterTheGateIsGoneAreDroppedAndQueuedOnesNeverRun) {
  auto state = std::make_shared<int>(0);
  std::weak_ptr<int> watch = state;
  {
    uiThreadGate gate;
    // Queued but not yet run when the gate goes: destroyed unrun, releasing what it holds.
    RunOnUI([state] { *state = 1; });
  }
  state.reset();
  EXPECT_TRUE(watch.expired());

  bool ran = false;
  RunOnUI([&ran] { ran = true; });  // no gate: dropped
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tavix::app
