/*
 * Stores each record, sends it when the link is up, and sends due rows again on request. New
 * records pass through Record or RecordLocation into record, while Replay only raises a flag that
 * the replay worker answers by paging through the outbox. The feeds and the prune task run in the
 * same task group as that worker, so Close can end them all together. The outbox is used from
 * several of these threads with no lock held here; replayMu_ guards nothing but the flag.
 */
#include "sensoroutbox/forwarder.h"

#include "base/ulid.h"
#include "sensoroutbox/structured_log.h"

namespace tavix::sensoroutbox {
namespace {

// The kind is kept with the row and passed to `send` again on replay, where it selects the relay
// message.
constexpr std::string_view kObservation = "observation";
constexpr std::string_view kLocation = "location";

std::string errText(const base::Error& e) { return e.Message(); }

// Whether `payload` was encoded; a record that was not is logged here and dropped by the caller.
bool encoded(const base::Result<protocol::Bytes>& payload, const std::string& id,
             std::string_view kind) {
  if (payload) return true;
  LogEntry(Level::Warn, "sensor record not encodable — dropped",
           {{"id", id}, {"kind", std::string(kind)}, {"err", errText(payload.error())}});
  return false;
}

// Serves one queue until the context ends or the queue is closed and drained.
template <class T, class F>
void drain(const base::Context& ctx, base::BoundedQueue<T>& queue, F record) {
  for (;;) {
    auto item = queue.Pop(ctx, base::Duration::max());
    if (item) {
      record(std::move(*item));
      continue;
    }
    // An empty result alone does not end the loop. The queue is tested only after Pop had nothing
    // to give, so records still waiting when it was closed are handled first.
    if (ctx.Done() || queue.Closed()) return;
  }
}

}  // namespace

SensorForwarder::SensorForwarder(std::unique_ptr<SensorOutbox> outbox, ForwarderLinks links,
                                 const base::Context& parent, const Timings& timings)
    : outbox_(std::move(outbox)), links_(std::move(links)), timings_(timings), tasks_(parent) {
  // Started in the body, when all members exist, because the worker may use them at once.
  tasks_.Go([this](const base::Context& c) { replayWorker(c); });
}

SensorForwarder::~SensorForwarder() { Close(); }

void SensorForwarder::Close() {
  // A second caller waits here until the first has finished, so Close returns to either of them
  // only with the tasks joined.
  std::call_once(closeFlag_, [this] {
    tasks_.Cancel();
    tasks_.Wait();
    outbox_->Close();
  });
}

void SensorForwarder::Record(protocol::SensorObservation o) {
  // Set before encoding, so that the payload and the outbox row carry the same id. The cloud
  // recognises a resend by it, which is also why an id already present is kept.
  if (o.ObservationID.empty()) o.ObservationID = base::NewULID();
  const auto payload = protocol::SerializeSensorObservation(o);
  if (!encoded(payload, o.ObservationID, kObservation)) return;
  record(o.ObservationID, kObservation, *payload, o.CapturedAt);
}

void SensorForwarder::RecordLocation(protocol::LocationReport r) {
  if (r.LocationID.empty()) r.LocationID = base::NewULID();
  const auto payload = protocol::SerializeLocationReport(r);
  if (!encoded(payload, r.LocationID, kLocation)) return;
  // The outbox takes a plain instant, so the zone is not passed along beside the payload.
  record(r.LocationID, kLocation, *payload, r.ReportedAt.Instant);
}

void SensorForwarder::record(const std::string& id, std::string_view kind,
                             std::span<const uint8_t> payload,
                             std::chrono::system_clock::time_point capturedAt) {
  const std::string kindText(kind);
  // Buffering comes before the send, so a failed send or a sudden exit leaves the row for a
  // replay. A record that could not be buffered is still sent, but this is its one attempt.
  if (auto st = outbox_->Buffer(id, kind, payload, capturedAt); !st) {
    LogEntry(Level::Warn, "sensor outbox buffer failed (durability degraded, still forwarding)",
             {{"id", id}, {"kind", kindText}, {"err", errText(st.error())}});
  }
  if (!links_.linkUp()) return;  // waits in the outbox for the next replay
  if (auto st = links_.send(kind, payload); !st) {
    LogEntry(Level::Warn, "sensor forward failed (buffered for replay)",
             {{"id", id}, {"kind", kindText}, {"err", errText(st.error())}});
    return;
  }
  // Marked only after a successful send. If the process ends between the two, the row is sent
  // again instead of being lost.
  if (auto st = outbox_->MarkForwarded(id); !st) {
    LogEntry(Level::Warn, "sensor mark-forwarded failed (will replay redundantly; cloud dedups)",
             {{"id", id}, {"kind", kindText}, {"err", errText(st.error())}});
  }
}

void SensorForwarder::Replay() {
  {
    base::MutexLock lock(replayMu_);
    // Setting the flag under the lock keeps the worker from missing a request between its test and
    // its sleep. Several requests made before it wakes merge into one replay.
    replayWanted_ = true;
  }
  replayCv_.notify_one();
}

void SensorForwarder::replayWorker(const base::Context& ctx) {
  for (;;) {
    {
      base::MutexLock lock(replayMu_);
      // Wakes for a request or for the stop of the context. Both may hold at once, so the context
      // is tested first and no replay starts during shutdown.
      replayCv_.wait(lock, ctx.StopToken(),
                     [&]() TAVIX_REQUIRES(replayMu_) { return replayWanted_; });
      if (ctx.Done()) return;
      // Cleared before the run: an ACK during this replay asks for one more.
      replayWanted_ = false;
    }
    replayOnce(ctx);
  }
}

void SensorForwarder::replayOnce(const base::Context& ctx) {
  // One scan serves all pages of a run. Rows just marked still lie inside the replay window, so
  // marking alone would not move the paging past them.
  ReplayScan scan = outbox_->BeginReplay(timings_.replayWindow);
  while (!ctx.Done()) {
    auto page = outbox_->PendingReplay(scan, timings_.replayPageRows);
    if (!page) {
      LogEntry(Level::Warn, "sensor replay query failed", {{"err", errText(page.error())}});
      return;
    }
    if (page->empty()) return;
    size_t sent = 0;
    bool paused = false;
    for (const ReplayRow& row : *page) {
      // Leaves only the inner loop, so the rows already sent are still marked below before the
      // outer loop sees that the context is done.
      if (ctx.Done()) break;
      if (auto st = links_.send(row.Kind, row.Payload); !st) {
        // The rest waits for the next ACK.
        LogEntry(Level::Warn, "sensor replay send failed — pausing replay (link down?)",
                 {{"id", row.ID}, {"kind", row.Kind}, {"err", errText(st.error())}});
        // A flag instead of a return, so that the rows sent before the failure are marked first.
        paused = true;
        break;
      }
      ++sent;
    }
    // Rows are sent in page order and the loop stops at the first failure, so the sent ones are
    // exactly the first `sent`. If the fourth of ten fails, three are marked and seven are left
    // unmarked by this run.
    markSent(std::span<const ReplayRow>(*page).first(sent));
    if (paused) return;
  }
}

void SensorForwarder::markSent(std::span<const ReplayRow> rows) {
  if (rows.empty()) return;
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const ReplayRow& row : rows) ids.push_back(row.ID);
  // One call for the whole page is the normal path. Its error is not logged, because the pass
  // below either succeeds or reports an error for each row.
  if (outbox_->MarkForwardedAll(ids)) return;
  // Row by row, so each row that still cannot be marked is named.
  for (const ReplayRow& row : rows) {
    if (auto st = outbox_->MarkForwarded(row.ID); !st) {
      LogEntry(Level::Warn, "sensor replay mark-forwarded failed",
               {{"id", row.ID}, {"kind", row.Kind}, {"err", errText(st.error())}});
    }
  }
}

