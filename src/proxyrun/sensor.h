// The proxy's hook for sensor store-and-forward.
//
// When enabled for a proxy run, a SensorForwarder keeps every sensor record in a durable outbox,
// sends it through the proxy while registered, and replays what is due after each registration
// ACK. The proxy only calls it: Replay on a task of its own at every ACK, and CloseOutbox from
// Close. Implementations log their own failures; nothing is returned.
#pragma once

namespace tavix::proxyrun {

class SensorForwarder {
 public:
  virtual ~SensorForwarder() = default;
  // Sends the rows due for replay; runs on its own task. Must stop promptly once the proxy's
  // context ends.
  virtual void Replay() = 0;
  // Closes the outbox database; errors are ignored. Called once the proxy is cancelled.
  virtual void CloseOutbox() = 0;
};

}  // namespace tavix::proxyrun
