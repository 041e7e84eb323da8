#include "app/kit/controls.h"

#include <QPainter>
#include <QtMath>

#include "app/kit/icons.h"
#include "app/kit/palette.h"
#include "app/kit/wheel_guard.h"

namespace tavix::app {
namespace {

constexpr const char* kLabel = "kitLabel";

template <class Button>
Button* labelled(const QString& label) {
  auto* b = new Button(literalMnemonic(label));
  b->setProperty(kLabel, label);
  return b;
}

// The stock drop-down area is drawn over the box's right border, so the area is emptied by the
// style sheet and the kit's chevron drawn in it instead.
class kitComboBox : public QComboBox {
 public:
  kitComboBox() {
    setStyleSheet(QStringLiteral("QComboBox::drop-down { subcontrol-origin: padding;"
                                 " subcontrol-position: center right; width: %1px;"
                                 " border: none; background: transparent; }"
                                 "QComboBox::down-arrow { image: none; }")
                      .arg(kArrowRoom));
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QComboBox::paintEvent(event);
    const qreal dpr = devicePixelRatioF();
    QPixmap chevron = glyphPixmap("chevron", isEnabled() ? colT2 : colT4, qCeil(kChevron * dpr));
    chevron.setDevicePixelRatio(dpr);
    QPainter p(this);
    p.drawPixmap(QPointF(width() - kArrowRoom + (kArrowRoom - kChevron) / 2.0 - 2,
                         (height() - kChevron) / 2.0),
                 chevron);
  }

 private:
  static constexpr int kArrowRoom = 22;
  static constexpr int kChevron = 12;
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
          "QRadioButton { color: %1; spacing: 7px; }"
          "QRadioButton::indicator { width: 14px; height: 14px; border-radius: 8px;"
          " border: 1px solid %2; background: %3; }"
          "QRadioButton::indicator:hover { border-color: %4; }"
          "QRadioButton::indicator:checked { border-color: %4; background: qradialgradient("
          "cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5, stop:0 %4, stop:0.45 %4, stop:0.55 %3,"
          " stop:1 %3); }")
          .arg(hexOf(colT1), hexOf(colT3), hexOf(colInput), hexOf(colOlive)));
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
