// The focus ring drawn around a control: when it shows, where it is drawn and that it follows the
// control.
#include "app/kit/focus_ring.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWidget>
#include <functional>

#include "app/kit/host.h"
#include "app/kit/tappable.h"
#include "app/testing/keyboard_test.h"

namespace tavix::app {
namespace {

// The marks drawn on `on` that show whenever it shows.
int marksOn(const QWidget* on) {
  int n = 0;
  for (const QWidget* r : on->findChildren<QWidget*>("kitFocusRingFrame")) n += r->isVisibleTo(on);
  return n;
}

// A control in a scrolling column: the ring is drawn on the column's viewport (clipped where the
// control is), around the control, and stays around it while the column scrolls under it.
TEST(FocusRing, FollowsItsControlWhileTheColumnScrolls) {
  QWidget win;
  win.resize(200, 200);
  auto* column = new QWidget;
  column->setMinimumHeight(1000);
  auto* control = new tappable(new QWidget, nullptr, column);
  control->setGeometry(20, 300, 100, 40);
  auto* area = new QScrollArea(&win);
  area->setGeometry(0, 0, 200, 200);
  area->setWidget(column);
  ASSERT_TRUE(testing::activate(&win));
  area->verticalScrollBar()->setValue(250);

  control->clearFocus();  // the window's opening focused it, unmarked
  control->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(focusRingShown(control));
  auto* ring = area->viewport()->findChild<QWidget*>("kitFocusRingFrame");
  ASSERT_NE(ring, nullptr);
  auto around = [&] {
    const QRect at(control->mapTo(area->viewport(), QPoint(0, 0)), control->size());
    return ring->geometry().contains(at.adjusted(-1, -1, 1, 1)) &&
           at.contains(ring->geometry().adjusted(6, 6, -6, -6));
  };
  EXPECT_TRUE(around());
  area->verticalScrollBar()->setValue(180);
  EXPECT_TRUE(around());

  control->clearFocus();
  EXPECT_FALSE(focusRingShown(control));
  EXPECT_EQ(marksOn(area->viewport()), 0);
}

// The mark is for the keyboard: focus given by Tab, Shift+Tab or a shortcut shows it; focus given
// by a click, by the window becoming active (start-up), by a pop-up or by the program does not.
TEST(FocusRing, ShowsForKeyboardFocusOnly) {
  QWidget win;
  win.resize(200, 100);
  auto* control = new tappable(new QWidget, nullptr, &win);
  control->setGeometry(20, 20, 100, 40);
  auto* other = new tappable(new QWidget, nullptr, &win);
  other->setGeometry(20, 60, 100, 30);
  ASSERT_TRUE(testing::activate(&win));
  const struct {
    Qt::FocusReason reason;
    bool shown;
  } cases[] = {
      {Qt::TabFocusReason, true},           {Qt::BacktabFocusReason, true},
      {Qt::ShortcutFocusReason, true},      {Qt::MouseFocusReason, false},
      {Qt::PopupFocusReason, false},        {Qt::OtherFocusReason, false},
      {Qt::ActiveWindowFocusReason, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    other->setFocus(Qt::MouseFocusReason);
    control->setFocus(c.reason);
    ASSERT_TRUE(control->hasFocus());
    EXPECT_EQ(focusRingShown(control), c.shown);
  }
}

// A window that loses and regains activation gives its control the mark back only when the mark
// showed before: a keyboard user finds their place again, a pointer user sees no mark appear.
TEST(FocusRing, ComesBackWithTheWindowOnlyWhenItShowedBefore) {
  QWidget win;
  win.resize(200, 100);
  auto* control = new tappable(new QWidget, nullptr, &win);
  control->setGeometry(20, 20, 100, 40);
  QWidget elsewhere;
  elsewhere.resize(100, 100);
  ASSERT_TRUE(testing::activate(&win));
  for (const bool keyboard : {true, false}) {
    SCOPED_TRACE(keyboard);
    ASSERT_TRUE(testing::activate(&win));
    control->clearFocus();
    control->setFocus(keyboard ? Qt::TabFocusReason : Qt::MouseFocusReason);
    ASSERT_EQ(focusRingShown(control), keyboard);
    ASSERT_TRUE(testing::activate(&elsewhere));
    EXPECT_FALSE(focusRingShown(control));
    ASSERT_TRUE(testing::activate(&win));
    ASSERT_TRUE(QTest::qWaitFor([&] { return control->hasFocus(); }, 5000));
    EXPECT_EQ(focusRingShown(control), keyboard);
  }
}

// A marked control in a scrolling column that goes away while it holds the focus: the column
// hidden, or replaced by a rebuild of the host around it, and the focus moving on to a control
// outside. The mark goes with the control, and the toolkit, which walks the viewport's children
// (the mark among them) while it hides them, finds nothing of it freed under its feet.
TEST(FocusRing, GoesWithAColumnThatIsHiddenOrReplacedWhileItShows) {
  const struct {
    const char* what;
    std::function<void(Host&, QScrollArea&)> away;
  } cases[] = {
      {"hidden", [](Host&, QScrollArea& area) { area.hide(); }},
      {"replaced", [](Host& host, QScrollArea&) { host.setChild(new QWidget); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget win;
    win.resize(200, 300);
    auto* outside = new tappable(new QWidget, nullptr, &win);
    outside->setGeometry(20, 210, 100, 40);
    auto* column = new QWidget;
    column->setMinimumHeight(400);
    auto* control = new tappable(new QWidget, nullptr, column);
    control->setGeometry(20, 20, 100, 40);
    auto* area = new QScrollArea;
    area->setWidget(column);
    auto* host = new Host(area, &win);
    host->setGeometry(0, 0, 200, 200);
    ASSERT_TRUE(testing::activate(&win));
    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(focusRingShown(control));
    QWidget* viewport = area->viewport();

    c.away(*host, *area);
    EXPECT_FALSE(focusRingShown(control));
    EXPECT_EQ(marksOn(viewport), 0);
  }
}

}  // namespace
}  // namespace tavix::app
