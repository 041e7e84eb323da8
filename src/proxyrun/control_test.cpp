// The control channel against the test relay: registration, PING, dispatch, drops, silence.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "clilog/clilog.h"
#include "protocol/constants.h"
#include "proxyrun/support_test.h"

namespace tavix::proxyrun {
namespace {

using namespace testsupport;
namespace wire = tavix::testing::wire;
using tavix::testing::Bytes;
using tavix::testing::Message;

TEST(Control, RegisterBytesAndMACThenACKSetsRegistered) {
  auto relay = StartRelay();
  RunningProxy proxy(*relay);
  auto reg = relay->WaitMessage(Relay::OfType(wire::kRegister), 2s);
  ASSERT_TRUE(reg.has_value());
  ASSERT_EQ(reg->raw.size(), 9u + 34);
  EXPECT_EQ(reg->session_id, relay->options().session_id);
  EXPECT_EQ(reg->tunnel_id, 0);
  EXPECT_EQ(reg->payload[0], 1);  // proxy role
  EXPECT_EQ(reg->payload[1], 1);  // protocol version
  Bytes mac(reg->payload.begin() + 2, reg->payload.end());
  EXPECT_EQ(mac, Relay::RegisterMAC(relay->options().api_key, relay->options().session_id));
  EXPECT_TRUE(proxy.WaitRegistered());
  EXPECT_EQ(relay->BadRegistrations(), 0u);
}

TEST(Control, PingIsAnsweredWithTheSameTenBytes) {
  auto relay = StartRelay();
  RunningProxy proxy(*relay);
  ASSERT_TRUE(proxy.WaitRegistered());
  // Two extra bytes after the ten are ignored.
  Bytes ping{0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x05, 0xEE, 0xFF};
  ASSERT_TRUE(relay->SendControl(tavix::testing::kRoleProxy, wire::kPing, ping));
  auto pong = relay->WaitMessage(Relay::OfType(wire::kPong), 2s);
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->payload, (Bytes{0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x05}));

