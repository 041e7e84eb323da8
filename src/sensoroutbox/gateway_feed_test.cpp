/*
 * Checks the frame-to-observation conversion on hand-built payloads, then runs the whole feed
 * against a fake radio on a pseudo-terminal. The feed test keeps the real link and replaces only
 * port detection, which lets it count scans and decide when a port is found. Observations arrive
 * on the feed's thread and are read by the test under a mutex.
 */
#include "sensoroutbox/gateway_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "clilog/clilog.h"
#include "fixtures/mesh_radio/fake_radio.h"
#include "sensoroutbox/support_test.h"

namespace tavix::sensoroutbox {
namespace {

using namespace std::chrono_literals;
using namespace testing::mesh;
using testsupport::WaitUntil;

const std::chrono::system_clock::time_point kNow{1'760'000'000s};

sensormesh::Frame frame(const Bytes& payload) {
  // The result is dereferenced unchecked, so each payload given here must decode to a frame,
  // including those that yield no observation.
  return *sensormesh::DecodeFrame(payload, sensormesh::WallClock::time_point{});
}

TEST(ObservationFromFrame, OnlyTelemetryWithReadingsCounts) {
  const Bytes header = TelemetryPayload(Key(0xA1), {});
  Bytes sevenBytes = header;
  sevenBytes.pop_back();
  Bytes unknownItem = Concat({header, {1, 250, 0, 0}});  // a type of unknown size
  Bytes notTelemetry = Concat({header, TempItem(20)});
  // Only the first byte changes; the temperature item stays valid, so the rejection can come only
  // from the frame type.
  notTelemetry[0] = 138;
  struct Case {
    std::string name;
    Bytes payload;
  };
  for (const Case& c :
       {Case{"7 bytes", sevenBytes}, Case{"header only", header},
        Case{"no decodable item", unknownItem}, Case{"other frame type", notTelemetry}}) {
    EXPECT_FALSE(ObservationFromFrame(frame(c.payload), kNow).has_value()) << c.name;
  }

  auto o = ObservationFromFrame(frame(Concat({header, TempItem(21.5), VoltItem(3.75)})), kNow);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(o->NodeID, "a1a2a3");
  // The frame was decoded with a zero time point, so this match shows that the capture time came
  // from the `now` argument.
  EXPECT_EQ(o->CapturedAt, kNow);
  EXPECT_EQ(o->Kind, "beacon");
  ASSERT_EQ(o->Channels.size(), 5u);  // battery, battery_volts, then the three env channels
  EXPECT_EQ(o->Channels[0].ID, "battery");
  EXPECT_EQ(o->Channels[0].Value, 25);
}

// The feed against a companion radio on a pseudo-terminal: telemetry it pushes becomes
// observations; when the radio goes away the feed scans again.
TEST(GatewayFeed, ReadsTelemetryAndScansAgainAfterTheLinkEnds) {
  FakeRadio radio;
  std::atomic<int> scans{0};
  GatewayFeedDeps deps = GatewayFeedDeps::System();
  deps.DetectPort = [&](int baud) {
    EXPECT_EQ(baud, 115200);
    // Only the first scan offers the radio; later ones find nothing, so the feed stays in its scan
    // loop once the link has ended.
    return ++scans == 1 ? radio.SlavePath() : std::string();
  };
  Timings t;
  t.gatewayLinkPause = 20ms;
  t.gatewayScanPause = 20ms;

  std::mutex mu;
  std::vector<protocol::SensorObservation> got;
  clilog::Capture log;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // Declared after everything it captures, so its destructor joins the thread before those objects
  // are destroyed.
  std::jthread feed([&, ctx = ctx] {
    runGatewayFeed(
        ctx,
        [&](protocol::SensorObservation o) {
          std::lock_guard lock(mu);
          got.push_back(std::move(o));
        },
        t, deps);
  });
  ASSERT_TRUE(log.WaitFor(
      "INFO sensor gateway: reading USB mesh companion port=" + radio.SlavePath(), 5000));
  // Once the link has greeted the radio, its frames are read.
  ASSERT_TRUE(radio.WaitReceived([](const auto& r) { return !r.empty(); }));
  radio.Push(Concat({TelemetryPayload(Key(0xB0), {})}));  // header only: nothing
  radio.Push(TelemetryPayload(Key(0xB0), TempItem(19.5)));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return !got.empty();
  }));
  {
    std::lock_guard lock(mu);
    // The header-only frame was pushed first, so once the second frame's observation is here, a
    // count of one shows the first gave none.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].NodeID, "b0b1b2");
    ASSERT_EQ(got[0].Channels.size(), 3u);
    EXPECT_EQ(got[0].Channels[0].ID, "air_temp");
    EXPECT_EQ(got[0].Channels[0].Value, 19.5);
  }
  radio.Vanish();
  // Scan 1 found the radio, scan 2 follows the lost link, and scan 3 shows that an empty scan is
  // retried.
  ASSERT_TRUE(WaitUntil([&] { return scans.load() >= 3; }));
  cancel();
}

}  // namespace
}  // namespace tavix::sensoroutbox
