/*
 * Drives `BLEAdapter` through scans, single attempts and redialling sessions without a radio. A
 * fake central hands out scripted fake devices by connect index; each records the payloads written
 * to it and lets the test push notifications or failures back. Sessions run on a task of their
 * own, so their tests first wait for seven writes, which shows that the link has subscribed and
 * sent its handshake, and then inject an event. Outcomes are read from the recorded writes, the
 * collected log lines and the status returned on stop. The watchdog tests replace the system clock
 * with an offset moved by hand.
 */
#include "sensormesh/ble_link.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <stdexcept>

#include "fixtures/mesh_radio/payloads.h"
#include "sensormesh/commands.h"

namespace tavix::sensormesh {
namespace {

namespace m = testing::mesh;
using std::chrono::milliseconds;

// Log lines of a link's hook, waited on by the tests.
class LogLines {
 public:
  // The link whose lines this collects.
  std::shared_ptr<CompanionLink> link = std::make_shared<CompanionLink>();

  LogLines() {
    // The hook captures this collector by address, so the object must stay where it was built. An
    // entry is the level, a space and the message; the middle argument is dropped, which is why
    // expected lines read like "info disconnected (stopped)".
    link->SetLogger([this](std::string_view level, std::string_view, std::string_view msg) {
      {
        std::lock_guard lock(mu_);
        lines_.push_back(std::string(level) + " " + std::string(msg));
      }
      cv_.notify_all();
    });
  }
  // A task still holding the link must not call into a collector that is gone.
  ~LogLines() { link->SetLogger(nullptr); }
  // Checks everything logged so far before sleeping, so a line that arrived earlier satisfies it
  // at once. The whole line has to match, and false means the timeout passed without it.
  bool Wait(const std::string& line, base::Duration timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return countLocked(line) > 0; });
  }
  size_t Count(const std::string& line) {
    std::lock_guard lock(mu_);
    return countLocked(line);
  }

 private:
  size_t countLocked(const std::string& line) {
    return std::count(lines_.begin(), lines_.end(), line);
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

class FakeDevice : public BLEDevice {
 public:
  std::function<base::Result<std::vector<std::string>>()> Services = [] {
    return base::Result<std::vector<std::string>>(std::vector<std::string>{uartServiceUUID});
  };
  // Index 0 is RX and index 1 is TX, which the write and subscribe checks below rely on. The
  // lower-case text differs from the upper-case constants, so the link has to match UUIDs
  // regardless of case and then address them in the spelling it was given.
  std::vector<std::string> Characteristics = {"6e400002-b5a3-f393-e0a9-e50e24dcca9e",
                                              "6e400003-b5a3-f393-e0a9-e50e24dcca9e"};
  std::optional<base::Error> SubscribeErr;
  // How many recorded writes are allowed before further ones fail; a negative value turns failing
  // off. Set to 0 after seven writes, it fails the very next one, since 7 >= 0. Atomic because the
  // test sets it while the link's task may be writing.
  std::atomic<int> FailWritesAfter{-1};

  base::Result<std::vector<std::string>> DiscoverServices(const std::string& uuid) override {
    EXPECT_EQ(uuid, uartServiceUUID);
    return Services();
  }
  base::Result<std::vector<std::string>> DiscoverCharacteristics(
      const std::string&, const std::vector<std::string>&) override {
    return Characteristics;
  }
  base::Status EnableNotifications(const std::string& c,
                                   std::function<void(std::span<const uint8_t>)> cb) override {
    if (SubscribeErr) return base::Fail(*SubscribeErr);
    EXPECT_EQ(c, Characteristics[1]);
    std::lock_guard lock(mu_);
    onValue_ = std::move(cb);
    return {};
  }
  base::Status WriteWithResponse(const std::string& c, std::span<const uint8_t> v) override {
    EXPECT_EQ(c, Characteristics[0]);
    std::lock_guard lock(mu_);
    if (FailWritesAfter >= 0 && static_cast<int>(writes_.size()) >= FailWritesAfter) {
      return base::Fail("GATT write failed");
    }
    writes_.emplace_back(v.begin(), v.end());
    cv_.notify_all();
    return {};
  }
  // Clears the callback under the same lock that `Notify` holds while calling it, so once this
  // returns no notification is running and none can start, as the `BLEDevice` contract demands.
  void Disconnect() override {
    std::lock_guard lock(mu_);
    onValue_ = nullptr;
    disconnected_ = true;
  }

  // Runs the callback on the caller's thread, so its effects are visible as soon as this returns.
  // The lock is held meanwhile and is not recursive, so a callback must not write to or disconnect
  // this device.
  void Notify(const Bytes& value) {
    std::lock_guard lock(mu_);
    if (onValue_) onValue_(value);
  }
  bool WaitWrites(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return writes_.size() >= n; });
  }
  std::vector<Bytes> Writes() {
    std::lock_guard lock(mu_);
    return writes_;
  }
  bool Disconnected() {
    std::lock_guard lock(mu_);
    return disconnected_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void(std::span<const uint8_t>)> onValue_;
  std::vector<Bytes> writes_;
  bool disconnected_ = false;
};

class FakeCentral : public BLECentral {
 public:
  std::optional<base::Error> EnableErr;
  std::atomic<int> Enables{0};
  std::vector<Advertisement> Adverts;
  // Devices handed out by Connect in turn; an empty slot fails the connect.
  std::vector<std::shared_ptr<FakeDevice>> Devices;
  std::function<void()> BeforeConnect;
  std::atomic<int> Connects{0};

