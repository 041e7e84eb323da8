// Keeps the mouse wheel from changing a setting while the user scrolls a column.
//
// A drop-down or number box under the pointer takes every wheel turn by default, so scrolling a
// long column changed whatever control slid under the pointer. With the guard the control takes
// the wheel only while it has the keyboard focus (a click or Tab gives it, the wheel never does);
// otherwise the turn goes on to the widgets around it, so the scroll area scrolls. GUI thread only.
#pragma once

#include <QObject>
#include <QWidget>

namespace tavix::app {

class wheelGuard : public QObject {
  Q_OBJECT
 public:
  explicit wheelGuard(QObject* parent = nullptr) : QObject(parent) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

// Installs the guard on w (and gives it Qt::StrongFocus, so the wheel no longer focuses it).
void guardWheel(QWidget* w);

}  // namespace tavix::app
