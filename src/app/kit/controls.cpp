#include "app/kit/controls.h"

#include <QPainter>
#include <QtMath>
#include <algorithm>

#include "app/kit/focus_ring.h"
#include "app/kit/icons.h"
#include "app/kit/palette.h"
#include "app/kit/theme.h"
#include "app/kit/wheel_guard.h"

namespace tavix::app {
namespace {

constexpr const char* kLabel = "kitLabel";

template <class Button>
Button* labelled(const QString& label) {
  auto* b = new Button(literalMnemonic(label));
  b->setProperty(kLabel, label);
  addFocusRing(b);
  return b;
}

// A style sheet length: `units` at the kit scale in whole pixels, at least one.
int sheetPx(double units) { return std::max(1, qRound(kitPx(units))); }

// The stock drop-down area is drawn over the box's right border, so the area is emptied by the
// style sheet and the kit's chevron drawn in it instead. Both are sized at the kit scale of the
// moment the box is made.
class kitComboBox : public QComboBox {
 public:
  kitComboBox() : arrowRoom_(sheetPx(kArrowRoom)), chevron_(kitPx(kChevron)) {
    setStyleSheet(QStringLiteral("QComboBox::drop-down { subcontrol-origin: padding;"
                                 " subcontrol-position: center right; width: %1px;"
                                 " border: none; background: transparent; }"
                                 "QComboBox::down-arrow { image: none; }")
                      .arg(arrowRoom_));
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QComboBox::paintEvent(event);
    const qreal dpr = devicePixelRatioF();
    QPixmap chevron = glyphPixmap("chevron", isEnabled() ? colT2 : colT4, qCeil(chevron_ * dpr));
    chevron.setDevicePixelRatio(dpr);
    QPainter p(this);
    p.drawPixmap(QPointF(width() - arrowRoom_ + (arrowRoom_ - chevron_) / 2.0 - kitPx(2),
                         (height() - chevron_) / 2.0),
                 chevron);
  }

 private:
  static constexpr double kArrowRoom = 22;
  static constexpr double kChevron = 12;
  int arrowRoom_;
  double chevron_;
};

}  // namespace

QString literalMnemonic(const QString& s) {
  QString out = s;
  out.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return out;
}

QPushButton* pushButton(const QString& label) { return labelled<QPushButton>(label); }

QRadioButton* radioButton(const QString& label) {
  auto* b = labelled<QRadioButton>(label);
  // The chosen ring holds an accent dot: a radial fill that is accent to 45 % of the radius and
  // the input colour beyond it, inside an accent outline.
  b->setStyleSheet(
      QStringLiteral(
          "QRadioButton { color: %1; spacing: %5px; }"
          "QRadioButton::indicator { width: %6px; height: %6px; border-radius: %7px;"
          " border: 1px solid %2; background: %3; }"
          "QRadioButton::indicator:hover { border-color: %4; }"
          "QRadioButton::indicator:checked { border-color: %4; background: qradialgradient("
          "cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5, stop:0 %4, stop:0.45 %4, stop:0.55 %3,"
          " stop:1 %3); }")
          .arg(hexOf(colT1), hexOf(colT3), hexOf(colInput), hexOf(colOlive))
          .arg(sheetPx(7))
          .arg(sheetPx(14))
          .arg(sheetPx(8)));
  return b;
}

QComboBox* comboBox() {
  auto* box = new kitComboBox;
  guardWheel(box);
  return box;
}

QString buttonLabel(const QAbstractButton* b) {
  const QVariant label = b->property(kLabel);
  return label.isValid() ? label.toString() : b->text();
}

}  // namespace tavix::app
