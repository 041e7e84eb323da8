#include "appcore/session_control.h"

#include <gtest/gtest.h>

#include "appcore/endpoint_templates.h"
#include "appcore/session_support_test.h"
#include "base/net.h"
#include "clilog/clilog.h"

namespace tavix::appcore {
namespace {

using namespace std::chrono_literals;
using tavix::testing::kRoleClient;
using tavix::testing::kRoleProxy;
using tavix::testing::Relay;
namespace wire = tavix::testing::wire;
using testing::SessionWorld;
using testing::UIQueue;

// A controller wired to a UIQueue, recording what the window would have been told.
struct Harness {
  explicit Harness(SessionWorld& world, std::string role, SessionTimings timings = Fast())
      : world(world) {
    settings.role = parseRole(role);
    settings.drone.mavAddr = "127.0.0.1:9";  // only dialled once a tunnel opens
    SessionHooks hooks;
    hooks.post = [this](std::function<void()> fn) { ui.Post(std::move(fn)); };
    // The states are kept as their texts, as the window shows them.
    hooks.getState = [this] { return parseRelayState(state).value(); };
    hooks.setState = [this](RelayState s) {
      state = relayStateText(s);
      states.push_back(state);
    };
    hooks.detailChanged = [this] { ++details; };
    hooks.runSettings = [this] { return settings; };
    hooks.stopMeshForward = [this] { ++meshStops; };
    hooks.startMeshForward = [this] { ++meshStarts; };
    hooks.meshGatewayConnected = [this] { return meshConnected; };
    hooks.setMeshCloudUp = [this](bool up) { meshCloudUp = up; };
    hooks.serverCallEnded = [this](const ServerCall& call) {
      (call.reach == Reach::kNoAnswer ? unreachable : answered).push_back(call.server);
    };
    hooks.adjustProxyConfig = [](proxyrun::Config& c) { c.MavlinkListen = "127.0.0.1:0"; };
    hooks.adjustClientConfig = [this](clientrun::Config& c) {
      c.MavlinkListen = "127.0.0.1:0";
      c.RTSPListen = "127.0.0.1:0";
      clientLosses.push_back(c.Loss);
    };
    controller =
        std::make_unique<SessionController>(std::move(hooks), proxyrun::NewLiveness(), nullptr,
                                            nullptr, verdict, sinkStat, std::move(timings));
  }

  static SessionTimings Fast() {
    SessionTimings t;
    t.proxy.statusEmitInterval = 100ms;
    t.client.statusEmitInterval = 100ms;
    return t;
  }

  void Start() { controller->onStartRelay(std::string("dep-1"), world.server().URL()); }
  bool PumpToState(const std::string& s) {
    return ui.PumpUntil([&] { return state == s; });
  }

