// A clickable wrapper around any content, reporting pointer activity through optional callbacks.
//
// Events and what they call:
//   primary click released inside   onTap (after onRelease of the same button)
//   pointer enters / leaves          onPointerOver(true) / onPointerOver(false), then onRelease
//   any button down / up             onPress / onRelease (up off the widget: already released)
// Leaving counts as a release so a press-and-hold control stops when the pointer slides off it
// with the button still held. The cursor is the pointing hand over it. The minimum size is the
// content's. An absent callback is skipped. GUI thread only.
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

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void pointerOver(bool inside);
  // Callbacks may rebuild the screen this widget sits in; they are copied before the call so a
  // callback that replaces this widget's callbacks cannot destroy the one running.
  static void call(const std::function<void()>& fn);

  QWidget* content_;
  bool over_ = false;
};

// A tappable with only content and onTap.
tappable* newTappable(QWidget* content, std::function<void()> onTap);

}  // namespace tavix::app
