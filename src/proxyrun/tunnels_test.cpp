// The tunnel table against the test relay: opening, re-declaring, dropping, UDP tunnels.
#include <gtest/gtest.h>

#include "base/text.h"
#include "clilog/clilog.h"
#include "fixtures/heap_in_use.h"
#include "fixtures/proc/proc_counts.h"
#include "proxyrun/media_support_test.h"
#include "proxyrun/support_test.h"

namespace tavix::proxyrun {
namespace {

using namespace testsupport;
namespace wire = tavix::testing::wire;
using tavix::testing::Bytes;
using tavix::testing::kRoleClient;
using tavix::testing::kRoleProxy;
using tavix::testing::Message;
using tavix::testing::OpenTunnelArgs;

std::function<bool(const Message&)> TunnelAnswer(uint8_t type, uint16_t id) {
  return [type, id](const Message& m) {
    return m.valid && m.type == type && m.payload.size() >= 2 && wire::U16(m.payload.data()) == id;
  };
}

std::string ErrorText(const Message& m) {
  std::string text(m.payload.begin() + 2, m.payload.end());
  return text.substr(0, text.find('\0'));
}

TEST(Tunnels, ResolveAddrMapsSymbolicTargets) {
  Config cfg = TestConfig("127.0.0.1:9", 1, "k");
  cfg.DroneMavlink = "[fd00::5]:14550";
  cfg.DroneRTSP.Addr = "192.0.2.10:554";
  auto made = Proxy::NewProxy(cfg);
  ASSERT_TRUE(made.has_value());
  ProxyTestPeer p(**made);
  clilog::Capture cap;
  struct Case {
    std::string target, want;
  } cases[] = {
      {"@rtsp", "192.0.2.10:554"},
      {"@rtsp_target:8554", "192.0.2.10:8554"},
      {"@mavlink:14560", "[fd00::5]:14560"},
      {"@mavlink_target", "[fd00::5]:14550"},
      {"@camera", "@camera"},
      {"203.0.113.7:9000", "203.0.113.7:9000"},
  };
  for (const auto& c : cases) EXPECT_EQ(p.resolveAddr(c.target), c.want) << c.target;
  EXPECT_TRUE(cap.Contains("Unknown target: camera (from @camera)"));
  EXPECT_EQ(cap.Count("Unknown target"), 1u);

  auto bare = Proxy::NewProxy(TestConfig("127.0.0.1:9", 1, "k"));
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(ProxyTestPeer(**bare).resolveAddr("@mavlink"), "@mavlink");
  EXPECT_TRUE(cap.Contains("Unknown target: mavlink (from @mavlink)"));
}

// A UDP target that echoes every datagram back, prefixed with "echo:".
struct EchoTarget {
  EchoTarget() {
    auto s = base::net::UDPSocket::Bind("127.0.0.1:0");
    EXPECT_TRUE(s.has_value());
    sock = std::move(*s);
    th = std::jthread([this](std::stop_token st) {
      Bytes buf(2048);
      while (!st.stop_requested()) {
        base::net::Addr from;
        auto n = sock->RecvFrom(buf, from, 20ms);
        if (!n) continue;
        Bytes reply{'e', 'c', 'h', 'o', ':'};
        reply.insert(reply.end(), buf.begin(), buf.begin() + static_cast<long>(*n));
        (void)sock->SendTo(reply, from);
      }
    });
  }
  std::string Addr() const { return sock->LocalAddr().ToString(); }
  std::unique_ptr<base::net::UDPSocket> sock;
  std::jthread th;
};

// A client endpoint played by hand: registers, binds tunnels, sends and receives tunnel data.
struct FakeClient {
  explicit FakeClient(Relay& r) : relay(r) {
    auto s = base::net::UDPSocket::Dial(*base::net::Addr::Parse(r.Address()));
    EXPECT_TRUE(s.has_value());
    sock = std::move(*s);
    Bytes p{kRoleClient, 1};
    Bytes mac = Relay::RegisterMAC(r.options().api_key, r.options().session_id);
    p.insert(p.end(), mac.begin(), mac.end());
    (void)sock->Send(wire::Envelope(wire::kRegister, r.options().session_id, 0, p));
  }
  void Bind(uint8_t tunnel) {
    Bytes p{kRoleClient};
    Bytes mac = Relay::TunnelRegisterMAC(relay.options().api_key, kRoleClient,
                                         relay.options().session_id, tunnel);
    p.insert(p.end(), mac.begin(), mac.end());
    (void)sock->Send(wire::Envelope(wire::kTunnelRegister, relay.options().session_id, tunnel, p));
  }
  // The payload of the next TUNNEL_DATA on `tunnel`, or empty after a second.
  Bytes NextData(uint8_t tunnel) {
    Bytes buf(65535);
    const auto end = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < end) {
      auto n = sock->Recv(buf, 50ms);
      if (!n || *n < 9 || buf[3] != wire::kTunnelData || buf[8] != tunnel) continue;
      return Bytes(buf.begin() + 9, buf.begin() + static_cast<long>(*n));
    }
    return {};
  }
  Relay& relay;
  std::unique_ptr<base::net::UDPSocket> sock;
};

TEST(Tunnels, UDPTunnelCarriesDataBothWaysThroughTheRelay) {
  EchoTarget target;
  auto relay = StartRelay();
  RunningProxy proxy(*relay);
  ASSERT_TRUE(proxy.WaitRegistered());
  FakeClient client(*relay);
  ASSERT_TRUE(WaitUntil([&] { return relay->Registered(kRoleClient); }));

  relay->OpenTunnel(kRoleProxy, {4, 1, 0, 6000, target.Addr()});
  auto ready = relay->WaitMessage(TunnelAnswer(wire::kTunnelReady, 4), 2s);
  ASSERT_TRUE(ready.has_value());
  EXPECT_EQ(ready->payload, (Bytes{0, 4, 0x17, 0x70}));  // id 4, local port 6000
  // The proxy binds itself to the tunnel with a valid registration envelope.
  ASSERT_TRUE(WaitUntil([&] { return relay->TunnelBound(kRoleProxy, 4); }));

  client.Bind(4);
  ASSERT_TRUE(WaitUntil([&] { return relay->TunnelBound(kRoleClient, 4); }));
  (void)client.sock->Send(
      wire::Envelope(wire::kTunnelData, relay->options().session_id, 4, Bytes{'h', 'i'}));
  EXPECT_EQ(client.NextData(4), (Bytes{'e', 'c', 'h', 'o', ':', 'h', 'i'}));
  // Counted right after the write, which the relay may see first.
  EXPECT_TRUE(WaitUntil([&] { return proxy.peer().tunnelBytesToServer() >= 9u + 7; }));
}

TEST(Tunnels, RepeatedOpenReRegistersAndRedeclaredTypeRebuilds) {
  EchoTarget target;
  auto relay = StartRelay();
  RunningProxy proxy(*relay);
  ASSERT_TRUE(proxy.WaitRegistered());
  clilog::Capture cap;
  const OpenTunnelArgs open{5, 1, 0, 7000, target.Addr()};
  relay->OpenTunnel(kRoleProxy, open);
  ASSERT_TRUE(relay->WaitMessage(TunnelAnswer(wire::kTunnelReady, 5), 2s).has_value());
  // Feed the tunnel once so its registration retry leaves the fast phase.
  relay->SendTunnelData(kRoleProxy, 5, Bytes{1});
  std::this_thread::sleep_for(150ms);

  const auto regs = [&] {
    return relay->Count([](const Message& m) { return m.type == wire::kTunnelRegister; });
  };
  const size_t before = regs();
  relay->OpenTunnel(kRoleProxy, open);
  ASSERT_TRUE(cap.WaitFor(
      "Tunnel 5 already exists, re-registering for relay (tvx-6enx post-reconnect heal)", 2000));
  ASSERT_TRUE(WaitUntil([&] { return regs() >= before + 3; }));
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(regs(), before + 3);
  EXPECT_EQ(relay->Count(TunnelAnswer(wire::kTunnelReady, 5)), 1u);

  relay->OpenTunnel(kRoleProxy, {5, 2, 0, 7000, target.Addr()});
  auto err = relay->WaitMessage(TunnelAnswer(wire::kTunnelError, 5), 2s);
  ASSERT_TRUE(err.has_value());
  ASSERT_EQ(err->payload.size(), 34u);
  EXPECT_EQ(ErrorText(*err), std::string("unsupported tunnel type for proxy: 2").substr(0, 32));
  EXPECT_TRUE(cap.Contains("Tunnel 5 re-declared as type=2 target=" + target.Addr() +
                           " (was type=1 target=" + target.Addr() + ")"));
}

// Opening, feeding and closing tunnels again and again must not pile up tunnels or datagrams:
// once closed, a tunnel is freed when its tasks end, and its queue is emptied at once even where
// something still holds it (the RTP tunnel wired to a type-5 tunnel keeps the queue).
TEST(Tunnels, ClosedTunnelsAreReleasedWithTheirQueues) {
  EchoTarget target;
  auto relay = StartRelay();
  RunningProxy proxy(*relay);
  ASSERT_TRUE(proxy.WaitRegistered());
  proxy.peer().setMediaBindHost("127.0.0.1");
  const int rtpPort = mediatest::FreePortPair();
  proxy.peer().rtpTunnels().request(rtpPort);
  ASSERT_NE(proxy.peer().rtpTunnels().get(rtpPort), nullptr);

  struct Case {
    const char* name;
    OpenTunnelArgs open;
    uint8_t answer;
  } cases[] = {
      {"UDP to a target", {6, 1, 0, 6000, target.Addr()}, wire::kTunnelReady},
      {"RTP forward", {7, 5, 0, static_cast<uint16_t>(rtpPort), ""}, wire::kTunnelReady},
      // Nothing ever reads the queue of a tunnel whose start failed.
      {"failed start", {8, 5, 0, 9, ""}, wire::kTunnelError},
  };
  constexpr int kRounds = 5;
  constexpr size_t kDatagrams = 200;
  for (const auto& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      relay->ClearMessages();
      relay->OpenTunnel(kRoleProxy, c.open);
      ASSERT_TRUE(relay->WaitMessage(TunnelAnswer(c.answer, c.open.id), 3s)) << c.name;
      std::weak_ptr<Tunnel> tunnel = proxy.peer().tunnel(c.open.id);
      ASSERT_FALSE(tunnel.expired()) << c.name;
      std::shared_ptr<InboundQueue> queue = tunnel.lock()->inbound;
      for (size_t i = 0; i < kDatagrams; ++i) {
        relay->SendTunnelData(kRoleProxy, static_cast<uint8_t>(c.open.id), Bytes(1200, 0x55));
      }
      // The burst can overflow the proxy's receive buffer and take the CLOSE_TUNNEL with it:
      // closing again is harmless.
      ASSERT_TRUE(WaitUntil([&] {
        relay->CloseTunnel(kRoleProxy, c.open.id);
        return proxy.peer().tunnel(c.open.id) == nullptr;
      })) << c.name;
      EXPECT_TRUE(queue->Closed()) << c.name;
      EXPECT_EQ(queue->Size(), 0u) << c.name;
      EXPECT_TRUE(WaitUntil([&] { return tunnel.expired(); }, 5s)) << c.name << " round " << round;
    }
  }
}