  clilog::Capture cap;
  ASSERT_TRUE(relay->SendControl(tavix::testing::kRoleProxy, wire::kPing, Bytes(9)));
  EXPECT_TRUE(cap.WaitFor("Invalid PING: truncated packet", 2000));
}

TEST(Control, DispatchLogLines) {
  auto relay = StartRelay();
  RunningProxy proxy(*relay);
  ASSERT_TRUE(proxy.WaitRegistered());
  clilog::Capture cap;
  const uint8_t proxyRole = tavix::testing::kRoleProxy;
  const uint32_t sid = relay->options().session_id;

  relay->SendRaw(proxyRole, Bytes{'T', 'V', 2, 16, 0, 0, 0, 0});
  EXPECT_TRUE(cap.WaitFor("Invalid v2 envelope (8 bytes): truncated packet", 2000));
  relay->SendRaw(proxyRole, wire::Envelope(48, sid, 0));
  EXPECT_TRUE(cap.WaitFor("Unknown message type: 30", 2000));
  relay->SendRaw(proxyRole, wire::Envelope(26, sid, 0));
  EXPECT_TRUE(cap.WaitFor("Unknown message type: 1a", 2000));
  relay->SendRaw(proxyRole, wire::Envelope(wire::kPeerTimeout, sid, 3, {0}));
  EXPECT_TRUE(cap.WaitFor("Tunnel 3: unexpected v2 type 0x17", 2000));
  relay->SendControl(proxyRole, wire::kPeerTimeout, {0x00});  // too short: ignored
  relay->SendControl(proxyRole, wire::kPeerTimeout, {0x00, 0x3C});
  EXPECT_TRUE(cap.WaitFor("Peer timeout: 60 seconds", 2000));
  EXPECT_EQ(cap.Count("Peer timeout:"), 1u);
  relay->SendControl(proxyRole, wire::kWaitPeer);
  EXPECT_TRUE(cap.WaitFor("Waiting for client...", 2000));
}

// A peer sending garbage, unknown types, malformed control messages, OPEN_TUNNELs or any other
// message that writes a line, datagram after datagram, gets a few lines per interval, and the count
// of what was held back is logged with the next line that passes. Each case's datagrams are sent in
// turn: two OPEN_TUNNELs that differ in their target rebuild the tunnel each time, an open and a
// close drop it each time. The limiters' clock is moved by hand: a case's whole flood falls in one
// interval however long the proxy takes to handle it.
TEST(Control, PeerDrivenLinesAreRateLimited) {
  auto relay = StartRelay();
  auto clock = std::make_shared<FakeClock>();
  Timings t = FastTimings();
  t.now = FakeClock::Of(clock);
  Config cfg =
      TestConfig(relay->Address(), relay->options().session_id, relay->options().api_key, t);
  cfg.AutoPullVideo = true;  // the relay's RTSP tunnels are declined; nothing pulls here
  cfg.NoRecording = true;    // every start is refused
  RunningProxy proxy(cfg);
  ASSERT_TRUE(proxy.WaitRegistered());
  const uint8_t role = tavix::testing::kRoleProxy;
  const uint32_t sid = relay->options().session_id;
  const auto open = [sid](const tavix::testing::OpenTunnelArgs& args) {
    return wire::Envelope(wire::kOpenTunnel, sid, 0, args.Payload());
  };
  std::vector<Bytes> unstartable;
  for (uint16_t id = 100; id <= 200; ++id) unstartable.push_back(open({id, 2, 0, 1, "x"}));
  // `what` names the kind in the note of what was held back.
  struct Case {
    const char* line;
    const char* what;
    std::vector<Bytes> datagrams;
    // The line is written on each tunnel's start task, before its TUNNEL_ERROR.
    bool onStartTask = false;
  } cases[] = {
      {"Invalid v2 envelope (", "Invalid v2 envelope", {Bytes{'T', 'V', 2, 16, 0, 0, 0, 0}}},
      {"Unknown message type: ", "Unknown message type", {wire::Envelope(26, sid, 0)}},
      {"Tunnel 3: unexpected v2 type",
       "Unknown message type",
       {wire::Envelope(wire::kPeerTimeout, sid, 3, {0})}},
      {"Invalid OPEN_TUNNEL: ",
       "Invalid OPEN_TUNNEL",
       {wire::Envelope(wire::kOpenTunnel, sid, 0, {0, 7, 1})}},
      {"Invalid CLOSE_TUNNEL: ",
       "Invalid control message",
       {wire::Envelope(wire::kCloseTunnel, sid, 0, {7})}},
      {"Invalid TUNNEL_TIMEOUT: ",
       "Invalid control message",
       {wire::Envelope(wire::kTunnelTimeout, sid, 0, {7})}},
      {"Invalid PEER_STATUS: ",
       "Invalid control message",
       {wire::Envelope(wire::kPeerStatus, sid, 0)}},
      {"Invalid PING: ",
       "Invalid control message",
       {wire::Envelope(wire::kPing, sid, 0, Bytes(9))}},
      // A relay repeating its control messages; the registration is back after the second.
      {"ERROR: Registration rejected by server: bad",
       "Registration rejected by server",
       {wire::Envelope(wire::kRegisterNACK, sid, 0, Bytes{'b', 'a', 'd'})}},
      {"Registered with server", "Registered with server", {wire::Envelope(wire::kACK, sid, 0)}},
      {"Waiting for client...", "Waiting for peer", {wire::Envelope(wire::kWaitPeer, sid, 0)}},
      {"Peer timeout: 60 seconds",
       "Peer timeout",
       {wire::Envelope(wire::kPeerTimeout, sid, 0, {0x00, 0x3C})}},
      {"Client connected",
       "Client connected or disconnected",
       {wire::Envelope(wire::kPeerStatus, sid, 0, {1})}},
      {"Client disconnected",
       "Client connected or disconnected",
       {wire::Envelope(wire::kPeerStatus, sid, 0, {0})}},
      {"Invalid REQUEST_TUNNEL_NACK: ",
       "Invalid REQUEST_TUNNEL_NACK",
       {wire::Envelope(wire::kRequestTunnelNACK, sid, 0, {0, 7})}},
      {"[RTP] Tunnel request rejected: ",
       "[RTP] Tunnel request rejected",
       {wire::Envelope(wire::kRequestTunnelNACK, sid, 0, {0, 7, 1})}},
      {"RTSP reconnect requested",
       "RTSP reconnect requested",
       {wire::Envelope(wire::kRTSPReconnect, sid, 0)}},
      {"Invalid RECORDING: ", "Invalid RECORDING", {wire::Envelope(wire::kRecording, sid, 0)}},
      {"Unknown recording action: 7",
       "Invalid RECORDING",
       {wire::Envelope(wire::kRecording, sid, 0, {7})}},
      {"[REC] recording disabled (-no-recording flag set)",
       "[REC] Recording refused",
       {wire::Envelope(wire::kRecording, sid, 0, {1})}},
      {"[REC] No recording in progress",
       "[REC] No recording in progress",
       {wire::Envelope(wire::kRecording, sid, 0, {0})}},
      {"Detection grab DISARMED",
       "Detection grab DISARMED",
       {wire::Envelope(protocol::TypeDetectionDisarm, sid, 0)}},
      {"Tunnel 0 failed: tunnel id 0 outside 1-255",
       "Tunnel id outside 1-255",
       {open({0, 1, 0, 1, "127.0.0.1:9"})}},
      {"Unknown target: camera (from @camera)", "Unknown target", {open({9, 1, 0, 1, "@camera"})}},
      {"autopull owns the RTSP pull; declining default RTSP relay tunnel id=10 ",
       "Declining RTSP relay tunnel",
       {open({10, 3, 9000, 554, "192.0.2.1:554"})}},
      {"Tunnel 11 re-declared as type=1 target=",
       "Tunnel re-declared",
       {open({11, 1, 0, 1, "127.0.0.1:9"}), open({11, 1, 0, 1, "127.0.0.1:7"})}},
      {"Opening tunnel: id=12 ",
       "Opening tunnel",
       {open({12, 1, 0, 1, "127.0.0.1:9"}), open({12, 1, 0, 1, "127.0.0.1:7"})}},
      // A tunnel opened and closed (or timed out) by the relay each time.
      {"Dropped tunnel: id=13 reason=closed",
       "Dropped tunnel",
       {open({13, 1, 0, 1, "127.0.0.1:9"}), wire::Envelope(wire::kCloseTunnel, sid, 0, {0, 13})}},
      {"Dropped tunnel: id=14 reason=server-side idle timeout",
       "Dropped tunnel",
       {open({14, 1, 0, 1, "127.0.0.1:9"}), wire::Envelope(wire::kTunnelTimeout, sid, 0, {0, 14})}},
      // A new tunnel each time, none of which can start.
      {"failed: unsupported tunnel type for proxy: 2", "Tunnel failed", unstartable, true},
  };
  // Small enough for the receive buffer: the marker after the flood must arrive.
  constexpr int kFlood = 100;
  for (const auto& c : cases) {
    const auto datagram = [&c](int i) { return c.datagrams[size_t(i) % c.datagrams.size()]; };
    clock->Advance(t.peerLogInterval);  // a fresh window for each kind
    clilog::Capture cap;
    relay->ClearMessages();
    for (int i = 0; i < kFlood; ++i) relay->SendRaw(role, datagram(i));
    // The proxy reads its datagrams in order and writes each line before it goes on, so the flood
    // has been handled once a PING after it is answered; a start task writes its line before the
    // TUNNEL_ERROR.
    relay->SendControl(role, wire::kPing, Bytes(10));
    ASSERT_TRUE(relay->WaitCount(Relay::OfType(wire::kPong), 1, 10s)) << c.line;
    if (c.onStartTask) {
      ASSERT_TRUE(relay->WaitCount(Relay::OfType(wire::kTunnelError), kFlood, 10s)) << c.line;
    }
    // One interval: one burst.
    EXPECT_EQ(cap.Count(c.line), static_cast<size_t>(t.peerLogBurst)) << c.line;
    clock->Advance(t.peerLogInterval);  // the next window
    relay->SendRaw(role, datagram(kFlood));
    EXPECT_TRUE(WaitUntil([&] { return cap.Suppressed(c.what) > 0; }, 3s)) << c.line;
    // Every line of this datagram written before the next case's window is waited for.
    relay->SendControl(role, wire::kPing, Bytes(10));
    ASSERT_TRUE(relay->WaitCount(Relay::OfType(wire::kPong), 2, 10s)) << c.line;
  }
}

TEST(Control, RegisterNACKClearsRegisteredAndKeepsTheSession) {
  auto relay = StartRelay();
  RunningProxy proxy(*relay);
  ASSERT_TRUE(proxy.WaitRegistered());
  clilog::Capture cap;
  const std::string inUse = "session in use\n2026/01/01 00:00:00.000000 forged";
  relay->SendControl(tavix::testing::kRoleProxy, wire::kRegisterNACK,
                     Bytes(inUse.begin(), inUse.end()));
  ASSERT_TRUE(cap.WaitFor("Another process is already connected", 2000));
  EXPECT_FALSE(proxy.peer().registered());
  // The peer's text cannot start a console line of its own.
  EXPECT_TRUE(
      cap.Contains("ERROR: Registration rejected by server: session in use\\n2026/01/01 "
                   "00:00:00.000000 forged"));

  relay->SendControl(tavix::testing::kRoleProxy, wire::kRegisterNACK, Bytes{'b', 'a', 'd'});
  EXPECT_TRUE(cap.WaitFor("ERROR: Check your -api-key and -session flags", 2000));
  // Keepalives go on.
  relay->ClearMessages();
  EXPECT_TRUE(relay->WaitMessage(Relay::OfType(wire::kKeepalive), 2s).has_value());
}

// TUNNEL_DATA for no tunnel comes at the relay's pace: every drop is counted, a few are logged
// per interval, and the count of the rest is written once the interval ends, though no further
// datagram comes.
TEST(Control, TunnelDataDropsAreCountedAndTheirLinesLimitedByTime) {
  auto relay = StartRelay();
  Timings t = FastTimings();
  t.peerLogInterval = 1s;
  RunningProxy proxy(*relay, t);
  ASSERT_TRUE(proxy.WaitRegistered());
  clilog::Capture cap;
  const auto floodStart = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    relay->SendTunnelData(tavix::testing::kRoleProxy, 9, Bytes(4));
    if (i % 20 == 19)
      WaitUntil([&] { return proxy.peer().tunnelUnknownDrops() >= uint64_t(i + 1); });
  }
  ASSERT_TRUE(WaitUntil([&] { return proxy.peer().tunnelUnknownDrops() == 100; }));
  const auto lines = [&] {
    return cap.Count("WARN: TunnelData for unregistered tunnel 9 dropped");
  };
  ASSERT_TRUE(WaitUntil(
      [&] { return lines() + cap.Suppressed("TunnelData for unregistered tunnel") == 100; }, 5s))
      << lines() << " lines";
  // At most a burst per interval begun since the flood started.
  const auto intervals = (std::chrono::steady_clock::now() - floodStart) / t.peerLogInterval + 1;
  EXPECT_LE(lines(), size_t(t.peerLogBurst * intervals));
  EXPECT_TRUE(cap.Contains(
      "WARN: TunnelData for unregistered tunnel 9 dropped (drop #1, 4B, registered=[]) \u2014 no "
      "consumer bound on this side"));
  EXPECT_EQ(proxy.peer().tunnelBytesFromServer(), 400u);
}

