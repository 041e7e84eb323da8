// The MAVLink relay between a drone played by loopback sockets and a hand-wired relay side, and
// the same through a proxy and the test relay.
#include "proxyrun/mavlink_relay.h"

#include <gtest/gtest.h>

#include "clilog/clilog.h"
#include "mavlink/heartbeat.h"
#include "proxyrun/support_test.h"

namespace tavix::proxyrun {
namespace {

using namespace testsupport;
namespace wire = tavix::testing::wire;
using tavix::testing::Bytes;
using tavix::testing::kRoleProxy;
using tavix::testing::Message;

std::unique_ptr<base::net::UDPSocket> BindLocal(const char* addr = "127.0.0.1:0") {
  auto s = base::net::UDPSocket::Bind(addr);
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

// Next datagram that is not a heartbeat, or empty after a second.
Bytes NextNonHeartbeat(base::net::UDPSocket& s) {
  Bytes buf(2048);
  const auto end = std::chrono::steady_clock::now() + 1s;
  while (std::chrono::steady_clock::now() < end) {
    auto n = s.Recv(buf, 50ms);
    if (!n) continue;
    Bytes got(buf.begin(), buf.begin() + static_cast<long>(*n));
    if (got.size() == 21 && got[0] == mavlink::MAV2StartByte && got[7] == 0) continue;
    return got;
  }
  return {};
}

struct Collected {
  std::mutex mu;
  std::vector<Bytes> sent;
  size_t size() {
    std::lock_guard l(mu);
    return sent.size();
  }
};

TEST(MAVLinkRelay, LearnsTheDronePortKeepsHeartbeatsOnTheConfiguredOne) {
  auto droneListen = BindLocal();  // the configured drone address
  auto droneSender = BindLocal();  // where the drone really sends from
  const std::string droneAddr = droneListen->LocalAddr().ToString();
  clilog::Capture cap;
  auto made = UDPRelay::NewUDPRelay(base::Context::Background(), "MAVLink", "127.0.0.1:0",
                                    droneAddr, nullptr, FastTimings());
  ASSERT_TRUE(made.has_value());
  auto relay = *made;
  EXPECT_EQ(relay->Stats().Drone, "<none>");
  relay->Start();
  const auto relayAddr = relay->LocalAddr();

  // Heartbeats reach the configured address, sequence from 1.
  Bytes buf(64);
  auto n = droneListen->Recv(buf, 2s);
  ASSERT_TRUE(n.has_value());
  auto hb1 = mavlink::GCSHeartbeat(1);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(*n)), Bytes(hb1.begin(), hb1.end()));
  EXPECT_TRUE(cap.Contains("MAVLink: starting heartbeat sender to " + droneAddr));

  // Before any wiring drone datagrams are dropped and the wait is logged once.
  (void)droneSender->SendTo(Bytes{1}, relayAddr);
  (void)droneSender->SendTo(Bytes{2}, relayAddr);
  ASSERT_TRUE(WaitUntil([&] { return relay->serverNilDrops() == 2; }));
  EXPECT_EQ(cap.Count("MAVLink: No server connection yet, waiting..."), 1u);

  Collected toServer;
  auto inbound = std::make_shared<InboundQueue>(kTunnelQueueCapacity);
  relay->SetServerSender(
      [&](std::span<const uint8_t> d) -> base::Result<size_t> {
        std::lock_guard l(toServer.mu);
        toServer.sent.emplace_back(d.begin(), d.end());
        return d.size();
      },
      inbound);
  (void)droneSender->SendTo(Bytes{3, 3}, relayAddr);
  ASSERT_TRUE(WaitUntil([&] { return toServer.size() == 1; }));
  EXPECT_EQ(relay->Stats().Drone, droneSender->LocalAddr().ToString());
  // Counted once the send has returned, which may be after the sender above has run.
  EXPECT_TRUE(WaitUntil([&] { return relay->Stats().ToServer == 1; }));

  // Relayed traffic goes to the learned port, not the configured one.
  ASSERT_TRUE(inbound->TryPush(Bytes{7, 7, 7}));
  EXPECT_EQ(NextNonHeartbeat(*droneSender), (Bytes{7, 7, 7}));
  EXPECT_TRUE(relay->RegObserved.load());
  EXPECT_TRUE(WaitUntil([&] { return relay->Stats().FromServer == 1; }));
  // Heartbeats still go to the configured port.
  const uint64_t beats = relay->heartbeatsSent();
  ASSERT_TRUE(WaitUntil([&] { return relay->heartbeatsSent() > beats; }));
  n = droneListen->Recv(buf, 2s);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 21u);

  // A re-wired queue takes over without a datagram on the old one.
  auto inbound2 = std::make_shared<InboundQueue>(kTunnelQueueCapacity);
  relay->SetServerSender(
      [&](std::span<const uint8_t> d) -> base::Result<size_t> { return d.size(); }, inbound2);
  ASSERT_TRUE(inbound2->TryPush(Bytes{8}));
  EXPECT_EQ(NextNonHeartbeat(*droneSender), (Bytes{8}));
  relay->Close();
}