TEST(Tunnels, RefusesIdsTheEnvelopeCannotCarry) {
  auto relay = StartRelay();
  RunningProxy proxy(*relay);
  ASSERT_TRUE(proxy.WaitRegistered());
  for (uint16_t id : {uint16_t{0}, uint16_t{256}}) {
    relay->OpenTunnel(kRoleProxy, {id, 1, 0, 1, "127.0.0.1:9"});
    auto err = relay->WaitMessage(TunnelAnswer(wire::kTunnelError, id), 2s);
    ASSERT_TRUE(err.has_value()) << id;
    EXPECT_EQ(ErrorText(*err), fmt::format("tunnel id {} outside 1-255", id));
  }
  EXPECT_TRUE(proxy.peer().registeredTunnelIDs().empty());
}

// Waits until the proxy has handled everything the relay sent before: it answers PINGs in order
// with the rest. A datagram lost to a full buffer is asked again.
bool Handled(Relay& relay, uint16_t seq) {
  auto pong = [seq](const Message& m) {
    return m.valid && m.type == wire::kPong && m.payload.size() >= 2 &&
           wire::U16(m.payload.data()) == seq;
  };
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (!relay.Ping(kRoleProxy, seq, 0)) return false;
    if (relay.WaitMessage(pong, 1s)) return true;
  }
  return false;
}