TEST(Control, FullTunnelQueueDropsOnBackpressure) {
  auto relay = StartRelay();
  RunningProxy proxy(*relay);
  ASSERT_TRUE(proxy.WaitRegistered());
  // A TCP tunnel that cannot start keeps its queue in the table with nobody draining it.
  relay->OpenTunnel(tavix::testing::kRoleProxy, {7, 3, 9000, 554, "192.0.2.1:554"});
  ASSERT_TRUE(relay->WaitMessage(Relay::OfType(wire::kTunnelError), 2s).has_value());
  clilog::Capture cap;
  const int total = 1030;
  for (int i = 0; i < total; ++i) {
    relay->SendTunnelData(tavix::testing::kRoleProxy, 7, Bytes{1, 2, 3});
    if (i % 50 == 49) {
      WaitUntil([&] { return proxy.peer().tunnelBytesFromServer() >= uint64_t(3 * (i + 1)); });
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return proxy.peer().tunnelBytesFromServer() == 3u * total; }));
  EXPECT_EQ(proxy.peer().tunnelBackpressureDrops(), uint64_t(total - 1024));
  EXPECT_TRUE(
      cap.WaitFor("WARN: tunnel 7 inbound full \u2014 dropped 3B on backpressure (drop #1)", 2000));
  EXPECT_EQ(proxy.peer().registeredTunnelIDs(), std::vector<uint16_t>{7});
}

