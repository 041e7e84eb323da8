/*
 * Turns SVG text into pixmaps and shows them in fixed-size widgets. glyph and playTri wrap an
 * iconView that asks its stored callback for a pixmap at paint time, when the widget's size and
 * screen scale are known. The callback goes through render, which builds the SVG only on a cache
 * miss. Colour enters the cache key as hex text, so two colours differing only in alpha share an
 * entry.
 */
#include "app/kit/icons.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <QtMath>
#include <functional>
#include <string>

#include "app/kit/shapes.h"
#include "appcore/icon_svg.h"

namespace tavix::app {
namespace {

// Rendered icons by resource name and device-pixel size.
QHash<QString, QPixmap>& cache() {
  // Entries are never removed, so it grows by one pixmap for each distinct resource and pixel
  // size.
  static QHash<QString, QPixmap> rendered;
  return rendered;
}

QPixmap render(const std::string& resource, int px, const std::function<std::string()>& svg) {
  const QString key = QString::fromStdString(resource) + QLatin1Char('@') + QString::number(px);
  if (auto it = cache().constFind(key); it != cache().constEnd()) return *it;
  QPixmap pixmap(px, px);
  // A new QPixmap holds undefined pixels, and an SVG that fails to parse draws nothing, so this
  // fill is what makes that result blank.
  pixmap.fill(Qt::transparent);
  const std::string doc = svg();
  QSvgRenderer renderer(QByteArray(doc.data(), static_cast<qsizetype>(doc.size())));
  renderer.setAspectRatioMode(Qt::KeepAspectRatio);
  QPainter painter(&pixmap);
  renderer.render(&painter, QRectF(0, 0, px, px));
  painter.end();
  cache().insert(key, pixmap);
  return pixmap;
}

// Paints a pixmap rendered for the widget's size and screen.
class iconView : public QWidget {
 public:
  explicit iconView(std::function<QPixmap(int px)> make) : make_(std::move(make)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const int side = std::min(width(), height());
    if (side <= 0) return;
    const qreal dpr = devicePixelRatioF();
    // Rounded up to whole device pixels: side 15 at a ratio of 1.5 gives 22.5, so 23 are rendered.
    QPixmap pixmap = make_(qCeil(side * dpr));
    // QPixmap is implicitly shared; this call detaches the copy, leaving the cached one at its own
    // ratio.
    pixmap.setDevicePixelRatio(dpr);
    QPainter p(this);
    p.drawPixmap(QPointF((width() - side) / 2.0, (height() - side) / 2.0), pixmap);
  }

 private:
  std::function<QPixmap(int)> make_;
};

std::string hexText(const QColor& c) { return hexOf(c).toStdString(); }

}  // namespace

QString hexOf(const QColor& c) {
  return QString::fromStdString(appcore::hexOf(static_cast<uint8_t>(c.red()),
                                               static_cast<uint8_t>(c.green()),
                                               static_cast<uint8_t>(c.blue())));
}

QPixmap glyphPixmap(std::string_view name, const QColor& c, int px) {
  const std::string hex = hexText(c);
  return render(appcore::iconResourceName(name, hex), px,
                [&] { return appcore::iconSVG(name, hex); });
}

QWidget* glyph(std::string_view name, const QColor& c, double size) {
  // The name is copied into a string because the callback runs at later paints, when the view's
  // characters may be gone.
  return fixed(size, size, new iconView([name = std::string(name), c](int px) {
                 return glyphPixmap(name, c, px);
               }));
}

QWidget* playTri(const QColor& c, double size) {
  return fixed(size, size, new iconView([c](int px) {
                 const std::string hex = hexText(c);
                 return render("play-" + hex + ".svg", px, [&] { return appcore::playSVG(hex); });
               }));
}

}  // namespace tavix::app
