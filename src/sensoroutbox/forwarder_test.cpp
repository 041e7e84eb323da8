#include "sensoroutbox/forwarder.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "clilog/clilog.h"
#include "sensoroutbox/structured_log.h"
#include "sensoroutbox/support_test.h"

namespace tavix::sensoroutbox {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

// The relay session as the forwarder sees it: a registered flag and a sender that records what
// it was given and fails from a chosen call on.
class FakeSession {
 public:
  std::atomic<bool> up{false};
  std::atomic<int> failFrom{-1};  // 0-based call index from which sends fail; -1 never

  ForwarderLinks Links() {
    return {
        [this](std::string_view kind, std::span<const uint8_t> payload) -> base::Status {
          std::unique_lock lock(mu_);
          gate_.wait(lock, [&] { return !held_; });
          const int call = calls_++;
          if (failFrom >= 0 && call >= failFrom) return base::Fail("write: connection refused");
          sent_.push_back({std::string(kind), std::string(payload.begin(), payload.end())});
          return {};
        },
        [this] { return up.load(); },
    };
  }
  struct Sent {
    std::string kind;
    std::string payload;
  };
  std::vector<Sent> Sent_() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  size_t Count() const {
    std::lock_guard lock(mu_);
    return sent_.size();
  }
  // While held, every send blocks.
  void Hold(bool held) {
    {
      std::lock_guard lock(mu_);
      held_ = held;
    }
    gate_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable gate_;
  bool held_ = false;
  int calls_ = 0;
  std::vector<Sent> sent_;
};

// A machine without a mesh gateway on its serial ports.
GatewayFeedDeps NoGateway() {
  GatewayFeedDeps d;
  d.DetectPort = [](int) { return std::string(); };
  d.RunLink = [](auto&&...) { return base::Error("no link"); };
  return d;
}

struct Fixture {
  explicit Fixture(Timings t = {}) {
    auto box = SensorOutbox::Open(dir.File("o.db"), clock.Fn());
    EXPECT_TRUE(box.has_value());
    fwd = std::make_unique<SensorForwarder>(std::move(*box), session.Links(),
                                            base::Context::Background(), t);
  }
  // Rows in the file as "id kind forwarded?" in buffer order.
  std::vector<std::string> Rows() {
    SQLite::Database raw(dir.File("o.db"));
    SQLite::Statement q(raw,
                        "SELECT id, kind, forwarded_at IS NOT NULL FROM outbox ORDER BY "
                        "created_at, id");
    std::vector<std::string> out;
    while (q.executeStep()) {
      out.push_back(fmt::format("{} {} {}", q.getColumn(0).getString(), q.getColumn(1).getString(),
                                q.getColumn(2).getInt() ? "forwarded" : "waiting"));
    }
    return out;
  }
  protocol::SensorObservation Obs(std::string id) {
    protocol::SensorObservation o;
    o.ObservationID = std::move(id);
    o.NodeID = "a1b2c3";
    o.CapturedAt = clock.Now();
    o.Channels = {{"air_temp", "celsius", 21.5}};
    o.Kind = "beacon";
    return o;
  }

  TempDir dir;
  FakeWallClock clock;
  FakeSession session;
  std::unique_ptr<SensorForwarder> fwd;
};

TEST(SensorForwarder, BuffersWhileDownAndReplaysInBufferOrderAfterAnACK) {
  Fixture f;
  for (const char* id : {"o1", "o2", "o3"}) {
    f.fwd->Record(f.Obs(id));
    f.clock.Advance(1s);
  }
  EXPECT_EQ(f.session.Count(), 0u);
  EXPECT_EQ(f.Rows(), (std::vector<std::string>{"o1 observation waiting", "o2 observation waiting",
                                                "o3 observation waiting"}));

  f.session.up = true;
  f.fwd->Replay();
  ASSERT_TRUE(WaitUntil([&] { return f.session.Count() == 3; }));
  const auto sent = f.session.Sent_();
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].kind, "observation");
    EXPECT_NE(sent[i].payload.find(fmt::format(R"("observation_id":"o{}")", i + 1)),
              std::string::npos);
  }
  ASSERT_TRUE(WaitUntil([&] { return f.Rows()[2] == "o3 observation forwarded"; }));
}

