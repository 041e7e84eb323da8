/*
 * Draws a label's text cut to the width it has. shownText() alone works out the cut: paintEvent
 * draws its result and updateTip compares it with whole_ to decide whether a tooltip is needed.
 * The tooltip is therefore worked out again after the texts are set and after each resize.
 */
#include "app/kit/elided_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include "app/kit/theme.h"

namespace tavix::app {

elidedLabel::elidedLabel(const QString& text, const QString& whole, QWidget* parent)
    : QLabel(parent), whole_(whole.isEmpty() ? text : whole) {
  // Text that looks like markup must be measured as the plain characters paintEvent draws.
  setTextFormat(Qt::PlainText);
  setText(text);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  updateTip();
}

void elidedLabel::setTexts(const QString& text, const QString& whole) {
  whole_ = whole.isEmpty() ? text : whole;
  setText(text);
  updateTip();
}

QString elidedLabel::shownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize elidedLabel::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")) + m.left() + m.right(),
          QLabel::minimumSizeHint().height()};
}

void elidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  style()->drawItemText(&p, contentsRect(),
                        static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())),
                        palette(), isEnabled(), shownText(), foregroundRole());
}

void elidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  updateTip();
}

// A text the caller had already shortened differs from whole_ even when it fits, so it keeps its
// tooltip.
void elidedLabel::updateTip() { setToolTip(shownText() == whole_ ? QString() : whole_); }

elidedLabel* elidedTxt(const QString& s, const QColor& c, double size, bool bold, bool mono) {
  auto* l = new elidedLabel(s);
  l->setFont(kitFont(size, bold, mono));
  QPalette p = l->palette();
  p.setColor(QPalette::WindowText, c);
  l->setPalette(p);
  return l;
}

}  // namespace tavix::app