// A relay re-declaring a tunnel with another target again and again has it rebuilt each time:
// the lines are limited by time (what was held back is reported), the replaced tunnels' tasks
// end, and once the flood stops the threads and the heap are back where they were, with the
// tunnel running to the last target.
TEST(Tunnels, AlternatingTargetFloodIsLimitedAndLeavesNothingBehind) {
  using tavix::testing::ThreadCount;
  EchoTarget first, second;
  const std::string targets[] = {first.Addr(), second.Addr()};
  auto relay = StartRelay();
  Timings t = FastTimings();
  t.peerLogBurst = 3;
  t.peerLogInterval = 500ms;
  RunningProxy proxy(*relay, t);
  ASSERT_TRUE(proxy.WaitRegistered());
  // One rebuild before counting, so that what the first tunnel sets up for good is in "before".
  for (const auto& target : targets) {
    relay->ClearMessages();
    ASSERT_TRUE(relay->OpenTunnel(kRoleProxy, {6, 1, 0, 6000, target}));
    ASSERT_TRUE(relay->WaitMessage(TunnelAnswer(wire::kTunnelReady, 6), 2s));
  }
  // The proxy's own tasks have started and the replaced tunnel's have ended once the count holds
  // still for a while.
  size_t threadsBefore = ThreadCount();
  auto stillSince = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] {
    if (const size_t n = ThreadCount(); n != threadsBefore) {
      threadsBefore = n;
      stillSince = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - stillSince >= 300ms;
  }));
  relay->ClearMessages();
  const int64_t heapBefore = testfixtures::HeapInUse();
  // The capture keeps every line it sees: it goes before the heap is counted again.
  auto logs = std::make_unique<clilog::Capture>();

  constexpr int kRounds = 40;
  constexpr int kPerRound = 50;
  size_t threadsDuring = 0;
  int64_t heapDuring = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 1; round <= kRounds; ++round) {
    for (int i = 0; i < kPerRound; ++i) {
      ASSERT_TRUE(relay->OpenTunnel(kRoleProxy, {6, 1, 0, 6000, targets[i % 2]}));
      if (i % 10 == 0) threadsDuring = std::max(threadsDuring, ThreadCount());
    }
    ASSERT_TRUE(Handled(*relay, static_cast<uint16_t>(round))) << round;
    threadsDuring = std::max(threadsDuring, ThreadCount());
    heapDuring = std::max(heapDuring, testfixtures::HeapInUse());
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const bool threadsBack = WaitUntil([&] { return ThreadCount() <= threadsBefore; }, 5s);
  const size_t threadsAfter = ThreadCount();
  // What was held back is reported once its interval has ended, with no further OPEN_TUNNEL.
  EXPECT_TRUE(WaitUntil([&] { return logs->Suppressed("Tunnel re-declared") > 0; }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return logs->Suppressed("Opening tunnel") > 0; }, 5s));
  const size_t rebuildLines = logs->Count("Tunnel 6 re-declared as type=1 target=");
  const size_t openLines = logs->Count("Opening tunnel: id=6 type=1 ");
  logs.reset();
  relay->ClearMessages();
  int64_t heapAfter = 0;
  const bool heapBack = WaitUntil([&] {
    heapAfter = testfixtures::HeapInUse();
    return heapAfter <= heapBefore + (256 << 10);
  });
  RecordProperty("threads", fmt::format("{} before, {} during, {} after", threadsBefore,
                                        threadsDuring, threadsAfter));
  RecordProperty("heap",
                 fmt::format("{} before, {} during, {} after", heapBefore, heapDuring, heapAfter));
  RecordProperty(
      "lines", fmt::format("{} rebuild and {} opening lines for {} rebuilds in {} ms", rebuildLines,
                           openLines, kRounds * kPerRound,
                           std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));

  // A round's rebuilds at most, however many rounds come.
  EXPECT_LE(threadsDuring, threadsBefore + kPerRound);
  EXPECT_TRUE(threadsBack) << threadsAfter << " threads after, " << threadsBefore << " before";
  if (heapBefore >= 0) {
    EXPECT_TRUE(heapBack) << heapAfter << " after, " << heapBefore << " before";
  }
  const size_t intervals = static_cast<size_t>(elapsed / t.peerLogInterval) + 2;
  for (size_t lines : {rebuildLines, openLines}) {
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, t.peerLogBurst * intervals);
  }
  auto tunnel = proxy.peer().tunnel(6);
  ASSERT_NE(tunnel, nullptr);
  EXPECT_EQ(tunnel->TargetAddr, targets[(kPerRound - 1) % 2]);
}