TEST(SensorForwarder, ReplaySendsAgainOnlyWhatWasForwardedWithinTheWindow) {
  struct Case {
    std::chrono::seconds sinceForwarded;
    size_t resent;
  };
  for (const Case& c : {Case{60s, 1}, Case{180s, 0}}) {
    Fixture f;
    f.session.up = true;
    f.fwd->Record(f.Obs("live"));
    ASSERT_EQ(f.session.Count(), 1u);  // sent at once while registered
    f.clock.Advance(c.sinceForwarded);
    // A record buffered after the live one, while the link was down, travels with the replay.
    f.session.up = false;
    f.fwd->Record(f.Obs("late"));
    f.session.up = true;
    f.fwd->Replay();
    ASSERT_TRUE(WaitUntil([&] { return f.session.Count() == 2 + c.resent; }));
    std::this_thread::sleep_for(50ms);  // nothing more may follow
    EXPECT_EQ(f.session.Count(), 2 + c.resent) << c.sinceForwarded.count();
    EXPECT_NE(f.session.Sent_().back().payload.find(R"("observation_id":"late")"),
              std::string::npos);
  }
}

TEST(SensorForwarder, AFailedReplaySendPausesTheRest) {
  Fixture f;
  clilog::Capture log;
  for (const char* id : {"o1", "o2", "o3", "o4"}) {
    f.fwd->Record(f.Obs(id));
    f.clock.Advance(1s);
  }
  f.session.up = true;
  f.session.failFrom = 2;
  f.fwd->Replay();
  ASSERT_TRUE(log.WaitFor("sensor replay send failed", 5000));
  EXPECT_TRUE(log.Contains(
      "WARN sensor replay send failed — pausing replay (link down?) id=o3 kind=observation "
      "err=\"write: connection refused\""));
  EXPECT_EQ(f.session.Count(), 2u);
  const std::vector<std::string> want = {"o1 observation forwarded", "o2 observation forwarded",
                                         "o3 observation waiting", "o4 observation waiting"};
  EXPECT_TRUE(WaitUntil([&] { return f.Rows() == want; }));
}

TEST(SensorForwarder, LiveSendFailureLeavesTheRowForReplay) {
  Fixture f;
  clilog::Capture log;
  f.session.up = true;
  f.session.failFrom = 0;
  f.fwd->Record(f.Obs("o1"));
  EXPECT_TRUE(
      log.Contains("WARN sensor forward failed (buffered for replay) id=o1 "
                   "kind=observation err=\"write: connection refused\""));
  EXPECT_EQ(f.Rows(), (std::vector<std::string>{"o1 observation waiting"}));
}

TEST(SensorForwarder, RecordIDs) {
  Fixture f;
  f.session.up = true;

  // A report that carries an id is stored under it once, yet sent each time it is handed in.
  protocol::LocationReport r;
  r.LocationID = "loc-7";
  r.NodeID = "a1b2c3";
  r.ReportedAt = protocol::ZonedTime{f.clock.Now(), 2h};
  r.Lat = 1.5;
  r.Lon = 2.5;
  f.fwd->RecordLocation(r);
  f.fwd->RecordLocation(r);
  EXPECT_EQ(f.session.Count(), 2u);
  EXPECT_EQ(f.session.Sent_()[0].kind, "location");

  // Without an id a fresh ULID goes into both the row and the JSON.
  f.clock.Advance(1s);
  protocol::SensorObservation o = f.Obs("");
  f.fwd->Record(o);
  const auto rows = f.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "loc-7 location forwarded");
  const std::string ulid = rows[1].substr(0, rows[1].find(' '));
  EXPECT_EQ(ulid.size(), 26u);
  EXPECT_NE(f.session.Sent_()[2].payload.find(R"("observation_id":")" + ulid + '"'),
            std::string::npos);
}

TEST(SensorForwarder, UnencodableRecordIsLoggedAndDropped) {
  Fixture f;
  clilog::Capture log;
  f.session.up = true;
  protocol::SensorObservation o = f.Obs("bad");
  o.Channels.push_back({"x", "y", std::nan("")});
  f.fwd->Record(o);
  protocol::LocationReport r;
  r.LocationID = "bad-loc";
  r.Lat = INFINITY;
  f.fwd->RecordLocation(r);
  EXPECT_EQ(log.Count("sensor record not encodable — dropped"), 2u);
  EXPECT_TRUE(log.Contains("id=bad-loc kind=location"));
  EXPECT_EQ(f.session.Count(), 0u);
  EXPECT_TRUE(f.Rows().empty());
}

