#include "sensormesh/link.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "fixtures/mesh_radio/payloads.h"
#include "sensormesh/commands.h"
#include "sensormesh/ticker.h"

namespace tavix::sensormesh {
namespace {

namespace m = testing::mesh;

// Collects what the session's writer hands to the transport.
class Writes {
 public:
  WriteFunc Func() {
    return [this](std::span<const uint8_t> b) -> base::Status {
      {
        std::lock_guard lock(mu_);
        got_.emplace_back(b.begin(), b.end());
      }
      cv_.notify_all();
      return {};
    };
  }
  bool WaitCount(size_t n, base::Duration timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return got_.size() >= n; });
  }
  std::vector<Bytes> Got() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Bytes> got_;
};

std::vector<Bytes> handshake(uint32_t now) {
  return {cmdAppStart("vesquarin-harness"),
          cmdSetDeviceTime(now),
          cmdSetAutoadd(0x14),
          cmdSelfAdvert(true),
          cmdDeviceQuery(),
          cmdGetContacts(),
          cmdGetBattery()};
}

LinkTimings quiet() {
  LinkTimings t;
  t.UnixNow = [] { return 1700000000u; };
  t.Poll = [] { return base::Duration(std::chrono::hours(1)); };
  t.AdvertInterval = std::chrono::hours(1);
  t.HostDrive = false;
  return t;
}

// Runs a session of `link` until the transport has been handed `count` writes (and `settle` more
// time has passed), ends it, and returns every write. Empty when the writes never came.
std::vector<Bytes> sessionWrites(std::shared_ptr<CompanionLink> link,
                                 std::shared_ptr<const Model> model, LinkTimings t, size_t count,
                                 base::Duration settle = base::Duration::zero()) {
  Writes w;
  auto [done, end] = base::Context::WithCancel(base::Context::Background());
  auto session = StartLink(std::move(link), w.Func(), std::move(model), done, std::move(t));
  bool came = w.WaitCount(count);
  if (came) std::this_thread::sleep_for(settle);
  end();
  session.reset();  // joins the writer and poll tasks
  return came ? w.Got() : std::vector<Bytes>{};
}

TEST(LinkSettings, DefaultsAndPollInterval) {
  LinkTimings t;
  EXPECT_EQ(t.PollStagger, std::chrono::milliseconds(1500));
  EXPECT_EQ(t.AdvertInterval, std::chrono::seconds(10));
  EXPECT_EQ(t.OpenQuiet, std::chrono::milliseconds(100));
  EXPECT_EQ(t.OpenDrainLimit, std::chrono::seconds(2));
  EXPECT_EQ(t.IdentityWait, std::chrono::seconds(3));
  EXPECT_EQ(outboundCapacity, 64u);
  CompanionLink link;
  EXPECT_EQ(link.PollInterval(), std::chrono::seconds(8));  // before any SetPollSeconds
  link.SetPollSeconds(0);
  EXPECT_EQ(link.PollInterval(), std::chrono::seconds(1));
  link.SetPollSeconds(-5);
  EXPECT_EQ(link.PollInterval(), std::chrono::seconds(1));
  link.SetPollSeconds(30);
  EXPECT_EQ(link.PollInterval(), std::chrono::seconds(30));
}

TEST(LinkSettings, LoginPasswordIsASetting) {
  CompanionLink link;
  ::unsetenv(nodeLoginPasswordEnv);
  link.SetNodeLoginPassword("");
  EXPECT_EQ(link.nodeLoginPassword(), "tembrolu");
  ::setenv(nodeLoginPasswordEnv, "from-env", 1);
  EXPECT_EQ(link.nodeLoginPassword(), "from-env");
  link.SetNodeLoginPassword("from-config");
  EXPECT_EQ(link.nodeLoginPassword(), "from-config");
  link.SetNodeLoginPassword("");
  ::unsetenv(nodeLoginPasswordEnv);
}

TEST(LinkSettings, SendNeverBlocksAndDropsWhenFull) {
  CompanionLink link;
  for (size_t i = 0; i < outboundCapacity; ++i) {
    EXPECT_TRUE(link.Send({static_cast<uint8_t>(i)}));
  }
  EXPECT_FALSE(link.Send({0xFF}));
  EXPECT_EQ(link.Outbound().Size(), outboundCapacity);
}

