#include "app/kit/in_view.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>

#include "app/kit/theme.h"

namespace tavix::app {
namespace {

// Room kept between a widget brought into view and the viewport's edge, in units: a focus mark
// shows whole.
constexpr double kRoom = 8;

}  // namespace

void bringIntoView(QWidget* w) {
  if (w == nullptr) return;
  // The whole widget: for an entry, QScrollArea::ensureWidgetVisible shows only the text cursor.
  const int room = qRound(kitPx(kRoom));
  for (QWidget* p = w->parentWidget(); p != nullptr; p = p->parentWidget()) {
    auto* area = qobject_cast<QScrollArea*>(p);
    if (area != nullptr && area->widget() != nullptr && area->widget()->isAncestorOf(w)) {
      const QPoint middle = w->mapTo(area->widget(), w->rect().center());
      area->ensureVisible(middle.x(), middle.y(), w->width() / 2 + room, w->height() / 2 + room);
    }
    if (p->isWindow()) break;
  }
}

void bringIntoViewSoon(QWidget* w) {
  if (w == nullptr) return;
  QPointer<QWidget> target = w;
  QTimer::singleShot(0, w, [target] {
    if (target == nullptr || !target->isVisible()) return;
    // A layout that grew the column for the widget may have asked for its turn after this call
    // was queued; the column's range and the widget's place are right only once it has run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    bringIntoView(target);
  });
}

}  // namespace tavix::app