  base::Status Enable() override {
    ++Enables;
    if (EnableErr) return base::Fail(*EnableErr);
    return {};
  }
  base::Status Scan(const base::Context& until,
                    std::function<void(const Advertisement&)> onAdvert) override {
    for (const auto& a : Adverts) onAdvert(a);
    // The advertisements have already been delivered on the calling task; this wait keeps the scan
    // open until its context ends. One end condition exists here, so the same context fills both
    // arguments.
    base::WaitEither(until, until);
    return {};
  }
  void SetConnectionHandler(ConnectionHandler h) override {
    std::lock_guard lock(mu_);
    handler_ = std::move(h);
  }
  base::Result<std::unique_ptr<BLEDevice>> Connect(const std::string& address) override {
    EXPECT_EQ(address, "AA:BB:CC:DD:EE:FF");
    if (BeforeConnect) BeforeConnect();
    // A failed connect uses up an index too, so `Devices` lines up with attempts: with two
    // entries, the third connect gets index 2 and fails.
    size_t i = static_cast<size_t>(Connects++);
    if (i >= Devices.size() || !Devices[i]) return base::Fail("le-connection-abort-by-local");
    // The link owns the device it is given; the test keeps its own handle to the same fake.
    struct Handle : BLEDevice {
      std::shared_ptr<FakeDevice> d;
      base::Result<std::vector<std::string>> DiscoverServices(const std::string& u) override {
        return d->DiscoverServices(u);
      }
      base::Result<std::vector<std::string>> DiscoverCharacteristics(
          const std::string& s, const std::vector<std::string>& u) override {
        return d->DiscoverCharacteristics(s, u);
      }
      base::Status EnableNotifications(const std::string& c,
                                       std::function<void(std::span<const uint8_t>)> cb) override {
        return d->EnableNotifications(c, std::move(cb));
      }
      base::Status WriteWithResponse(const std::string& c, std::span<const uint8_t> v) override {
        return d->WriteWithResponse(c, v);
      }
      void Disconnect() override { d->Disconnect(); }
    };
    auto h = std::make_unique<Handle>();
    h->d = Devices[i];
    return std::unique_ptr<BLEDevice>(std::move(h));
  }
  void Report(bool connected) {
    ConnectionHandler h;
    {
      std::lock_guard lock(mu_);
      // The handler is copied out and called after the lock is released, so it may replace itself
      // through `SetConnectionHandler` without deadlocking.
      h = handler_;
    }
    if (h) h("AA:BB:CC:DD:EE:FF", connected);
  }

