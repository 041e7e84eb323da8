/*
 * Ends a tunnel by cancelling its context, which does nothing while no cancel function is set.
 */
#include "relaysession/tunnel.h"

namespace tavix::relaysession {

Tunnel::~Tunnel() = default;

void Tunnel::end() {
  if (cancel) cancel();
}

}  // namespace tavix::relaysession
