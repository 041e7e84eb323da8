#include "app/kit/shapes.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QtMath>
#include <algorithm>

#include "app/kit/layouts.h"
#include "app/kit/palette.h"
#include "app/kit/theme.h"

namespace tavix::app {
namespace {

// A size in units as whole pixels at the kit scale.
int units(double v) { return kitPxCeil(v); }

// A rectangle or circle drawn with a fill and an outline; its minimum size is fixed at creation.
// Radius and outline width are in units.
class shapeWidget : public QWidget {
 public:
  enum class Kind { Rect, Circle };
  shapeWidget(Kind kind, QColor fill, QColor stroke, double radius, double strokeW, QSize min)
      : kind_(kind),
        fill_(fill),
        stroke_(stroke),
        radius_(kitPx(radius)),
        // An outline stays one pixel at least, so small scales do not fade it out.
        strokeW_(strokeW > 0 ? std::max(1.0, kitPx(strokeW)) : 0),
        min_(min) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  QSize minimumSizeHint() const override { return min_; }
  QSize sizeHint() const override { return min_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool outlined = strokeW_ > 0 && stroke_.alpha() > 0;
    // The outline is drawn inside the widget's bounds, as the fill is.
    const double half = outlined ? strokeW_ / 2 : 0;
    const QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
    p.setPen(outlined ? QPen(stroke_, strokeW_) : Qt::NoPen);
    p.setBrush(fill_.alpha() > 0 ? QBrush(fill_) : Qt::NoBrush);
    if (kind_ == Kind::Circle) {
      p.drawEllipse(r);
    } else if (radius_ > 0) {
      p.drawRoundedRect(r, radius_, radius_);
    } else {
      p.drawRect(r);
    }
  }

 private:
  Kind kind_;
  QColor fill_;
  QColor stroke_;
  double radius_;
  double strokeW_;
  QSize min_;
};

QWidget* withLayout(QLayout* layout, std::initializer_list<QWidget*> children) {
  auto* w = new QWidget;
  w->setLayout(layout);
  for (QWidget* child : children) {
    if (child != nullptr) layout->addWidget(child);
  }
  return w;
}

QWidget* circle(const QColor& fill, const QColor& stroke, double strokeW, double d) {
  return new shapeWidget(shapeWidget::Kind::Circle, fill, stroke, 0, strokeW,
                         QSize(units(d), units(d)));
}

// A vertical scroller whose bar floats over the content's right edge instead of taking width
// from it: the columns are sized for content of their full width (each has a right inset wider
// than the bar), and a bar that narrowed them clipped the widest cards. Qt overlays bars only for
// styles with transient bars, which the style sheet turns off, so the shown bar is our own,
// kept in step with the area's hidden one (which still receives wheel and key scrolling).
class vScrollArea : public QScrollArea {
 public:
  explicit vScrollArea(QWidget* content) : bar_(new QScrollBar(Qt::Vertical, this)) {
    // No Tab stop of its own: the controls inside take the focus and are scrolled into view.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    setWidget(content);
    // setWidget turns the content's background fill on (the window colour): the column must show
    // what lies behind it, such as the console colour under the node table.
    content->setAutoFillBackground(false);
    QScrollBar* model = verticalScrollBar();
    QObject::connect(model, &QScrollBar::rangeChanged, bar_, [this](int, int) { syncBar(); });
    QObject::connect(model, &QScrollBar::valueChanged, bar_, &QScrollBar::setValue);
    QObject::connect(bar_, &QScrollBar::valueChanged, model, &QScrollBar::setValue);
    bar_->hide();
  }

  QSize minimumSizeHint() const override {
    const QWidget* w = widget();
    const int contentW =
        w != nullptr ? w->minimumSize().expandedTo(w->minimumSizeHint()).width() : 0;
    return {contentW, 0};
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QScrollArea::resizeEvent(event);
    syncBar();
  }

 private:
  void syncBar() {
    const QScrollBar* model = verticalScrollBar();
    bar_->setRange(model->minimum(), model->maximum());
    bar_->setPageStep(model->pageStep());
    bar_->setSingleStep(model->singleStep());
    bar_->setValue(model->value());
    const int w = bar_->sizeHint().width();
    bar_->setGeometry(width() - w, 0, w, height());
    bar_->setVisible(model->maximum() > model->minimum());
    bar_->raise();
  }