TEST(MAVLinkRelay, DropsDatagramsFromOtherHosts) {
  auto droneListen = BindLocal();
  auto stranger = BindLocal("127.0.0.2:0");
  clilog::Capture cap;
  auto made = UDPRelay::NewUDPRelay(base::Context::Background(), "MAVLink", "127.0.0.1:0",
                                    droneListen->LocalAddr().ToString(), nullptr, FastTimings());
  ASSERT_TRUE(made.has_value());
  auto relay = *made;
  Collected toServer;
  relay->SetServerSender(
      [&](std::span<const uint8_t> d) -> base::Result<size_t> {
        std::lock_guard l(toServer.mu);
        toServer.sent.emplace_back(d.begin(), d.end());
        return d.size();
      },
      std::make_shared<InboundQueue>(kTunnelQueueCapacity));
  relay->Start();
  for (int i = 0; i < 3; ++i) (void)stranger->SendTo(Bytes{0xFD}, relay->LocalAddr());
  ASSERT_TRUE(WaitUntil([&] { return relay->foreignDrops() == 3; }));
  EXPECT_EQ(toServer.size(), 0u);
  EXPECT_EQ(relay->Stats().Drone, "<none>");
  EXPECT_EQ(cap.Count("(not the drone host 127.0.0.1)"), 1u);
}

// While the relay server is out of reach every drone datagram fails to go on: the error line is
// written a few times per interval, and the count of the rest once the interval has ended. The
// outage is a real one: the sender's socket is connected to a loopback port nobody listens on,
// so the system refuses its datagrams.
TEST(MAVLinkRelay, ServerWriteErrorsOfAnOutageAreLimitedByTime) {
  auto clock = std::make_shared<FakeClock>();
  Timings timings = FastTimings();
  timings.now = FakeClock::Of(clock);
  auto gone = BindLocal();
  const auto goneAddr = gone->LocalAddr();
  gone.reset();
  auto toRelay = base::net::UDPSocket::Dial(goneAddr);
  ASSERT_TRUE(toRelay.has_value());
  std::shared_ptr<base::net::UDPSocket> relaySide(std::move(*toRelay));

  auto drone = BindLocal();
  clilog::Capture cap;
  auto made = UDPRelay::NewUDPRelay(base::Context::Background(), "MAVLink", "127.0.0.1:0",
                                    drone->LocalAddr().ToString(), nullptr, timings);
  ASSERT_TRUE(made.has_value());
  auto relay = *made;
  relay->SetServerSender(
      [relaySide](std::span<const uint8_t> d) -> base::Result<size_t> {
        return relaySide->Send(d);
      },
      std::make_shared<InboundQueue>(kTunnelQueueCapacity));
  relay->Start();

  // 30 s of drone traffic at 20 datagrams a second.
  const std::string line = "MAVLink: Write to server error";
  uint64_t sent = 0;
  for (int second = 0; second < 30; ++second) {
    for (int i = 0; i < 20; ++i) {
      ASSERT_TRUE(drone->SendTo(Bytes{0xFD, static_cast<uint8_t>(i)}, relay->LocalAddr()));
    }
    sent += 20;
    ASSERT_TRUE(WaitUntil(
        [&] { return relay->Stats().ToServer + relay->serverWriteErrors() == sent; }, 5s));
    clock->Advance(1s);
    relay->flushLogs();  // as the proxy's keepalive does
  }
  clock->Advance(timings.peerLogInterval);
  relay->flushLogs();

  const uint64_t errors = relay->serverWriteErrors();
  ASSERT_GE(errors, 100u) << "the outage refused too few datagrams to show anything";
  size_t lines = 0;
  for (const auto& m : cap.Messages()) {
    if (m.starts_with(line + ": ") && !m.ends_with(" similar lines suppressed")) {
      EXPECT_TRUE(m.ends_with(": write: connection refused")) << m;
      ++lines;
    }
  }
  // A burst in each interval begun within the 30 s, and every other error counted.
  EXPECT_GE(lines, size_t(timings.peerLogBurst));
  EXPECT_LE(lines, size_t(timings.peerLogBurst * 4));
  EXPECT_EQ(lines + cap.Suppressed(line), errors);
  relay->Close();
}