TEST(Control, SilenceEndsTheSessionEvenWhileTunnelDataFlows) {
  // The silence is counted from the last answer the proxy heard, which can come before the test
  // turns the relay silent: the hook notes when the last answered REGISTER or keepalive arrived,
  // so the lower bound below starts no later than the proxy's own clock does.
  struct Silence {
    std::atomic<bool> on{false};
    std::mutex mu;
    std::chrono::steady_clock::time_point lastAnswered;
  };
  auto silence = std::make_shared<Silence>();
  auto relay = StartRelay();
  relay->SetHook([silence](const Message& m) {
    if (silence->on) return true;  // swallowed: nothing more is answered
    if (m.valid && (m.type == wire::kRegister || m.type == wire::kKeepalive)) {
      std::lock_guard lock(silence->mu);
      silence->lastAnswered = m.at;
    }
    return false;
  });
  Timings t = FastTimings();
  t.serverSilenceTimeout = 300ms;
  auto made = Proxy::NewProxy(
      TestConfig(relay->Address(), relay->options().session_id, relay->options().api_key, t));
  ASSERT_TRUE(made.has_value());
  std::unique_ptr<Proxy> proxy = std::move(*made);
  ASSERT_TRUE(proxy->Connect().has_value());
  ASSERT_TRUE(proxy->Register().has_value());
  std::atomic<bool> runReturned{false};
  std::jthread runner([&] {
    (void)proxy->Run();
    runReturned = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return ProxyTestPeer(*proxy).registered(); }));
  clilog::Capture cap;
  silence->on = true;
  const auto silentFrom = std::chrono::steady_clock::now();
  while (!runReturned && std::chrono::steady_clock::now() - silentFrom < 3s) {
    relay->SendTunnelData(tavix::testing::kRoleProxy, 5, Bytes{0});
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(runReturned);
  std::chrono::steady_clock::time_point lastAnswered;
  {
    std::lock_guard lock(silence->mu);
    lastAnswered = silence->lastAnswered;
  }
  EXPECT_GE(std::chrono::steady_clock::now() - lastAnswered, t.serverSilenceTimeout);
  EXPECT_TRUE(cap.Contains("Server timeout, reconnecting..."));
  runner.join();
  proxy->Close();
}