TEST(LinkSettings, LogHookFormatsOnlyWithASink) {
  CompanionLink link;
  std::vector<std::string> lines;
  link.SetLogger([&](std::string_view level, std::string_view source, std::string_view msg) {
    lines.push_back(std::string(level) + "|" + std::string(source) + "|" + std::string(msg));
  });
  link.Tlog("info", "ble", "connecting to {} (rssi {})…", "AA:BB", -60);
  link.SetLogger(nullptr);
  link.Tlog("info", "ble", "dropped");
  EXPECT_EQ(lines, std::vector<std::string>{"info|ble|connecting to AA:BB (rssi -60)…"});
}

// Items queued while no link ran must not delay the handshake: the radio reports nothing before
// its app-start.
TEST(LinkSession, HandshakeBeforeStaleItems) {
  auto link = std::make_shared<CompanionLink>();
  link->Send({0xAA});
  link->Send(CliCmd("reboot"));
  std::vector<Bytes> want = handshake(1700000000);
  want.push_back({0xAA});
  want.push_back(CliCmd("reboot"));
  EXPECT_EQ(sessionWrites(link, NewModel(), quiet(), 9), want);
  EXPECT_EQ(want[0].size(), 28u);
  EXPECT_EQ(want[0][1], 25);
}

TEST(LinkSession, PollWithoutHostDriveAsksOnlyTheCompanion) {
  auto model = NewModel();
  model->Ingest(*DecodeFrame(m::ContactPayload(pktContact, m::Key(0x10), advTypeSensor, "s", 0, 0),
                             WallClock::now()));
  LinkTimings t = quiet();
  t.Poll = [] { return base::Duration(std::chrono::milliseconds(100)); };
  auto got = sessionWrites(std::make_shared<CompanionLink>(), model, t, 7 + 3);
  ASSERT_GE(got.size(), 10u);
  EXPECT_EQ(std::vector<Bytes>(got.begin() + 7, got.begin() + 10),
            (std::vector<Bytes>{cmdSetDeviceTime(1700000000), cmdGetContacts(),
                                cmdSendSelfTelemetryReq()}));
}

TEST(LinkSession, HostDriveRequestsTelemetryThenLogsIn) {
  ::unsetenv(nodeLoginPasswordEnv);
  auto model = NewModel();
  auto ingest = [&](const Bytes& p) { model->Ingest(*DecodeFrame(p, WallClock::now())); };
  ingest(m::ContactPayload(pktContact, m::Key(0x10), advTypeSensor, "A", 0, 0));
  ingest(m::ContactPayload(pktContact, m::Key(0x20), advTypeRepeater, "B", 0, 0));
  ingest(m::ContactPayload(pktContact, m::Key(0x30), advTypeRoom, "C", 0, 0));
  ingest(m::ContactPayload(pktContact, m::Key(0x40), advTypeChat, "D", 0, 0));
  ingest({pktLoginSuccess, 0, 0x20, 0x21, 0x22});

  LinkTimings t = quiet();
  t.HostDrive = true;
  t.PollStagger = std::chrono::milliseconds(150);
  t.Poll = [] { return base::Duration(std::chrono::milliseconds(50)); };
  auto got = sessionWrites(std::make_shared<CompanionLink>(), model, t, 7 + 7);
  ASSERT_GE(got.size(), 14u);

  auto key = [](uint8_t first) {
    PublicKey k;
    for (int i = 0; i < 32; ++i) k[i] = static_cast<uint8_t>(first + i);
    return k;
  };
  std::vector<Bytes> want = {
      cmdSetDeviceTime(1700000000),       cmdGetContacts(),
      cmdSendSelfTelemetryReq(),          cmdSendTelemetryReq(key(0x10)),
      cmdSendTelemetryReq(key(0x20)),     cmdSendLogin(key(0x30), "tembrolu"),
      cmdSendLogin(key(0x40), "tembrolu")};
  EXPECT_EQ(std::vector<Bytes>(got.begin() + 7, got.begin() + 14), want);
}

TEST(LinkSession, NewPollIntervalTakesEffectAfterTheNextPoll) {
  // Read at the start and after each poll: the setting changes after the first poll has read it,
  // so the second poll still comes at the old pace and the hour-long interval holds after it.
  std::atomic<int> reads{0};
  LinkTimings t = quiet();
  t.Poll = [&] {
    return ++reads <= 2 ? base::Duration(std::chrono::milliseconds(50))
                        : base::Duration(std::chrono::hours(1));
  };
  // Two polls, then quiet.
  EXPECT_EQ(sessionWrites(std::make_shared<CompanionLink>(), NewModel(), t, 7 + 3 + 3,
                          std::chrono::milliseconds(300))
                .size(),
            7u + 3 + 3);
  EXPECT_EQ(reads, 3);
}

