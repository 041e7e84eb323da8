// The focus ring drawn around a control: where it is drawn and that it follows the control.
#include "app/kit/focus_ring.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include "app/kit/tappable.h"
#include "app/testing/keyboard_test.h"

namespace tavix::app {
namespace {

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
  EXPECT_EQ(area->viewport()->findChild<QWidget*>("kitFocusRingFrame"), nullptr);
}

}  // namespace
}  // namespace tavix::app
