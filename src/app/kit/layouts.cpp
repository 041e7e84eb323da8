/*
 * Implements the kit's layouts on one base class, which owns the items and handles the margins. Qt
 * asks for minimumSize, which adds the margins to the subclass's minSize, and later calls
 * setGeometry, which takes them off again and passes the rest to place. Both halves of a subclass
 * must agree on which children count and where gaps go, or the reserved room won't match what is
 * used. Positions are summed as doubles and rounded only when a child is placed, so fractional
 * gaps do not build up an error.
 */
#include "app/kit/layouts.h"

#include <QWidget>
#include <QtMath>
#include <algorithm>

namespace tavix::app {
namespace {

// Rounds up so that scaled content is not cut: 12.1 gives 13. The small subtraction absorbs
// floating-point noise, so 30.0000000001 stays 30.
int units(double v) { return qCeil(v - 1e-9); }

// Gives a child exactly `r`: a widget item would skip hidden widgets and clamp to the minimum
// size, but the layouts decide sizes themselves (a fixed width is that width, a connector may be
// squeezed to nothing).
void put(QLayoutItem* item, const QRect& r) {
  if (QWidget* w = item->widget()) {
    w->setGeometry(r);
  } else {
    item->setGeometry(r);
  }
}

}  // namespace

kitLayout::kitLayout(QWidget* parent) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
  setSpacing(0);
}

// Deletes the items, not the widgets they refer to, which belong to their parent widget. By now
// the subclass is already destroyed, so takeAt resolves to this class's version.
kitLayout::~kitLayout() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void kitLayout::addItem(QLayoutItem* item) { items_.append(item); }

QLayoutItem* kitLayout::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// Ownership of the item passes to the caller. A null for an index out of range also ends the
// destructor's loop.
QLayoutItem* kitLayout::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

int kitLayout::count() const { return static_cast<int>(items_.size()); }

QSize kitLayout::minimumSize() const {
  const QMargins m = contentsMargins();
  return minSize() + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void kitLayout::setGeometry(const QRect& r) {
  // The base class records the full rectangle, margins included, for geometry() to report.
  QLayout::setGeometry(r);
  place(r.marginsRemoved(contentsMargins()));
}

QSize fixedWidth::minSize() const {
  int h = 0;
  for (QLayoutItem* item : items_) {
    if (!item->isEmpty()) h = std::max(h, item->minimumSize().height());
  }
  return {units(w_), h};
}

void fixedWidth::place(const QRect& area) {
  for (QLayoutItem* item : items_) {
    put(item, QRect(area.topLeft(), QSize(units(w_), area.height())));
  }
}

QSize hCenterLayout::minSize() const {
  double w = 0;
  int h = 0;
  int shown = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize min = item->minimumSize();
    // The gap goes before each visible child except the first, so a hidden child leaves no double
    // or trailing gap.
    if (shown++ > 0) w += gap_;
    w += min.width();
    h = std::max(h, min.height());
  }
  return {units(w), h};
}

void hCenterLayout::place(const QRect& area) {
  double x = 0;
  int shown = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize min = item->minimumSize();
    if (shown++ > 0) x += gap_;
    // Rounds an odd remainder towards the top: height 5 in 40 gives 17.5, so 17. A child taller
    // than the area gets a negative offset and overhangs both edges.
    const int y = qFloor((area.height() - min.height()) * 0.5);
    put(item, QRect(area.left() + qRound(x), area.top() + y, min.width(), min.height()));
    x += min.width();
  }
}

QSize tightVBox::minSize() const {
  int w = 0;
  double h = 0;
  int shown = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize min = item->minimumSize();
    if (shown++ > 0) h += gap_;
    h += min.height();
    w = std::max(w, min.width());
  }
  return {w, units(h)};
}

void tightVBox::place(const QRect& area) {
  double y = 0;
  int shown = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    const QSize min = item->minimumSize();
    if (shown++ > 0) y += gap_;
    // The height is the child's minimum even when the area is too short, so later children may run
    // past the bottom.
    put(item, QRect(area.left(), area.top() + qRound(y), area.width(), min.height()));
    y += min.height();
  }
}

QSize pathLayout::minSize() const {
  int w = 0;
  int h = 0;
  for (QLayoutItem* item : items_) {
    const QSize min = item->minimumSize();
    w += min.width();
    h = std::max(h, min.height());
  }
  return {w, h};
}

void pathLayout::place(const QRect& area) {
  int fixed = 0;
  int connectors = 0;
  for (int i = 0; i < items_.size(); ++i) {
    // The role comes from the index alone, so hidden items must keep their position; skipping one
    // would turn nodes into connectors.
    if (i % 2 == 0) {
      fixed += items_[i]->minimumSize().width();
    } else {
      ++connectors;
    }
  }
  double seg = connectors == 0 ? 0 : static_cast<double>(area.width() - fixed) / connectors;
  // When the nodes alone exceed the area the share is negative, and an unclamped value would move
  // later nodes back over earlier ones.
  seg = std::max(seg, 0.0);
  double x = 0;
  for (int i = 0; i < items_.size(); ++i) {
    const double w = i % 2 == 0 ? items_[i]->minimumSize().width() : seg;
    const int left = qRound(x);
    // Both edges are rounded, not the width, so neighbours meet exactly: a 10.5 wide connector
    // starting at 30 ends at 41, where the next node begins.
    const int right = qRound(x + w);
    put(items_[i], QRect(area.left() + left, area.top(), right - left, area.height()));
    x += w;
  }
}

QSize stackLayout::minSize() const {
  QSize size(0, 0);
  for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  return size;
}

void stackLayout::place(const QRect& area) {
  for (QLayoutItem* item : items_) put(item, area);
}

QSize centerLayout::minSize() const {
  QSize size(0, 0);
  for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  return size;
}

void centerLayout::place(const QRect& area) {
  for (QLayoutItem* item : items_) {
    const QSize min = item->minimumSize();
    // Goes negative when the child is larger than the area, so it sticks out on both sides instead
    // of shrinking.
    const QPoint at(area.left() + (area.width() - min.width()) / 2,
                    area.top() + (area.height() - min.height()) / 2);
    put(item, QRect(at, min));
  }
}

QSize cellLayout::minSize() const { return {units(w_), units(h_)}; }

void cellLayout::place(const QRect& area) {
  for (QLayoutItem* item : items_) {
    put(item, QRect(area.topLeft(), QSize(units(w_), units(h_))));
  }
}

}  // namespace tavix::app
