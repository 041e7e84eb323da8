// SensorHooks: the proxy's side of sensor store-and-forward.
//
// When enabled for a session, the forwarder (sensoroutbox::SensorForwarder) keeps every sensor
// record in a durable outbox, sends it through the session while registered, and replays what is
// due after each registration ACK. SensorHooks owns the session's forwarder (an atomic reference:
// set on Run's task, read by the control task and by Close on any thread) and the sensor queues
// it drains; it reaches the session only through the Link and a `registered` check.
//
// Threads: Init and RunFeeds on Run's task before and after the control loop starts; OnACK on the
// control task (returns at once: the forwarder's one replay worker does the sending); Close from
// the session's Close, any thread, joining the forwarder's tasks before its database closes.
// Nothing fails the session: without a forwarder (not wanted, or the outbox would not open) the
// queues are left to the next consumer. SendPayload returns the control write's error.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"
#include "relaysession/link.h"
#include "sensoroutbox/forwarder.h"

namespace tavix::proxyrun {

class SensorHooks {
 public:
  // `observations` and `locations` may be null.
  SensorHooks(relaysession::Link& link, std::function<bool()> registered,
              std::shared_ptr<sensoroutbox::SensorObservationQueue> observations,
              std::shared_ptr<sensoroutbox::LocationReportQueue> locations);
  SensorHooks(const SensorHooks&) = delete;
  SensorHooks& operator=(const SensorHooks&) = delete;

  // Decides whether this session stores and forwards sensor records and, when it does, makes the
  // forwarder.
  void Init();
  // Starts the forwarder's prune task and its feed (the sensor queues); returns at once. The
  // feed's tasks belong to the forwarder and end with its Close.
  void RunFeeds();
  // A registration ACK: replay what is due.
  void OnACK();
  void Close();

  // One outbox record as a control message: "location" (exactly) as LOCATION_REPORT, any other
  // kind as SENSOR_OBSERVATION.
  base::Status SendPayload(std::string_view kind, std::span<const uint8_t> payload);

 private:
  relaysession::Link& link_;
  const std::function<bool()> registered_;
  const std::shared_ptr<sensoroutbox::SensorObservationQueue> observations_;
  const std::shared_ptr<sensoroutbox::LocationReportQueue> locations_;
  std::atomic<std::shared_ptr<sensoroutbox::SensorForwarder>> fwd_;
};

}  // namespace tavix::proxyrun
