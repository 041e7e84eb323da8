#include "app/run_on_ui.h"

#include <QCoreApplication>
#include <QThread>
#include <mutex>
#include <utility>

namespace tavix::app {
namespace {

// The gate in force. A poster holds the lock while it queues, so the gate (and with it the
// receiver of the queued call) cannot be destroyed half-way through a post.
std::mutex gateMu;
uiThreadGate* gate = nullptr;

}  // namespace

uiThreadGate::uiThreadGate() {
  std::lock_guard lock(gateMu);
  gate = this;
}

uiThreadGate::~uiThreadGate() {
  std::lock_guard lock(gateMu);
  if (gate == this) gate = nullptr;
  // QObject's destructor then discards the calls still queued for this object.
}

void RunOnUI(std::function<void()> fn) {
  std::lock_guard lock(gateMu);
  if (gate == nullptr) return;
  // Qt's event queue orders the run after the post, but ThreadSanitizer cannot see into Qt: the
  // run takes the lock this post is made under, which gives it that order in plain view.
  QMetaObject::invokeMethod(
      gate,
      [fn = std::move(fn)] {
        { std::lock_guard posted(gateMu); }
        fn();
      },
      Qt::QueuedConnection);
}

bool onUIThread() {
  auto* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace tavix::app
