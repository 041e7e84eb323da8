// A control that takes the focus is scrolled into view in the scrolling columns around it, however
// the focus got there: Tab or Shift+Tab from outside the column, or the program.
#include <gtest/gtest.h>

#include <QLineEdit>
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

}  // namespace
}  // namespace tavix::app
