// The window's layouts. Sizes follow one rule throughout: a container's minimum size is what its
// layout needs, its preferred size is the same, and spare room is left empty rather than
// stretched into (except where a layout says a child gets the full width or height).
//
// "Visible" means the child is not hidden; a hidden child takes no room where a layout says so.
// Every layout honours its contents margins (the kit's inset). Widths, heights and gaps are given
// in units and taken at the kit scale (kitScale) of the moment the layout is made. GUI thread
// only.
#pragma once

#include <QLayout>
#include <QList>

#include "app/kit/theme.h"

namespace tavix::app {

// Shared item bookkeeping; subclasses say where children go and how much room they need.
class kitLayout : public QLayout {
 public:
  explicit kitLayout(QWidget* parent = nullptr);
  ~kitLayout() override;

  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override;

  QSize minimumSize() const final;
  QSize sizeHint() const final { return minimumSize(); }
  Qt::Orientations expandingDirections() const override { return {}; }
  void setGeometry(const QRect& r) final;

 protected:
  // Minimum size of the children, margins excluded.
  virtual QSize minSize() const = 0;
  // Places the children inside `area` (margins already taken off).
  virtual void place(const QRect& area) = 0;

  QList<QLayoutItem*> items_;
};

// Every child gets width w and the container's height, at the origin; the width is w whatever
// the container's. Minimum: w by the tallest visible child's minimum height (0 with none).
class fixedWidth : public kitLayout {
 public:
  explicit fixedWidth(double w, QWidget* parent = nullptr) : kitLayout(parent), w_(kitPx(w)) {}

 protected:
  QSize minSize() const override;
  void place(const QRect& area) override;

 private:
  double w_;
};

// Visible children at their minimum size, left to right from the left edge with `gap` between,
// each centred vertically; spare width stays on the right. Minimum: the sum of the widths and
// gaps by the tallest height.
class hCenterLayout : public kitLayout {
 public:
  explicit hCenterLayout(double gap, QWidget* parent = nullptr)
      : kitLayout(parent), gap_(kitPx(gap)) {}

 protected:
  QSize minSize() const override;
  void place(const QRect& area) override;

 private:
  double gap_;
};

// Visible children at the full width and their minimum height, top to bottom with `gap` between.
// Minimum: the widest child by the sum of the heights and gaps.
class tightVBox : public kitLayout {
 public:
  explicit tightVBox(double gap, QWidget* parent = nullptr) : kitLayout(parent), gap_(kitPx(gap)) {}

 protected:
  QSize minSize() const override;
  void place(const QRect& area) override;

 private:
  double gap_;
};

// An alternating row of nodes (even positions) and connectors (odd positions): nodes at their
// minimum width, connectors sharing what is left equally (never below 0), all at full height.
// Hidden children are placed all the same. Minimum: the sum of all minimum widths by the largest
// minimum height.
class pathLayout : public kitLayout {
 public:
  explicit pathLayout(QWidget* parent = nullptr) : kitLayout(parent) {}

 protected:
  QSize minSize() const override;
  void place(const QRect& area) override;
};

// Every child gets the full area, later children drawn on top. Minimum: the largest child
// minimum in each direction.
class stackLayout : public kitLayout {
 public:
  explicit stackLayout(QWidget* parent = nullptr) : kitLayout(parent) {}

 protected:
  QSize minSize() const override;
  void place(const QRect& area) override;
};

// Each child at its minimum size, centred. Minimum: the largest child minimum.
class centerLayout : public kitLayout {
 public:
  explicit centerLayout(QWidget* parent = nullptr) : kitLayout(parent) {}

 protected:
  QSize minSize() const override;
  void place(const QRect& area) override;
};

// One cell of w x h at the origin: each child gets exactly the cell; the cell is the minimum.
class cellLayout : public kitLayout {
 public:
  cellLayout(double w, double h, QWidget* parent = nullptr)
      : kitLayout(parent), w_(kitPx(w)), h_(kitPx(h)) {}

 protected:
  QSize minSize() const override;
  void place(const QRect& area) override;

 private:
  double w_;
  double h_;
};

}  // namespace tavix::app