TEST(LinkSession, StaggerSitsBetweenTelemetryRequests) {
  std::vector<PollTarget> targets(4);
  targets[0].IsSensor = true;
  targets[1].LoggedIn = true;
  targets[3].IsSensor = true;  // targets[2]: a server not logged in, asked for nothing
  for (uint8_t i = 0; i < 4; ++i) targets[i].Key[0] = i;
  std::vector<std::string> steps;
  EXPECT_TRUE(emitTelemetryReqs(
      CompanionLink(), targets,
      [&](Bytes b) { return steps.push_back("req " + std::to_string(b[7])), true; },
      [&] { return steps.push_back("pause"), true; }));
  EXPECT_EQ(steps, (std::vector<std::string>{"req 0", "pause", "req 1", "pause", "req 3"}));
}

TEST(LinkSession, EndDuringStaggerSendsNothingMore) {
  std::vector<PollTarget> targets(3);
  targets[0].IsSensor = targets[1].IsSensor = targets[2].LoggedIn = true;
  int sent = 0, staggers = 0;
  bool live = emitTelemetryReqs(
      CompanionLink(), targets, [&](Bytes) { return ++sent, true; },
      [&] { return ++staggers, false; });
  EXPECT_FALSE(live);
  EXPECT_EQ(sent, 1);
  EXPECT_EQ(staggers, 1);

  // In a running session, ending the link during a long pause ends the poll task at once.
  auto model = NewModel();
  for (uint8_t k : {0x10, 0x20}) {
    model->Ingest(*DecodeFrame(m::ContactPayload(pktContact, m::Key(k), advTypeSensor, "s", 0, 0),
                               WallClock::now()));
  }
  LinkTimings t = quiet();
  t.HostDrive = true;
  t.PollStagger = std::chrono::hours(1);
  t.Poll = [] { return base::Duration(std::chrono::milliseconds(20)); };
  // Handshake, poll, first telemetry request; ending would hang for the hour-long stagger if the
  // pause ignored the end.
  EXPECT_EQ(sessionWrites(std::make_shared<CompanionLink>(), model, t, 7 + 4).size(), 11u);
}

TEST(LinkSession, WriteErrorEndsTheWriter) {
  auto link = std::make_shared<CompanionLink>();
  link->Send({0xAA});
  std::atomic<int> calls = 0;
  auto [done, end] = base::Context::WithCancel(base::Context::Background());
  auto session = StartLink(
      link,
      [&](std::span<const uint8_t>) -> base::Status {
        ++calls;
        return base::Fail("write failed");
      },
      NewModel(), done, quiet());
  // The writer tried the app-start and stopped: no more of the handshake, and the queued item
  // stays queued.
  for (int i = 0; i < 200 && calls == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  end();
  session.reset();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(link->Outbound().Size(), 1u);
}

TEST(Ticker, MissedTicksDoNotPileUp) {
  using namespace std::chrono;
  base::Clock::time_point t0{};
  Ticker tk(seconds(8), t0);
  EXPECT_FALSE(tk.Due(t0 + seconds(7)));
  EXPECT_TRUE(tk.Due(t0 + seconds(8)));
  tk.Taken(t0 + seconds(8));
  EXPECT_EQ(tk.Next(), t0 + seconds(16));
  // A step that ran from 16 s to 45 s: one tick is due at once, then the schedule resumes at 48.
  tk.Taken(t0 + seconds(16));
  EXPECT_EQ(tk.Next(), t0 + seconds(24));
  EXPECT_TRUE(tk.Due(t0 + seconds(45)));
  tk.Taken(t0 + seconds(45));
  EXPECT_EQ(tk.Next(), t0 + seconds(48));
  EXPECT_FALSE(tk.Due(t0 + seconds(46)));
  // A new interval counts from the reset.
  tk.Reset(seconds(30), t0 + seconds(50));
  EXPECT_EQ(tk.Next(), t0 + seconds(80));
}

}  // namespace
}  // namespace tavix::sensormesh
