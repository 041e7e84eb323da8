// The console panel over the ui record's line buffer: rows, filter pills, search and "Clear".
#include "app/relay/console_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QTest>
#include <thread>

#include "app/kit/host.h"
#include "app/relay/pump_support_test.h"
#include "app/run_on_ui.h"
#include "app/ui.h"

namespace tavix::app {
namespace {

using namespace std::chrono_literals;

using testing::pumpFor;
using testing::pumpUntil;

struct ConsoleWindow {
  ConsoleWindow() {
    u.relay.setRelayState(appcore::RelayState::kIdle);
    u.consoleHost = new Host;
    refreshConsolePanel(u);
    win.setCentralWidget(u.consoleHost);
    win.resize(900, 600);
    win.show();
  }
  // Looked up afresh on each call, since a refresh replaces the list.
  QListView* list() { return qobject_cast<QListView*>(u.consoleBody.data()); }
  // -1 keeps a missing list apart from an empty one.
  int rows() { return list() ? list()->model()->rowCount() : -1; }
  QString row(int i) { return list()->model()->index(i, 0).data().toString(); }
  void click(const char* name) {
    auto* w = u.consoleHost->findChild<QWidget*>(name);
    // A failed ASSERT leaves this helper, not the test that called it.
    ASSERT_NE(w, nullptr) << name;
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
  }

  // Order matters: u takes the address of win, so it is built after it and destroyed before it.
  uiThreadGate gate;
  QMainWindow win;
  ui u{qApp, &win};
};

TEST(Console, LinesFiltersSearchAndClear) {
  ConsoleWindow w;
  EXPECT_EQ(w.rows(), 0);  // an empty buffer: an empty body, no placeholder
  // Lines reach the view through the log feed, coalesced into one rebuild.
  for (const char* line : {"2026/12/17 08:05:29.123456 [mesh] node heard",
                           "2026/12/17 08:05:30.000001 Reconnecting to relay in 1s...",
                           "2026/12/17 08:05:31.000001 dial udp: connection refused"}) {
    w.u.consoleFeed(line);
  }
  ASSERT_TRUE(pumpUntil([&] { return w.rows() == 3; }));
  EXPECT_EQ(w.row(0), "node heard");

  // The pill refreshes the panel inside the click, so the rows can be checked without pumping
  // events.
  w.click("pill-warn");
  ASSERT_EQ(w.rows(), 1);
  // The fed line carries no level word, so its warning level was derived from the message.
  EXPECT_EQ(w.row(0), "Reconnecting to relay in 1s...");
  w.click("pill-debug");
  ASSERT_EQ(w.rows(), 1);
  // The buffer still holds three lines, so the one row is the placeholder and not a log line.
  EXPECT_EQ(w.row(0), "no matching lines");
  w.click("pill-all");

  // Fetched after the last pill click, because each of those clicks built a new search field.
  auto* search = w.u.consoleHost->findChild<QLineEdit*>("consoleSearch");
  ASSERT_NE(search, nullptr);
  QTest::keyClicks(search, "MESH");  // any case, and the source tag counts
  ASSERT_EQ(w.rows(), 1);
  EXPECT_EQ(w.row(0), "node heard");
  // clear() emits textChanged, which the panel listens to, so the rows return at once.
  search->clear();
  EXPECT_EQ(w.rows(), 3);

  w.click("consoleClear");
  EXPECT_EQ(w.rows(), 0);
  EXPECT_TRUE(w.u.consoleLog->lines().empty());
}

TEST(Console, KeepsTheNewest300AndShowsTheLiveMark) {
  ConsoleWindow w;
  for (int i = 0; i < 301; ++i) w.u.appendLog({"", "info", "app", "line " + std::to_string(i)});
  ASSERT_TRUE(pumpUntil([&] { return w.rows() == 300; }));
  EXPECT_EQ(w.row(0), "line 1");
  EXPECT_EQ(w.row(299), "line 300");

  auto hasLive = [&] {
    for (QLabel* l : w.u.consoleHost->findChildren<QLabel*>()) {
      // Visibility is asked relative to the host, so a hidden label left from a replaced panel
      // doesn't count.
      if (l->text() == "live" && l->isVisibleTo(w.u.consoleHost)) return true;
    }
    return false;
  };
  EXPECT_FALSE(hasLive());
  w.u.relay.setRelayState(appcore::RelayState::kRelaying);
  // The mark is decided while the panel is built, so the new state needs a fresh one to show.
  refreshConsolePanel(w.u);
  pumpFor(20ms);
  EXPECT_TRUE(hasLive());
  EXPECT_EQ(w.rows(), 300);  // a fresh panel shows the buffer at once
}

}  // namespace
}  // namespace tavix::app
