/*
 * Exercises SensorOutbox on real SQLite files in temporary folders. A test opens the outbox,
 * buffers rows, marks some of them forwarded, then replays or prunes, and often checks the outcome
 * through a second, raw connection to the same file, so that stored data is judged rather than the
 * object's own view. Where age or order matters, a hand-moved clock supplies the buffering and
 * forwarding times. A replay is a scan from BeginReplay that PendingReplay reads page by page
 * until one comes back empty.
 */
#include "sensoroutbox/outbox.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "sensoroutbox/support_test.h"

namespace tavix::sensoroutbox {

// Reads the connection's own settings, which another connection cannot see.
class SensorOutboxTestPeer {
 public:
  static int64_t Pragma(SensorOutbox& box, const std::string& name) {
    std::lock_guard lock(box.mu_);
    return box.db_->execAndGet("PRAGMA " + name).getInt64();
  }
};

namespace {

using namespace std::chrono_literals;
using namespace testsupport;

TEST(SensorOutbox, OpenSetsTheConnectionUpAndReopensUnchanged) {
  TempDir dir;
  FakeWallClock clock;
  {
    // The inner scope destroys this outbox, so the later Open meets an existing file with a row in
    // it.
    auto box = SensorOutbox::Open(dir.File("o.db"), clock.Fn());
    ASSERT_TRUE(box.has_value()) << box.error().Message();
    EXPECT_EQ(SensorOutboxTestPeer::Pragma(**box, "busy_timeout"), 5000);
    EXPECT_EQ(SensorOutboxTestPeer::Pragma(**box, "synchronous"), 1);  // NORMAL
    ASSERT_TRUE((*box)->Buffer("a", "observation", AsBytes("{}"), clock.Now()).has_value());
  }
  auto again = SensorOutbox::Open(dir.File("o.db"), clock.Fn());
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  // WAL mode is recorded in the database file, so unlike the two settings above it can be read
  // from a fresh connection.
  SQLite::Database raw(dir.File("o.db"));
  EXPECT_EQ(raw.execAndGet("PRAGMA journal_mode").getString(), "wal");
  EXPECT_EQ(raw.execAndGet("SELECT COUNT(*) FROM outbox").getInt64(), 1);
  // The inner query sorts before group_concat joins the names. Indexes SQLite makes by itself
  // start with "sqlite_autoindex_" and so fall outside the pattern.
  EXPECT_EQ(raw.execAndGet("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                           "WHERE type='index' AND name LIKE 'idx_%' ORDER BY name)")
                .getString(),
            "idx_outbox_created,idx_outbox_forwarded");
}

TEST(SensorOutbox, OpenFailuresNameTheirStep) {
  TempDir dir;
  {
    std::FILE* f = std::fopen(dir.File("junk.db").c_str(), "wb");
    std::fputs("this is not a database file, only text long enough to have a header", f);
    std::fclose(f);
    // A valid database whose outbox table lacks forwarded_at: opening it succeeds, and the failure
    // belongs to the schema step.
    SQLite::Database old(dir.File("old.db"), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    old.exec("CREATE TABLE outbox (id TEXT PRIMARY KEY, kind TEXT)");
  }
  struct Case {
    std::string file;
    std::string want;
  };
  // SQLite creates a missing file but not a missing folder, which makes the first case fail at
  // open.
  for (const Case& c : {
           Case{"missing-dir/o.db", "sensor outbox open: unable to open database file"},
           Case{"junk.db", "sensor outbox open: file is not a database"},
           Case{"old.db", "sensor outbox schema: no such column: forwarded_at"},
       }) {
    auto box = SensorOutbox::Open(dir.File(c.file));
    ASSERT_FALSE(box.has_value()) << c.file;
    EXPECT_EQ(box.error().Message(), c.want) << c.file;
  }
}

TEST(SensorOutbox, BufferKeepsTheFirstRowOfAnID) {
  TempDir dir;
  FakeWallClock clock;
  auto box = *SensorOutbox::Open(dir.File("o.db"), clock.Fn());
  // The odd 5 ns would vanish if the capture time were stored in any coarser unit; the column must
  // read 1'700'000'000'000'000'005.
  const auto captured = std::chrono::system_clock::time_point(1'700'000'000s) + 5ns;
  ASSERT_TRUE(box->Buffer("a", "location", AsBytes("first"), captured).has_value());
  // Moves the clock so that a replaced row would show itself by a created_at 10 s past kStartNs.
  clock.Advance(10s);
  // A repeated id counts as success although nothing of the second call is kept: kind, payload and
  // both times stay those of the first.
  ASSERT_TRUE(box->Buffer("a", "observation", AsBytes("second"), captured + 1s).has_value());
  EXPECT_TRUE(box->MarkForwarded("unknown").has_value());

  SQLite::Database raw(dir.File("o.db"));
  SQLite::Statement q(raw,
                      "SELECT kind, payload, captured_at, created_at, forwarded_at FROM outbox");
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getString(), "location");
  EXPECT_EQ(q.getColumn(1).getString(), "first");
  EXPECT_EQ(q.getColumn(2).getInt64(), 1'700'000'000'000'000'005);
  EXPECT_EQ(q.getColumn(3).getInt64(), FakeWallClock::kStartNs);
  EXPECT_TRUE(q.getColumn(4).isNull());
  // No second row: neither the duplicate nor marking an unknown id added one.
  EXPECT_FALSE(q.executeStep());
}

TEST(SensorOutbox, ReplayTakesUnforwardedAndRecentlyForwardedRowsInBufferOrder) {
  TempDir dir;
  FakeWallClock clock;
  auto box = *SensorOutbox::Open(dir.File("o.db"), clock.Fn());
  // A scan over an empty outbox gives an empty page, not an error.
  auto empty = box->BeginReplay(120s);
  auto none = box->PendingReplay(empty, 100);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // Buffered in this order; "old" and "recent" forwarded 121 s and 119 s before the replay.
  for (const char* id : {"u1", "old", "recent", "u2"}) {
    ASSERT_TRUE(box->Buffer(id, "observation", AsBytes(id), clock.Now()).has_value());
    clock.Advance(1s);
  }
  // The loop left the clock at 4 s. "old" is marked at 4 s, "recent" at 6 s, and the replay starts
  // at 125 s, so a 120 s window reaches back to 5 s, between the two.
  ASSERT_TRUE(box->MarkForwarded("old").has_value());
  clock.Advance(2s);
  ASSERT_TRUE(box->MarkForwarded("recent").has_value());
  clock.Advance(119s);

  auto scan = box->BeginReplay(120s);
  auto rows = box->PendingReplay(scan, 100);
  ASSERT_TRUE(rows.has_value()) << rows.error().Message();
  EXPECT_EQ(IDs(*rows), (std::vector<std::string>{"u1", "recent", "u2"}));
  // Payloads equal their ids here, which shows that a row's columns stay together.
  EXPECT_EQ(std::string((*rows)[1].Payload.begin(), (*rows)[1].Payload.end()), "recent");
  EXPECT_EQ((*rows)[1].Kind, "observation");
}

TEST(SensorOutbox, ReplayPagesKeepOrderWhileRowsAreMarkedAndAdded) {
  TempDir dir;
  FakeWallClock clock;
  auto box = *SensorOutbox::Open(dir.File("o.db"), clock.Fn());
  // Pairs of rows share a buffering time, so the id decides within a pair.
  std::vector<std::string> want;
  // r00 and r01 share 0 ms, r02 and r03 share 1 ms, and so on; r24 stands alone at 12 ms. The
  // clock does not move between r24 and BeginReplay, so a row buffered at the scan's starting
  // instant must still be included.
  for (int i = 0; i < 25; ++i) {
    const std::string id = fmt::format("r{:02}", i);
    ASSERT_TRUE(box->Buffer(id, "observation", AsBytes("{}"), clock.Now()).has_value());
    want.push_back(id);
    if (i % 2 == 1) clock.Advance(1ms);
  }
  auto scan = box->BeginReplay(120s);
  std::vector<std::string> got;
  for (;;) {
    // The same scan object goes into each call and carries the position; 25 rows in pages of 4
    // make six full pages, one of a single row, then the empty one.
    auto page = box->PendingReplay(scan, 4);
    ASSERT_TRUE(page.has_value());
    if (page->empty()) break;
    EXPECT_LE(page->size(), 4u);
    for (const auto& row : *page) got.push_back(row.ID);
    // A replay marks the rows it sent; that must not bring them back on a later page.
    ASSERT_TRUE(box->MarkForwardedAll(IDs(*page)).has_value());
    // The live path keeps buffering; those rows are not this replay's.
    clock.Advance(1ms);
    // If the scan took in these later rows, each page would add another one to read and the loop
    // would not end.
    ASSERT_TRUE(box->Buffer("live" + got.back(), "observation", AsBytes("{}"), clock.Now()));
  }
  EXPECT_EQ(got, want);
  SQLite::Database raw(dir.File("o.db"));
  EXPECT_EQ(raw.execAndGet("SELECT COUNT(*) FROM outbox WHERE id LIKE 'r%' AND forwarded_at IS "
                           "NOT NULL")
                .getInt64(),
            25);
}

TEST(SensorOutbox, PruneByAgeAndCap) {
  struct Case {
    std::string name;
    int rows;
    int forwarded;  // the oldest `forwarded` rows are forwarded
    int64_t cap;
    PruneResult want;
    int left;
  };
  // With 14 rows and a cap of 10, four must go. Three forwarded rows cover three of them and one
  // unforwarded row makes up the rest; with six forwarded, four of those suffice. A cap of 0
  // switches the row limit off.
  for (const Case& c : {
           Case{"cap drops forwarded then oldest unforwarded", 14, 3, 10, {3, 1}, 10},
           Case{"cap met by forwarded rows alone", 14, 6, 10, {4, 0}, 10},
           Case{"under the cap", 5, 2, 10, {0, 0}, 5},
           Case{"cap 0 only ages", 14, 3, 0, {0, 0}, 14},
       }) {
    TempDir dir;
    FakeWallClock clock;
    auto box = *SensorOutbox::Open(dir.File("o.db"), clock.Fn());
    for (int i = 0; i < c.rows; ++i) {
      ASSERT_TRUE(box->Buffer(fmt::format("r{:02}", i), "observation", AsBytes("{}"), clock.Now()));
      clock.Advance(1s);
    }
    for (int i = 0; i < c.forwarded; ++i) {
      ASSERT_TRUE(box->MarkForwarded(fmt::format("r{:02}", i)));
    }
    // The rows span at most 14 seconds, far below the seven-day age, so the cap alone decides
    // here.
    auto got = box->Prune(7 * 24h, c.cap);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(got->ForwardedPruned, c.want.ForwardedPruned) << c.name;
    EXPECT_EQ(got->DroppedUnforwarded, c.want.DroppedUnforwarded) << c.name;
    SQLite::Database raw(dir.File("o.db"));
    EXPECT_EQ(raw.execAndGet("SELECT COUNT(*) FROM outbox").getInt64(), c.left) << c.name;
    // In the first case r00 to r02 go as forwarded and r03 as unforwarded, leaving r04 = 3 + 1 as
    // the smallest id. Zero-padded ids make text order equal buffering order.
    if (c.want.DroppedUnforwarded > 0) {
      // The oldest unforwarded row went first.
      EXPECT_EQ(raw.execAndGet("SELECT MIN(id) FROM outbox").getString(),
                fmt::format("r{:02}", c.forwarded + c.want.DroppedUnforwarded))
          << c.name;
    }
  }
}

TEST(SensorOutbox, PruneAgeCountsFromBufferingAndSparesUnforwardedRows) {
  TempDir dir;
  FakeWallClock clock;
  auto box = *SensorOutbox::Open(dir.File("o.db"), clock.Fn());
  ASSERT_TRUE(box->Buffer("old-forwarded", "observation", AsBytes("{}"), clock.Now()));
  ASSERT_TRUE(box->Buffer("old-waiting", "observation", AsBytes("{}"), clock.Now()));
  // Marked at 7 days 23 hours and pruned at 8 days, "old-forwarded" was forwarded an hour ago but
  // buffered 8 days ago, and the latter is what counts against the 7-day limit.
  clock.Advance(8 * 24h - 1h);
  ASSERT_TRUE(box->MarkForwarded("old-forwarded"));
  ASSERT_TRUE(box->Buffer("new-forwarded", "observation", AsBytes("{}"), clock.Now()));
  ASSERT_TRUE(box->MarkForwarded("new-forwarded"));
  clock.Advance(1h);

  auto got = box->Prune(7 * 24h, 0);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->ForwardedPruned, 1);
  EXPECT_EQ(got->DroppedUnforwarded, 0);
  // The 10-day window is wide enough to bring forwarded rows back, so "old-forwarded" would appear
  // if it had survived.
  auto scan = box->BeginReplay(10 * 24h);
  EXPECT_EQ(IDs(*box->PendingReplay(scan, 10)),
            (std::vector<std::string>{"old-waiting", "new-forwarded"}));
}

TEST(SensorOutbox, LegacyObservationTableIsFoldedIn) {
  TempDir dir;
  {
    // Both tables exist before Open runs, and "dup" is in each, to show that the row already in
    // outbox wins over the legacy one.
    SQLite::Database raw(dir.File("o.db"), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    raw.exec(
        "CREATE TABLE sensor_observation_outbox (observation_id TEXT PRIMARY KEY, payload BLOB "
        "NOT NULL, captured_at INTEGER NOT NULL, created_at INTEGER NOT NULL, forwarded_at "
        "INTEGER);"
        "INSERT INTO sensor_observation_outbox VALUES ('waiting', 'w', 11, 12, NULL);"
        "INSERT INTO sensor_observation_outbox VALUES ('sent', 's', 21, 22, 23);"
        "INSERT INTO sensor_observation_outbox VALUES ('dup', 'legacy', 31, 32, NULL);"
        "CREATE TABLE outbox (id TEXT PRIMARY KEY, kind TEXT NOT NULL, payload BLOB NOT NULL, "
        "captured_at INTEGER NOT NULL, created_at INTEGER NOT NULL, forwarded_at INTEGER);"
        "INSERT INTO outbox VALUES ('dup', 'location', 'current', 1, 2, NULL);");
  }
  auto box = SensorOutbox::Open(dir.File("o.db"));
  ASSERT_TRUE(box.has_value()) << box.error().Message();
  (*box)->Close();

  SQLite::Database raw(dir.File("o.db"));
  EXPECT_EQ(raw.execAndGet("SELECT COUNT(*) FROM sqlite_master WHERE "
                           "name='sensor_observation_outbox'")
                .getInt64(),
            0);
  // Legacy rows take the kind "observation" and keep their times, including forwarded_at. NULL is
  // turned into -1 because getInt64 would read it as 0.
  SQLite::Statement q(raw,
                      "SELECT id, kind, payload, captured_at, created_at, "
                      "IFNULL(forwarded_at, -1) FROM outbox ORDER BY id");
  std::vector<std::string> rows;
  while (q.executeStep()) {
    rows.push_back(fmt::format("{} {} {} {} {} {}", q.getColumn(0).getString(),
                               q.getColumn(1).getString(), q.getColumn(2).getString(),
                               q.getColumn(3).getInt64(), q.getColumn(4).getInt64(),
                               q.getColumn(5).getInt64()));
  }
  EXPECT_EQ(rows,
            (std::vector<std::string>{"dup location current 1 2 -1", "sent observation s 21 22 23",
                                      "waiting observation w 11 12 -1"}));
}

TEST(SensorOutbox, WaitsForAWriteLockHeldByAnotherConnection) {
  TempDir dir;
  auto box = *SensorOutbox::Open(dir.File("o.db"));
  SQLite::Database other(dir.File("o.db"), SQLite::OPEN_READWRITE);
  // IMMEDIATE takes the write lock at once instead of at the first write.
  other.exec("BEGIN IMMEDIATE");
  other.exec("INSERT INTO outbox VALUES ('theirs', 'observation', x'00', 1, 1, NULL)");

  // Atomic because it is read while the writer runs; result is plain and is read after the join.
  std::atomic<bool> done{false};
  base::Status result;
  std::jthread writer([&] {
    result = box->Buffer("ours", "observation", AsBytes("{}"), std::chrono::system_clock::now());
    done = true;
  });
  // Without the busy timeout the insert would fail at once with "database is locked".
  std::this_thread::sleep_for(300ms);
  // 300 ms is well inside the 5000 ms busy timeout, so the commit below frees the lock before the
  // writer gives up.
  EXPECT_FALSE(done.load());
  other.exec("COMMIT");
  writer.join();
  ASSERT_TRUE(result.has_value()) << result.error().Message();
  EXPECT_EQ(other.execAndGet("SELECT COUNT(*) FROM outbox").getInt64(), 2);
}

TEST(SensorOutbox, EveryOperationFailsAfterClose) {
  TempDir dir;
  auto box = *SensorOutbox::Open(dir.File("o.db"));
  box->Close();
  // A second Close must do no harm.
  box->Close();
  const std::string closed = "sensor outbox closed";
  EXPECT_EQ(box->Buffer("a", "observation", AsBytes("{}"), {}).error().Message(), closed);
  EXPECT_EQ(box->MarkForwarded("a").error().Message(), closed);
  const std::vector<std::string> ids = {"a"};
  EXPECT_EQ(box->MarkForwardedAll(ids).error().Message(), closed);
  // BeginReplay has no error to return, so the closed state shows up in PendingReplay.
  auto scan = box->BeginReplay(120s);
  EXPECT_EQ(box->PendingReplay(scan, 10).error().Message(), closed);
  EXPECT_EQ(box->Prune(1h, 10).error().Message(), closed);
}

// A process killed mid-stream loses nothing that Buffer reported stored, and the file opens
// clean afterwards.
TEST(SensorOutbox, BufferedRowsSurviveSIGKILL) {
  TempDir dir;
  const std::string path = dir.File("o.db");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    // Opened after the fork, since an SQLite connection must not be carried into a child process.
    auto box = SensorOutbox::Open(path);
    // _exit skips destructors, so the child does not delete the temporary folder that the parent
    // still needs.
    if (!box) ::_exit(2);
    for (int i = 0;; ++i) {
      const std::string id = fmt::format("rec-{:08}", i);
      const std::string payload = fmt::format(R"({{"observation_id":"{}","n":{}}})", id, i);
      if (!(*box)->Buffer(id, "observation", AsBytes(payload), std::chrono::system_clock::now())) {
        ::_exit(3);
      }
      // Reported only once Buffer has returned.
      const std::string line = id + "\n";
      if (::write(fds[1], line.data(), line.size()) < 0) ::_exit(4);
    }
  }
  ::close(fds[1]);
  std::set<std::string> acknowledged;
  std::string pending;
  char buf[4096];
  while (acknowledged.size() < 300) {
    // The parent has closed its own write end, so a dead child shows as a read of 0 instead of a
    // hang.
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    ASSERT_GT(n, 0) << "child ended early";
    pending.append(buf, static_cast<size_t>(n));
    // Takes whole lines and keeps a partial one for the next read: "rec-00000007\nrec-00" yields
    // one id and leaves "rec-00".
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
      acknowledged.insert(pending.substr(0, nl));
    }
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Death by signal confirms that the child had no chance to close the database.
  ASSERT_TRUE(WIFSIGNALED(status));
  ::close(fds[0]);

  auto box = SensorOutbox::Open(path);
  ASSERT_TRUE(box.has_value()) << box.error().Message();
  {
    SQLite::Database raw(path);
    EXPECT_EQ(raw.execAndGet("PRAGMA integrity_check").getString(), "ok");
  }
  auto scan = (*box)->BeginReplay(120s);
  std::set<std::string> stored;
  for (;;) {
    auto page = (*box)->PendingReplay(scan, 1000);
    ASSERT_TRUE(page.has_value());
    if (page->empty()) break;
    for (const auto& row : *page) {
      // Rebuilds the payload from the id, for example "rec-00000012" gives n = 12, to catch torn
      // or mixed-up rows.
      EXPECT_EQ(
          std::string(row.Payload.begin(), row.Payload.end()),
          fmt::format(R"({{"observation_id":"{}","n":{}}})", row.ID, std::stoi(row.ID.substr(4))));
      stored.insert(row.ID);
    }
  }
  // Checked in one direction, as a row may be stored without its id having been read here before
  // the kill.
  for (const auto& id : acknowledged) EXPECT_TRUE(stored.count(id)) << id << " lost";
}

}  // namespace
}  // namespace tavix::sensoroutbox
