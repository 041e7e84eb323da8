// Finding and clicking widgets in widget tests by what the user sees on them.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QLabel>
#include <QString>
#include <QTest>
#include <QWidget>

#include "app/kit/tappable.h"

namespace tavix::app::testing {

// The visible label showing exactly `text` inside `root`, or null (also for a null root).
inline QLabel* labelWithText(QWidget* root, const QString& text) {
  if (root == nullptr) return nullptr;
  for (QLabel* l : root->findChildren<QLabel*>()) {
    if (l->text() == text && l->isVisibleTo(root)) return l;
  }
  return nullptr;
}

// Whether `root` shows `text`, on one label or wrapped over consecutive ones (a wrapped block's
// lines, whose breaks depend on the font).
inline bool showsText(QWidget* root, const QString& text) {
  if (root == nullptr) return false;
  QStringList shown;
  for (QLabel* l : root->findChildren<QLabel*>()) {
    if (l->isVisibleTo(root)) shown += l->text();
  }
  return shown.join(' ').contains(text);
}

// The tappable around the label `text` (a pill button), or null.
inline tappable* buttonWithText(QWidget* root, const QString& text) {
  for (QWidget* w = labelWithText(root, text); w != nullptr; w = w->parentWidget()) {
    if (auto* t = qobject_cast<tappable*>(w)) return t;
  }
  return nullptr;
}

// Whether `w` is shown and lies whole inside the viewport of every scroll area around it (false
// for a null widget).
inline bool wholeInView(const QWidget* w) {
  if (w == nullptr || !w->isVisible()) return false;
  for (const QWidget* p = w->parentWidget(); p != nullptr && !p->isWindow();
       p = p->parentWidget()) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(p);
    if (area == nullptr) continue;
    const QRect at(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
    if (!area->viewport()->rect().contains(at)) return false;
  }
  return true;
}

// Clicks the middle of `w`; fails the test when there is no widget.
inline void click(QWidget* w) {
  ASSERT_NE(w, nullptr);
  QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
}

}  // namespace tavix::app::testing
