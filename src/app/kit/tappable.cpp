#include "app/kit/tappable.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <utility>

#include "app/kit/layouts.h"

namespace tavix::app {

tappable::tappable(QWidget* content, std::function<void()> tap, QWidget* parent)
    : QWidget(parent), onTap(std::move(tap)), content_(content) {
  auto* layout = new stackLayout(this);
  if (content_ != nullptr) {
    layout->addWidget(content_);
    // The wrapper takes every pointer event; the content only draws.
    content_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  setCursor(Qt::PointingHandCursor);
  setMouseTracking(true);
}

void tappable::call(const std::function<void()>& fn) {
  if (!fn) return;
  auto copy = fn;
  copy();
}

void tappable::pointerOver(bool inside) {
  if (inside == over_) return;
  over_ = inside;
  if (onPointerOver) {
    auto copy = onPointerOver;
    copy(inside);
  }
  if (!inside) call(onRelease);
}

void tappable::enterEvent(QEnterEvent*) { pointerOver(true); }

void tappable::leaveEvent(QEvent*) { pointerOver(false); }

void tappable::mouseMoveEvent(QMouseEvent* event) {
  // While a button is held the widget keeps the pointer grab and gets no leave event until the
  // button goes up, so sliding off is noticed here.
  pointerOver(rect().contains(event->position().toPoint()));
}

void tappable::mousePressEvent(QMouseEvent*) { call(onPress); }

void tappable::mouseReleaseEvent(QMouseEvent* event) {
  const bool inside = rect().contains(event->position().toPoint());
  // A button let go off the widget was already reported as a release when the pointer left.
  if (!inside) {
    pointerOver(false);
    return;
  }
  // The release and tap handlers may retire this widget (deleteLater); it stays valid until the
  // event loop runs again, so reading members after them is safe.
  call(onRelease);
  if (event->button() == Qt::LeftButton) call(onTap);
}

tappable* newTappable(QWidget* content, std::function<void()> onTap) {
  return new tappable(content, std::move(onTap));
}

}  // namespace tavix::app
