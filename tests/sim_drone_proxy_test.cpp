// The simulated drone beside the proxy's MAVLink relay on one machine, wired the way the drone
// is meant to run with the proxy role: it listens on a port of its own and sends its telemetry
// to the proxy's MAVLink listener, which learns the drone's port from it and answers there.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clilog/clilog.h"
#include "fixtures/wait.h"
#include "mavlink/frame.h"
#include "mavlink/ids.h"
#include "proxyrun/mavlink_relay.h"
#include "simulator/drone.h"
#include "simulator/mavlink_frames.h"

namespace tavix {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// What the relay hands towards the relay server, as MAVLink message ids.
class ToServer {
 public:
  proxyrun::ServerSender Sender() {
    return [this](std::span<const uint8_t> d) -> base::Result<size_t> {
      auto msg = mavlink::Parse(d);
      std::lock_guard lock(mu_);
      if (msg) ids_.push_back(msg->MsgID);
      return d.size();
    };
  }
  bool Saw(uint32_t id) {
    std::lock_guard lock(mu_);
    return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
  }

 private:
  std::mutex mu_;
  std::vector<uint32_t> ids_;
};

TEST(SimDroneBesideProxy, TelemetryReachesTheRelayAndCommandsAreAcknowledged) {
  // The proxy's drone address as the settings give it: the drone IP 127.0.0.1 in simple mode
  // (the proxy's own port) or the drone's own listen address in advanced mode.
  for (const bool simpleMode : {true, false}) {
    SCOPED_TRACE(simpleMode ? "simple mode" : "advanced mode");
    clilog::Capture logs;
    std::vector<std::string> droneLines;
    std::mutex linesMu;
    simulator::DroneEndpoint::Options opts;
    opts.console = [&](std::string_view line) {
      std::lock_guard lock(linesMu);
      droneLines.emplace_back(line);
    };

    // The drone needs the proxy's port as its telemetry destination and the proxy the drone's
    // address, so the proxy's port is picked first; should another test take it in between,
    // the pair is made again.
    std::unique_ptr<simulator::DroneEndpoint> drone;
    std::shared_ptr<proxyrun::UDPRelay> relay;
    std::string droneAddr;
    proxyrun::Timings timings;
    timings.mavlinkHeartbeatInterval = 50ms;
    for (int attempt = 0; attempt < 5 && !relay; ++attempt) {
      auto probe = base::net::UDPSocket::Bind("127.0.0.1:0");
      ASSERT_TRUE(probe.has_value());
      const std::string proxyListen = (*probe)->LocalAddr().ToString();
      probe->reset();
      auto made =
          simulator::DroneEndpoint::Listen(base::Context::Background(), "127.0.0.1:0", proxyListen,
                                           simulator::DefaultDroneConfig(), opts);
      ASSERT_TRUE(made.has_value()) << made.error().Message();
      drone = std::move(*made);
      droneAddr = drone->LocalAddr().ToString();
      auto r =
          proxyrun::UDPRelay::NewUDPRelay(base::Context::Background(), "MAVLink", proxyListen,
                                          simpleMode ? proxyListen : droneAddr, nullptr, timings);
      if (r) relay = *r;
    }
    ASSERT_TRUE(relay != nullptr);
    ToServer toServer;
    auto inbound = std::make_shared<proxyrun::InboundQueue>(16);
    relay->SetServerSender(toServer.Sender(), inbound);
    relay->Start();

    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    std::jthread droneTask([&, ctx] { (void)drone->Run(ctx); });

    EXPECT_TRUE(
        tavix::testing::WaitUntil([&] { return toServer.Saw(mavlink::MsgMountOrientation); }));
    EXPECT_TRUE(toServer.Saw(mavlink::MsgHeartbeat));
    EXPECT_EQ(relay->Stats().Drone, droneAddr);  // learned from the telemetry

    // A ground station's command through the relay reaches the drone, and its ACK comes back.
    const auto cmd = simulator::BuildCommandLong(203, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0);
    ASSERT_TRUE(inbound->TryPush(Bytes(cmd.begin(), cmd.end())));
    EXPECT_TRUE(tavix::testing::WaitUntil([&] { return toServer.Saw(mavlink::MsgCommandAck); }));
    // The drone writes its console line after it has sent the ACK, on its own thread.
    EXPECT_TRUE(tavix::testing::WaitUntil([&] {
      std::lock_guard lock(linesMu);
      return std::find(droneLines.begin(), droneLines.end(),
                       "[sim/mavlink] BRAVUN COMMAND_LONG cmd=203 (DO_DIGICAM_CONTROL)\n") !=
             droneLines.end();
    }));
    if (simpleMode) {
      // Logged by the relay's heartbeat task, which runs apart from the traffic waited for above.
      EXPECT_TRUE(logs.WaitFor("heartbeat SKIPPED", 10000));
    } else {
      // The proxy's heartbeats reach the drone, which keeps them off its console.
      EXPECT_TRUE(tavix::testing::WaitUntil([&] { return relay->heartbeatsSent() >= 2; }));
    }

    cancel();
    droneTask.join();
    relay->Close();
  }
}

}  // namespace
}  // namespace tavix