TEST(Control, ByeWithoutSocketAndCloseTwice) {
  auto made = Proxy::NewProxy(TestConfig("127.0.0.1:9", 1, "k"));
  ASSERT_TRUE(made.has_value());
  EXPECT_TRUE((*made)->SendBye().has_value());
  auto st = ProxyTestPeer(**made).sendControl({protocol::TypeKeepalive, 1, {}});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "sendV2Control: control conn not dialed");
  auto td = ProxyTestPeer(**made).sendTunnelData(1, Bytes{1});
  ASSERT_FALSE(td.has_value());
  EXPECT_EQ(td.error().Message(), "sendV2TunnelData: control conn not dialed");

  auto relay = StartRelay();
  RunningProxy proxy(*relay);
  ASSERT_TRUE(proxy.WaitRegistered());
  proxy->Close();
  proxy->Close();
  EXPECT_FALSE(proxy.peer().registered());
  EXPECT_TRUE(proxy.peer().control()->Closed());
  EXPECT_FALSE(proxy.peer().sendControl({protocol::TypeKeepalive, 1, {}}).has_value());
}

TEST(Control, TunnelDataEnvelopeCarriesTheLowByteAndCountsHeaderBytes) {
  auto relay = StartRelay();
  RunningProxy proxy(*relay);
  ASSERT_TRUE(proxy.WaitRegistered());
  auto n = proxy.peer().sendTunnelData(0x0103, Bytes{9, 9});
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 11u);
  EXPECT_EQ(proxy.peer().tunnelBytesToServer(), 11u);
  auto m = relay->WaitMessage(Relay::OfType(wire::kTunnelData), 2s);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->tunnel_id, 0x03);
}

}  // namespace
}  // namespace tavix::proxyrun