 private:
  std::mutex mu_;
  ConnectionHandler handler_;
};

const GatewayPeer kPeer{"gw", -61, "AA:BB:CC:DD:EE:FF", "AA:BB:CC:DD:EE:FF"};

BLETimings fast() {
  BLETimings t;
  t.ReconnectBackoff = milliseconds(30);
  t.WatchdogTick = milliseconds(10);
  // Hour-long intervals keep timed polls and adverts out of the recorded writes. This is the
  // link's own schedule; the dead-link threshold reads the separate `Poll` hook of `BLETimings`,
  // which stays empty here, and cannot fall below the 15 s floor.
  t.Link.Poll = [] { return base::Duration(std::chrono::hours(1)); };
  t.Link.AdvertInterval = std::chrono::hours(1);
  t.Link.HostDrive = false;
  return t;
}

// Runs RunBLE for `link` on a task of its own until the test stops it.
struct Running {
  base::Context stop;
  base::CancelFunc cancel;
  std::future<base::Status> result;
  std::vector<Frame> frames;
  std::mutex mu;

  // The task keeps a pointer to this object and a reference to the adapter, so the adapter has to
  // be declared first and outlive it.
  Running(BLEAdapter& adapter, std::shared_ptr<CompanionLink> link) {
    std::tie(stop, cancel) = base::Context::WithCancel(base::Context::Background());
    result = std::async(std::launch::async, [this, &adapter, link = std::move(link)] {
      return adapter.RunBLE(
          link, kPeer, NewModel(),
          [this](const Frame& f) {
            std::lock_guard lock(mu);
            frames.push_back(f);
          },
          stop);
    });
  }
  // The wait has to happen here: `frames` and `mu` are destroyed before `result`, and the task
  // could still be appending to them. After `Stop` has taken the result the future is no longer
  // valid and the wait is skipped.
  ~Running() {
    cancel();
    if (result.valid()) result.wait();
  }
  // Callable once, since `get()` leaves the future without a result.
  base::Status Stop() {
    cancel();
    EXPECT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return result.get();
  }
  size_t Frames() {
    std::lock_guard lock(mu);
    return frames.size();
  }
};

TEST(BLELink, TimingsAndFramePayload) {
  BLETimings t;
  EXPECT_EQ(t.ReconnectBackoff, std::chrono::seconds(2));
  EXPECT_EQ(t.LivenessFloor, std::chrono::seconds(15));
  EXPECT_EQ(t.WatchdogTick, std::chrono::seconds(2));
  EXPECT_EQ(t.QuietWarning, std::chrono::seconds(8));
  // Pairs of poll interval and expected threshold in seconds. Three polls of 3 s make 9 s, so the
  // 15 s floor wins; 8 s and 10 s give 24 s and 30 s; an interval of zero must yield the same 24 s
  // as the default poll.
  for (auto [poll, want] :
       {std::pair{3, 15}, std::pair{8, 24}, std::pair{10, 30}, std::pair{0, 24}}) {
    t.Poll = [poll] { return base::Duration(std::chrono::seconds(poll)); };
    EXPECT_EQ(bleLivenessTimeout(t, CompanionLink()), std::chrono::seconds(want)) << poll;
  }

  EXPECT_EQ(bleFramePayload(cmdDeviceQuery()), (Bytes{0x16, 0x03}));
  // Starts like a serial frame but is too short to hold the 3-byte header, so nothing may be
  // stripped.
  EXPECT_EQ(bleFramePayload(Bytes{'<', 0x05}), (Bytes{'<', 0x05}));
  EXPECT_EQ(bleFramePayload(CliCmd("ver")), (Bytes{'v', 'e', 'r', '\r', '\n'}));
  EXPECT_EQ(bleFramePayload(Bytes{}), Bytes{});
}

// The second "AA" advertisement has a new name and a stronger signal, yet the entry must keep
// "gw-1" and -50. "CC" is left out because the service flag decides, not the name. Sorting by ID
// makes the indexes below dependable.
TEST(BLELink, ScanListsEachUARTDeviceOnce) {
  auto central = std::make_shared<FakeCentral>();
  central->Adverts = {
      {"AA", "AA", "gw-1", -50, true},
      {"AA", "AA", "renamed", -40, true},
      {"BB", "BB", "gw-2", -70, true},
      {"CC", "CC", "gw-looking-name", -30, false},
  };
  BLEAdapter adapter(central);
  auto peers = adapter.ScanBLE(milliseconds(20));
  ASSERT_TRUE(peers) << peers.error().Message();
  std::sort(peers->begin(), peers->end(),
            [](const GatewayPeer& a, const GatewayPeer& b) { return a.ID < b.ID; });
  ASSERT_EQ(peers->size(), 2u);
  EXPECT_EQ((*peers)[0].Name, "gw-1");
  EXPECT_EQ((*peers)[0].RSSI, -50);
  EXPECT_EQ((*peers)[1].ID, "BB");
}

// Two rounds of scan and run make four callers that share one enable attempt and get the same
// error. The run is given a context that is never cancelled, so its return also shows that an
// enable failure ends `RunBLE` instead of starting the redial loop.
TEST(BLELink, FailedEnableIsNeverRetried) {
  auto central = std::make_shared<FakeCentral>();
  central->EnableErr = base::Error("no Bluetooth adapter");
  BLEAdapter adapter(central, fast());
  for (int i = 0; i < 2; ++i) {
    auto scan = adapter.ScanBLE(milliseconds(10));
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().Message(), "enable BLE adapter: no Bluetooth adapter");
    auto run = adapter.RunBLE(
        std::make_shared<CompanionLink>(), kPeer, NewModel(), [](const Frame&) {},
        base::Context::Background());
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().Message(), "enable BLE adapter: no Bluetooth adapter");
  }
  EXPECT_EQ(central->Enables, 1);
  EXPECT_EQ(central->Connects, 0);
}

