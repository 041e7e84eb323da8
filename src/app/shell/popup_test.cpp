// The window's pop-up against the control that opened it: under it and as wide (a menu wider than
// a small button ends with the button when it has no room to its right), above it when the room
// is there rather than below, inside the window and the screen, scrolling when taller than the
// room; a click outside or Escape hides it; the keyboard stays among its rows while it shows.
#include "app/shell/popup.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <QtMath>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/kit/focus_ring.h"
#include "app/kit/host.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/tappable.h"
#include "app/kit/text.h"
#include "app/kit/theme.h"
#include "app/testing/keyboard_test.h"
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

  // A control at (x, y) of the canvas, `w` wide, named `name`, that opens the pop-up made by
  // `content` under itself when pressed.
  tappable* opener(const char* name, int x, int y, int w, std::function<QWidget*()> content) {
    auto* t = new tappable(txt(QString::fromLatin1(name), colT1, 12));
    t->setParent(canvas);
    t->setGeometry(x, y, w, 24);
    t->onTap = [this, t, content = std::move(content)] { showPopupUnder(u, content(), t); };
    t->show();
    return t;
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
  // Where the pop-up's sides stand against its button and the window.
  enum class side { buttonLeft, buttonRight, windowRight };
  struct placeCase {
    const char* name;
    QRect button;
    double listH;
    double minW;   // the menu's own width in kit units, 0 for as wide as the button
    bool above;    // opens above the button
    side aligned;  // the side it lines up with
    bool scrolls;  // taller than its room
  };
  const int cw = w.canvas->width();
  const int ch = w.canvas->height();
  ASSERT_GE(ch, 200);
  ASSERT_GE(cw, 400);
  const double menuW = 250 / kitScale();  // 250 px wide
  const placeCase cases[] = {
      {"room below", {20, 10, cw / 3, 24}, 100, 0, false, side::buttonLeft, false},
      {"room only above", {cw / 2, ch - 40, cw / 3, 24}, 100, 0, true, side::buttonLeft, false},
      {"wider than the room to its right",
       {cw - cw / 6, 10, cw / 3, 24},
       60,
       0,
       false,
       side::windowRight,
       false},
      {"taller than any room", {20, 10, cw / 3, 24}, 2000, 0, false, side::buttonLeft, true},
      {"a menu wider than its small button",
       {20, 10, 80, 24},
       60,
       menuW,
       false,
       side::buttonLeft,
       false},
      {"a wide menu under a small button at the right edge",
       {cw - 120, 10, 80, 24},
       60,
       menuW,
       false,
       side::buttonRight,
       false},
      {"a wide menu under a small button in the corner",
       {cw - 100, 10, 80, 24},
       60,
       cw / kitScale(),
       false,
       side::windowRight,
       false},
  };
  const QRect available = w.canvas->screen()->availableGeometry();
  const QRect screen(w.canvas->mapFromGlobal(available.topLeft()), available.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget* b = w.button(c.button.x(), c.button.y(), c.button.width(), c.button.height());
    showPopupUnder(w.u, list(c.listH), b, c.minW);
    const QRect at = w.shown();
    ASSERT_FALSE(at.isNull());
    EXPECT_EQ(at.width(), std::min(std::max(b->width(), qRound(kitPx(c.minW))), cw));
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
    switch (c.aligned) {
      case side::buttonLeft:
        EXPECT_EQ(at.left(), button.left());
        break;
      case side::buttonRight:
        EXPECT_EQ(at.right(), button.right());
        break;
      case side::windowRight:
        EXPECT_EQ(at.right(), w.canvas->rect().right());
        break;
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

// Three rows named First, Second and Third, each `h` px tall, in a list or in a menu's frame;
// the row named `current`, when one is, marked as the menu's current choice.
QWidget* threeRows(int h, bool framed = false, const char* current = "") {
  auto* list = new QWidget;
  auto* layout = new QVBoxLayout(list);
  if (framed) layout->setContentsMargins(0, 0, 0, 0);
  for (const char* name : {"First", "Second", "Third"}) {
    auto* row = new tappable(txt(QString::fromLatin1(name), colT1, 12));
    row->setFixedHeight(h);
    if (std::string(name) == current) markFirstFocus(row);
    layout->addWidget(row);
  }
  return framed ? menuFrame(list) : list;
}

std::string focusedName() {
  return testing::controlName(QApplication::focusWidget()).toStdString();
}

// From the keyboard the pop-up is a menu: its first row takes the focus, Tab and Shift+Tab go round
// its rows without leaving it, and when it closes the focus is back on the control that opened it.
TEST(Popup, TheKeyboardGoesRoundItsRowsAndBackToItsOpener) {
  Window w;
  tappable* opener = w.opener("Open", 20, 10, 100, [] { return threeRows(24); });
  tappable* after = w.opener("After", 140, 10, 100, [] { return threeRows(24); });
  ASSERT_TRUE(testing::activate(&w.win));
  opener->setFocus(Qt::TabFocusReason);

  QTest::keyClick(opener, Qt::Key_Space);
  ASSERT_FALSE(w.u.activePopup.isNull());
  EXPECT_EQ(focusedName(), "First");
  EXPECT_TRUE(focusRingShown(QApplication::focusWidget()));  // opened from the keyboard
  std::vector<std::string> walk;
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    walk.push_back(focusedName());
  }
  EXPECT_EQ(walk, std::vector<std::string>({"Second", "Third", "First", "Second"}));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(focusedName(), "Third");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(w.u.activePopup.isNull());
  EXPECT_EQ(QApplication::focusWidget(), opener);
  EXPECT_TRUE(focusRingShown(opener));

  // Opened by a click, the first row takes the focus without showing the keyboard's mark.
  QTest::mouseClick(after, Qt::LeftButton);
  ASSERT_FALSE(w.u.activePopup.isNull());
  EXPECT_EQ(focusedName(), "First");
  EXPECT_FALSE(focusRingShown(QApplication::focusWidget()));
  hidePopup(w.u);
  EXPECT_EQ(QApplication::focusWidget(), after);
  EXPECT_FALSE(focusRingShown(after));
}

// The menu keys: Up and Down move between its rows and go round at either end, also in a menu
// that scrolls (the arrows move the focus, not the list); Escape closes it with the focus back on
// its opener.
TEST(Popup, TheArrowKeysMoveAmongItsRows) {
  Window w;
  for (const int rowH : {24, 200}) {
    SCOPED_TRACE(rowH);
    tappable* opener = w.opener("Open", 20, 10, 100, [rowH] { return threeRows(rowH); });
    ASSERT_TRUE(testing::activate(&w.win));
    opener->setFocus(Qt::TabFocusReason);
    QTest::keyClick(opener, Qt::Key_Space);
    ASSERT_FALSE(w.u.activePopup.isNull());
    EXPECT_EQ(rowH > 100, w.u.activePopup->findChild<QScrollArea*>() != nullptr);
    EXPECT_EQ(focusedName(), "First");
    std::vector<std::string> walk;
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up, Qt::Key_Up}) {
      QTest::keyClick(QApplication::focusWidget(), key);
      walk.push_back(focusedName());
    }
    EXPECT_EQ(walk, std::vector<std::string>({"Second", "Third", "First", "Third", "Second"}));
    EXPECT_TRUE(focusRingShown(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_TRUE(w.u.activePopup.isNull());
    EXPECT_EQ(QApplication::focusWidget(), opener);
    delete opener;
  }
}

// Keys pressed in a menu opened by a click are the keyboard's: the rows they reach are marked, and
// so is the opener the focus goes back to when Escape closes the menu.
TEST(Popup, KeysInAMenuOpenedByAClickMarkItsOpener) {
  Window w;
  tappable* opener = w.opener("Open", 20, 10, 100, [] { return threeRows(24); });
  ASSERT_TRUE(testing::activate(&w.win));
  QTest::mouseClick(opener, Qt::LeftButton);
  ASSERT_FALSE(w.u.activePopup.isNull());
  ASSERT_FALSE(focusRingShown(QApplication::focusWidget()));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
  EXPECT_EQ(focusedName(), "Second");
  EXPECT_TRUE(focusRingShown(QApplication::focusWidget()));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_TRUE(w.u.activePopup.isNull());
  EXPECT_EQ(QApplication::focusWidget(), opener);
  EXPECT_TRUE(focusRingShown(opener));
}

// A menu opens on its current choice, as the toolkit's menus do, also when that row lies beyond
// the room a scrolling menu shows at first; with no current choice it opens on its first row.
TEST(Popup, OpensOnItsCurrentChoice) {
  Window w;
  for (const int rowH : {24, 200}) {
    for (const char* current : {"Third", ""}) {
      SCOPED_TRACE(std::to_string(rowH) + " " + current);
      tappable* opener =
          w.opener("Open", 20, 10, 100, [rowH, current] { return threeRows(rowH, true, current); });
      ASSERT_TRUE(testing::activate(&w.win));
      QTest::mouseClick(opener, Qt::LeftButton);
      ASSERT_FALSE(w.u.activePopup.isNull());
      EXPECT_EQ(focusedName(), *current != 0 ? current : "First");
      if (auto* area = w.u.activePopup->findChild<QScrollArea*>()) {
        QWidget* row = QApplication::focusWidget();
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
              const QRect at(row->mapTo(area->viewport(), QPoint(0, 0)), row->size());
              return area->viewport()->rect().contains(at);
            },
            5000));
      }
      hidePopup(w.u);
      delete opener;
    }
  }
}