TEST(Tunnels, ClosePeerDownAndUnresolvableTargets) {
  auto relay = StartRelay();
  RunningProxy proxy(*relay);
  ASSERT_TRUE(proxy.WaitRegistered());
  clilog::Capture cap;

  // @mavlink without a drone address stays unresolved and fails.
  relay->OpenTunnel(kRoleProxy, {2, 1, 0, 14551, "@mavlink"});
  auto err = relay->WaitMessage(TunnelAnswer(wire::kTunnelError, 2), 2s);
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(cap.Contains("Tunnel 2 failed: "));
  EXPECT_EQ(proxy.peer().mavlinkRelay(), nullptr);

  relay->CloseTunnel(kRoleProxy, 99);  // unknown: nothing
  relay->CloseTunnel(kRoleProxy, 2);
  ASSERT_TRUE(cap.WaitFor("Dropped tunnel: id=2 reason=closed", 2000));
  EXPECT_EQ(cap.Count("Dropped tunnel"), 1u);

  relay->SendControl(kRoleProxy, wire::kPeerStatus, {2});
  ASSERT_TRUE(cap.WaitFor(
      "Client disconnected \u2014 closed 0 tunnel(s) []; they re-open on the next pairing", 2000));
  EXPECT_TRUE(proxy.peer().peerStatusReceived());
  EXPECT_FALSE(proxy.peer().peerUp());

  relay->OpenTunnel(kRoleProxy, {3, 3, 9000, 554, "192.0.2.1:554"});
  relay->OpenTunnel(kRoleProxy, {8, 3, 9000, 554, "192.0.2.1:554"});
  ASSERT_TRUE(relay->WaitMessage(TunnelAnswer(wire::kTunnelError, 8), 2s).has_value());
  relay->SendControl(kRoleProxy, wire::kPeerStatus, {1});
  ASSERT_TRUE(cap.WaitFor("Client connected", 2000));
  EXPECT_TRUE(proxy.peer().peerUp());
  relay->SendControl(kRoleProxy, wire::kPeerStatus, {0});
  ASSERT_TRUE(cap.WaitFor("closed 2 tunnel(s) [3 8]", 2000));
  EXPECT_TRUE(proxy.peer().registeredTunnelIDs().empty());

  relay->SendControl(kRoleProxy, wire::kCloseTunnel, {0});
  EXPECT_TRUE(cap.WaitFor("Invalid CLOSE_TUNNEL: truncated packet", 2000));
}

}  // namespace
}  // namespace tavix::proxyrun
