// A scroll area that follows the keyboard focus: Tab from outside lands on a control in sight, a
// text field shows whole (not only its cursor), and a click moves nothing.
#include "app/kit/focus_in_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include "app/testing/keyboard_test.h"

namespace tavix::app {
namespace {

TEST(FocusInView, KeyboardFocusScrollsTheWholeControlIntoViewAndAClickDoesNot) {
  QWidget win;
  auto* column = new QVBoxLayout(&win);
  auto* outside = new QPushButton("Outside");
  auto* area = new QScrollArea;
  area->setFocusPolicy(Qt::NoFocus);
  area->setFixedHeight(120);
  auto* content = new QWidget;
  content->setFixedHeight(900);
  auto* field = new QLineEdit(content);
  field->setGeometry(10, 400, 150, 40);  // taller than its text: the cursor alone is not the field
  auto* below = new QPushButton("Below", content);
  below->setGeometry(10, 800, 80, 30);
  area->setWidget(content);
  column->addWidget(outside);
  column->addWidget(area);
  keepFocusInView(area);
  ASSERT_TRUE(testing::activate(&win));

  const auto whole = [&](QWidget* w) {
    const QRect r(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
    return area->viewport()->rect().contains(r);
  };
  outside->setFocus(Qt::TabFocusReason);
  QTest::keyClick(outside, Qt::Key_Tab);  // from outside the area, which scrolls nothing itself
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), field);
  EXPECT_TRUE(whole(field)) << area->verticalScrollBar()->value();

  QTest::keyClick(field, Qt::Key_Backtab);
  QApplication::processEvents();
  const int before = area->verticalScrollBar()->value();
  below->setFocus(Qt::MouseFocusReason);  // where a click put it, which the user sees already
  QApplication::processEvents();
  EXPECT_EQ(area->verticalScrollBar()->value(), before);
  below->clearFocus();
  below->setFocus(Qt::OtherFocusReason);  // the program's choice, such as a screen's first control
  QApplication::processEvents();
  EXPECT_TRUE(whole(below)) << area->verticalScrollBar()->value();
}

}  // namespace
}  // namespace tavix::app
