// The whole program on one machine, with real parts on loopback: the desktop program's session
// control runs twice, once in the proxy role and once in the client role, each with its own
// configuration directory, against the fake control server and the test relay. The simulator
// stands in for the drone (its test-pattern camera as the RTSP server, the simulated drone as the
// MAVLink side) and the operator pads for the ground station's sticks.
//
// The fixed local ports of the endpoint templates (MAVLink :14550 and 127.0.0.1:14551, RTSP
// 127.0.0.1:5554, the ground station at 127.0.0.1:14550) would collide with each other and with
// a developer's own tools, so the test moves them to free loopback ports through the session's
// test-only config hooks. The proxy's own RTSP pull of the drone is turned off there too: the
// test camera serves one client at a time, and the ground station's player is the one here.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appcore/session_control.h"
#include "appcore/session_support_test.h"
#include "base/net.h"
#include "cliconfig/support_test.h"
#include "cliconfig/tokens.h"
#include "clilog/clilog.h"
#include "fixtures/ffprobe.h"
#include "fixtures/relay/relay.h"
#include "fixtures/relay/tcp_tunnel_port.h"
#include "mavlink/frame.h"
#include "simulator/drone.h"
#include "simulator/pad_stream.h"
#include "simulator/test_pattern.h"

namespace tavix {
namespace {

using namespace std::chrono_literals;
using appcore::testing::UIQueue;
using testing::Relay;
namespace wire = testing::wire;

constexpr uint32_t kSessionID = 0x1a2b3c4d;
constexpr uint8_t kMAVLinkTunnel = 1;
constexpr uint8_t kRTSPTunnel = 8;

std::string freeAddr(bool tcp) {
  if (tcp) return (*base::net::TCPListener::Listen("127.0.0.1:0"))->LocalAddr().ToString();
  return (*base::net::UDPSocket::Bind("127.0.0.1:0"))->LocalAddr().ToString();
}

// One desktop program's session: its configuration directory, its GUI-thread queue, its relay
// state and the controller behind "Start tunnel" and "Stop tunnel".
struct Desktop {
  Desktop(std::string role, appcore::DroneLink drone) {
    cliconfig::testing::ScopedEnv env;
    env.Set("TAVIX_CONFIG_DIR", dir.path().c_str());
    cliconfig::Tokens t;
    t.AccessToken = testfixtures::FakeControlServer::kAccessToken;
    t.UserID = "user-1";
    EXPECT_TRUE(cliconfig::SaveTokens(t).has_value());

    hooks.post = [this](std::function<void()> fn) { ui.Post(std::move(fn)); };
    // The state is kept as its text, as the window shows it.
    hooks.getState = [this] { return appcore::parseRelayState(state).value(); };
    hooks.setState = [this](appcore::RelayState s) { state = appcore::relayStateText(s); };
    hooks.runSettings = [role, drone] {
      return appcore::RunSettings{appcore::parseRole(role), drone};
    };
  }

  void start(const std::string& server) {
    ctl = std::make_unique<appcore::SessionController>(hooks, proxyrun::NewLiveness(), nullptr,
                                                       nullptr, verdict, sinkStat, timings);
    ctl->onStartRelay("dep-1", server);
  }

  cliconfig::testing::TempDir dir;
  UIQueue ui;
  std::string state = "idle";
  appcore::SessionHooks hooks;
  appcore::SessionTimings timings;
  appcore::VerdictSlot verdict;
  appcore::SinkSlot sinkStat;
  std::unique_ptr<appcore::SessionController> ctl;
};

// Runs both desktops' GUI-thread queues until `pred` holds.
bool pumpBoth(Desktop& a, Desktop& b, const std::function<bool()>& pred,
              std::chrono::milliseconds bound = 20s) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    a.ui.PumpFor(5ms);
    b.ui.PumpFor(5ms);
  }
  return true;
}

