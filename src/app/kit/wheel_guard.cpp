#include "app/kit/wheel_guard.h"

#include <QApplication>
#include <QWheelEvent>

namespace tavix::app {

bool wheelGuard::eventFilter(QObject* watched, QEvent* event) {
  auto* w = qobject_cast<QWidget*>(watched);
  if (event->type() != QEvent::Wheel || w == nullptr || w->hasFocus()) return false;
  // Qt delivers a wheel event that was sent by code to its receiver alone, so the turn is walked
  // up the parents here until one (the scroll area's viewport) takes it.
  const auto* wheel = static_cast<QWheelEvent*>(event);
  QPointF pos = wheel->position();
  for (QWidget* child = w; !child->isWindow() && child->parentWidget() != nullptr;
       child = child->parentWidget()) {
    pos = child->mapToParent(pos);
    QWheelEvent up(pos, wheel->globalPosition(), wheel->pixelDelta(), wheel->angleDelta(),
                   wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                   Qt::MouseEventNotSynthesized, wheel->pointingDevice());
    up.setAccepted(false);
    QApplication::sendEvent(child->parentWidget(), &up);
    if (up.isAccepted()) break;
  }
  return true;
}

void guardWheel(QWidget* w) {
  w->setFocusPolicy(Qt::StrongFocus);
  w->installEventFilter(new wheelGuard(w));
}

}  // namespace tavix::app
