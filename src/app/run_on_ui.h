// The one way a background task hands work to the GUI thread.
//
// RunOnUI(fn) queues fn to run on the GUI thread and returns at once; fns posted from one thread
// run in the order posted. Between a uiThreadGate's construction and destruction (on the GUI
// thread, around the event loop) posts are delivered; a post made before the gate exists or after
// it is gone is dropped, and fns still queued when the gate goes are destroyed unrun. So a task
// that outlives the window can post without touching freed widgets. Any thread.
#pragma once

#include <QObject>
#include <functional>

namespace tavix::app {

void RunOnUI(std::function<void()> fn);

// Opens the gate for RunOnUI while it lives. Make exactly one, on the GUI thread, after the
// QApplication; destroy it before the widgets it might reach.
class uiThreadGate : public QObject {
  Q_OBJECT
 public:
  uiThreadGate();
  ~uiThreadGate() override;
  uiThreadGate(const uiThreadGate&) = delete;
  uiThreadGate& operator=(const uiThreadGate&) = delete;
};

// True on the GUI thread (the QApplication's thread).
bool onUIThread();

}  // namespace tavix::app
