#include "app/kit/focus_watch.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPointer>
#include <QTimer>

#include "app/kit/in_view.h"

namespace tavix::app {
namespace {

// Focus that moved to the control, other than by a click. Focus given back as the window is
// activated again or a toolkit pop-up closes did not move: a column the user scrolled meanwhile
// stays where they left it.
bool moved(Qt::FocusReason reason) {
  return reason != Qt::MouseFocusReason && reason != Qt::ActiveWindowFocusReason &&
         reason != Qt::PopupFocusReason;
}

class focusWatch : public QObject {
 public:
  using QObject::QObject;

  bool keyboard = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      // A key that a shortcut takes (a menu's arrows and Escape) never arrives as a key press:
      // the offer to override the shortcut is all that is seen of it.
      case QEvent::ShortcutOverride:
        keyboard = true;
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::TouchBegin:
        keyboard = false;
        break;
      case QEvent::FocusIn:
        if (watched->isWidgetType() && moved(static_cast<QFocusEvent*>(event)->reason())) {
          // The move often comes with a rebuild whose layout is not done yet: the control is
          // placed once the events queued so far have run.
          QPointer<QWidget> w = static_cast<QWidget*>(watched);
          QTimer::singleShot(0, w, [w] {
            if (w != nullptr && w->hasFocus()) bringIntoView(w);
          });
        }
        break;
      default:
        break;
    }
    return false;
  }
};

QPointer<focusWatch>& theWatch() {
  static QPointer<focusWatch> watch;
  return watch;
}

}  // namespace

void watchFocus() {
  if (theWatch() != nullptr || qApp == nullptr) return;
  auto* watch = new focusWatch(qApp);
  qApp->installEventFilter(watch);
  theWatch() = watch;
}

bool keyboardInUse() { return theWatch() != nullptr && theWatch()->keyboard; }

Qt::FocusReason programFocusReason() {
  return keyboardInUse() ? Qt::TabFocusReason : Qt::OtherFocusReason;
}

}  // namespace tavix::app
