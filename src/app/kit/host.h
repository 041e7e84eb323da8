// A container that holds at most one child, replaced when that part of the window is rebuilt.
//
// Screens are rebuilt, not updated in place: a part of the window that changes sits in a host
// whose child is swapped for a freshly built widget tree. The old child is hidden and taken out
// at once but deleted later (deleteLater), because the swap is often started by a callback of a
// widget inside that child, which must not be destroyed while its handler still runs. GUI thread
// only.
//
// A rebuild keeps the keyboard where it was: when the focus was inside the retired child it moves
// to the control of the new child with the same accessible name (or, when none has it, to the
// one at the same place in Tab order; for a control that takes the focus by click only, such as
// a value shown read-only, among those that take it at all) before the old child goes, so it
// never passes through the controls after it (which a scrolling column would scroll to); when
// the new child has nowhere to put focus a click gave, it is let go rather than passed on. The
// window's Tab order is put back in reading order (widgets join the end of the Tab chain when
// they are added, wherever they are drawn).
#pragma once

#include <QPointer>
#include <QWidget>

namespace tavix::app {

class Host : public QWidget {
  Q_OBJECT
 public:
  explicit Host(QWidget* child = nullptr, QWidget* parent = nullptr);

  // Makes `child` (or nothing) the host's one child; the host takes ownership. The previous child
  // is retired: hidden, detached and deleted once control returns to the event loop. Setting the
  // current child again does nothing.
  void setChild(QWidget* child);

  // Hands the current child back without deleting it; the host is empty afterwards. The caller
  // must give it a new parent (or another host). Use it for a part that outlives a rebuild of the
  // tree around it.
  QWidget* takeChild();

  QWidget* child() const { return child_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  QPointer<QWidget> child_;
};

// Puts the Tab order of `root`'s window in the order of its widget tree: each widget before its
// children, children in the order they were added, which is the order the screens are read in.
// Widgets that are windows of their own (pop-ups) keep their own order.
void readingTabOrder(QWidget* root);

// Marks `control` as the one its screen focuses first: its primary action, or the field the user
// types next. Nothing when control is null.
void markFirstFocus(QWidget* control);

// Gives a screen that just replaced another the focus: to the control under `root` marked by
// markFirstFocus, else to root's first Tab stop in reading order (never a choice that Space would
// apply unasked: screens mark their first control where that would be one). The focus mark shows
// when the user is working from the keyboard (focus_watch.h). Visible, enabled controls only;
// nothing when root holds none.
void focusFirstControl(QWidget* root);

// Takes `w` out of the tree it sits in before that tree is rebuilt, keeping it alive: it is hidden
// and parented to `keeper` (usually the main window) until it is placed again, and shows again
// once added to a layout or a Host. For a host whose content must survive (the console).
// Nothing when w is null.
void parkWidget(QWidget* w, QWidget* keeper);

}  // namespace tavix::app
