// The loss monitor and tracker shared by every client of the process.
#include "clientrun/rtp_state.h"

namespace tavix::clientrun {

rtpmon::Monitor& lossMonitor() {
  // Never destroyed: forward loops of a client being torn down at exit may still report to it.
  static auto* monitor = new rtpmon::Monitor("client");
  return *monitor;
}

lossbucket::Tracker& lossTracker() {
  static auto* tracker = new lossbucket::Tracker(kLossTrackerBuckets);
  return *tracker;
}

}  // namespace tavix::clientrun
