// StopWatcher: says goodbye for an endpoint when the user stops it during a session.
//
// Owns one task, started by the constructor: once the user's context ends, it runs `onStop`
// (the endpoint sends BYE, then closes, so the DISCONNECT leaves before the control socket
// closes). A session that ends by itself calls Finish first and no goodbye is sent. Finish (or the
// destructor) joins the task; after it returns `onStop` has either run to its end or never will.
// Nothing here fails.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "base/context.h"

namespace tavix::relaysession {

class StopWatcher {
 public:
  StopWatcher(const base::Context& user, std::function<void()> onStop);
  ~StopWatcher() { Finish(); }
  StopWatcher(const StopWatcher&) = delete;
  StopWatcher& operator=(const StopWatcher&) = delete;

  // The session has ended: stops watching and joins. Idempotent; not from `onStop`.
  void Finish();

 private:
  base::Context finished_;
  base::CancelFunc finish_;
  std::jthread task_;
};

}  // namespace tavix::relaysession
