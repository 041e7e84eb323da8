// SensorOutbox: the proxy's durable buffer for sensor records on their way to the relay.
//
// One SQLite file, table "outbox", one row per record id: the record's JSON exactly as it is
// sent, its capture time, when it was buffered and when it was last forwarded (NULL until then).
// Times are nanoseconds since the Unix epoch from the outbox's wall clock. The file outlives the
// handle: every proxy instance opens its own and closes it when it ends.
//
// Threads: any thread may call any method. The handle keeps one connection and one mutex; every
// statement runs under that mutex, so the live path, replays and the prune never interleave
// statements. After Close every method fails with "sensor outbox closed" (checked under the same
// mutex, so nothing touches a closed connection). Another process holding the file's write lock
// makes a statement wait up to 5000 ms before it fails.
//
// Errors: Open returns "sensor outbox open: ...", "sensor outbox schema: ..." or "sensor outbox
// legacy migrate: ..."; the other methods return SQLite's text unwrapped.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"

namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

namespace tavix::sensoroutbox {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// One row to send again.
struct ReplayRow {
  std::string ID;
  std::string Kind;
  std::vector<uint8_t> Payload;
  int64_t CreatedAt = 0;  // ns; where the next page starts
};

// Where a replay stands. The rows due are the ones never forwarded or forwarded at or after
// CutoffNs, buffered no later than UntilNs (rows buffered after the replay began are the live
// path's), read in (created_at, id) order after the last row returned.
struct ReplayScan {
  int64_t CutoffNs = 0;
  int64_t UntilNs = 0;
  int64_t AfterCreatedAt = std::numeric_limits<int64_t>::min();
  std::string AfterID;
};

struct PruneResult {
  int64_t ForwardedPruned = 0;
  int64_t DroppedUnforwarded = 0;
};

class SensorOutbox {
 public:
  // Opens (creating when missing) the file at `path` with WAL journal, synchronous NORMAL and a
  // 5000 ms busy timeout, creates the table and its two indexes when missing and folds a legacy
  // observation table into it. `now` defaults to the system clock.
  static base::Result<std::unique_ptr<SensorOutbox>> Open(const std::filesystem::path& path,
                                                          WallClock now = {});
  ~SensorOutbox();
  SensorOutbox(const SensorOutbox&) = delete;
  SensorOutbox& operator=(const SensorOutbox&) = delete;

  // Stores a new row; an id already present leaves the stored row untouched and is no error.
  // Once this returns without error the row survives a crash of the process.
  base::Status Buffer(std::string_view id, std::string_view kind, std::span<const uint8_t> payload,
                      std::chrono::system_clock::time_point capturedAt);
  // Stamps the row forwarded now; an unknown id is no error.
  base::Status MarkForwarded(std::string_view id);
  // MarkForwarded for every id, in one transaction: a replay marks a page at a cost close to one
  // row's. On error no row of the batch is stamped.
  base::Status MarkForwardedAll(std::span<const std::string> ids);

  // A replay over the rows due now for a window of `window` (forwarded at or after now - window,
  // or never forwarded).
  ReplayScan BeginReplay(std::chrono::nanoseconds window) const;
  // The next at most `pageSize` due rows in (created_at, id) order; advances `scan` past them.
  // An empty list: the replay is complete. A large backlog is never loaded at once.
  base::Result<std::vector<ReplayRow>> PendingReplay(ReplayScan& scan, size_t pageSize);

  // Deletes forwarded rows buffered more than `maxAge` ago, then, while more than `maxRows` rows
  // remain, the oldest forwarded rows and at last the oldest unforwarded ones. `maxRows` <= 0
  // applies only the age rule. A failing statement ends the prune with its error.
  base::Result<PruneResult> Prune(std::chrono::nanoseconds maxAge, int64_t maxRows);

  // Closes the connection; later calls fail. Safe to call twice.
  void Close();

 private:
  friend class SensorOutboxTestPeer;

  SensorOutbox() = default;
  int64_t nowNs() const;
  base::Status migrateLegacyObservationTable();
  // Rows above `maxRows`; 0 for a cap of 0 or less. Throws SQLite's errors.
  int64_t overBy(int64_t maxRows) TAVIX_REQUIRES(mu_);
  base::Status requireOpen() const TAVIX_REQUIRES(mu_);

  WallClock now_;
  mutable base::Mutex mu_;
  // Guarded by mu_; the cached statements go before the connection they belong to.
  std::unique_ptr<SQLite::Database> db_ TAVIX_GUARDED_BY(mu_);
  std::unique_ptr<SQLite::Statement> insert_ TAVIX_GUARDED_BY(mu_);
  std::unique_ptr<SQLite::Statement> mark_ TAVIX_GUARDED_BY(mu_);
};

}  // namespace tavix::sensoroutbox
