#include "app/ui.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "app/relay/relay_tab.h"
#include "appcore/log_file.h"
#include "clilog/clilog.h"

namespace tavix::app {
namespace {

using namespace std::chrono_literals;

// Lines the console would receive, waited for with a bound.
struct consoleLines {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;

  void add(std::string_view line) {
    {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    }
    cv.notify_all();
  }
  bool waitFor(std::string_view needle) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] {
      for (const auto& l : lines) {
        if (l.find(needle) != std::string::npos) return true;
      }
      return false;
    });
  }
};

TEST(UiRecord, StartsWithTheDocumentedValues) {
  QMainWindow win;
  ui u(qApp, &win);
  EXPECT_EQ(appcore::tabKeyText(u.tabKey), "relay");
  EXPECT_EQ(appcore::logFilterText(u.logFilter), "all");
  EXPECT_EQ(u.account.selectedDep(), -1);
  EXPECT_EQ(appcore::relayStateText(u.relay.relayState()), "");
  EXPECT_EQ(u.account.connState(), appcore::ConnStatus::kConnecting);
  ASSERT_NE(u.relay.proxyLiveness(), nullptr);
  EXPECT_EQ(u.meshGateway->meshObsCh()->Capacity(), 256u);
  EXPECT_EQ(u.meshGateway->meshLocCh()->Capacity(), 256u);
  EXPECT_EQ(u.relayTab->session().relayStart(), WallTime{});
}

TEST(UiRecord, LoggedLinesReachTheConsoleWithoutALogFileAndQuittingJoinsTheDrain) {
  ASSERT_EQ(appcore::currentLogFile(), nullptr);  // this test binary never opens one
  QMainWindow win;
  consoleLines console;
  {
    ui u(qApp, &win);
    u.consoleFeed = [&](std::string_view line) { console.add(line); };
    u.startLogPlumbing();
    clilog::Print("[relay] first line\n");
    ASSERT_TRUE(console.waitFor("[relay] first line"));
    u.shutdown();
    // After quitting the logger writes to standard error again, not into the stopped sink.
    clilog::Capture capture;
    clilog::Print("after quit");
    EXPECT_TRUE(capture.Contains("after quit"));
  }
  std::lock_guard lock(console.mu);
  ASSERT_EQ(console.lines.size(), 1u);
  // The logger's date and time prefix stays on the line; the console parses it.
  EXPECT_EQ(console.lines[0].substr(4, 1), "/");
  EXPECT_TRUE(console.lines[0].ends_with(" [relay] first line")) << console.lines[0];
}

TEST(UiRecord, QuittingWritesEveryLineLoggedBeforeIt) {
  QMainWindow win;
  consoleLines console;
  {
    ui u(qApp, &win);
    u.consoleFeed = [&](std::string_view line) {
      console.add(line);
      // Each line waits until quitting has begun: the drain is held on the first one, so the
      // lines logged after it are still queued when the program quits.
      std::mutex mu;
      std::unique_lock lock(mu);
      std::condition_variable_any().wait_for(lock, u.tasks.ctx().StopToken(), 10s,
                                             [&] { return u.tasks.ctx().Done(); });
    };
    u.startLogPlumbing();
    clilog::Print("[app] line 0");
    ASSERT_TRUE(console.waitFor("[app] line 0"));
    for (int i = 1; i < 100; ++i) clilog::Printf("[app] line {}", i);
    u.shutdown();
  }
  std::lock_guard lock(console.mu);
  ASSERT_EQ(console.lines.size(), 100u);
  for (size_t i = 0; i < console.lines.size(); ++i) {
    EXPECT_TRUE(console.lines[i].ends_with(" [app] line " + std::to_string(i))) << console.lines[i];
  }
}

TEST(UiRecord, RelayStateIsReadableFromAnotherThread) {
  QMainWindow win;
  ui u(qApp, &win);
  u.relay.setRelayState(appcore::RelayState::kIdle);
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::jthread reader([&] {
    while (!stop) {
      const std::string_view s = appcore::relayStateText(u.relay.relayState());
      if (s != "idle" && s != "relaying") ++odd;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    u.relay.setRelayState((i % 2) ? appcore::RelayState::kIdle : appcore::RelayState::kRelaying);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(odd.load(), 0);
  EXPECT_EQ(appcore::relayStateText(u.relay.relayState()), "idle");
}

}  // namespace
}  // namespace tavix::app
