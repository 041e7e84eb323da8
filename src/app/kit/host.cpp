#include "app/kit/host.h"

#include <QAccessible>
#include <QList>
#include <QSplitter>
#include <algorithm>

#include "app/kit/focus_ring.h"
#include "app/kit/focus_watch.h"
#include "app/kit/layouts.h"

namespace tavix::app {
namespace {

constexpr const char* kFirstFocus = "kitFirstFocus";

// Whether `w` is a Tab stop, or with `clickToo` any control that takes the focus (a value drawn
// read-only takes it by click alone, to be selected and copied). A control that hands its focus
// to a part inside (a number box to its text field) is left out for that part.
bool takesFocus(const QWidget* w, bool clickToo) {
  if (w->focusProxy() != nullptr) return false;
  const Qt::FocusPolicy policy = w->focusPolicy();
  return clickToo ? (policy & (Qt::TabFocus | Qt::ClickFocus)) != 0
                  : (policy & Qt::TabFocus) == Qt::TabFocus;
}

// The Tab stops (or, with `clickToo`, the controls that take the focus) under `root`, not root
// itself, in tree order.
void collectStops(const QWidget* root, QList<QWidget*>& out, bool clickToo) {
  // A splitter keeps its children in the order they arrived, which need not be the order of its
  // panes: its panes are visited in their order instead.
  QObjectList children = root->children();
  if (const auto* split = qobject_cast<const QSplitter*>(root)) {
    children.clear();
    for (int i = 0; i < split->count(); ++i) children += split->widget(i);
  }
  for (QObject* o : children) {
    if (!o->isWidgetType()) continue;
    auto* w = static_cast<QWidget*>(o);
    if (w->isWindow()) continue;
    if (takesFocus(w, clickToo)) out += w;
    collectStops(w, out, clickToo);
  }
}

QList<QWidget*> stopsUnder(const QWidget* root, bool clickToo = false) {
  QList<QWidget*> out;
  if (root != nullptr) collectStops(root, out, clickToo);
  return out;
}

QString nameOf(QWidget* w) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  return a != nullptr ? a->text(QAccessible::Name) : QString();
}

// Where the keyboard focus was inside a retired child.
struct focusSpot {
  bool inside = false;
  bool clickToo = false;  // on a control that is no Tab stop: counted among all that take focus
  int index = 0;
  QString name;
  const QMetaObject* kind = nullptr;
  Qt::FocusReason reason = Qt::OtherFocusReason;
};

focusSpot focusIn(const QWidget* child) {
  focusSpot spot;
  // The window's own focus widget: also the one it gives the focus back to once it is active
  // again, so a rebuild while another window is active keeps the place too.
  QWidget* f = child != nullptr ? child->window()->focusWidget() : nullptr;
  if (child == nullptr || f == nullptr || !child->isAncestorOf(f)) return spot;
  for (const bool clickToo : {false, true}) {
    const QList<QWidget*> stops = stopsUnder(child, clickToo);
    for (int i = 0; i < stops.size() && !spot.inside; ++i) {
      if (stops[i] == f || stops[i]->isAncestorOf(f)) {
        spot.inside = true;
        spot.clickToo = clickToo;
        spot.index = i;
        spot.name = nameOf(stops[i]);
        spot.kind = stops[i]->metaObject();
      }
    }
    if (spot.inside) break;
  }
  // A mark that showed shows again; a control the pointer focused stays unmarked.
  spot.reason = focusRingShown(f) ? Qt::TabFocusReason : Qt::MouseFocusReason;
  return spot;
}

void refocus(const focusSpot& spot, const QWidget* child) {
  if (!spot.inside || child == nullptr) return;
  const QList<QWidget*> stops = stopsUnder(child, spot.clickToo);
  if (stops.isEmpty()) return;
  QWidget* target = stops[std::min<int>(spot.index, static_cast<int>(stops.size()) - 1)];
  if (!spot.name.isEmpty()) {
    for (QWidget* w : stops) {
      if (w->metaObject() == spot.kind && nameOf(w) == spot.name) {
        target = w;
        break;
      }
    }
  }
  target->setFocus(spot.reason);
}

}  // namespace

Host::Host(QWidget* child, QWidget* parent) : QWidget(parent) {
  new stackLayout(this);
  setChild(child);
}

void Host::setChild(QWidget* child) {
  if (child == child_) return;
  const focusSpot spot = focusIn(child_);
  QWidget* old = child_;
  child_ = nullptr;
  if (child != nullptr) {
    layout()->addWidget(child);
    child->show();
    child_ = child;
  }
  // The focus moves into the new child while the old one is still there: hiding a child that
  // holds the focus walks it on to the next control, and a scrolling column scrolls to that one,
  // so a rebuild would move the column under the pointer.
  refocus(spot, child);
  if (old != nullptr) {
    // Nothing in the new child took the focus: the toolkit would pass it on by Tab as the old
    // one hides, marking a control a pointer user never went to. Theirs is let go instead.
    if (QWidget* f = old->window()->focusWidget();
        spot.reason == Qt::MouseFocusReason && f != nullptr && old->isAncestorOf(f)) {
      f->clearFocus();
    }
    layout()->removeWidget(old);
    old->setParent(nullptr);
    old->hide();
    old->deleteLater();
  }
  updateGeometry();
  readingTabOrder(this);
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

void readingTabOrder(QWidget* root) {
  if (root == nullptr) return;
  const QList<QWidget*> stops = stopsUnder(root->window());
  for (int i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void markFirstFocus(QWidget* control) {
  if (control != nullptr) control->setProperty(kFirstFocus, true);
}

void focusFirstControl(QWidget* root) {
  QWidget* first = nullptr;
  for (QWidget* w : stopsUnder(root)) {
    if (!w->isVisibleTo(root) || !w->isEnabled()) continue;
    if (w->property(kFirstFocus).toBool()) {
      first = w;
      break;
    }
    if (first == nullptr) first = w;
  }
  if (first == nullptr) return;
  // Taking the old screen away may already have moved the focus here, by Tab (the toolkit passes
  // the focus on from a control that hides): it is given again, marked or not as it should be.
  if (first->hasFocus() && focusRingShown(first) != keyboardInUse()) first->clearFocus();
  first->setFocus(programFocusReason());
}

void parkWidget(QWidget* w, QWidget* keeper) {
  if (w == nullptr) return;
  // The new parent takes the widget out of the old parent's layouts and hides it, without
  // marking it hidden on purpose: the layout it is put into next shows it again. (An explicit
  // hide() would stick, and the widget would stay invisible in its new place.)
  w->setParent(keeper);
}

}  // namespace tavix::app