// The focused row's mark is drawn inside the menu's frame, clear of its outline and corners,
// whichever row it is and whether or not the menu scrolls.
TEST(Popup, TheFocusMarkStaysInsideTheMenuFrame) {
  Window w;
  for (const int rowH : {30, 200}) {
    SCOPED_TRACE(rowH);
    tappable* opener = w.opener("Open", 20, 10, 200, [rowH] { return threeRows(rowH, true); });
    ASSERT_TRUE(testing::activate(&w.win));
    opener->setFocus(Qt::TabFocusReason);
    QTest::keyClick(opener, Qt::Key_Space);
    ASSERT_FALSE(w.u.activePopup.isNull());
    QWidget* frame = w.u.activePopup->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    if (auto* area = qobject_cast<QScrollArea*>(frame)) frame = area->widget();
    ASSERT_NE(frame, nullptr);
    // The frame's corner radius, in the window's pixels.
    const int corner = qCeil(kitPx(7));
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      QWidget* row = QApplication::focusWidget();
      ASSERT_TRUE(focusRingShown(row));
      QWidget* ring = nullptr;
      for (QWidget* r : w.win.findChildren<QWidget*>("kitFocusRingFrame")) {
        if (r->isVisible()) ring = r;
      }
      ASSERT_NE(ring, nullptr);
      const QRect at(ring->mapTo(&w.win, QPoint(0, 0)), ring->size());
      const QRect whole = QRect(frame->mapTo(&w.win, QPoint(0, 0)), frame->size());
      QRect inside = whole.adjusted(1, 1, -1, -1);
      // What of the frame shows: a scrolling menu shows part of it.
      for (QWidget* p = frame->parentWidget(); p != w.u.activePopup; p = p->parentWidget()) {
        inside &= QRect(p->mapTo(&w.win, QPoint(0, 0)), p->size());
      }
      EXPECT_TRUE(inside.contains(at))
          << "ring " << at.x() << "," << at.y() << " " << at.width() << "x" << at.height()
          << " frame " << inside.x() << "," << inside.y() << " " << inside.width() << "x"
          << inside.height();
      // Not over the rounded corners: the mark's corners lie within the frame's rounded outline.
      QPainterPath outline;
      outline.addRoundedRect(QRectF(whole.adjusted(1, 1, -1, -1)), corner, corner);
      int outsideCorners = 0;
      for (const QPoint p : {at.topLeft(), at.topRight(), at.bottomLeft(), at.bottomRight()}) {
        outsideCorners += outline.contains(QPointF(p) + QPointF(0.5, 0.5)) ? 0 : 1;
      }
      EXPECT_EQ(outsideCorners, 0);
      QTest::keyClick(row, Qt::Key_Tab);
    }
    hidePopup(w.u);
    delete opener;
  }
}

}  // namespace
}  // namespace tavix::app
