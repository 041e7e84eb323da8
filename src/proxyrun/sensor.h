// The proxy's hook for sensor store-and-forward.
//
// When enabled for a proxy run, the forwarder keeps every sensor record in a durable outbox,
// sends it through the proxy while registered, and replays what is due after each registration
// ACK. The proxy only calls it: Replay() at every ACK (returns at once; the forwarder's one replay
// worker does the sending), RunFeeds() from runSensorGateway, and Close() from Close, which joins
// the forwarder's tasks before its database closes.
#pragma once

#include "sensoroutbox/forwarder.h"

namespace tavix::proxyrun {

using SensorForwarder = sensoroutbox::SensorForwarder;

}  // namespace tavix::proxyrun
