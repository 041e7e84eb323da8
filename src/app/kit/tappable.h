// A clickable wrapper around any content, reporting pointer and key activity through optional
// callbacks.
//
// Events and what they call:
//   primary click released inside   onTap (after onRelease of the same button)
//   pointer enters / leaves          onPointerOver(true) / onPointerOver(false), then onRelease
//   any button down / up             onPress / onRelease (up off the widget: already released)
//   Space or Enter down / up         onPress / onRelease then onTap (auto-repeats ignored)
//   focus lost with the key held     onRelease
// Leaving counts as a release so a press-and-hold control stops when the pointer slides off it
// with the button still held; a held key holds it the same way.
//
// It is a control like the toolkit's buttons: it takes the focus by Tab and by click, shows the
// kit's focus ring (focus_ring.h) while it has keyboard focus, and is a button to assistive
// tools, named by its accessible name when one is set, else by the texts its content shows. The
// cursor is the pointing hand over it. The minimum size is the content's. An absent callback is
// skipped. GUI thread only.
#pragma once

#include <QWidget>
#include <functional>

namespace tavix::app {

class tappable : public QWidget {
  Q_OBJECT
 public:
  explicit tappable(QWidget* content, std::function<void()> onTap = {}, QWidget* parent = nullptr);

  std::function<void()> onTap;
  std::function<void(bool)> onPointerOver;
  std::function<void()> onPress;
  std::function<void()> onRelease;

  QWidget* content() const { return content_; }

  // The name assistive tools read: accessibleName() when set, else the visible texts of the
  // content in the order they were made, joined by spaces.
  QString controlName() const;
  // What a tap does (onTap), for the press action of assistive tools.
  void activate();

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void pointerOver(bool inside);
  // Callbacks may rebuild the screen this widget sits in; they are copied before the call so a
  // callback that replaces this widget's callbacks cannot destroy the one running.
  static void call(const std::function<void()>& fn);

  QWidget* content_;
  bool over_ = false;
  int keyHeld_ = 0;  // the key holding the control down, 0 when none
};

// A tappable with only content and onTap.
tappable* newTappable(QWidget* content, std::function<void()> onTap);

}  // namespace tavix::app
