#include "app/kit/tappable.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/kit/focus_ring.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/text.h"
#include "app/testing/keyboard_test.h"

namespace tavix::app {
namespace {

// A shown window with a tappable in its top-left quarter, recording every callback in order.
class TappableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<QWidget>();
    window_->resize(200, 200);
    auto* content = new QWidget;
    content->setMinimumSize(100, 100);
    tap_ = new tappable(
        content, [this] { events_.push_back("tap"); }, window_.get());
    tap_->setGeometry(0, 0, 100, 100);
    tap_->onPointerOver = [this](bool in) { events_.push_back(in ? "over" : "out"); };
    tap_->onPress = [this] { events_.push_back("press"); };
    tap_->onRelease = [this] { events_.push_back("release"); };
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  // Enter and leave go to the widget itself: the window system's own bookkeeping of which widget
  // is under the pointer is not what is tested here.
  void enter() {
    QEnterEvent e(QPointF(50, 50), QPointF(50, 50), tap_->mapToGlobal(QPointF(50, 50)));
    QCoreApplication::sendEvent(tap_, &e);
  }
  void leave() {
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(tap_, &e);
  }

  std::unique_ptr<QWidget> window_;
  tappable* tap_ = nullptr;
  std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

TEST_F(TappableTest, ClickReportsPressReleaseThenTap) {
  enter();
  QTest::mouseClick(tap_, Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(events_, (Events{"over", "press", "release", "tap"}));
  EXPECT_EQ(tap_->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(TappableTest, OtherButtonsPressAndReleaseWithoutTap) {
  enter();
  QTest::mouseClick(tap_, Qt::RightButton, {}, QPoint(50, 50));
  EXPECT_EQ(events_, (Events{"over", "press", "release"}));
}

TEST_F(TappableTest, SlidingOffWhileHeldIsAReleaseAndNoTap) {
  enter();
  QTest::mousePress(tap_, Qt::LeftButton, {}, QPoint(50, 50));
  // While the button is held the pressed widget keeps getting the moves, off its area too.
  QTest::mouseMove(tap_, QPoint(150, 150));
  EXPECT_EQ(events_, (Events{"over", "press", "out", "release"}));
  QTest::mouseRelease(tap_, Qt::LeftButton, {}, QPoint(150, 150));
  leave();  // the window system's leave after the button went up
  EXPECT_EQ(events_, (Events{"over", "press", "out", "release"}));  // released once only
}

TEST_F(TappableTest, LeavingWithoutAButtonIsOutThenRelease) {
  enter();
  QTest::mouseMove(tap_, QPoint(60, 60));  // moving inside reports nothing
  leave();
  EXPECT_EQ(events_, (Events{"over", "out", "release"}));
}

TEST_F(TappableTest, AbsentCallbacksAreSkippedAndMinimumIsTheContents) {
  auto* bare = new tappable(new QWidget, nullptr, window_.get());
  bare->content()->setMinimumSize(33, 44);
  bare->setGeometry(100, 100, 100, 100);
  bare->show();
  QTest::mouseClick(bare, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(bare, QPoint(20, 20));
  QTest::mouseMove(bare, QPoint(150, 150));
  EXPECT_EQ(bare->minimumSizeHint(), QSize(33, 44));
}

TEST_F(TappableTest, TapHandlerMayRetireTheWidgetItRunsIn) {
  // A rebuild started by a tap replaces the screen holding the tappable; the widget must survive
  // until its handler has returned.
  QPointer<tappable> guard(tap_);
  tap_->onTap = [this] { tap_->deleteLater(); };
  QTest::mouseClick(tap_, Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_FALSE(guard.isNull());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
}

// A key held down repeats its press and release; the control is down once, from the first press
// to the real release, like a mouse button held on it.
void sendKey(QWidget* w, QEvent::Type type, Qt::Key key, bool autoRepeat) {
  QKeyEvent e(type, key, Qt::NoModifier, QString(), autoRepeat);
  QCoreApplication::sendEvent(w, &e);
}

TEST_F(TappableTest, SpaceAndEnterPressHoldAndTap) {
  ASSERT_TRUE(testing::activate(window_.get()));
  EXPECT_EQ(tap_->focusPolicy(), Qt::StrongFocus);
  tap_->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(tap_->hasFocus());
  for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
    SCOPED_TRACE(key);
    events_.clear();
    sendKey(tap_, QEvent::KeyPress, key, false);
    EXPECT_EQ(events_, (Events{"press"}));
    for (int i = 0; i < 3; ++i) {
      sendKey(tap_, QEvent::KeyRelease, key, true);
      sendKey(tap_, QEvent::KeyPress, key, true);
    }
    EXPECT_EQ(events_, (Events{"press"}));  // held: still down, no tap yet
    sendKey(tap_, QEvent::KeyRelease, key, false);
    EXPECT_EQ(events_, (Events{"press", "release", "tap"}));
  }
  // Other keys are not the control's: a letter does nothing.
  events_.clear();
  QTest::keyClick(tap_, Qt::Key_A);
  EXPECT_TRUE(events_.empty());
}

TEST_F(TappableTest, FocusLostWhileTheKeyIsHeldLetsGoWithoutTap) {
  ASSERT_TRUE(testing::activate(window_.get()));
  auto* other = new tappable(new QWidget, nullptr, window_.get());
  other->setGeometry(100, 100, 50, 50);
  other->show();
  tap_->setFocus(Qt::TabFocusReason);
  events_.clear();  // the pointer may rest over the control: only the key is watched here
  sendKey(tap_, QEvent::KeyPress, Qt::Key_Space, false);
  other->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(events_, (Events{"press", "release"}));
  sendKey(other, QEvent::KeyRelease, Qt::Key_Space, false);  // the release lands elsewhere
  EXPECT_EQ(events_, (Events{"press", "release"}));
}

TEST_F(TappableTest, AButtonToAssistiveToolsNamedByItsTexts) {
  auto* labelled = new tappable(
      tightColumn(2, {txt("Start", colT1, 13), txt("tunnel", colT1, 13)}),
      [this] { events_.push_back("tap"); }, window_.get());
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(labelled);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Button);
  EXPECT_EQ(a->text(QAccessible::Name), "Start tunnel");
  ASSERT_NE(a->actionInterface(), nullptr);
  events_.clear();
  a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(events_, (Events{"tap"}));

  // A control that shows no text (an icon) is named by the screen that makes it.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(tap_)->text(QAccessible::Name), "");
  tap_->setAccessibleName("Refresh");
  EXPECT_EQ(QAccessible::queryAccessibleInterface(tap_)->text(QAccessible::Name), "Refresh");
}

// The ring shows for keyboard focus and stands out at least 3:1 on every side, on a dark card and
// on a button filled with the accent colour; a click's focus shows none.
TEST_F(TappableTest, FocusRingStandsOutOnDarkAndAccentFaces) {
  ASSERT_TRUE(testing::activate(window_.get()));
  window_->setStyleSheet("background: rgb(19, 19, 24);");
  const struct {
    const char* name;
    QColor fill;
  } faces[] = {{"surface", colSurface}, {"input", colInput}, {"accent", colOlive}};
  for (const auto& face : faces) {
    SCOPED_TRACE(face.name);
    auto* t = new tappable(stack({roundedRect(face.fill, face.fill, 7, 1), new QWidget}), nullptr,
                           window_.get());
    t->setGeometry(110, 110, 80, 36);
    t->show();
    EXPECT_GE(testing::ringContrast(t), 3.0);
    EXPECT_TRUE(focusRingShown(t));
    t->clearFocus();
    EXPECT_FALSE(focusRingShown(t));
    QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(40, 18));
    EXPECT_TRUE(t->hasFocus());
    EXPECT_FALSE(focusRingShown(t));
    delete t;
  }
}

}  // namespace
}  // namespace tavix::app
