// SensorForwarder: the proxy's sensor side. Every record is buffered in the outbox first, sent
// at once while the relay session is registered, and marked forwarded when the send succeeded.
// After each registration ACK the rows never forwarded, and those forwarded within the replay
// window, are sent again oldest first. Delivery is at least once; the cloud drops duplicates by
// record id.
//
// Ownership: one forwarder per proxy instance. It owns the outbox and every task it runs (the
// replay worker, the prune task, the feeds), all under a context derived from the proxy's.
// Close cancels and joins those tasks and only then closes the outbox, so no task of the
// forwarder touches a closed database.
//
// Threads: Record, RecordLocation and Replay may be called from any thread. `send` and `linkUp`
// are called from the forwarder's tasks (and from Record's caller) and must be safe for that.
// One replay worker serves every ACK: a request that arrives while a replay runs makes it run
// once more afterwards, so ACKs never pile up tasks. Failures are logged (structured entries),
// never returned.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/task_group.h"
#include "protocol/sensor.h"
#include "sensoroutbox/gateway_feed.h"
#include "sensoroutbox/outbox.h"
#include "sensoroutbox/timings.h"

namespace tavix::sensoroutbox {

using SensorObservationQueue = base::BoundedQueue<protocol::SensorObservation>;
using LocationReportQueue = base::BoundedQueue<protocol::LocationReport>;

// What the forwarder needs of the relay session.
struct ForwarderLinks {
  // Sends one record as a relay control message ("location" -> 57, else 56).
  std::function<base::Status(std::string_view kind, std::span<const uint8_t> payload)> send;
  // Whether the session is registered with the relay now.
  std::function<bool()> linkUp;
};

class SensorForwarder {
 public:
  // Starts the replay worker under `parent`.
  SensorForwarder(std::unique_ptr<SensorOutbox> outbox, ForwarderLinks links,
                  const base::Context& parent, const Timings& timings = {});
  ~SensorForwarder();  // Close()
  SensorForwarder(const SensorForwarder&) = delete;
  SensorForwarder& operator=(const SensorForwarder&) = delete;

  // Gives a record without an id a fresh ULID, encodes it and records it. A record that cannot
  // be encoded is logged and dropped, never stored or sent empty.
  void Record(protocol::SensorObservation observation);
  void RecordLocation(protocol::LocationReport report);

  // Asks for a replay of the due rows; returns at once.
  void Replay();

  // Starts the hourly prune and one feed: with `observations`, the queue feed over both queues
  // (each served as records arrive; a queue closed and drained is left); without, the USB
  // gateway feed through `gateway`, and no queue is drained. Call once.
  void RunFeeds(std::shared_ptr<SensorObservationQueue> observations,
                std::shared_ptr<LocationReportQueue> locations,
                GatewayFeedDeps gateway = GatewayFeedDeps::System());

  // Stops and joins every task, then closes the outbox. Safe to call twice, from any thread that
  // is not one of the forwarder's tasks.
  void Close();

  // Buffer, then send when registered, then mark forwarded.
  void record(const std::string& id, std::string_view kind, std::span<const uint8_t> payload,
              std::chrono::system_clock::time_point capturedAt);

 private:
  void replayWorker(const base::Context& ctx);
  // Sends the due rows page by page; the rows sent of a page are marked together.
  void replayOnce(const base::Context& ctx);
  void markSent(std::span<const ReplayRow> rows);
  void pruneLoop(const base::Context& ctx);
  void pruneOnce();

  std::unique_ptr<SensorOutbox> outbox_;
  ForwarderLinks links_;
  Timings timings_;

  base::Mutex replayMu_;
  base::CondVar replayCv_;
  bool replayWanted_ TAVIX_GUARDED_BY(replayMu_) = false;

  std::once_flag closeFlag_;
  base::TaskGroup tasks_;  // declared last: its tasks use everything above
};

}  // namespace tavix::sensoroutbox
