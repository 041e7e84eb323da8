/*
 * Keeps records in one SQLite table and moves each through three stages: inserted as waiting,
 * stamped when sent, deleted by the prune. Open sets up the connection, schema, legacy rows and
 * cached statements in that order, since each step needs the one before. Afterwards each database
 * call takes the mutex, checks that the connection is still there, and turns SQLite's exceptions
 * into returned errors. A replay is driven from outside: BeginReplay fixes its bounds, and
 * repeated PendingReplay calls move the caller's scan forward.
 */
#include "sensoroutbox/outbox.h"

#include <SQLiteCpp/SQLiteCpp.h>

namespace tavix::sensoroutbox {
namespace {

constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS outbox ("
    " id TEXT PRIMARY KEY,"
    " kind TEXT NOT NULL,"
    " payload BLOB NOT NULL,"
    " captured_at INTEGER NOT NULL,"
    " created_at INTEGER NOT NULL,"
    " forwarded_at INTEGER);"
    "CREATE INDEX IF NOT EXISTS idx_outbox_forwarded ON outbox(forwarded_at);"
    "CREATE INDEX IF NOT EXISTS idx_outbox_created ON outbox(created_at);";

// forwarded_at is left out, so a new row starts as NULL, meaning waiting. The conflict clause
// covers only the id: a repeated record does not turn a forwarded row back into a waiting one,
// while a NULL in a required column still fails.
constexpr const char* kInsert =
    "INSERT INTO outbox (id, kind, payload, captured_at, created_at) VALUES (?, ?, ?, ?, ?) "
    "ON CONFLICT(id) DO NOTHING";

// A second mark overwrites the first, so a row that was sent again counts its replay window from
// the latest send.
constexpr const char* kMark = "UPDATE outbox SET forwarded_at = ? WHERE id = ?";

// Keyset paging: the position after the last row read, never an offset, so rows marked while
// the replay runs neither repeat nor shift the next page. The position is a plain range on
// created_at plus a residual test, so each page walks idx_outbox_created from the position and
// stops at the limit; written as "created_at > ? OR (created_at = ? AND ...)" the planner sorts
// every remaining row for every page.
constexpr const char* kPending =
    "SELECT id, kind, payload, created_at FROM outbox"
    " WHERE (forwarded_at IS NULL OR forwarded_at >= ?1)"
    " AND created_at <= ?2 AND created_at >= ?3"
    " AND (created_at > ?3 OR id > ?4)"
    " ORDER BY created_at ASC, id ASC LIMIT ?5";

int64_t toNs(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

base::Error sqlError(const std::exception& e) { return base::Error(e.what()); }

const base::Error& errClosed() {
  static const base::Error err("sensor outbox closed");
  return err;
}

void bindText(SQLite::Statement& st, int index, std::string_view text) {
  // SQLITE_TRANSIENT copy: the view's storage may not outlive the statement's step.
  st.bind(index, std::string(text));
}

}  // namespace

// Not checked for mu_: the box is not shared with any other thread until it is returned.
base::Result<std::unique_ptr<SensorOutbox>> SensorOutbox::Open(
    const std::filesystem::path& path, WallClock now) TAVIX_NO_THREAD_SAFETY_ANALYSIS {
  // The constructor is private, which rules out make_unique. On the error returns below, the
  // unique_ptr destroys the half-built box.
  std::unique_ptr<SensorOutbox> box(new SensorOutbox());
  box->now_ = now ? std::move(now) : WallClock([] { return std::chrono::system_clock::now(); });
  try {
    box->db_ = std::make_unique<SQLite::Database>(
        path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs);
    // With WAL and synchronous NORMAL, a commit survives a crash of the process without a disk
    // sync for each one; a power loss can still take the latest commits.
    box->db_->exec("PRAGMA journal_mode=WAL");
    box->db_->exec("PRAGMA synchronous=NORMAL");
  } catch (const std::exception& e) {
    return base::Fail(base::Wrap("sensor outbox open", sqlError(e)));
  }
  try {
    box->db_->exec(kSchema);
  } catch (const std::exception& e) {
    box->Close();
    return base::Fail(base::Wrap("sensor outbox schema", sqlError(e)));
  }
  // This takes mu_ itself, so it must not be called with the mutex held. It needs the outbox table
  // created just above.
  if (auto st = box->migrateLegacyObservationTable(); !st) {
    box->Close();
    return base::Fail(base::Wrap("sensor outbox legacy migrate", st.error()));
  }
  try {
    // Preparing a statement compiles it against the schema, so the table must exist by now.
    box->insert_ = std::make_unique<SQLite::Statement>(*box->db_, kInsert);
    box->mark_ = std::make_unique<SQLite::Statement>(*box->db_, kMark);
  } catch (const std::exception& e) {
    box->Close();
    return base::Fail(base::Wrap("sensor outbox schema", sqlError(e)));
  }
  return box;
}

SensorOutbox::~SensorOutbox() { Close(); }

void SensorOutbox::Close() {
  // Waiting for the mutex lets a running call finish first. The null db_ left behind is what
  // requireOpen tests, and resetting empty pointers makes a second Close harmless.
  base::MutexLock lock(mu_);
  insert_.reset();
  mark_.reset();
  db_.reset();
}

int64_t SensorOutbox::nowNs() const { return toNs(now_()); }

base::Status SensorOutbox::requireOpen() const {
  if (!db_) return base::Fail(errClosed());
  return {};
}

base::Status SensorOutbox::migrateLegacyObservationTable() {
  base::MutexLock lock(mu_);
  try {
    {
      // Scoped: an unfinished read of sqlite_master would block the DROP below.
      SQLite::Statement count(*db_,
                              "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?");
      count.bind(1, "sensor_observation_outbox");
      if (!count.executeStep() || count.getColumn(0).getInt64() == 0) return {};
    }
    // One transaction: a crash leaves either the legacy table or its rows folded in, never a
    // half-copied table that is then dropped.
    SQLite::Transaction tx(*db_);
    // The fixed kind fills a column that the select does not read from the legacy table.
    // Forwarding stamps are copied, so sent rows do not become waiting again, and OR IGNORE keeps
    // the outbox row when both tables hold the same id.
    db_->exec(
        "INSERT OR IGNORE INTO outbox (id, kind, payload, captured_at, created_at, forwarded_at) "
        "SELECT observation_id, 'observation', payload, captured_at, created_at, forwarded_at "
        "FROM sensor_observation_outbox");
    db_->exec("DROP TABLE sensor_observation_outbox");
    // If anything above throws, the transaction's destructor rolls back both the copy and the
    // drop.
    tx.commit();
  } catch (const std::exception& e) {
    return base::Fail(sqlError(e));
  }
  return {};
}

base::Status SensorOutbox::Buffer(std::string_view id, std::string_view kind,
                                  std::span<const uint8_t> payload,
                                  std::chrono::system_clock::time_point capturedAt) {
  base::MutexLock lock(mu_);
  if (auto st = requireOpen(); !st) return st;
  try {
    // SQLite refuses new bindings on a statement that has been stepped and not reset. tryReset
    // reports through its return value instead of throwing, so it can also be used in the handler
    // below.
    insert_->tryReset();
    insert_->clearBindings();
    bindText(*insert_, 1, id);
    bindText(*insert_, 2, kind);
    // A null pointer would bind NULL, which the column refuses; an empty record is an empty blob.
    static const uint8_t kEmpty = 0;
    insert_->bind(3, payload.empty() ? &kEmpty : payload.data(), static_cast<int>(payload.size()));
    insert_->bind(4, static_cast<int64_t>(toNs(capturedAt)));
    // The buffering time is read under the mutex, so created_at follows insertion order as long as
    // the wall clock does not step back.
    insert_->bind(5, static_cast<int64_t>(nowNs()));
    insert_->exec();
    insert_->tryReset();
  } catch (const std::exception& e) {
    insert_->tryReset();
    return base::Fail(sqlError(e));
  }
  return {};
}

base::Status SensorOutbox::MarkForwarded(std::string_view id) {
  base::MutexLock lock(mu_);
  if (auto st = requireOpen(); !st) return st;
  try {
    mark_->tryReset();
    mark_->clearBindings();
    mark_->bind(1, static_cast<int64_t>(nowNs()));
    bindText(*mark_, 2, id);
    // The number of changed rows is not looked at, which is why an unknown id counts as success.
    mark_->exec();
    mark_->tryReset();
  } catch (const std::exception& e) {
    mark_->tryReset();
    return base::Fail(sqlError(e));
  }
  return {};
}

base::Status SensorOutbox::MarkForwardedAll(std::span<const std::string> ids) {
  base::MutexLock lock(mu_);
  if (auto st = requireOpen(); !st) return st;
  try {
    SQLite::Transaction tx(*db_);
    // One reading of the clock serves the whole batch, so its rows enter and leave the replay
    // window together.
    const int64_t now = nowNs();
    for (const std::string& id : ids) {
      mark_->tryReset();
      mark_->clearBindings();
      mark_->bind(1, static_cast<int64_t>(now));
      bindText(*mark_, 2, id);
      mark_->exec();
    }
    mark_->tryReset();
    tx.commit();
  } catch (const std::exception& e) {
    // The transaction has already been rolled back here, because leaving the try block destroyed
    // it.
    mark_->tryReset();
    return base::Fail(sqlError(e));
  }
  return {};
}

ReplayScan SensorOutbox::BeginReplay(std::chrono::nanoseconds window) const {
  const int64_t now = nowNs();
  ReplayScan scan;
  // With a window of 120 s and now at 1000 s, the cutoff is 880 s: a row forwarded at 940 s is due
  // again, one forwarded at 820 s is not. Fixing the upper bound at now keeps rows buffered later
  // from extending the replay.
  scan.CutoffNs = now - window.count();
  scan.UntilNs = now;
  return scan;
}

base::Result<std::vector<ReplayRow>> SensorOutbox::PendingReplay(ReplayScan& scan,
                                                                 size_t pageSize) {
  std::vector<ReplayRow> rows;
  base::MutexLock lock(mu_);
  if (auto st = requireOpen(); !st) return base::Fail(st.error());
  try {
    // Prepared for each page and finalized before the mutex is released, so no read stays open
    // while the caller sends and marks rows.
    SQLite::Statement q(*db_, kPending);
    q.bind(1, static_cast<int64_t>(scan.CutoffNs));
    q.bind(2, static_cast<int64_t>(scan.UntilNs));
    // After a page ending at created_at 100 and id b, the rows (100, c) and (101, a) still
    // qualify, while (100, a) does not.
    q.bind(3, static_cast<int64_t>(scan.AfterCreatedAt));
    q.bind(4, scan.AfterID);
    q.bind(5, static_cast<int64_t>(pageSize));
    rows.reserve(pageSize);
    while (q.executeStep()) {
      ReplayRow row;
      row.ID = q.getColumn(0).getString();
      row.Kind = q.getColumn(1).getString();
      const SQLite::Column payload = q.getColumn(2);
      const auto* data = static_cast<const uint8_t*>(payload.getBlob());
      // The blob pointer is valid only until the next step, so the bytes are copied now. An empty
      // blob has length 0 and gives an empty vector.
      row.Payload.assign(data, data + payload.getBytes());
      row.CreatedAt = q.getColumn(3).getInt64();
      rows.push_back(std::move(row));
    }
  } catch (const std::exception& e) {
    return base::Fail(sqlError(e));
  }
  // The position moves only after the whole page was read, so after an error the same scan asks
  // for the same page again.
  if (!rows.empty()) {
    scan.AfterCreatedAt = rows.back().CreatedAt;
    scan.AfterID = rows.back().ID;
  }
  return rows;
}

int64_t SensorOutbox::overBy(int64_t maxRows) {
  if (maxRows <= 0) return 0;
  SQLite::Statement count(*db_, "SELECT COUNT(*) FROM outbox");
  if (!count.executeStep()) return 0;
  const int64_t n = count.getColumn(0).getInt64();
  return n > maxRows ? n - maxRows : 0;
}

base::Result<PruneResult> SensorOutbox::Prune(std::chrono::nanoseconds maxAge, int64_t maxRows) {
  PruneResult out;
  base::MutexLock lock(mu_);
  if (auto st = requireOpen(); !st) return base::Fail(st.error());
  try {
    // Age counts from buffering; rows never forwarded are kept whatever their age.
    SQLite::Statement aged(*db_,
                           "DELETE FROM outbox WHERE forwarded_at IS NOT NULL AND created_at < ?");
    // The comparison is strict: a row buffered exactly maxAge ago stays.
    aged.bind(1, static_cast<int64_t>(nowNs() - maxAge.count()));
    out.ForwardedPruned = aged.exec();

    // With 3 forwarded and 11 waiting rows under a cap of 10, over is 4, but only the 3 forwarded
    // rows can go here. The recount then finds 11 rows, and the last step drops the single oldest
    // one.
    int64_t over = overBy(maxRows);
    if (over > 0) {
      SQLite::Statement oldest(*db_,
                               "DELETE FROM outbox WHERE id IN (SELECT id FROM outbox WHERE "
                               "forwarded_at IS NOT NULL ORDER BY created_at ASC LIMIT ?)");
      oldest.bind(1, over);
      out.ForwardedPruned += oldest.exec();
    }
    over = overBy(maxRows);
    if (over <= 0) return out;
    // Only unforwarded rows are left above the cap: the oldest go, as a last resort.
    SQLite::Statement drop(*db_,
                           "DELETE FROM outbox WHERE id IN (SELECT id FROM outbox ORDER BY "
                           "created_at ASC LIMIT ?)");
    drop.bind(1, over);
    out.DroppedUnforwarded = drop.exec();
  } catch (const std::exception& e) {
    return base::Fail(sqlError(e));
  }
  return out;
}

}  // namespace tavix::sensoroutbox
