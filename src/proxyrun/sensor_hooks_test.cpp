// The proxy's sensor store-and-forward against the test relay: records from the sensor queues
// are buffered, sent as control messages 56 and 57 while registered, and replayed after each ACK.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <optional>

#include "clilog/clilog.h"
#include "fixtures/temp_dir.h"
#include "proxyrun/support_test.h"

namespace tavix::proxyrun {
namespace {

using namespace testsupport;
namespace wire = tavix::testing::wire;
using tavix::testing::Bytes;

TEST(SensorHooks, OutboxPayloadKindSelectsTheMessageType) {
  auto relay = StartRelay();
  RunningProxy proxy(*relay);
  ASSERT_TRUE(proxy.WaitRegistered());
  const Bytes json{'{', '}'};
  ASSERT_TRUE(proxy.peer().sensorHooks().SendPayload("location", json).has_value());
  ASSERT_TRUE(proxy.peer().sensorHooks().SendPayload("observation", json).has_value());
  ASSERT_TRUE(
      proxy.peer().sensorHooks().SendPayload("Location", json).has_value());  // exact match only
  auto loc = relay->WaitMessage(Relay::OfType(wire::kLocationReport), 2s);
  ASSERT_TRUE(loc.has_value());
  EXPECT_EQ(loc->payload, json);
  EXPECT_EQ(loc->session_id, relay->options().session_id);
  ASSERT_TRUE(relay->WaitCount(Relay::OfType(wire::kSensorObservation), 2, 2s));
  EXPECT_EQ(relay->Count(Relay::OfType(wire::kLocationReport)), 1u);

  auto offline = Proxy::NewProxy(TestConfig("127.0.0.1:9", 1, "k"));
  ASSERT_TRUE(offline.has_value());
  auto st = ProxyTestPeer(**offline).sensorHooks().SendPayload("observation", json);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "sendV2Control: control conn not dialed");
}

// A temporary folder, the environment the store-and-forward reads, and a proxy run with the
// given queues whose REGISTER the relay leaves unanswered: the test sends each ACK itself.
class SensorRun {
 public:
  SensorRun(std::shared_ptr<SensorObservationQueue> obs, std::shared_ptr<LocationReportQueue> loc,
            const std::string& gatewayEnv = "", const std::string& outboxPath = "") {
    outboxEnv_.Set(outboxPath.empty() ? DBPath() : outboxPath);
    gatewayEnv_.Set(gatewayEnv);
    relay_ = StartRelay();
    relay_->SetHook([this](const tavix::testing::Message& m) {
      if (m.type != wire::kRegister) return false;
      std::lock_guard lock(mu_);
      proxyAddr_ = m.from;
      return true;
    });
    Timings t = FastTimings();
    t.serverSilenceTimeout = 60s;  // the relay stays quiet until the test answers
    Config cfg =
        TestConfig(relay_->Address(), relay_->options().session_id, relay_->options().api_key, t);
    cfg.SensorObservations = std::move(obs);
    cfg.LocationReports = std::move(loc);
    proxy_ = std::make_unique<RunningProxy>(cfg);
  }
  ~SensorRun() {
    proxy_.reset();
    relay_.reset();
  }

  std::string DBPath() const { return dir_.File("outbox.db"); }
  Relay& relay() { return *relay_; }
  ProxyTestPeer proxy() { return proxy_->peer(); }

  void SendACK() {
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard lock(mu_);
      return proxyAddr_.has_value();
    }));
    std::lock_guard lock(mu_);
    ASSERT_TRUE(relay_->SendRawTo(*proxyAddr_,
                                  wire::Envelope(wire::kACK, relay_->options().session_id, 0)));
  }
  // Rows of the outbox as "id forwarded|waiting", read through a connection of the test's own.
  std::vector<std::string> Rows() const {
    SQLite::Database raw(DBPath());
    SQLite::Statement q(raw,
                        "SELECT id, forwarded_at IS NOT NULL FROM outbox ORDER BY created_at, id");
    std::vector<std::string> out;
    while (q.executeStep()) {
      out.push_back(q.getColumn(0).getString() +
                    (q.getColumn(1).getInt() ? " forwarded" : " waiting"));
    }
    return out;
  }
  // The record ids the relay received as messages of `type`, in arrival order.
  std::vector<std::string> Received(uint8_t type) const {
    std::vector<std::string> ids;
    for (const auto& m : relay_->Messages(Relay::OfType(type))) {
      const std::string json(m.payload.begin(), m.payload.end());
      const auto start = json.find("_id\":\"") + 6;
      ids.push_back(json.substr(start, json.find('"', start) - start));
    }
    return ids;
  }

 private:
  // Sets a variable for the run (empty: unset) and puts the old value back afterwards, so the
  // proxy tests that follow in the same process see the environment they started with.
  class ScopedEnv {
   public:
    explicit ScopedEnv(const char* name) : name_(name) {
      if (const char* v = std::getenv(name)) old_ = v;
    }
    ~ScopedEnv() { Set(old_.value_or("")); }
    void Set(const std::string& value) {
      if (value.empty()) {
        unsetenv(name_);
      } else {
        setenv(name_, value.c_str(), 1);
      }
    }

   private:
    const char* name_;
    std::optional<std::string> old_;
  };

  tavix::testing::TempDir dir_{"sensor-run"};
  ScopedEnv outboxEnv_{"TAVIX_SENSOR_OUTBOX"};
  ScopedEnv gatewayEnv_{"TAVIX_SENSOR_GATEWAY"};
  std::unique_ptr<Relay> relay_;
  std::mutex mu_;
  std::optional<base::net::Addr> proxyAddr_;
  std::unique_ptr<RunningProxy> proxy_;
};

