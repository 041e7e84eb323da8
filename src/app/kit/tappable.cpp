#include "app/kit/tappable.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QStringList>
#include <utility>

#include "app/kit/focus_ring.h"
#include "app/kit/layouts.h"

namespace tavix::app {
namespace {

bool pressKey(int key) {
  return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter ||
         key == Qt::Key_Select;
}

// A tappable as assistive tools see it: a button with a press action.
class tappableAccessible : public QAccessibleWidget {
 public:
  explicit tappableAccessible(tappable* t) : QAccessibleWidget(t, QAccessible::Button) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<tappable*>(widget())->controlName();
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }
  void doAction(const QString& name) override {
    if (name == pressAction() && widget()->isEnabled()) {
      static_cast<tappable*>(widget())->activate();
      return;
    }
    QAccessibleWidget::doAction(name);
  }
};

QAccessibleInterface* accessibleFactory(const QString& className, QObject* object) {
  if (className == QLatin1String(tappable::staticMetaObject.className())) {
    if (auto* t = qobject_cast<tappable*>(object)) return new tappableAccessible(t);
  }
  return nullptr;
}

}  // namespace

tappable::tappable(QWidget* content, std::function<void()> tap, QWidget* parent)
    : QWidget(parent), onTap(std::move(tap)), content_(content) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(accessibleFactory);
    return true;
  }();
  (void)factoryInstalled;
  auto* layout = new stackLayout(this);
  if (content_ != nullptr) {
    layout->addWidget(content_);
    // The wrapper takes every pointer event; the content only draws.
    content_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  setCursor(Qt::PointingHandCursor);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  addFocusRing(this);
}

QString tappable::controlName() const {
  if (!accessibleName().isEmpty()) return accessibleName();
  if (content_ == nullptr) return {};
  QStringList shown;
  for (const QLabel* l : content_->findChildren<QLabel*>()) {
    if (!l->text().isEmpty() && l->isVisibleTo(content_)) shown += l->text();
  }
  if (const auto* l = qobject_cast<const QLabel*>(content_); l != nullptr) {
    shown.prepend(l->text());
  }
  return shown.join(QLatin1Char(' ')).simplified();
}

void tappable::activate() { call(onTap); }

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

void tappable::keyPressEvent(QKeyEvent* event) {
  if (!pressKey(event->key())) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  // A held key repeats its press; the control stays down once, as under a held mouse button.
  if (event->isAutoRepeat() || keyHeld_ != 0) return;
  keyHeld_ = event->key();
  call(onPress);
}

void tappable::keyReleaseEvent(QKeyEvent* event) {
  if (!pressKey(event->key())) {
    QWidget::keyReleaseEvent(event);
    return;
  }
  event->accept();
  if (event->isAutoRepeat() || event->key() != keyHeld_) return;
  keyHeld_ = 0;
  // As with the mouse, the handlers may retire this widget; it stays valid until the event loop.
  call(onRelease);
  call(onTap);
}

void tappable::focusOutEvent(QFocusEvent* event) {
  // The key's release goes to whatever has the focus next: the control is let go now.
  if (keyHeld_ != 0) {
    keyHeld_ = 0;
    call(onRelease);
  }
  QWidget::focusOutEvent(event);
}

tappable* newTappable(QWidget* content, std::function<void()> onTap) {
  return new tappable(content, std::move(onTap));
}

}  // namespace tavix::app