  QScrollBar* bar_;
};

QWidget* box(QBoxLayout::Direction dir, std::initializer_list<QWidget*> children) {
  auto* layout = new QBoxLayout(dir);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(qRound(kitPx(*themeSize("padding"))));
  bool flexible = false;
  auto* w = new QWidget;
  w->setLayout(layout);
  for (QWidget* child : children) {
    if (child == nullptr) continue;
    if (child->property("kitSpacer").toBool()) {
      flexible = true;
      delete child;
      layout->addStretch(1);
      continue;
    }
    layout->addWidget(child, 0);
  }
  if (!flexible) layout->addStretch(1);
  return w;
}

}  // namespace

QWidget* roundedRect(const QColor& fill, const QColor& stroke, double radius, double strokeW) {
  return new shapeWidget(shapeWidget::Kind::Rect, fill, stroke, radius, strokeW, QSize(0, 0));
}

QWidget* hbar(const QColor& c, double h) {
  return new shapeWidget(shapeWidget::Kind::Rect, c, colTransparent, 0, 0, QSize(0, units(h)));
}

QWidget* vbar(const QColor& c, double w) {
  return new shapeWidget(shapeWidget::Kind::Rect, c, colTransparent, 0, 0, QSize(units(w), 0));
}

QWidget* hairline() { return hbar(colLine, 1); }

QWidget* dot(const QColor& c, double d) { return fixed(d, d, circle(c, colTransparent, 0, d)); }

QWidget* dotWithRing(const QColor& c, double d) {
  QWidget* halo =
      center(fixed(d + 10, d + 10, circle(withAlpha(c, 51), colTransparent, 0, d + 10)));
  QWidget* core = center(fixed(d, d, circle(c, colTransparent, 0, d)));
  return fixed(d + 10, d + 10, stack({halo, core}));
}

QWidget* kovraEye(double size) {
  QWidget* ring = circle(colTransparent, colOlive, 2, size);
  QWidget* pupil =
      center(fixed(0.34 * size, 0.34 * size, circle(colOlive, colTransparent, 0, 0.34 * size)));
  return fixed(size, size, stack({ring, pupil}));
}

QWidget* fixed(double w, double h, QWidget* o) { return withLayout(new cellLayout(w, h), {o}); }

QWidget* fixW(double w, QWidget* o) { return withLayout(new fixedWidth(w), {o}); }

QWidget* stack(std::initializer_list<QWidget*> children) {
  return withLayout(new stackLayout, children);
}

QWidget* center(QWidget* child) { return withLayout(new centerLayout, {child}); }

QWidget* inset(QWidget* child, int top, int bottom, int left, int right) {
  auto* layout = new stackLayout;
  layout->setContentsMargins(qRound(kitPx(left)), qRound(kitPx(top)), qRound(kitPx(right)),
                             qRound(kitPx(bottom)));
  return withLayout(layout, {child});
}

QWidget* iconRow(double gap, std::initializer_list<QWidget*> children) {
  return withLayout(new hCenterLayout(gap), children);
}

QWidget* tightColumn(double gap, std::initializer_list<QWidget*> children) {
  return withLayout(new tightVBox(gap), children);
}

QWidget* cardBody(QWidget* inner) { return inset(inner, 15, 15, 17, 17); }

QWidget* vbox(std::initializer_list<QWidget*> children) {
  return box(QBoxLayout::TopToBottom, children);
}

QWidget* hbox(std::initializer_list<QWidget*> children) {
  return box(QBoxLayout::LeftToRight, children);
}

QWidget* spacer() {
  auto* w = new QWidget;
  w->setProperty("kitSpacer", true);
  return w;
}

QWidget* vScroll(QWidget* content) { return new vScrollArea(content); }

namespace {

QWidget* borderWithGap(int gap, QWidget* top, QWidget* bottom, QWidget* left, QWidget* right,
                       QWidget* centre) {
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(gap);
  // Only the sides that are present get a column: an empty side column under a spanning top or
  // bottom would still take the padding, narrowing the centre by 6 on each side.
  int columns = 0;
  const int leftCol = left != nullptr ? columns++ : -1;
  const int centreCol = columns++;
  const int rightCol = right != nullptr ? columns++ : -1;
  if (top != nullptr) grid->addWidget(top, 0, 0, 1, columns);
  if (left != nullptr) grid->addWidget(left, 1, leftCol);
  if (centre != nullptr) grid->addWidget(centre, 1, centreCol);
  if (right != nullptr) grid->addWidget(right, 1, rightCol);
  if (bottom != nullptr) grid->addWidget(bottom, 2, 0, 1, columns);
  grid->setRowStretch(1, 1);
  grid->setColumnStretch(centreCol, 1);
  auto* w = new QWidget;
  w->setLayout(grid);
  return w;
}

}  // namespace

QWidget* border(QWidget* top, QWidget* bottom, QWidget* left, QWidget* right, QWidget* centre) {
  return borderWithGap(qRound(kitPx(*themeSize("padding"))), top, bottom, left, right, centre);
}

QWidget* flushBorder(QWidget* top, QWidget* bottom, QWidget* left, QWidget* right,
                     QWidget* centre) {
  return borderWithGap(0, top, bottom, left, right, centre);
}

}  // namespace tavix::app
