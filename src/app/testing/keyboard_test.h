// Driving widget tests from the keyboard: walking the Tab order by control names, pressing
// controls by key, and measuring how well a control's focus ring stands out.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace tavix::app::testing {

// What assistive tools call `w`; for a control without a name, its class and object name, so a
// walk's record still tells the stops apart.
inline QString controlName(QWidget* w) {
  if (w == nullptr) return {};
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  const QString name = a != nullptr ? a->text(QAccessible::Name) : QString();
  if (!name.isEmpty()) return name;
  return QStringLiteral("<%1 %2>").arg(w->metaObject()->className(), w->objectName());
}

// Shows `win`, makes it the active window and gives it the focus, as a user's click would.
inline bool activate(QWidget* win) {
  win->show();
  win->activateWindow();
  return QTest::qWaitForWindowActive(win);
}

// Presses Tab until the focus is on a control whose name starts with `name`, at most `limit`
// times; that control, or null. The names of the stops passed on the way (and the one reached)
// are appended to `passed`.
inline QWidget* tabTo(QWidget* win, const QString& name, QStringList* passed = nullptr,
                      int limit = 60) {
  for (int i = 0; i <= limit; ++i) {
    QWidget* f = QApplication::focusWidget();
    if (f != nullptr && i > 0 && passed != nullptr) passed->append(controlName(f));
    if (f != nullptr && controlName(f).startsWith(name)) return f;
    QTest::keyClick(f != nullptr ? f : win, Qt::Key_Tab);
  }
  return nullptr;
}

// Presses and lets go of `key` on the focused control; fails the test when nothing has the focus.
inline void pressFocused(Qt::Key key = Qt::Key_Space) {
  QWidget* f = QApplication::focusWidget();
  ASSERT_NE(f, nullptr);
  QTest::keyClick(f, key);
}

// The contrast ratio of two opaque colours (relative luminance, sRGB), from 1 to 21.
inline double contrastRatio(const QColor& a, const QColor& b) {
  auto lum = [](const QColor& c) {
    auto ch = [](double v) {
      v /= 255;
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch(c.red()) + 0.7152 * ch(c.green()) + 0.0722 * ch(c.blue());
  };
  const double x = lum(a);
  const double y = lum(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// How well a ring stands out in `on` (the control focused) against `off` (the same place without
// the focus), both `margin` px wider than the control all round, on its weakest side: walking in
// from each edge along the middle line (up to 2 * margin px), the best contrast between a pixel
// with and without the ring is that side's; the result is the lowest of the four sides, 1 when a
// side does not change at all.
inline double ringContrastIn(const QImage& on, const QImage& off, int margin) {
  if (off.size() != on.size() || off.isNull()) return 1;
  const int w = on.width();
  const int h = on.height();
  auto side = [&](int x0, int y0, int dx, int dy) {
    double best = 1;
    for (int i = 0; i < 2 * margin; ++i) {
      const int x = x0 + i * dx;
      const int y = y0 + i * dy;
      if (x < 0 || y < 0 || x >= w || y >= h) break;
      best = std::max(best, contrastRatio(on.pixelColor(x, y), off.pixelColor(x, y)));
    }
    return best;
  };
  return std::min({side(0, h / 2, 1, 0), side(w - 1, h / 2, -1, 0), side(w / 2, 0, 0, 1),
                   side(w / 2, h - 1, 0, -1)});
}

// The window's pixels around `control`, widened by `margin` px all round, once pending paints ran.
inline QImage shotAround(QWidget* control, int margin) {
  QWidget* win = control->window();
  QApplication::processEvents();
  const QRect around = QRect(control->mapTo(win, QPoint(0, 0)), control->size())
                           .adjusted(-margin, -margin, margin, margin)
                           .intersected(win->rect());
  return win->grab(around).toImage().convertToFormat(QImage::Format_RGB32);
}

// How well `control`'s focus ring stands out, on its weakest side (ringContrastIn): the control's
// place in its window is drawn without the focus and with the focus given by Tab. The control is
// brought into view first by taking the focus, as Tab brings it, so both pictures show it at the
// same place. Leaves the control focused.
inline double ringContrast(QWidget* control) {
  control->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  const int margin = 8;
  if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
  const QImage off = shotAround(control, margin);
  control->setFocus(Qt::TabFocusReason);
  const QImage on = shotAround(control, margin);
  if (!control->hasFocus()) ADD_FAILURE() << "the control took no focus";
  return ringContrastIn(on, off, margin);
}

// The same for the focused control as the keyboard left it, where it is now (nothing is
// scrolled): its place is drawn as it is, then with the focus cleared; the focus is given back by
// Tab's reason. 1 when nothing has the focus.
inline double focusedRingContrast() {
  QWidget* control = QApplication::focusWidget();
  if (control == nullptr) return 1;
  const int margin = 8;
  const QImage on = shotAround(control, margin);
  control->clearFocus();
  const QImage off = shotAround(control, margin);
  control->setFocus(Qt::TabFocusReason);
  return ringContrastIn(on, off, margin);
}

}  // namespace tavix::app::testing