TEST(BLELink, StreamsFramesAndWritesBarePayloads) {
  LogLines log;
  auto central = std::make_shared<FakeCentral>();
  auto device = std::make_shared<FakeDevice>();
  central->Devices = {device};
  BLEAdapter adapter(central, fast());
  Running run(adapter, log.link);

  ASSERT_TRUE(device->WaitWrites(7));
  auto writes = device->Writes();
  // The app-start payload has an 8-byte head, leaving 17 bytes for the name; with the serial
  // header it would be 28 bytes.
  EXPECT_EQ(writes[0].size(), 25u);  // app-start without the 3-byte serial header
  EXPECT_EQ(writes[0][0], 0x01);
  EXPECT_EQ(writes[4], (Bytes{0x16, 0x03}));
  EXPECT_TRUE(log.Wait("info connecting to AA:BB:CC:DD:EE:FF (rssi -61)…"));
  EXPECT_EQ(log.Count("info subscribed — sending handshake"), 1u);

  device->Notify({});  // a sign of life, not a frame
  device->Notify(m::SelfInfoPayload(m::SelfInfoFields{}));
  device->Notify({pktBattery, 0x04, 0x10});
  // No wait is needed, because `Notify` delivers on this thread. Three notifications make two
  // frames, as the empty one is not passed on.
  EXPECT_EQ(run.Frames(), 2u);
  EXPECT_EQ(log.Count("info receiving frames — link is streaming"), 1u);

  // The system's report of an orderly disconnect after stop is not a drop.
  EXPECT_TRUE(run.Stop());
  central->Report(false);
  EXPECT_TRUE(device->Disconnected());
  EXPECT_EQ(log.Count("info disconnected (stopped)"), 1u);
  EXPECT_EQ(log.Count("warn OS reported the gateway link dropped"), 0u);
  EXPECT_EQ(central->Connects, 1);
}

