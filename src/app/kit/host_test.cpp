#include "app/kit/host.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "app/kit/focus_ring.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/tappable.h"
#include "app/kit/text.h"
#include "app/testing/keyboard_test.h"

namespace tavix::app {
namespace {

void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

class sized : public QWidget {
 public:
  explicit sized(QSize min) : min_(min) {}
  QSize minimumSizeHint() const override { return min_; }

 private:
  QSize min_;
};

TEST(Host, ReplacingTheChildRetiresTheOldOneAfterTheEventLoop) {
  Host host(new sized(QSize(10, 20)));
  QPointer<QWidget> first = host.child();
  EXPECT_EQ(host.minimumSizeHint(), QSize(10, 20));

  auto* second = new sized(QSize(30, 5));
  host.setChild(second);
  EXPECT_EQ(host.child(), second);
  EXPECT_EQ(second->parentWidget(), &host);
  EXPECT_EQ(host.minimumSizeHint(), QSize(30, 5));
  ASSERT_FALSE(first.isNull());  // still alive: a handler inside it may be running
  EXPECT_TRUE(first->isHidden());
  EXPECT_EQ(first->parentWidget(), nullptr);
  runDeferredDeletes();
  EXPECT_TRUE(first.isNull());

  host.setChild(second);  // the same child again: kept
  runDeferredDeletes();
  EXPECT_EQ(host.child(), second);

  host.setChild(nullptr);
  EXPECT_EQ(host.child(), nullptr);
  EXPECT_EQ(host.minimumSizeHint(), QSize(0, 0));
}

TEST(Host, TapThatRebuildsItsOwnHostRunsToTheEnd) {
  Host host;
  bool after = false;
  auto* button = new tappable(new QWidget, nullptr);
  button->onTap = [&] {
    host.setChild(new QWidget);  // the rebuild replaces the tree the button sits in
    after = true;                // and the handler carries on
  };
  host.setChild(button);
  host.resize(50, 50);
  host.show();
  QPointer<QWidget> old = button;
  // With an immediate delete the sanitizer build would catch the handler using freed memory.
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(after);
  runDeferredDeletes();
  EXPECT_TRUE(old.isNull());
}

TEST(Host, ParkedHostSurvivesTheRebuildOfItsParentAndShowsInItsNewPlace) {
  QWidget window;
  auto* workspace = new Host(nullptr, &window);
  workspace->resize(200, 200);
  QPointer<Host> console = new Host(new QWidget);
  workspace->setChild(stack({console}));
  window.resize(200, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(console->isVisible());

  // The workspace is rebuilt twice over; each time the console is taken out first and placed in
  // the new tree through a layout.
  for (int i = 0; i < 2; ++i) {
    parkWidget(console, &window);
    EXPECT_EQ(console->parentWidget(), &window);
    EXPECT_FALSE(console->isVisible());
    workspace->setChild(stack({new QWidget, console}));
    runDeferredDeletes();
    ASSERT_FALSE(console.isNull());
    QCoreApplication::processEvents();  // layouts show their new children from the event loop
    EXPECT_TRUE(console->isVisible()) << "rebuild " << i;
  }
}

TEST(Host, TakeChildHandsItBackAlive) {
  Host host(new QWidget);
  std::unique_ptr<QWidget> taken(host.takeChild());
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->parentWidget(), nullptr);
  EXPECT_EQ(host.child(), nullptr);
  EXPECT_EQ(host.takeChild(), nullptr);
}

// A part rebuilt between two fields: Tab still runs field, the part's buttons, field (a widget
// joins the end of the Tab chain when it is added), and the keyboard stays on the button of the
// same name, or on the one at the same place when the name is gone.
TEST(Host, RebuildKeepsTheTabOrderAndTheKeyboardsPlace) {
  QWidget win;
  auto* column = new QVBoxLayout(&win);
  auto* before = new QLineEdit;
  auto* host = new Host;
  auto* after = new QLineEdit;
  column->addWidget(before);
  column->addWidget(host);
  column->addWidget(after);
  auto buttons = [](std::initializer_list<const char*> labels) {
    auto* part = new QWidget;
    auto* row = new QVBoxLayout(part);
    for (const char* label : labels) row->addWidget(new tappable(txt(label, colT1, 13)));
    return part;
  };
  host->setChild(buttons({"Start tunnel", "Learn how"}));
  ASSERT_TRUE(testing::activate(&win));
  before->setFocus(Qt::TabFocusReason);

  auto walk = [&] {
    QStringList order;
    QWidget* from = before;
    from->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 3; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      order += testing::controlName(QApplication::focusWidget());
    }
    return order;
  };
  host->setChild(buttons({"Cancel", "Learn how"}));
  EXPECT_EQ(walk(), (QStringList{"Cancel", "Learn how", "<QLineEdit >"}));

  ASSERT_NE(testing::tabTo(&win, "Learn how"), nullptr);
  host->setChild(buttons({"Stop tunnel", "Learn how"}));
  EXPECT_EQ(testing::controlName(QApplication::focusWidget()), "Learn how");
  EXPECT_TRUE(host->child()->isAncestorOf(QApplication::focusWidget()));

  ASSERT_NE(testing::tabTo(&win, "Stop tunnel"), nullptr);
  host->setChild(buttons({"Start tunnel", "Learn how"}));
  EXPECT_EQ(testing::controlName(QApplication::focusWidget()), "Start tunnel");

  // Rebuilt while another window is active: the place is kept for the window's return.
  QWidget other;
  ASSERT_TRUE(testing::activate(&other));
  host->setChild(buttons({"Learn how", "Start tunnel"}));
  ASSERT_TRUE(testing::activate(&win));
  EXPECT_EQ(testing::controlName(QApplication::focusWidget()), "Start tunnel");
}

// Focus a click gave stays a click's across a rebuild: on a value that takes the focus by click
// only (shown read-only, to be copied) it moves to the same value of the new child; with nowhere
// to go in the new child it is let go. Either way no control after the part is marked, as it
// would be if the toolkit passed the focus on by Tab.
TEST(Host, FocusAClickGaveIsNeverPassedOnByTab) {
  QWidget win;
  auto* column = new QVBoxLayout(&win);
  auto* host = new Host;
  auto* after = new tappable(txt("After", colT1, 13));
  column->addWidget(host);
  column->addWidget(after);
  auto values = [] {
    auto* part = new QWidget;
    auto* row = new QVBoxLayout(part);
    row->addWidget(new tappable(txt("Learn how", colT1, 13)));
    for (const char* text : {"192.168.0.203", "14550"}) {
      auto* value = new QLineEdit(text);
      value->setReadOnly(true);
      value->setFocusPolicy(Qt::ClickFocus);
      row->addWidget(value);
    }
    return part;
  };
  host->setChild(values());
  ASSERT_TRUE(testing::activate(&win));
  auto* port = host->child()->findChildren<QLineEdit*>().back();
  QTest::mouseClick(port, Qt::LeftButton);
  ASSERT_EQ(QApplication::focusWidget(), port);

  host->setChild(values());
  EXPECT_EQ(QApplication::focusWidget(), host->child()->findChildren<QLineEdit*>().back());
  EXPECT_FALSE(focusRingShown(after));

  host->setChild(new QWidget);
  EXPECT_NE(QApplication::focusWidget(), after);
  EXPECT_FALSE(focusRingShown(after));
}

}  // namespace
}  // namespace tavix::app
