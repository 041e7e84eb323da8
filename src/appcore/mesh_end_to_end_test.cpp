// The mesh tab's road with real parts: the fake radio on a pseudo-terminal as the USB gateway,
// the connect loop with the real serial link, the frame path, and the mesh forwarder's own proxy
// session minted from the fake control server and registered with the test relay.
#include <gtest/gtest.h>

#include "appcore/mesh_conn_state.h"
#include "appcore/mesh_connect_loop.h"
#include "appcore/mesh_forwarder.h"
#include "appcore/mesh_frame_path.h"
#include "appcore/session_support_test.h"
#include "fixtures/mesh_radio/fake_radio.h"

namespace tavix::appcore {
namespace {

using namespace std::chrono_literals;
namespace radio = tavix::testing::mesh;
using tavix::testing::Relay;

TEST(MeshEndToEnd, RadioTelemetryReachesTheRelayThroughTheMeshForwarder) {
  testing::SessionWorld world;
  testing::UIQueue ui;
  radio::FakeRadio gateway;

  MeshLinkState state;
  auto link = std::make_shared<sensormesh::CompanionLink>();
  auto model = sensormesh::NewModel();
  auto obs = std::make_shared<proxyrun::SensorObservationQueue>(256);
  auto loc = std::make_shared<proxyrun::LocationReportQueue>(256);

  MeshForwarderHooks fh;
  fh.post = [&](std::function<void()> fn) { ui.Post(std::move(fn)); };
  fh.roleLive = [] { return false; };
  fh.target = [&] { return meshForwardTarget{"dep-1", world.server().URL()}; };
  MeshForwarder forwarder(state.cloudUp, obs, loc, fh);

  std::mutex linesMu;
  std::vector<logLine> lines;
  MeshFramePath path(state, model, obs, loc,
                     {.appendLog =
                          [&](const logLine& l) {
                            std::lock_guard lock(linesMu);
                            lines.push_back(l);
                          },
                      .writeLogLine = nullptr,
                      .roleLive = [] { return false; },
                      .forwarding = [&] { return forwarder.Forwarding(); },
                      .now = nullptr});

  auto deps = MeshConnectDeps::USB(link);
  deps.scan = [&] {
    return sensormesh::GatewayScan{sensormesh::ScanFound, gateway.SlavePath(), std::nullopt};
  };
  deps.startForward = [&] { forwarder.RequestStart(); };
  deps.onFrame = [&](const sensormesh::Frame& f) { path.OnFrame(f); };
  base::TaskGroup tasks;
  tasks.Go([&](const base::Context& ctx) { runMeshConnectLoop(ctx, state, model, deps); });

  const auto connState = [&] {
    return meshConnName(meshConnState(readMeshConn(state, model.get(), *link)).state);
  };
  ASSERT_TRUE(ui.PumpUntil([&] { return world.relay().Registered(tavix::testing::kRoleProxy); }));
  EXPECT_EQ(connState(), "connected");
  ASSERT_TRUE(ui.PumpUntil([&] { return state.cloudUp.load(); }));

  const auto key = radio::Key(0x42);
  radio::Bytes items = radio::TempItem(21.5);
  auto volt = radio::VoltItem(3.9);
  items.insert(items.end(), volt.begin(), volt.end());
  std::optional<tavix::testing::Message> got;
  for (int i = 0; i < 50 && !got; ++i) {
    gateway.Push(radio::TelemetryPayload(key, items));
    got = world.relay().WaitMessage(Relay::OfType(tavix::testing::wire::kSensorObservation), 200ms);
  }
  ASSERT_TRUE(got);
  const std::string payload(got->payload.begin(), got->payload.end());
  EXPECT_NE(payload.find("\"node_id\":\"424344\""), std::string::npos) << payload;
  EXPECT_NE(payload.find("\"air_temp\""), std::string::npos) << payload;
  // The read line comes before the offer, the upload line right after it.
  const auto hasLine = [&](const char* src, const char* lvl, const std::string& prefix) {
    std::lock_guard lock(linesMu);
    return std::any_of(lines.begin(), lines.end(), [&](const logLine& l) {
      return l.src == src && l.lvl == lvl && l.msg.starts_with(prefix);
    });
  };
  EXPECT_TRUE(ui.PumpUntil([&] { return hasLine("read", "info", "↓ 424344 · air_temp 21.5"); }));
  EXPECT_TRUE(ui.PumpUntil([&] { return hasLine("cloud", "info", "↑ 424344 · air_temp 21.5"); }));

  // The radio is unplugged: the link ends and the card no longer reads "connected".
  gateway.Vanish();
  EXPECT_TRUE(ui.PumpUntil([&] { return connState() != "connected"; }));

  // A relay run starting takes the queues over: the forwarder stops at once.
  forwarder.Stop();
  EXPECT_FALSE(forwarder.Forwarding());
  EXPECT_FALSE(state.cloudUp.load());
  tasks.Cancel();
}

}  // namespace
}  // namespace tavix::appcore