TEST(BLELink, DropsEndTheAttemptAndRedial) {
  struct Case {
    const char* name;
    std::function<void(FakeCentral&, FakeDevice&, CompanionLink&)> drop;
    std::string warning;  // logged for the drop, empty when none
  };
  const Case cases[] = {
      {"system reports the link down",
       [](FakeCentral& c, FakeDevice&, CompanionLink&) { c.Report(false); },
       "warn OS reported the gateway link dropped"},
      {"write fails",
       [](FakeCentral&, FakeDevice& d, CompanionLink& link) {
         // Seven writes are already recorded, so the limit of 0 fails the next one; the battery
         // command is queued to provoke it. The second device has its own limit, still off, so the
         // redial succeeds.
         d.FailWritesAfter = 0;
         link.Send(cmdGetBattery());
       },
       ""},
  };
  for (const auto& c : cases) {
    LogLines log;
    auto central = std::make_shared<FakeCentral>();
    auto first = std::make_shared<FakeDevice>();
    auto second = std::make_shared<FakeDevice>();
    central->Devices = {first, second};
    BLEAdapter adapter(central, fast());
    Running run(adapter, log.link);
    ASSERT_TRUE(first->WaitWrites(7)) << c.name;
    c.drop(*central, *first, *log.link);
    EXPECT_TRUE(log.Wait("warn BLE link to AA:BB:CC:DD:EE:FF dropped — reconnecting in 30ms"))
        << c.name;
    if (!c.warning.empty()) {
      EXPECT_EQ(log.Count(c.warning), 1u) << c.name;
    }
    // Checked right after the reconnect line appears, so the adapter has to disconnect the device
    // before it logs that line.
    EXPECT_TRUE(first->Disconnected()) << c.name;
    ASSERT_TRUE(second->WaitWrites(7)) << c.name;  // the redial sent its own handshake
    EXPECT_TRUE(run.Stop()) << c.name;
  }
}

// Makes each setup step fail in turn and checks the prefix the error gains. It calls `runBLEOnce`
// directly, so nothing redials, and its context never ends, so an attempt can return only through
// its error. Whenever a device was connected it must be disconnected again, even when the platform
// layer threw.
TEST(BLELink, AttemptErrors) {
  auto deviceWith = [](std::function<void(FakeDevice&)> setup) {
    auto d = std::make_shared<FakeDevice>();
    setup(*d);
    return d;
  };
  struct Case {
    const char* name;
    std::shared_ptr<FakeDevice> device;
    std::string want;
  };
  const Case cases[] = {
      {"connect", nullptr, "connect AA:BB:CC:DD:EE:FF: le-connection-abort-by-local"},
      {"service discovery", deviceWith([](FakeDevice& d) {
         d.Services = [] { return base::Result<std::vector<std::string>>(base::Fail("timeout")); };
       }),
       "discover UART service: timeout"},
      {"no service", deviceWith([](FakeDevice& d) {
         d.Services = [] {
           return base::Result<std::vector<std::string>>(std::vector<std::string>{});
         };
       }),
       "discover UART service: the gateway offers none"},
      {"missing TX", deviceWith([](FakeDevice& d) { d.Characteristics.pop_back(); }),
       "discover characteristics: the UART service lacks its RX or TX characteristic"},
      {"subscribe", deviceWith([](FakeDevice& d) { d.SubscribeErr = base::Error("not paired"); }),
       "subscribe TX (pairing failed/declined?): not paired"},
      {"fault", deviceWith([](FakeDevice& d) {
         d.Services = []() -> base::Result<std::vector<std::string>> {
           throw std::runtime_error("bluez object vanished");
         };
       }),
       "BLE session to AA:BB:CC:DD:EE:FF faulted (likely a failed/stale pairing — re-pair the "
       "gateway): bluez object vanished"},
  };
  for (const auto& c : cases) {
    LogLines log;
    auto central = std::make_shared<FakeCentral>();
    central->Devices = {c.device};
    BLEAdapter adapter(central, fast());
    auto st = adapter.runBLEOnce(
        log.link, kPeer, NewModel(), [](const Frame&) {}, base::Context::Background());
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().Message(), c.want) << c.name;
    if (c.device) {
      EXPECT_TRUE(c.device->Disconnected()) << c.name;
    }
    // The handshake may be queued only after the subscription succeeded; otherwise stale commands
    // would wait in the queue for the next attempt.
    EXPECT_EQ(log.link->Outbound().Size(), 0u) << c.name;  // nothing queued
    EXPECT_EQ(log.Count("debug handshake sent (app-start, set-time, set-autoadd[sensor|repeater], "
                        "device-query, get-contacts, battery)"),
              0u)
        << c.name;  // no session was started
  }
}

