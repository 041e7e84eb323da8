// The window's pop-up against the control that opened it: under it and as wide, above it when the
// room is there rather than below, inside the window and the screen, scrolling when taller than
// the room; a click outside or Escape hides it.
#include "app/shell/popup.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <algorithm>

#include "app/kit/shapes.h"
#include "app/kit/theme.h"
#include "app/ui.h"

namespace tavix::app {
namespace {

struct Window {
  // As large as the screen allows, up to 600 x 400.
  Window() {
    canvas = new QWidget;
    win.setCentralWidget(canvas);
    const QSize screen = win.screen()->availableGeometry().size();
    win.resize(std::min(600, screen.width() - 40), std::min(400, screen.height() - 40));
    win.move(win.screen()->availableGeometry().topLeft() + QPoint(20, 20));
    win.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&win));
  }
  ~Window() { hidePopup(u); }

  // A control of w x h at (x, y) of the canvas.
  QWidget* button(int x, int y, int w, int h) {
    auto* b = new QWidget(canvas);
    b->setGeometry(x, y, w, h);
    b->show();
    return b;
  }

  // Where the pop-up's content stands, in the canvas.
  QRect shown() const {
    if (u.activePopup.isNull()) return {};
    const auto kids = u.activePopup->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    if (kids.isEmpty()) return {};
    return {kids.front()->mapTo(canvas, QPoint(0, 0)), kids.front()->size()};
  }

  QMainWindow win;
  ui u{qApp, &win};
  QWidget* canvas = nullptr;
};

// A list `h` px tall.
QWidget* list(double h) { return fixed(100, h / kitScale(), new QWidget); }

TEST(Popup, OpensUnderItsButtonAsWideAndInsideTheWindowAndTheScreen) {
  Window w;
  const int gapMax = kitPxCeil(4) + 1;
  struct placeCase {
    const char* name;
    QRect button;
    double listH;
    bool above;    // opens above the button
    bool movedIn;  // moved left to stay inside
    bool scrolls;  // taller than its room
  };
  const int cw = w.canvas->width();
  const int ch = w.canvas->height();
  ASSERT_GE(ch, 200);
  const placeCase cases[] = {
      {"room below", {20, 10, cw / 3, 24}, 100, false, false, false},
      {"room only above", {cw / 2, ch - 40, cw / 3, 24}, 100, true, false, false},
      {"wider than the room to its right", {cw - cw / 6, 10, cw / 3, 24}, 60, false, true, false},
      {"taller than any room", {20, 10, cw / 3, 24}, 2000, false, false, true},
  };
  const QRect available = w.canvas->screen()->availableGeometry();
  const QRect screen(w.canvas->mapFromGlobal(available.topLeft()), available.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* b = w.button(c.button.x(), c.button.y(), c.button.width(), c.button.height());
    showPopupUnder(w.u, list(c.listH), b);
    const QRect at = w.shown();
    ASSERT_FALSE(at.isNull());
    EXPECT_EQ(at.width(), b->width());
    EXPECT_TRUE(w.canvas->rect().contains(at));
    EXPECT_TRUE(screen.contains(at));
    const QRect button = b->geometry();
    if (c.above) {
      EXPECT_LE(at.bottom(), button.top());
      EXPECT_GE(at.bottom(), button.top() - gapMax);
    } else {
      EXPECT_GE(at.top(), button.bottom());
      EXPECT_LE(at.top(), button.bottom() + gapMax);
    }
    if (c.movedIn) {
      EXPECT_EQ(at.right(), w.canvas->rect().right());
    } else {
      EXPECT_EQ(at.left(), button.left());
    }
    const bool scrolls =
        w.u.activePopup->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
    EXPECT_EQ(scrolls, c.scrolls);
    delete b;
  }
}

TEST(Popup, AClickOutsideOrEscapeHidesIt) {
  Window w;
  QWidget* b = w.button(20, 10, 100, 24);
  showPopupUnder(w.u, list(60), b);
  QPointer<QWidget> layer = w.u.activePopup;
  ASSERT_FALSE(layer.isNull());
  QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(layer->width() - 5, layer->height() - 5));
  EXPECT_TRUE(w.u.activePopup.isNull());
  EXPECT_TRUE(layer.isNull() || !layer->isVisible());

  showPopupUnder(w.u, list(60), b);
  layer = w.u.activePopup;
  ASSERT_FALSE(layer.isNull());
  w.win.activateWindow();
  QTest::keyClick(&w.win, Qt::Key_Escape);
  EXPECT_TRUE(w.u.activePopup.isNull());
}

}  // namespace
}  // namespace tavix::app