  SessionWorld& world;
  UIQueue ui;
  std::string state = "idle";
  VerdictSlot verdict;
  SinkSlot sinkStat;
  std::vector<std::shared_ptr<clientrun::RTPLoss>> clientLosses;  // each client run's, in order
  RunSettings settings;
  std::vector<std::string> states;
  std::vector<std::string> unreachable;  // the servers that gave no answer, in order
  std::vector<std::string> answered;     // and those that answered
  int details = 0, meshStops = 0, meshStarts = 0;
  bool meshConnected = false;
  std::atomic<bool> meshCloudUp{false};
  std::unique_ptr<SessionController> controller;
};

TEST(SessionControl, ProxyRunRegistersReportsAndStops) {
  SessionWorld world;
  Harness h(world, "proxy");
  h.meshConnected = true;
  h.Start();
  EXPECT_EQ(h.state, "connecting");
  EXPECT_EQ(h.meshStops, 1);
  ASSERT_TRUE(h.PumpToState("relaying"));
  EXPECT_EQ(h.controller->relayAddr(), world.relay().Address());
  ASSERT_TRUE(world.relay().WaitMessage(Relay::OfType(wire::kRegister), 10s));
  // The status reports reach the link flags while relaying.
  ASSERT_TRUE(h.ui.PumpUntil([&] { return h.controller->cloudUp(); }));
  EXPECT_FALSE(h.controller->peerUp());
  EXPECT_TRUE(h.meshCloudUp);
  auto req = world.server().Last();
  ASSERT_TRUE(req);
  EXPECT_EQ(req->path, "/api/deployments/dep-1/connection-info");
  EXPECT_EQ(req->Header("Authorization"), "Bearer access-1");

  h.controller->onStopRelay();
  EXPECT_EQ(h.state, "idle");
  EXPECT_FALSE(h.controller->runLaunched());
  EXPECT_FALSE(h.meshCloudUp);
  // The proxy says goodbye; only then does the mesh forwarder get the sensor queues back.
  ASSERT_TRUE(world.relay().WaitMessage(Relay::OfType(kRoleProxy, wire::kDisconnect), 10s));
  ASSERT_TRUE(h.ui.PumpUntil([&] { return h.meshStarts == 1; }));
  EXPECT_FALSE(world.relay().Registered(kRoleProxy));
  EXPECT_EQ(h.state, "idle");
  EXPECT_EQ(h.states, (std::vector<std::string>{"connecting", "relaying", "idle"}));
}

TEST(SessionControl, ClientRunSendsTheOperatorAndStops) {
  SessionWorld world;
  Harness h(world, "client");
  h.Start();
  ASSERT_TRUE(h.PumpToState("relaying"));
  ASSERT_TRUE(world.relay().WaitMessage(Relay::OfType(kRoleClient, wire::kOperatorIdentity), 10s));
  auto op = world.relay().Messages(Relay::OfType(kRoleClient, wire::kOperatorIdentity));
  ASSERT_FALSE(op.empty());
  const std::string payload(op[0].payload.begin(), op[0].payload.end());
  EXPECT_NE(payload.find("user-1"), std::string::npos) << payload;
  ASSERT_TRUE(h.ui.PumpUntil([&] { return h.controller->cloudUp(); }));
  EXPECT_EQ(h.verdict.load(), nullptr);  // no indicator in the client role

  h.controller->onStopRelay();
  ASSERT_TRUE(world.relay().WaitMessage(Relay::OfType(kRoleClient, wire::kDisconnect), 10s));
  EXPECT_EQ(h.meshStarts, 0);  // the gateway is not connected
  h.ui.PumpFor(200ms);
  EXPECT_EQ(h.state, "idle");
}

// The client's loss figures count from the first session of the process: every run of the
// window's controller reports to the same monitor.
TEST(SessionControl, ClientRunsShareOneLossMonitor) {
  SessionWorld world;
  Harness h(world, "client");
  for (int run = 0; run < 2; ++run) {
    h.Start();
    ASSERT_TRUE(h.PumpToState("relaying")) << run;
    ASSERT_TRUE(h.ui.PumpUntil([&] { return h.controller->cloudUp(); })) << run;  // it ran
    h.controller->onStopRelay();
    ASSERT_TRUE(h.ui.PumpUntil([&] { return h.state == "idle"; })) << run;
  }
  ASSERT_EQ(h.clientLosses.size(), 2u);
  EXPECT_NE(h.clientLosses[0], nullptr);
  EXPECT_EQ(h.clientLosses[0], h.clientLosses[1]);
}

// The fetch answered, but "Cancel" came before its launch reached the GUI thread: nothing runs.
TEST(SessionControl, CancelDuringTheFetchStartsNothing) {
  SessionWorld world;
  Harness h(world, "proxy");
  h.Start();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (h.ui.Pending() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(h.ui.Pending(), 1u);
  h.controller->onStopRelay();
  h.ui.PumpFor(300ms);
  EXPECT_EQ(h.state, "idle");
  EXPECT_FALSE(h.controller->runLaunched());
  EXPECT_EQ(world.relay().Count(Relay::OfType(wire::kRegister)), 0u);

  // Signing out while the details are on their way drops the start the same way.
  h.Start();
  h.controller->dropPendingStart();
  h.state = "signedout";
  h.ui.PumpFor(300ms);
  EXPECT_EQ(h.state, "signedout");
  EXPECT_FALSE(h.controller->runLaunched());
  EXPECT_EQ(world.relay().Count(Relay::OfType(wire::kRegister)), 0u);

  // The next start runs normally.
  h.Start();
  ASSERT_TRUE(h.PumpToState("relaying"));
  ASSERT_TRUE(world.relay().WaitMessage(Relay::OfType(wire::kRegister), 10s));
}

// "Retry" while a run is live: the old endpoint says goodbye before the new one registers, and
// the old run's end does not reset the new one.
TEST(SessionControl, RetryWhileLiveLeavesOneRun) {
  SessionWorld world;
  Harness h(world, "proxy");
  h.Start();
  ASSERT_TRUE(h.PumpToState("relaying"));
  ASSERT_TRUE(world.relay().WaitMessage(Relay::OfType(wire::kRegister), 10s));

  h.Start();  // Retry
  EXPECT_EQ(h.state, "connecting");
  ASSERT_TRUE(h.PumpToState("relaying"));
  ASSERT_TRUE(world.relay().WaitCount(Relay::OfType(wire::kRegister), 2, 10s));
  auto byes = world.relay().Messages(Relay::OfType(kRoleProxy, wire::kDisconnect));
  auto registers = world.relay().Messages(Relay::OfType(wire::kRegister));
  ASSERT_EQ(byes.size(), 1u);
  EXPECT_LT(byes[0].at, registers[1].at);
  h.ui.PumpFor(300ms);  // the old run's end-of-run post is drained and dropped
  EXPECT_EQ(h.state, "relaying");
  EXPECT_TRUE(h.controller->runLaunched());

  h.controller->onStopRelay();
  ASSERT_TRUE(world.relay().WaitCount(Relay::OfType(kRoleProxy, wire::kDisconnect), 2, 10s));
  EXPECT_EQ(world.relay().Count(Relay::OfType(wire::kRegister)), 2u);
}

TEST(SessionControl, FailedStartsLogAndReturnToIdle) {
  SessionWorld world;
  Harness h(world, "proxy");
  clilog::Capture logs;

  h.controller->onStartRelay(std::nullopt, world.server().URL());
  EXPECT_TRUE(h.states.empty());
  EXPECT_TRUE(logs.Contains("select a deployment first"));

  h.controller->onStartRelay(std::string("dep-2"), world.server().URL());
  ASSERT_TRUE(h.PumpToState("idle"));
  EXPECT_TRUE(logs.Contains("connection-info failed: ")) << logs.Messages().back();

  world.AnswerConnectionInfo(world.relay().Address(), "+5");
  h.Start();
  ASSERT_TRUE(h.PumpToState("idle"));
  EXPECT_TRUE(logs.Contains("invalid session id \"+5\""));
  for (const auto& m : logs.Messages()) {
    EXPECT_EQ(m.find(testfixtures::FakeControlServer::kAccessToken), std::string::npos) << m;
    EXPECT_EQ(m.find(testing::kAPIKeyHex), std::string::npos) << m;
  }
  EXPECT_EQ(world.relay().Count(Relay::OfType(wire::kRegister)), 0u);

  // The server answered every time so far (the window's server bar follows answers too). One
  // that does not answer at all is named to the window, which stops calling it connected.
  EXPECT_TRUE(h.unreachable.empty());
  ASSERT_FALSE(h.answered.empty());
  EXPECT_EQ(h.answered.front(), world.server().URL());
  std::string closed;
  {
    testfixtures::FakeControlServer gone;
    closed = gone.URL();
  }
  h.controller->onStartRelay(std::string("dep-1"), closed);
  ASSERT_TRUE(h.PumpToState("idle"));
  EXPECT_EQ(h.unreachable, std::vector<std::string>{closed});
}

// A proxy that has made no connection attempt for over 180 s shows "unreachable"; "Retry"
// starts a fresh run whose verdict slot begins empty.
TEST(SessionControl, StalledProxyTurnsUnreachableAndRetryStartsAfresh) {
  SessionWorld world;
  world.AnswerConnectionInfo("127.0.0.1:99999", "0x1a2b3c4d");  // every connect fails
  SessionTimings t = Harness::Fast();
  t.liveness.poll = 50ms;
  t.livenessClock = [] { return std::chrono::system_clock::now() + 181s; };
  Harness h(world, "proxy", t);
  h.Start();
  ASSERT_TRUE(h.PumpToState("unreachable"));
  auto v = h.verdict.load();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->State, "stalled");
  EXPECT_TRUE(h.controller->runLaunched());

  h.states.clear();
  h.Start();
  ASSERT_TRUE(h.PumpToState("unreachable"));  // the new run is judged afresh
  EXPECT_EQ(h.states, (std::vector<std::string>{"connecting", "relaying", "unreachable"}));
  h.controller->onStopRelay();
  EXPECT_EQ(h.state, "idle");
}

// A relay address where nothing listens: a loopback port that was bound and let go again.
std::string ClosedRelayPort() {
  auto sock = base::net::UDPSocket::Bind("127.0.0.1:0");
  EXPECT_TRUE(sock);
  return (*sock)->LocalAddr().ToString();
}

// The endpoints write their REGISTER whatever is at the relay address, and the client's own
// report calls itself connected with the peer "up" for a while; the window must not.
TEST(SessionControl, ClosedRelayPortNeverShowsALink) {
  for (const char* role : {"proxy", "client"}) {
    SCOPED_TRACE(role);
    SessionWorld world;
    world.AnswerConnectionInfo(ClosedRelayPort(), "0x1a2b3c4d");
    SessionTimings t = Harness::Fast();
    t.liveness.poll = 100ms;
    Harness h(world, role, t);
    h.Start();
    ASSERT_TRUE(h.PumpToState("relaying"));
    bool everUp = false;
    const auto linkShown = [&] {
      everUp = everUp || h.controller->cloudUp() || h.controller->peerUp();
      return everUp;
    };
    if (std::string(role) == "proxy") {
      // Until the indicator's verdict says retrying, watching the flags all along.
      EXPECT_TRUE(h.ui.PumpUntil([&] {
        linkShown();
        auto v = h.verdict.load();
        return v && v->State == "retrying";
      }));
    }
    // The client has no indicator: a stretch of its reports (every 100 ms) is watched.
    h.ui.PumpUntil(linkShown, 1500ms);
    EXPECT_FALSE(everUp);
    EXPECT_EQ(h.state, "relaying");
    if (std::string(role) == "proxy") {
      // The retrying detail takes the uptime's place in the status card.
      auto v = h.verdict.load();
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->State, "retrying");
      EXPECT_NE(livenessSubtext(v.get()).find("no answer from the relay"), std::string::npos);
    }
    h.controller->onStopRelay();
  }
}

// Both roles on one relay: each sees the far end arrive and, when the other stops, leave.
TEST(SessionControl, LinkFlagsFollowTheFarEnd) {
  SessionWorld world;
  Harness proxy(world, "proxy");
  Harness client(world, "client");
  proxy.Start();
  ASSERT_TRUE(proxy.PumpToState("relaying"));
  ASSERT_TRUE(proxy.ui.PumpUntil([&] { return proxy.controller->cloudUp(); }));
  EXPECT_FALSE(proxy.controller->peerUp());

  client.Start();
  ASSERT_TRUE(client.PumpToState("relaying"));
  ASSERT_TRUE(client.ui.PumpUntil(
      [&] { return client.controller->cloudUp() && client.controller->peerUp(); }));
  ASSERT_TRUE(proxy.ui.PumpUntil([&] { return proxy.controller->peerUp(); }));

  client.controller->onStopRelay();
  ASSERT_TRUE(world.relay().WaitMessage(Relay::OfType(kRoleClient, wire::kDisconnect), 10s));
  ASSERT_TRUE(proxy.ui.PumpUntil([&] { return !proxy.controller->peerUp(); }));
  EXPECT_TRUE(proxy.controller->cloudUp());
  EXPECT_EQ(proxy.state, "relaying");

  client.Start();  // the client comes back and the proxy sees it again
  ASSERT_TRUE(client.ui.PumpUntil([&] { return client.controller->peerUp(); }));
  ASSERT_TRUE(proxy.ui.PumpUntil([&] { return proxy.controller->peerUp(); }));
  proxy.controller->onStopRelay();
  ASSERT_TRUE(client.ui.PumpUntil([&] { return !client.controller->peerUp(); }));
  client.controller->onStopRelay();
}

TEST(EndpointTemplates, Proxy) {
  SessionParams p{"relay.example:7000", 0x1a2b, "key", "user-1",
                  "https://api.example/api/deployments/dep-1/detection-frame"};
  struct Case {
    std::string name;
    DroneLink drone;
    std::string rtsp, path, user, pass, transport, codec;
    bool autoPull;
    int sinkPort;
  };
  const Case cases[] = {
      {"rtsp url",
       {"10.0.0.9:14550", parseDroneRTSP("rtsp://admin:p%40ss@10.0.0.9:554/live"), false, 0,
        "h264"},
       "10.0.0.9:554",
       "/live",
       "admin",
       "p@ss",
       "tcp",
       "",
       true,
       0},
      {"rtsp host:port",
       {"10.0.0.9:14550", parseDroneRTSP("10.0.0.9:8554"), false, 0, "h264"},
       "10.0.0.9:8554",
       "",
       "",
       "",
       "tcp",
       "",
       true,
       0},
      {"no rtsp address",
       {"", parseDroneRTSP(""), false, 0, "h264"},
       "",
       "",
       "",
       "",
       "",
       "",
       false,
       0},
      {"sink, invalid port",
       {"10.0.0.9:14550", parseDroneRTSP("10.0.0.9:554"), true, 0, "h265"},
       "",
       "",
       "",
       "",
       "",
       "h265",
       false,
       0},
      {"sink",
       {"10.0.0.9:14550", parseDroneRTSP(""), true, 11500, "h264"},
       "",
       "",
       "",
       "",
       "",
       "h264",
       false,
       11500},
  };
  for (const auto& c : cases) {
    proxyrun::Config cfg = proxyConfig(p, c.drone, {});
    EXPECT_EQ(cfg.RelayAddr, "relay.example:7000");
    EXPECT_EQ(cfg.SessionID, 0x1a2bu);
    EXPECT_EQ(cfg.APIKey, "key");
    EXPECT_EQ(cfg.MavlinkListen, ":14550");
    EXPECT_EQ(cfg.DroneMavlink, c.drone.mavAddr) << c.name;
    EXPECT_EQ(cfg.MavlinkLog, "none");
    EXPECT_EQ(cfg.NACKBudgetFrac, 0.2);
    EXPECT_EQ(cfg.NACKBootstrapPPS, 60);
    EXPECT_FALSE(cfg.SimAutoPull);
    EXPECT_FALSE(cfg.NoRecording);
    EXPECT_EQ(cfg.RecordingDir, "");
    EXPECT_EQ(cfg.AutoPullRTPPort, 0);
    EXPECT_EQ(cfg.DetectIngestURL, p.ingestURL);
    EXPECT_EQ(cfg.DroneRTSP.Addr, c.rtsp) << c.name;
    EXPECT_EQ(cfg.DroneRTSP.Path, c.path) << c.name;
    EXPECT_EQ(cfg.DroneRTSP.User, c.user) << c.name;
    EXPECT_EQ(cfg.DroneRTSP.Pass, c.pass) << c.name;
    EXPECT_EQ(cfg.AutoPullTransport, c.transport) << c.name;
    EXPECT_EQ(cfg.AutoPullVideo, c.autoPull) << c.name;
    EXPECT_EQ(cfg.RTPSinkPort, c.sinkPort) << c.name;
    EXPECT_EQ(cfg.RTPCodec, c.codec) << c.name;
  }
}

TEST(EndpointTemplates, ReparseFailureNamesNoCredentials) {
  clilog::Capture logs;
  DroneLink drone{"", parseDroneRTSP("rtsp://admin:s3cret@10.0.0.9/live"), false, 0, "h264"};
  proxyrun::Config cfg = proxyConfig({}, drone, {});  // no port
  EXPECT_TRUE(cfg.AutoPullVideo);
  EXPECT_EQ(cfg.DroneRTSP.Addr, "");
  ASSERT_EQ(logs.Messages().size(), 1u);
  const std::string line = logs.Messages()[0];
  EXPECT_TRUE(
      line.starts_with("[drone-cfg] resolved RTSP target failed re-parse (should not "
                       "happen, validated already): "))
      << line;
  EXPECT_EQ(line.find("admin"), std::string::npos) << line;
  EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST(EndpointTemplates, Client) {
  clientrun::Config cfg =
      clientConfig({"relay.example:7000", 7, "key", "user-1", "unused"}, nullptr);
  EXPECT_EQ(cfg.RelayAddr, "relay.example:7000");
  EXPECT_EQ(cfg.SessionID, 7u);
  EXPECT_EQ(cfg.APIKey, "key");
  EXPECT_EQ(cfg.MavlinkListen, "127.0.0.1:14551");
  EXPECT_EQ(cfg.GCSMavlink, "127.0.0.1:14550");
  EXPECT_EQ(cfg.RTSPListen, "127.0.0.1:5554");
  EXPECT_EQ(cfg.MavlinkLog, "none");
  EXPECT_EQ(cfg.RTPBuffer, 100ms);
  EXPECT_EQ(cfg.LogFile, "");
  EXPECT_FALSE(cfg.EnableNACK);
  EXPECT_EQ(cfg.NACKReorderWindow, 75ms);
  EXPECT_EQ(cfg.FECPayloadType, 124);
  EXPECT_EQ(cfg.OperatorUserID, "user-1");
}

}  // namespace
}  // namespace tavix::appcore