// A link to one fake device whose watchdog reads a clock the test moves by hand; the poll
// interval is the default 8 s, so the dead-link limit is 24 s.
struct ClockedLink {
  LogLines log;
  std::atomic<int64_t> offsetMs{0};
  const WallClock::time_point t0 = WallClock::now();
  std::shared_ptr<FakeCentral> central = std::make_shared<FakeCentral>();
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
  std::unique_ptr<BLEAdapter> adapter;
  std::unique_ptr<Running> run;

  explicit ClockedLink(base::Duration backoff) {
    BLETimings t = fast();
    t.Now = [this] { return t0 + milliseconds(offsetMs.load()); };
    t.Poll = [] { return base::Duration(std::chrono::seconds(8)); };
    t.ReconnectBackoff = backoff;
    central->Devices = {device};
    adapter = std::make_unique<BLEAdapter>(central, t);
    run = std::make_unique<Running>(*adapter, log.link);
  }
};

const std::string kDeadLine =
    "warn no inbound frame for 24s — gateway link is dead (power-loss / out of range)";

TEST(BLELink, SilentPeerWarnsOnceThenIsDead) {
  // The hour-long backoff parks the adapter in its pause after the drop, so the stop below is
  // certain to land there.
  ClockedLink link(std::chrono::hours(1));
  ASSERT_TRUE(link.device->WaitWrites(7));

  const std::string warning =
      "warn subscribed but NO frames in 8s — gateway isn't streaming (likely a half-open/stale "
      "pairing; forget the gateway in macOS Bluetooth and re-pair with the OLED pin)";
  link.offsetMs = 7999;
  // About five watchdog ticks of 10 ms pass here, enough for a warning that came too early to show
  // up.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(link.log.Count(warning), 0u);
  link.offsetMs = 8000;
  ASSERT_TRUE(link.log.Wait(warning));
  link.offsetMs = 20000;
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(link.log.Count(warning), 1u);
  EXPECT_EQ(link.central->Connects, 1);  // still up
  // Past the 24 s limit, which is 3 × 8 s; the 20 s step before it had to leave the link up.
  link.offsetMs = 24200;
  EXPECT_TRUE(link.log.Wait(kDeadLine));
  EXPECT_TRUE(link.log.Wait("warn BLE link to AA:BB:CC:DD:EE:FF dropped — reconnecting in 1h0m0s"));

  // Stopped during the pause: the last attempt's error, and no new attempt.
  auto st = link.run->Stop();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "BLE link to AA:BB:CC:DD:EE:FF dropped");
  EXPECT_EQ(link.central->Connects, 1);
}

TEST(BLELink, NotificationsKeepTheLinkAlive) {
  ClockedLink link(milliseconds(30));
  ASSERT_TRUE(link.device->WaitWrites(7));
  // The clock advances 60 s in all, well past the 24 s limit, but never more than 5 s beyond the
  // latest notification. The link survives only if each notification restarts the count.
  for (int s = 5; s <= 60; s += 5) {
    link.offsetMs = s * 1000;
    link.device->Notify({});  // zero-length still counts as a sign of life
  }
  // Longer than the 30 ms backoff, so a link wrongly declared dead would have time to redial and
  // raise `Connects`.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(link.central->Connects, 1);
  EXPECT_EQ(link.log.Count(kDeadLine), 0u);
  EXPECT_TRUE(link.run->Stop());
}

}  // namespace
}  // namespace tavix::sensormesh