void SensorForwarder::RunFeeds(std::shared_ptr<SensorObservationQueue> observations,
                               std::shared_ptr<LocationReportQueue> locations,
                               GatewayFeedDeps gateway) {
  // Started before the feed is chosen, so the outbox is pruned with either feed.
  tasks_.Go([this](const base::Context& c) { pruneLoop(c); });
  if (!observations) {
    // The task outlives this call and so owns the gateway dependencies. Using `this` is sound
    // because Close joins the task before the members are destroyed.
    tasks_.Go([this, gateway = std::move(gateway)](const base::Context& c) {
      runGatewayFeed(
          c, [this](protocol::SensorObservation o) { Record(std::move(o)); }, timings_, gateway);
    });
    return;
  }
  // Holding the shared pointer by value keeps the queue alive for as long as its task, even if the
  // caller lets go of it.
  tasks_.Go([this, observations](const base::Context& c) {
    drain(c, *observations, [this](protocol::SensorObservation o) { Record(std::move(o)); });
  });
  if (locations) {
    // A task of its own, so waiting for observations does not hold up locations.
    tasks_.Go([this, locations](const base::Context& c) {
      drain(c, *locations, [this](protocol::LocationReport r) { RecordLocation(std::move(r)); });
    });
  }
}

void SensorForwarder::pruneLoop(const base::Context& ctx) {
  // Sleeping comes first, so the first prune runs one interval after the start; the loop ends when
  // the sleep reports false.
  while (ctx.SleepFor(std::chrono::duration_cast<base::Duration>(timings_.pruneInterval))) {
    pruneOnce();
  }
}

void SensorForwarder::pruneOnce() {
  auto pruned = outbox_->Prune(timings_.outboxMaxAge, timings_.outboxMaxRows);
  if (!pruned) {
    LogEntry(Level::Warn, "sensor outbox prune failed", {{"err", errText(pruned.error())}});
    return;
  }
  // Removing forwarded rows is routine and is not logged by itself. A row dropped before it was
  // forwarded can no longer be replayed from here, hence the warning.
  if (pruned->DroppedUnforwarded > 0) {
    LogEntry(Level::Warn,
             "sensor outbox dropped UN-FORWARDED rows at the size cap — relying on the SD tier "
             "backstop",
             {{"dropped_unforwarded", std::to_string(pruned->DroppedUnforwarded)},
              {"forwarded_pruned", std::to_string(pruned->ForwardedPruned)}});
  }
}

}  // namespace tavix::sensoroutbox
