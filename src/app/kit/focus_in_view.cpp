#include "app/kit/focus_in_view.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPointer>
#include <QScrollBar>
#include <QtMath>

#include "app/kit/theme.h"

namespace tavix::app {
namespace {

// Room kept around the control: its focus ring and a little air.
constexpr double kRoom = 6;

// The scroll value that shows [lo, hi] in a window of `page` starting at `at`: unchanged when it
// shows already, else the nearest edge (the start when the span is longer than the window).
int scrollFor(int at, int page, int lo, int hi) {
  if (hi - lo > page || lo < at) return lo;
  if (hi > at + page) return hi - page;
  return at;
}

// Watches every focus change of the application for the ones that land inside its area.
class focusFollower : public QObject {
 public:
  explicit focusFollower(QScrollArea* area) : QObject(area) { qApp->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::FocusIn || !watched->isWidgetType()) return false;
    // The pointer's focus lands where the user looks already, and a window that comes back
    // to the front gives the focus back where it was.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason == Qt::MouseFocusReason || reason == Qt::ActiveWindowFocusReason ||
        reason == Qt::PopupFocusReason) {
      return false;
    }
    QScrollArea* area = liveArea();
    QWidget* control = static_cast<QWidget*>(watched);
    if (area == nullptr || area->widget() == nullptr || !area->widget()->isAncestorOf(control)) {
      return false;
    }
    // After the layouts the same change may have asked for (a rebuilt card), so the control is
    // where it is drawn.
    QMetaObject::invokeMethod(
        this, [this, control = QPointer<QWidget>(control)] { show(control); },
        Qt::QueuedConnection);
    return false;
  }

 private:
  // The area, unless it is being destroyed: by then its type has gone back to a plain widget.
  QScrollArea* liveArea() const { return qobject_cast<QScrollArea*>(parent()); }

  void show(QWidget* control) {
    QScrollArea* area = liveArea();
    if (control == nullptr || area == nullptr || !control->hasFocus()) return;
    QWidget* content = area->widget();
    if (content == nullptr || !content->isAncestorOf(control)) return;
    const int room = qCeil(kitPx(kRoom));
    const QRect r = QRect(control->mapTo(content, QPoint(0, 0)), control->size())
                        .adjusted(-room, -room, room, room);
    const QSize page = area->viewport()->size();
    QScrollBar* h = area->horizontalScrollBar();
    QScrollBar* v = area->verticalScrollBar();
    h->setValue(scrollFor(h->value(), page.width(), r.left(), r.right() + 1));
    v->setValue(scrollFor(v->value(), page.height(), r.top(), r.bottom() + 1));
  }
};

}  // namespace

void keepFocusInView(QScrollArea* area) {
  if (area != nullptr) new focusFollower(area);
}

}  // namespace tavix::app
