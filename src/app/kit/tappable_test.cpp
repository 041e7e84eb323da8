#include "app/kit/tappable.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace tavix::app
