/*
 * Builds small widgets for the shell: a filled button, an animated busy ring and a scaled SVG
 * picture. The two painted widgets stay private to this source and are handed out as plain QWidget
 * pointers without a parent, so the caller must put them in a layout or parent, or delete them.
 */
#include "app/shell/shell_widgets.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>

#include "app/kit/controls.h"
#include "app/kit/icons.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"

namespace tavix::app {
namespace {

class spinnerWidget : public QWidget {
 public:
  explicit spinnerWidget(double size) : size_(size) {
    setFixedSize(static_cast<int>(size), static_cast<int>(size));
    // Parented to the widget, so ticks end when it is destroyed. A turn takes 360 / 12 = 30 ticks
    // of 40 ms, or 1.2 s.
    auto* timer = new QTimer(this);
    timer->setInterval(40);
    QObject::connect(timer, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 12) % 360;
      update();
    });
    timer->start();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = 2;
    // A stroke is centred on its path, so insetting by half the pen width keeps the ring's outer
    // edge unclipped: size 20 gives an 18 by 18 rectangle at (1, 1).
    const QRectF r(w / 2, w / 2, size_ - w, size_ - w);
    p.setPen(QPen(colLine2, w));
    p.drawEllipse(r);
    QPen arc(colOlive, w);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // Angles are in sixteenths of a degree and positive means counter-clockwise, so the negated
    // start turns the 100 degree arc clockwise.
    p.drawArc(r, -angle_ * 16, 100 * 16);
  }

 private:
  double size_;
  int angle_ = 0;
};

class svgWidget : public QWidget {
 public:
  svgWidget(const QString& resource, double size) : renderer_(resource, this) {
    setFixedSize(static_cast<int>(size), static_cast<int>(size));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QSizeF s = renderer_.defaultSize();
    // Fits the drawing inside the square undistorted, then centres it: a 40x20 image in a 24 pixel
    // widget becomes 24x12, drawn 6 pixels down.
    s.scale(size(), Qt::KeepAspectRatio);
    const QRectF r((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
    renderer_.render(&p, r);
  }

 private:
  QSvgRenderer renderer_;
};

}  // namespace

QPushButton* primaryButton(const QString& label) {
  auto* b = pushButton(label);
  // Both %1 places take the first colour, so the border blends into the fill; on hover only the
  // background lightens and the border keeps the base colour.
  b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %1;"
                                  " font-weight: bold; }"
                                  "QPushButton:hover { background: %3; }")
                       .arg(hexOf(colOlive), hexOf(colDarkInk), hexOf(colOlive.lighter(110))));
  return b;
}

QWidget* spinner(double size) { return new spinnerWidget(size); }

QWidget* svgImage(const QString& resource, double size) { return new svgWidget(resource, size); }

}  // namespace tavix::app