struct DroneConsole {
  void add(std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  }
  bool saw(std::string_view needle) {
    std::lock_guard lock(mu);
    for (const auto& l : lines) {
      if (l.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

TEST(SimEndToEnd, DroneVideoAndTelemetryReachTheGroundStationAndThePadReachesTheDrone) {
  clilog::Capture logs;
  cliconfig::testing::TempDir outbox;
  cliconfig::testing::ScopedEnv env;
  env.Set("TAVIX_NO_KEYRING", "1");
  env.Set("TAVIX_SENSOR_OUTBOX", (outbox.path() / "sensor-outbox.db").c_str());

  // The relay pairs the MAVLink tunnel and the RTSP tunnel (over its TCP tunnel port) as soon as
  // both roles are registered.
  Relay::Options ro;
  ro.session_id = kSessionID;
  ro.api_key = std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
  auto tunnelPort = testing::TCPTunnelPort::Start(ro, kRTSPTunnel);
  ASSERT_TRUE(tunnelPort) << tunnelPort.error().Message();
  ro.tunnels_on_pair.push_back({testing::OpenTunnelArgs{kMAVLinkTunnel, 1, 0, 14550, "@mavlink"},
                                testing::OpenTunnelArgs{kMAVLinkTunnel, 2, 0, 14551, ""}});
  ro.tunnels_on_pair.push_back(
      {testing::OpenTunnelArgs{kRTSPTunnel, 3, (*tunnelPort)->Port(), 554, "@rtsp"},
       testing::OpenTunnelArgs{kRTSPTunnel, 4, (*tunnelPort)->Port(), 0, ""}});
  auto relay = Relay::Start(ro);
  ASSERT_TRUE(relay) << relay.error().Message();
  testfixtures::FakeControlServer server;
  server.Override("/api/deployments/dep-1/connection-info",
                  {200, nlohmann::json{{"server_address", (*relay)->Address()},
                                       {"session_id_hex", "0x1a2b3c4d"},
                                       {"api_key_hex", appcore::testing::kAPIKeyHex}}
                            .dump()});

  // The drone: the test-pattern camera and the simulated drone, whose telemetry goes to the
  // proxy's MAVLink listener.
  auto [droneCtx, stopDrone] = base::Context::WithCancel(base::Context::Background());
  const std::string cameraAddr = freeAddr(true);
  std::jthread camera(
      [&, ctx = droneCtx] { EXPECT_TRUE(simulator::runCameraSim(ctx, cameraAddr).has_value()); });
  const std::string proxyMavListen = freeAddr(false);
  DroneConsole console;
  simulator::DroneEndpoint::Options droneOpts;
  droneOpts.console = [&](std::string_view line) { console.add(line); };
  auto drone = simulator::DroneEndpoint::Listen(droneCtx, "127.0.0.1:0", proxyMavListen,
                                                simulator::DefaultDroneConfig(), droneOpts);
  ASSERT_TRUE(drone) << drone.error().Message();
  std::jthread droneTask([&, ctx = droneCtx] { (void)(*drone)->Run(ctx); });

  // The ground station's MAVLink socket.
  auto gcs = base::net::UDPSocket::Bind("127.0.0.1:0");
  ASSERT_TRUE(gcs);
  const std::string gcsAddr = (*gcs)->LocalAddr().ToString();

  appcore::DroneLink droneLink;
  droneLink.mavAddr = (*drone)->LocalAddr().ToString();
  droneLink.rtsp = appcore::parseDroneRTSP(cameraAddr);
  Desktop proxy("proxy", droneLink);
  proxy.hooks.adjustProxyConfig = [&](proxyrun::Config& c) {
    c.MavlinkListen = proxyMavListen;
    c.AutoPullVideo = false;
  };
  const std::string clientMavListen = freeAddr(false);
  const std::string clientRTSPListen = freeAddr(true);
  Desktop client("client", {});
  client.hooks.adjustClientConfig = [&](clientrun::Config& c) {
    c.MavlinkListen = clientMavListen;
    c.RTSPListen = clientRTSPListen;
    c.GCSMavlink = gcsAddr;
  };

  // "Start tunnel" in each program; each reads the account of its own configuration directory.
  {
    cliconfig::testing::ScopedEnv dir;
    dir.Set("TAVIX_CONFIG_DIR", proxy.dir.path().c_str());
    proxy.start(server.URL());
    ASSERT_TRUE(pumpBoth(proxy, client, [&] { return (*relay)->Registered(testing::kRoleProxy); }));
  }
  {
    cliconfig::testing::ScopedEnv dir;
    dir.Set("TAVIX_CONFIG_DIR", client.dir.path().c_str());
    client.start(server.URL());
    ASSERT_TRUE(
        pumpBoth(proxy, client, [&] { return (*relay)->Registered(testing::kRoleClient); }));
  }
  ASSERT_TRUE(pumpBoth(proxy, client, [&] {
    return proxy.state == "relaying" && client.state == "relaying" && proxy.ctl->peerUp() &&
           client.ctl->peerUp();
  }));
  ASSERT_TRUE(logs.WaitFor("RTSP listener ready on " + clientRTSPListen, 10000));

  // The drone's telemetry reaches the ground station.
  bool heartbeat = false;
  std::vector<uint8_t> buf(2048);
  for (auto end = base::Clock::now() + 20s; !heartbeat && base::Clock::now() < end;) {
    proxy.ui.PumpFor(1ms);
    client.ui.PumpFor(1ms);
    auto n = (*gcs)->Recv(buf, 100ms);
    if (!n) continue;
    auto m = mavlink::Parse(std::span<const uint8_t>(buf).first(*n));
    heartbeat = m && m->MsgID == 0 && m->SysID == simulator::droneSysID;
  }
  EXPECT_TRUE(heartbeat);

  // Holding the manual-control pad's "↑" reaches the drone through client, relay and proxy.
  {
    const simulator::PadButton up = simulator::manualControlPad().cross[0];
    auto [holdCtx, release] = base::Context::WithCancel(base::Context::Background());
    std::jthread hold([&, ctx = holdCtx] {
      simulator::streamMavFrames(ctx, clientMavListen, up.active, up.stop);
    });
    EXPECT_TRUE(pumpBoth(proxy, client, [&] { return console.saw("MANUAL_CONTROL x=1000 y=0"); }));
    release();
  }
  EXPECT_TRUE(pumpBoth(proxy, client, [&] { return console.saw("MANUAL_CONTROL x=0 y=0"); }));

  // The ground station's player decodes the drone's test pattern at the client's RTSP port.
  std::string out;
  std::atomic<bool> probed{false};
  std::jthread player([&] {
    out = testing::ProbeRTSP("rtsp://" + clientRTSPListen + "/stream",
                             "stream=codec_name,width,height");
    probed = true;
  });
  ASSERT_TRUE(pumpBoth(
      proxy, client, [&] { return probed.load(); }, 45s));
  player.join();
  EXPECT_EQ(out.substr(0, out.find_last_not_of("\r\n") + 1), "h264,640,480");

  // "Stop tunnel" in both: each says goodbye to the relay and goes idle.
  proxy.ctl->onStopRelay();
  client.ctl->onStopRelay();
  EXPECT_EQ(proxy.state, "idle");
  EXPECT_EQ(client.state, "idle");
  EXPECT_TRUE((*relay)->WaitMessage(Relay::OfType(testing::kRoleProxy, wire::kDisconnect), 10s));
  EXPECT_TRUE((*relay)->WaitMessage(Relay::OfType(testing::kRoleClient, wire::kDisconnect), 10s));
  proxy.ui.PumpFor(300ms);
  client.ui.PumpFor(300ms);
  EXPECT_EQ(proxy.state, "idle");
  EXPECT_EQ(client.state, "idle");
  proxy.ctl.reset();  // joins the runs
  client.ctl.reset();
  EXPECT_FALSE((*relay)->Registered(testing::kRoleProxy));
  EXPECT_FALSE((*relay)->Registered(testing::kRoleClient));

  stopDrone();
}

}  // namespace
}  // namespace tavix
