#include "app/kit/host.h"

#include "app/kit/layouts.h"

namespace tavix::app {

Host::Host(QWidget* child, QWidget* parent) : QWidget(parent) {
  new stackLayout(this);
  setChild(child);
}

void Host::setChild(QWidget* child) {
  if (child == child_) return;
  if (QWidget* old = takeChild()) {
    old->hide();
    old->deleteLater();
  }
  if (child != nullptr) {
    layout()->addWidget(child);
    child->show();
    child_ = child;
  }
  updateGeometry();
}

QWidget* Host::takeChild() {
  QWidget* old = child_;
  if (old == nullptr) return nullptr;
  layout()->removeWidget(old);
  old->setParent(nullptr);
  child_ = nullptr;
  updateGeometry();
  return old;
}

QSize Host::sizeHint() const { return layout()->sizeHint(); }
QSize Host::minimumSizeHint() const { return layout()->minimumSize(); }

void parkWidget(QWidget* w, QWidget* keeper) {
  if (w == nullptr) return;
  // The new parent takes the widget out of the old parent's layouts and hides it, without
  // marking it hidden on purpose: the layout it is put into next shows it again. (An explicit
  // hide() would stick, and the widget would stay invisible in its new place.)
  w->setParent(keeper);
}

}  // namespace tavix::app
