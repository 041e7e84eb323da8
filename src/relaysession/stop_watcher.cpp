#include "relaysession/stop_watcher.h"

namespace tavix::relaysession {

StopWatcher::StopWatcher(const base::Context& user, std::function<void()> onStop) {
  // Not a child of `user`: its end must tell "the session ended" apart from "the user stopped".
  std::tie(finished_, finish_) = base::Context::WithCancel(base::Context::Background());
  task_ = std::jthread([user, finished = finished_, onStop = std::move(onStop)] {
    base::WaitEither(user, finished);
    if (user.Done() && !finished.Done()) onStop();
  });
}

void StopWatcher::Finish() {
  finish_();
  if (task_.joinable()) task_.join();
}

}  // namespace tavix::relaysession