protocol::SensorObservation observation(std::string id) {
  protocol::SensorObservation o;
  o.ObservationID = std::move(id);
  o.NodeID = "a1b2c3";
  o.CapturedAt = std::chrono::system_clock::now();
  o.Kind = "beacon";
  return o;
}

protocol::LocationReport location(std::string id) {
  protocol::LocationReport r;
  r.LocationID = std::move(id);
  r.NodeID = "a1b2c3";
  r.ReportedAt = protocol::ZonedTime::Local(std::chrono::system_clock::now());
  r.Lat = 47.5;
  r.Lon = 8.25;
  r.Kind = "gateway";
  return r;
}

TEST(SensorHooks, RecordsWaitForTheACKThenTravelAndReplayAfterEachACK) {
  auto obs = std::make_shared<SensorObservationQueue>(16);
  auto loc = std::make_shared<LocationReportQueue>(16);
  clilog::Capture log;
  SensorRun run(obs, loc);
  ASSERT_TRUE(log.WaitFor("INFO sensor store-and-forward enabled outbox=" + run.DBPath(), 3000));

  // Not registered yet: buffered only.
  ASSERT_TRUE(obs->TryPush(observation("o1")));
  ASSERT_TRUE(WaitUntil([&] { return run.Rows().size() == 1; }));
  ASSERT_TRUE(loc->TryPush(location("l1")));
  ASSERT_TRUE(WaitUntil([&] { return run.Rows().size() == 2; }));
  EXPECT_EQ(run.relay().Count(Relay::OfType(wire::kSensorObservation)), 0u);
  EXPECT_EQ(run.relay().Count(Relay::OfType(wire::kLocationReport)), 0u);

  // The ACK's replay sends both in the order they were buffered, each under its own type.
  run.SendACK();
  ASSERT_TRUE(run.relay().WaitCount(Relay::OfType(wire::kLocationReport), 1, 3s));
  ASSERT_TRUE(run.relay().WaitCount(Relay::OfType(wire::kSensorObservation), 1, 3s));
  auto first = run.relay().Messages([](const tavix::testing::Message& m) {
    return m.type == wire::kSensorObservation || m.type == wire::kLocationReport;
  });
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].type, wire::kSensorObservation);
  EXPECT_EQ(first[1].type, wire::kLocationReport);
  EXPECT_EQ(first[1].session_id, run.relay().options().session_id);
  ASSERT_TRUE(WaitUntil([&] {
    return run.Rows() == std::vector<std::string>{"o1 forwarded", "l1 forwarded"};
  }));

  // Registered: a new record goes out at once.
  ASSERT_TRUE(obs->TryPush(observation("o2")));
  ASSERT_TRUE(run.relay().WaitCount(Relay::OfType(wire::kSensorObservation), 2, 3s));

  // The next ACK replays what was forwarded within the window: everything, once more.
  run.SendACK();
  ASSERT_TRUE(run.relay().WaitCount(Relay::OfType(wire::kSensorObservation), 4, 3s));
  ASSERT_TRUE(run.relay().WaitCount(Relay::OfType(wire::kLocationReport), 2, 3s));
  EXPECT_EQ(run.Received(wire::kSensorObservation),
            (std::vector<std::string>{"o1", "o2", "o1", "o2"}));
  EXPECT_EQ(run.Received(wire::kLocationReport), (std::vector<std::string>{"l1", "l1"}));
}

TEST(SensorHooks, StoreAndForwardNeedsAnObservationQueueOrTheGatewayVariable) {
  {
    // No queues and no variable: no outbox file is made.
    SensorRun run(nullptr, nullptr);
    ASSERT_TRUE(run.proxy().ctx().SleepFor(100ms));
    EXPECT_FALSE(std::filesystem::exists(run.DBPath()));
  }
  {
    // A location queue alone does not switch it on, and is not drained.
    auto loc = std::make_shared<LocationReportQueue>(4);
    ASSERT_TRUE(loc->TryPush(location("l1")));
    SensorRun run(nullptr, loc);
    ASSERT_TRUE(run.proxy().ctx().SleepFor(100ms));
    EXPECT_FALSE(std::filesystem::exists(run.DBPath()));
    EXPECT_EQ(loc->Size(), 1u);
  }
  {
    // The variable switches it on without queues; the location queue is still not drained.
    auto loc = std::make_shared<LocationReportQueue>(4);
    ASSERT_TRUE(loc->TryPush(location("l1")));
    clilog::Capture log;
    SensorRun run(nullptr, loc, "1");
    ASSERT_TRUE(log.WaitFor("sensor store-and-forward enabled", 3000));
    EXPECT_TRUE(std::filesystem::exists(run.DBPath()));
    ASSERT_TRUE(run.proxy().ctx().SleepFor(100ms));
    EXPECT_EQ(loc->Size(), 1u);
  }
}

TEST(SensorHooks, AnOutboxThatCannotOpenLeavesTheQueuesAlone) {
  auto obs = std::make_shared<SensorObservationQueue>(4);
  clilog::Capture log;
  SensorRun run(obs, nullptr, "", "/nonexistent-folder/outbox.db");
  ASSERT_TRUE(log.WaitFor(
      "ERROR sensor outbox open failed — store-and-forward DISABLED "
      "path=/nonexistent-folder/outbox.db err=\"sensor outbox open: unable to open database file\"",
      3000));
  run.SendACK();
  ASSERT_TRUE(WaitUntil([&] { return run.proxy().registered(); }));
  ASSERT_TRUE(obs->TryPush(observation("o1")));
  ASSERT_TRUE(run.proxy().ctx().SleepFor(100ms));
  EXPECT_EQ(obs->Size(), 1u);  // left for the next consumer
}

}  // namespace
}  // namespace tavix::proxyrun