// ACKs that arrive while a replay runs ask for one more run, not one each.
TEST(SensorForwarder, OneReplayWorkerRerunsOnceForACKsThatCameMeanwhile) {
  Fixture f;
  f.fwd->Record(f.Obs("o1"));
  f.fwd->Record(f.Obs("o2"));
  f.session.up = true;
  f.session.Hold(true);
  f.fwd->Replay();
  // The first replay is now stuck in its first send; three more ACKs come in.
  std::this_thread::sleep_for(50ms);
  for (int i = 0; i < 3; ++i) f.fwd->Replay();
  f.session.Hold(false);
  // First run: o1, o2. One rerun: both again (forwarded within the window).
  ASSERT_TRUE(WaitUntil([&] { return f.session.Count() == 4; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(f.session.Count(), 4u);
}

TEST(SensorForwarder, QueueFeedServesBothQueues) {
  Fixture f;
  f.session.up = true;
  auto obs = std::make_shared<SensorObservationQueue>(8);
  auto loc = std::make_shared<LocationReportQueue>(8);
  f.fwd->RunFeeds(obs, loc);
  protocol::LocationReport r;
  r.LocationID = "l1";
  ASSERT_TRUE(loc->TryPush(r));
  ASSERT_TRUE(obs->TryPush(f.Obs("o1")));
  ASSERT_TRUE(WaitUntil([&] { return f.session.Count() == 2; }));
  // A closed queue ends its feed; the other one goes on.
  loc->Close();
  ASSERT_TRUE(obs->TryPush(f.Obs("o2")));
  ASSERT_TRUE(WaitUntil([&] { return f.session.Count() == 3; }));
  f.fwd->Close();  // joins the feeds
  EXPECT_TRUE(obs->TryPush(f.Obs("o3")));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(obs->Size(), 1u);  // left for the next consumer
}

TEST(SensorForwarder, WithoutAnObservationQueueNoQueueIsDrained) {
  Fixture f;
  auto loc = std::make_shared<LocationReportQueue>(8);
  f.fwd->RunFeeds(nullptr, loc, NoGateway());
  protocol::LocationReport r;
  r.LocationID = "l1";
  ASSERT_TRUE(loc->TryPush(r));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(loc->Size(), 1u);
}

TEST(SensorForwarder, PruneWarnsOnlyWhenUnforwardedRowsWereDropped) {
  Timings t;
  t.pruneInterval = 20ms;
  t.outboxMaxRows = 10;
  Fixture f(t);
  clilog::Capture log;
  f.session.up = true;
  for (int i = 0; i < 3; ++i) f.fwd->Record(f.Obs(fmt::format("f{}", i)));  // forwarded
  f.session.up = false;
  for (int i = 0; i < 11; ++i) f.fwd->Record(f.Obs(fmt::format("w{:02}", i)));  // waiting
  f.fwd->RunFeeds(nullptr, nullptr, NoGateway());
  ASSERT_TRUE(log.WaitFor("UN-FORWARDED", 5000));
  EXPECT_TRUE(log.Contains(
      "WARN sensor outbox dropped UN-FORWARDED rows at the size cap — relying on the SD tier "
      "backstop dropped_unforwarded=1 forwarded_pruned=3"));
  // Later prunes find the file under the cap and say nothing.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(log.Count("sensor outbox"), 1u);
  EXPECT_EQ(f.Rows().size(), 10u);
}

TEST(SensorForwarder, CloseStopsTasksBeforeTheOutboxGoes) {
  Fixture f;
  clilog::Capture log;
  f.session.up = true;
  f.fwd->Record(f.Obs("o1"));
  f.session.Hold(true);
  f.fwd->Replay();
  std::this_thread::sleep_for(20ms);
  std::jthread closer([&] { f.fwd->Close(); });
  std::this_thread::sleep_for(20ms);
  f.session.Hold(false);  // the replay in its send finishes; Close waits for it
  closer.join();
  // The stopped replay neither failed a query nor a mark.
  EXPECT_FALSE(log.Contains("sensor replay"));
  f.fwd->Record(f.Obs("o2"));
  EXPECT_TRUE(
      log.Contains("sensor outbox buffer failed (durability degraded, still forwarding) "
                   "id=o2 kind=observation err=\"sensor outbox closed\""));
}

TEST(SensorForwarderTimings, DefaultsAreTheDocumentedValues) {
  const Timings t;
  EXPECT_EQ(t.replayWindow, 120s);
  EXPECT_EQ(t.pruneInterval, 1h);
  EXPECT_EQ(t.outboxMaxAge, 7 * 24h);
  EXPECT_EQ(t.outboxMaxRows, 1'000'000);
  EXPECT_EQ(t.gatewayLinkPause, 1500ms);
  EXPECT_EQ(t.gatewayScanPause, 2s);
  EXPECT_EQ(kGatewayBaud, 115200);
}

TEST(StructuredLog, QuotesOnlyWhatNeedsIt) {
  clilog::Capture log;
  LogEntry(Level::Info, "msg", {{"a", "plain"}, {"b", ""}, {"c", "two words"}, {"d", "x=\"y\""}});
  LogEntry(Level::Error, "bare");
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{R"(INFO msg a=plain b="" c="two words" d="x=\"y\"")",
                                      "ERROR bare"}));
}

}  // namespace
}  // namespace tavix::sensoroutbox
