// The frame of the one main window: the host of the current screen (body) under the host of the
// signed-in shell's top bar (chrome), in a scroller, and the window kept within its screen.
//
// The caller makes the two hosts before the first render and before windowContent(); the window
// takes them over when windowContent() is set as its central widget. GUI thread only.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include "app/kit/host.h"

namespace tavix::app {

class WindowFrame {
 public:
  explicit WindowFrame(QMainWindow* win) : win_(win) {}

  QPointer<Host> bodyHost;      // role choice, sign-in or shell workspace
  QPointer<Host> chromeHost;    // top bar of the signed-in shell; empty elsewhere
  QPointer<QWidget> shellHost;  // chrome host on top of the body host; set by windowContent()

  // The root of the window: the background under the shell host, which puts the chrome host on
  // top of the body host, in a scroller that shows bars only when the window is smaller than
  // what the screen needs (the window never exceeds its screen). Stores the new shell host in
  // shellHost. The two hosts must exist.
  QWidget* windowContent();
  // Resizes the window to `size` (device-independent pixels) or, when that exceeds the available
  // area of its screen less the window's frame, to that area, and moves the frame inside it when
  // the window is shown. Nothing without a window.
  void fitWindow(QSize size);
  // Makes the chrome host hold exactly `chrome` (or nothing).
  void setChrome(QWidget* chrome);

 private:
  QMainWindow* win_;
};

}  // namespace tavix::app
