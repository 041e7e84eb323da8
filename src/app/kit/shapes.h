// Painted primitives and containers of the widget kit. Every maker returns a new widget without a
// parent (the container it is put into takes it). Sizes are device-independent units. GUI thread
// only.
#pragma once

#include <QColor>
#include <QWidget>
#include <initializer_list>

namespace tavix::app {

// A rectangle with fill, outline, corner radius and outline width; content is stacked over it by
// the caller (stack({roundedRect(...), content})).
QWidget* roundedRect(const QColor& fill, const QColor& stroke, double radius, double strokeW);
// A bar of colour c with minimum size (0, h): a horizontal bar or a vertical spacer.
QWidget* hbar(const QColor& c, double h);
// A bar of colour c with minimum size (w, 0): a vertical bar or a horizontal spacer.
QWidget* vbar(const QColor& c, double w);
// hbar(colLine, 1).
QWidget* hairline();
// A filled circle of diameter d in a d x d cell.
QWidget* dot(const QColor& c, double d);
// A filled circle of diameter d centred on a halo of the same colour at alpha 51 and diameter
// d + 10, in a (d + 10) square.
QWidget* dotWithRing(const QColor& c, double d);
// The brand mark: a colOlive ring (stroke 2) filling size x size, a centred filled colOlive dot
// of diameter 0.34 x size.
QWidget* kovraEye(double size);

// Containers.
// One cell of w x h holding o (o gets exactly the cell; the cell is the minimum size).
QWidget* fixed(double w, double h, QWidget* o);
// o in a fixedWidth layout of width w.
QWidget* fixW(double w, QWidget* o);
// Children stacked, each at the full size, later ones on top.
QWidget* stack(std::initializer_list<QWidget*> children);
// The child at its minimum size, centred.
QWidget* center(QWidget* child);
// The child inset by the given margins (top, bottom, left, right).
QWidget* inset(QWidget* child, int top, int bottom, int left, int right);
// The children in an hCenterLayout of that gap.
QWidget* iconRow(double gap, std::initializer_list<QWidget*> children);
// The children in a tightVBox of that gap.
QWidget* tightColumn(double gap, std::initializer_list<QWidget*> children);
// inner inset (15, 15, 17, 17): the inside of a card whose background the caller draws.
QWidget* cardBody(QWidget* inner);
// A column / row with the theme's padding between children; children get their minimum size
// along the box and spare room stays at the end.
QWidget* vbox(std::initializer_list<QWidget*> children);
QWidget* hbox(std::initializer_list<QWidget*> children);
// A flexible gap inside vbox/hbox: marks the place that takes the spare room.
QWidget* spacer();
// A vertical-only scroll container around `content`: the content gets the container's width (at
// least its own minimum) and scrolls up and down. Its minimum width is the content's plus the
// scroll bar, so a column never becomes narrower than what it holds.
QWidget* vScroll(QWidget* content);
// Edges at their minimum size around a centre that takes the rest; any may be null.
QWidget* border(QWidget* top, QWidget* bottom, QWidget* left, QWidget* right, QWidget* centre);
// The same with the parts touching (no padding between them): panels that meet at a divider.
QWidget* flushBorder(QWidget* top, QWidget* bottom, QWidget* left, QWidget* right, QWidget* centre);

}  // namespace tavix::app