// A drone address that cannot be written to (a broadcast address, refused without SO_BROADCAST)
// fails every datagram the relay sends: a few lines per interval and the count of the rest.
TEST(MAVLinkRelay, DroneWriteErrorsAreLimitedByTime) {
  Timings timings = FastTimings();
  timings.peerLogInterval = 300ms;
  clilog::Capture cap;
  auto made = UDPRelay::NewUDPRelay(base::Context::Background(), "MAVLink", "127.0.0.1:0",
                                    "255.255.255.255:14550", nullptr, timings);
  ASSERT_TRUE(made.has_value());
  auto relay = *made;
  auto inbound = std::make_shared<InboundQueue>(kTunnelQueueCapacity);
  relay->SetServerSender(
      [](std::span<const uint8_t> d) -> base::Result<size_t> { return d.size(); }, inbound);
  relay->Start();
  const std::string line = "MAVLink: Write to drone error";
  const auto lines = [&] {
    size_t n = 0;
    for (const auto& m : cap.Messages()) {
      if (m.starts_with(line + ": ") && !m.ends_with(" similar lines suppressed")) ++n;
    }
    return n;
  };
  constexpr size_t kFlood = 100;
  const auto floodStart = std::chrono::steady_clock::now();
  for (size_t i = 0; i < kFlood; ++i) ASSERT_TRUE(inbound->TryPush(Bytes{0xFD, uint8_t(i)}));
  // Every datagram taken and refused, and the count of the held-back lines written once their
  // interval has ended, as the proxy's keepalive does.
  ASSERT_TRUE(WaitUntil(
      [&] {
        relay->flushLogs();
        return lines() + cap.Suppressed(line) == kFlood;
      },
      5s))
      << lines() << " lines, " << cap.Suppressed(line) << " suppressed";
  const auto intervals =
      (std::chrono::steady_clock::now() - floodStart) / timings.peerLogInterval + 1;
  EXPECT_GE(lines(), size_t(timings.peerLogBurst));
  EXPECT_LE(lines(), size_t(timings.peerLogBurst * intervals));
  relay->Close();
}

TEST(MAVLinkRelay, HeartbeatLoopbackGuard) {
  auto a = [](const char* s) { return *base::net::Addr::Parse(s); };
  EXPECT_TRUE(UDPRelay::isLoopbackTarget(a("0.0.0.0:14550"), a("127.0.0.1:14550")));
  EXPECT_TRUE(UDPRelay::isLoopbackTarget(a("127.0.0.1:14550"), a("127.0.0.1:14550")));
  EXPECT_TRUE(UDPRelay::isLoopbackTarget(a("192.168.0.2:14550"), a("192.168.0.2:14550")));
  EXPECT_FALSE(UDPRelay::isLoopbackTarget(a("0.0.0.0:14550"), a("127.0.0.1:14551")));
  EXPECT_FALSE(UDPRelay::isLoopbackTarget(a("0.0.0.0:14550"), a("192.168.0.10:14550")));
}

TEST(MAVLinkRelay, ConstructionErrors) {
  auto bad = UDPRelay::NewUDPRelay(base::Context::Background(), "MAVLink", "127.0.0.1:0", "",
                                   nullptr, FastTimings());
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().Message().starts_with("resolve drone address: "));
  auto taken = BindLocal();
  auto busy =
      UDPRelay::NewUDPRelay(base::Context::Background(), "MAVLink", taken->LocalAddr().ToString(),
                            "127.0.0.1:9", nullptr, FastTimings());
  ASSERT_FALSE(busy.has_value());
  EXPECT_TRUE(busy.error().Message().starts_with("listen: ")) << busy.error().Message();
}

TEST(MAVLinkRelay, ThroughTheProxyAndTheTestRelay) {
  auto drone = BindLocal();
  const std::string droneAddr = drone->LocalAddr().ToString();
  auto relay = StartRelay();
  RunningProxy proxy(*relay, FastTimings(), droneAddr, "127.0.0.1:0");
  ASSERT_TRUE(proxy.WaitRegistered());
  clilog::Capture cap;
  relay->OpenTunnel(kRoleProxy, {1, 1, 0, 14550, "@mavlink"});
  ASSERT_TRUE(relay->WaitMessage([](const Message& m) { return m.type == wire::kTunnelReady; }, 2s)
                  .has_value());
  EXPECT_TRUE(
      cap.Contains("MAVLink relay started: listening on 127.0.0.1:0, drone at " + droneAddr));
  ASSERT_NE(proxy.peer().mavlinkRelay(), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return relay->TunnelBound(kRoleProxy, 1); }));

  // The heartbeat reaches the drone; the drone's answer reaches the relay on tunnel 1.
  Bytes buf(64);
  auto n = drone->Recv(buf, 2s);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 21u);
  const auto relayMavAddr = proxy.peer().mavlinkRelay()->LocalAddr();
  (void)drone->SendTo(Bytes{0xFD, 1, 2}, relayMavAddr);
  auto up = relay->WaitMessage(
      [](const Message& m) { return m.type == wire::kTunnelData && m.tunnel_id == 1; }, 2s);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->payload, (Bytes{0xFD, 1, 2}));

  relay->SendTunnelData(kRoleProxy, 1, Bytes{0xFD, 9});
  EXPECT_EQ(NextNonHeartbeat(*drone), (Bytes{0xFD, 9}));
  auto st = proxy->Status(base::Clock::now());
  EXPECT_EQ(st.MAVLink.DroneAddr, droneAddr);
  // The counter moves after the datagram leaves, so the relay may see it first.
  EXPECT_TRUE(WaitUntil([&] { return proxy->Status(base::Clock::now()).MAVLink.ToServer == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return proxy->Status(base::Clock::now()).MAVLink.FromServer == 1; }));
}

}  // namespace
}  // namespace tavix::proxyrun
