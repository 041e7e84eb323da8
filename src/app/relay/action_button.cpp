/*
 * Composes a button from a look, an optional drawn mark and a label laid over a rounded rectangle,
 * then wraps it in a tappable when it should react. The blocked variant stops at the bare pill, so
 * it has no callback to run.
 */
#include "app/relay/action_button.h"

#include <QPainter>

#include "app/kit/icons.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/tappable.h"
#include "app/kit/text.h"

namespace tavix::app {
namespace {

struct pillLook {
  QColor fill, stroke, ink;
};

pillLook lookOf(std::string_view kind) {
  if (kind == "hi") return {colOlive, colOlive, colDarkInk};
  if (kind == "danger") return {colTransparent, QColor(122, 54, 54), colDanger};
  return {colSurface2, colLine2, colT1};
}

// The mark takes the same ink as the label, so a look recolours both together.
QWidget* pill(const QString& label, const pillLook& look, std::string_view icon) {
  QWidget* mark = nullptr;
  if (icon == "play") {
    mark = playTri(look.ink, 11);
  } else if (icon == "stop") {
    mark = fixed(10, 10, roundedRect(look.ink, colTransparent, 2, 0));
  }
  QWidget* row = inset(iconRow(8, {mark, txt(label, look.ink, 14, true)}), 12, 12, 22, 22);
  return stack({roundedRect(look.fill, look.stroke, 7, 1), row});
}

}  // namespace

QWidget* actionBtn(const QString& label, std::string_view kind, std::string_view icon,
                   std::function<void()> onTap) {
  return newTappable(pill(label, lookOf(kind), icon), std::move(onTap));
}

QWidget* actionBtnBlocked(const QString& label, std::string_view icon) {
  return pill(label, {colSurface2, colLine2, colT4}, icon == "play" ? "play" : "");
}

fillRect::fillRect(QColor fill, double radius) : fill_(fill), radius_(radius) {
  // Lets clicks and hover through, so a fillRect can serve as a background inside a tappable.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void fillRect::setFill(QColor fill) {
  fill_ = fill;
  // Schedules the repaint; several changes before the next paint cost one paintEvent.
  update();
}

void fillRect::paintEvent(QPaintEvent*) {
  // Alpha 0 draws nothing and leaves what lies behind visible.
  if (fill_.alpha() == 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fill_);
  p.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

}  // namespace tavix::app
