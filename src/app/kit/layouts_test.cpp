/*
 * Checks the geometry each kit layout computes, using children with known minimum sizes. A laidOut
 * puts a layout on a parent that is never shown, then min and place call the layout directly, so
 * no event loop or window system affects the numbers. The expected pixels equal the units passed
 * in, which requires a kit scale of 1.
 */
#include "app/kit/layouts.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <memory>

namespace tavix::app {
namespace {

// A child that reports a minimum size the way the kit's widgets do (a hint, not a constraint).
class sized : public QWidget {
 public:
  explicit sized(QSize min) : min_(min) {}
  // The layouts read this through the child's layout item. QWidget::setGeometry does not enforce a
  // hint, so a child can still be placed smaller than it.
  QSize minimumSizeHint() const override { return min_; }
  QSize sizeHint() const override { return min_; }

 private:
  QSize min_;
};

QWidget* box(int w, int h) { return new sized(QSize(w, h)); }

// A container with `layout` over the children, laid out at `size`.
struct laidOut {
  std::unique_ptr<QWidget> parent = std::make_unique<QWidget>();
  QList<QWidget*> kids;

  laidOut(QLayout* layout, std::initializer_list<QWidget*> children) {
    // The layout is installed first so that addWidget makes each child a child of the parent.
    // Deleting the parent then frees the layout and the children; kids only borrows them.
    parent->setLayout(layout);
    for (QWidget* c : children) {
      layout->addWidget(c);
      kids.append(c);
    }
  }
  QRect at(int i) const { return kids[i]->geometry(); }
  QSize min() const { return parent->layout()->minimumSize(); }
  void place(int w, int h) { parent->layout()->setGeometry(QRect(0, 0, w, h)); }
};

TEST(KitLayouts, FixedWidthIgnoresTheContainerWidth) {
  laidOut l(new fixedWidth(120), {box(50, 20), box(300, 35)});
  // The width is the fixed 120 although one child wants 300; the height is the taller child's 35.
  EXPECT_EQ(l.min(), QSize(120, 35));
  l.place(500, 80);
  EXPECT_EQ(l.at(0), QRect(0, 0, 120, 80));
  EXPECT_EQ(l.at(1), QRect(0, 0, 120, 80));

  laidOut empty(new fixedWidth(90), {});
  EXPECT_EQ(empty.min(), QSize(90, 0));
}

TEST(KitLayouts, FixedWidthMinimumCountsOnlyVisibleChildrenButPlacesAll) {
  laidOut l(new fixedWidth(40), {box(10, 10), box(10, 60)});
  l.kids[1]->hide();
  EXPECT_EQ(l.min(), QSize(40, 10));
  l.place(100, 30);
  EXPECT_EQ(l.at(1), QRect(0, 0, 40, 30));
}

TEST(KitLayouts, HCenterLayoutPacksLeftAndCentresVertically) {
  laidOut l(new hCenterLayout(8), {box(20, 10), box(30, 24), box(5, 5)});
  EXPECT_EQ(l.min(), QSize(20 + 8 + 30 + 8 + 5, 24));
  l.place(200, 40);
  // Vertically (40 - 10) / 2 = 15 and (40 - 24) / 2 = 8. Horizontally the second child starts at
  // 20 + 8 = 28 and the third at 28 + 30 + 8 = 66.
  EXPECT_EQ(l.at(0), QRect(0, 15, 20, 10));
  EXPECT_EQ(l.at(1), QRect(28, 8, 30, 24));
  EXPECT_EQ(l.at(2), QRect(66, 17, 5, 5));  // (40 - 5) / 2 = 17.5, spare width stays right
}

TEST(KitLayouts, HCenterLayoutHiddenChildTakesNoRoomAndNoGap) {
  laidOut l(new hCenterLayout(8), {box(20, 10), box(30, 24)});
  l.kids[1]->hide();
  EXPECT_EQ(l.min(), QSize(20, 10));
  l.kids[0]->hide();
  // Under a parent that is not shown, this only clears the child's hidden flag, which is what the
  // layout consults.
  l.kids[1]->show();
  EXPECT_EQ(l.min(), QSize(30, 24));
  l.place(100, 24);
  EXPECT_EQ(l.at(1).topLeft(), QPoint(0, 0));  // no gap before the first visible child
}

TEST(KitLayouts, TightVBoxStacksAtFullWidth) {
  laidOut l(new tightVBox(2), {box(40, 10), box(70, 12), box(10, 3)});
  l.kids[2]->hide();
  // Height is 10 + 2 + 12 = 24: the hidden third child adds neither its 3 nor a second gap.
  EXPECT_EQ(l.min(), QSize(70, 24));
  l.place(300, 100);
  EXPECT_EQ(l.at(0), QRect(0, 0, 300, 10));
  EXPECT_EQ(l.at(1), QRect(0, 12, 300, 12));
}

TEST(KitLayouts, PathLayoutSharesTheRestBetweenConnectors) {
  // node, connector, node, connector, node
  laidOut l(new pathLayout, {box(30, 20), box(4, 2), box(40, 26), box(6, 2), box(30, 20)});
  EXPECT_EQ(l.min(), QSize(30 + 4 + 40 + 6 + 30, 26));
  // The nodes take 30 + 40 + 30 = 100. The connectors' own minimum widths of 4 and 6 count towards
  // the minimum but not in placement.
  l.place(300, 50);
  EXPECT_EQ(l.at(0), QRect(0, 0, 30, 50));
  EXPECT_EQ(l.at(1), QRect(30, 0, 100, 50));  // (300 - 100) / 2
  EXPECT_EQ(l.at(2), QRect(130, 0, 40, 50));
  EXPECT_EQ(l.at(3), QRect(170, 0, 100, 50));
  EXPECT_EQ(l.at(4), QRect(270, 0, 30, 50));
}

TEST(KitLayouts, PathLayoutTooNarrowGivesConnectorsNothing) {
  laidOut l(new pathLayout, {box(30, 20), box(4, 2), box(40, 20)});
  l.kids[1]->hide();  // visibility is not consulted
  // The nodes need 70 of the 50 available, so the connector's share of -20 is clamped to 0.
  l.place(50, 20);
  EXPECT_EQ(l.at(0), QRect(0, 0, 30, 20));
  EXPECT_EQ(l.at(1).width(), 0);
  EXPECT_EQ(l.at(2), QRect(30, 0, 40, 20));  // runs past the right edge
}

TEST(KitLayouts, MarginsAreAddedAroundTheMinimumAndTakenOffTheArea) {
  auto* layout = new tightVBox(0);
  layout->setContentsMargins(17, 15, 17, 15);
  laidOut l(layout, {box(10, 10)});
  // 10 + 17 + 17 = 44 wide and 10 + 15 + 15 = 40 high. Once placed, the child fills the remaining
  // width, 100 - 34 = 66, but keeps its height of 10.
  EXPECT_EQ(l.min(), QSize(44, 40));
  l.place(100, 100);
  EXPECT_EQ(l.at(0), QRect(17, 15, 66, 10));
}

TEST(KitLayouts, StackCenterAndCell) {
  laidOut s(new stackLayout, {box(10, 30), box(20, 5)});
  // Each direction is taken separately: the width comes from the second child and the height from
  // the first.
  EXPECT_EQ(s.min(), QSize(20, 30));
  s.place(50, 60);
  EXPECT_EQ(s.at(0), QRect(0, 0, 50, 60));
  EXPECT_EQ(s.at(1), QRect(0, 0, 50, 60));

  laidOut c(new centerLayout, {box(10, 20)});
  c.place(50, 60);
  EXPECT_EQ(c.at(0), QRect(20, 20, 10, 20));

  laidOut cell(new cellLayout(15, 15), {box(40, 40)});
  // The child's larger minimum of 40 has no say; the cell's own size is the minimum.
  EXPECT_EQ(cell.min(), QSize(15, 15));
  cell.place(100, 100);
  EXPECT_EQ(cell.at(0).topLeft(), QPoint(0, 0));
}

}  // namespace
}  // namespace tavix::app
