// A control that takes the focus is scrolled into view in the scrolling columns around it, however
// the focus got there: Tab or Shift+Tab from outside the column, or the program; never by a click.
#include "app/kit/focus_watch.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "app/kit/tappable.h"
#include "app/testing/keyboard_test.h"

namespace tavix::app {
namespace {

// A control above a short scrolling column of ten controls and an entry, and one below it.
struct Column {
  Column() {
    win.resize(240, 300);
    auto* layout = new QVBoxLayout(&win);
    before = new tappable(new QWidget);
    before->setFixedHeight(30);
    layout->addWidget(before);
    auto* column = new QWidget;
    auto* rows = new QVBoxLayout(column);
    for (int i = 0; i < 10; ++i) {
      auto* row = new tappable(new QWidget);
      row->setFixedHeight(40);
      row->setAccessibleName(QStringLiteral("row %1").arg(i));
      rows->addWidget(row);
      controls += row;
    }
    auto* entry = new QLineEdit;
    entry->setFixedHeight(30);
    rows->addWidget(entry);
    controls += entry;
    area = new QScrollArea;
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidgetResizable(true);
    area->setFixedHeight(120);
    area->setWidget(column);
    layout->addWidget(area);
    after = new tappable(new QWidget);
    after->setFixedHeight(30);
    layout->addWidget(after);
  }

  // Whether `w` lies whole inside the column's viewport.
  bool inView(const QWidget* w) const {
    const QRect at(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
    return area->viewport()->rect().contains(at);
  }
  bool focusInView() const {
    QWidget* f = QApplication::focusWidget();
    return f != nullptr && area->isAncestorOf(f) && inView(f);
  }

  QWidget win;
  QWidget* before = nullptr;
  QWidget* after = nullptr;
  QScrollArea* area = nullptr;
  QList<QWidget*> controls;
};

TEST(FocusWatch, AFocusedControlIsScrolledIntoViewWhateverMovedTheFocus) {
  Column c;
  ASSERT_TRUE(testing::activate(&c.win));
  QScrollBar* bar = c.area->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);

  // Tab from above the column lands on its first control, out of view while scrolled down.
  bar->setValue(bar->maximum());
  c.before->setFocus(Qt::TabFocusReason);
  QTest::keyClick(c.before, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), c.controls.front());
  EXPECT_TRUE(QTest::qWaitFor([&] { return c.focusInView(); }, 5000));

  // Shift+Tab from below lands on its last control (an entry), out of view while at the top.
  bar->setValue(0);
  c.after->setFocus(Qt::TabFocusReason);
  QTest::keyClick(c.after, Qt::Key_Backtab);
  ASSERT_EQ(QApplication::focusWidget(), c.controls.back());
  EXPECT_TRUE(QTest::qWaitFor([&] { return c.focusInView(); }, 5000));

  // The program moves the focus to a control in the middle.
  bar->setValue(0);
  c.controls[7]->setFocus(Qt::OtherFocusReason);
  EXPECT_TRUE(QTest::qWaitFor([&] { return c.focusInView(); }, 5000));
}

// A field taller than its text shows whole, not only its cursor; a click scrolls nothing.
TEST(FocusWatch, AFieldShowsWholeAndAClickScrollsNothing) {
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
  watchFocus();
  ASSERT_TRUE(testing::activate(&win));

  const auto whole = [&](QWidget* w) {
    const QRect r(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
    return area->viewport()->rect().contains(r);
  };
  outside->setFocus(Qt::TabFocusReason);
  QTest::keyClick(outside, Qt::Key_Tab);  // from outside the area, which scrolls nothing itself
  ASSERT_EQ(QApplication::focusWidget(), field);
  EXPECT_TRUE(QTest::qWaitFor([&] { return whole(field); }, 5000))
      << area->verticalScrollBar()->value();

  QTest::keyClick(field, Qt::Key_Backtab);
  QApplication::processEvents();
  const int before = area->verticalScrollBar()->value();
  below->setFocus(Qt::MouseFocusReason);  // where a click put it, which the user sees already
  QApplication::processEvents();
  EXPECT_EQ(area->verticalScrollBar()->value(), before);
  below->clearFocus();
  below->setFocus(Qt::OtherFocusReason);  // the program's choice, such as a screen's first control
  EXPECT_TRUE(QTest::qWaitFor([&] { return whole(below); }, 5000))
      << area->verticalScrollBar()->value();
}

}  // namespace
}  // namespace tavix::app
