// Tests only: stands a launched run in for a SessionController, so that screens which refuse
// changes under a run can be tried without an endpoint.
#pragma once

#include <utility>

#include "appcore/session_control.h"

namespace tavix::appcore {

class SessionControllerTestPeer {
 public:
  // `cancel` set: the controller reports a launched run with that cancel function; empty: none.
  static void setRunCancel(SessionController& c, base::CancelFunc cancel) {
    c.runCancel_ = std::move(cancel);
  }
};

}  // namespace tavix::appcore
