#include <gtest/gtest.h>

#include "clientrun/client_harness_test.h"
#include "clilog/clilog.h"
#include "fixtures/heap_in_use.h"

namespace tavix::clientrun {
namespace {

using namespace testsupport;
using testing::kRoleClient;

std::function<bool(const Message&)> TunnelMsg(uint8_t type, uint16_t id) {
  return [type, id](const Message& m) {
    return m.valid && m.type == type && m.payload.size() >= 2 && wire::U16(&m.payload[0]) == id;
  };
}

std::function<bool(const Message&)> TunnelRegister(uint8_t id) {
  return [id](const Message& m) {
    return m.valid && m.type == wire::kTunnelRegister && m.tunnel_id == id;
  };
}

uint16_t PortOf(const std::string& hostPort) {
  return static_cast<uint16_t>(std::stoi(hostPort.substr(hostPort.rfind(':') + 1)));
}

TEST(TunnelTable, MavlinkTunnelListensOnTheConfiguredPortAndRegisters) {
  clilog::Capture logs;
  Session s;
  s.Run();
  const uint16_t port = PortOf(s.cfg.MavlinkListen);
  ASSERT_TRUE(s.relay->OpenTunnel(kRoleClient, Open(1, 2, 0, 0)));
  auto ready = s.relay->WaitMessage(TunnelMsg(wire::kTunnelReady, 1), 2s);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->payload, (Bytes{0, 1, uint8_t(port >> 8), uint8_t(port)}));
  EXPECT_TRUE(logs.Contains("Opening tunnel: id=1 type=2 server_port=0 local_port=" +
                            std::to_string(port)));
  EXPECT_TRUE(
      logs.WaitFor("MAVLink tunnel ready (v2 mux): listening on " + s.cfg.MavlinkListen, 2000));
  EXPECT_TRUE(WaitUntil([&] { return s.relay->TunnelBound(kRoleClient, 1); }, 2s));
}

TEST(TunnelTable, RTSPTunnelIsStoredForRoutingOnly) {
  clilog::Capture logs;
  Session s;
  s.Run();
  const uint16_t port = PortOf(s.cfg.RTSPListen);
  ASSERT_TRUE(s.relay->OpenTunnel(kRoleClient, Open(9, 4, 7000)));
  auto ready = s.relay->WaitMessage(TunnelMsg(wire::kTunnelReady, 9), 2s);
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->payload, (Bytes{0, 9, uint8_t(port >> 8), uint8_t(port)}));
  EXPECT_TRUE(logs.Contains("Tunnel 9: RTSP listener already active on port " +
                            std::to_string(port) + ", skipping bind (tunnel stored for routing)"));
  EXPECT_FALSE(logs.Contains("Opening tunnel"));
  // No queue and no registration: its datagrams are dropped.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(s.relay->Count(TunnelRegister(9)), 0u);
}

TEST(TunnelTable, RepeatedOpenReRegistersThreeTimesWithoutRebuilding) {
  clilog::Capture logs;
  Session s;
  s.Run();
  ASSERT_TRUE(s.relay->OpenTunnel(kRoleClient, Open(9, 4)));
  ASSERT_TRUE(s.relay->WaitMessage(TunnelMsg(wire::kTunnelReady, 9), 2s));
  // A repeat with another type is not looked at.
  ASSERT_TRUE(s.relay->OpenTunnel(kRoleClient, Open(9, 2)));
  ASSERT_TRUE(s.relay->WaitCount(TunnelRegister(9), 3, 2s));
  std::this_thread::sleep_for(250ms);
  auto regs = s.relay->Messages(TunnelRegister(9));
  ASSERT_EQ(regs.size(), 3u);
  // Spaced by the 50ms re-register interval, not sent back to back. The times are taken where the
  // relay reads them, so one late read shortens the next gap: allow for that on a loaded machine.
  EXPECT_GE(regs[1].at - regs[0].at, 25ms);
  EXPECT_GE(regs[2].at - regs[1].at, 25ms);
  EXPECT_EQ(regs[0].raw.size(), 42u);
  EXPECT_EQ(regs[0].payload[0], 2);
  EXPECT_EQ(Bytes(regs[0].payload.begin() + 1, regs[0].payload.end()),
            Relay::TunnelRegisterMAC(s.cfg.APIKey, 2, s.cfg.SessionID, 9));
  EXPECT_EQ(s.relay->Count(TunnelMsg(wire::kTunnelReady, 9)), 1u);
  EXPECT_TRUE(logs.Contains(
      "Tunnel 9 already exists, re-registering for relay (tvx-6enx post-reconnect heal)"));
  EXPECT_TRUE(s.relay->TunnelBound(kRoleClient, 9));
}

TEST(TunnelTable, UnservedTunnelsAreRefusedWithTheirErrorText) {
  clilog::Capture logs;
  Session s;
  s.Run();
  // A port already held makes the MAVLink tunnel fail to listen.
  auto holder = base::net::UDPSocket::Bind(s.cfg.MavlinkListen);
  ASSERT_TRUE(holder);
  struct Case {
    uint16_t id;
    uint8_t type;
    std::string prefix;
  };
  for (const auto& c : std::vector<Case>{
           {11, 1, "unsupported tunnel type for client: 1 (expected LISTEN or FORWARD types)"},
           {12, 3, "unsupported tunnel type for client: 3 (expected LISTEN or FORWARD types)"},
           {13, 2, "listen local: "},
       }) {
    ASSERT_TRUE(s.relay->OpenTunnel(kRoleClient, Open(c.id, c.type)));
    auto err = s.relay->WaitMessage(TunnelMsg(wire::kTunnelError, c.id), 2s);
    ASSERT_TRUE(err) << c.id;
    ASSERT_EQ(err->payload.size(), 34u);
    std::string text(err->payload.begin() + 2, err->payload.end());
    // Long texts are cut to their first 32 bytes.
    EXPECT_TRUE(text.starts_with(c.prefix.substr(0, 32))) << c.id << ": " << text;
    EXPECT_TRUE(logs.WaitFor(
        "Tunnel " + std::to_string(c.id) + " failed: " + c.prefix.substr(0, 20), 2000));
  }
  EXPECT_EQ(s.relay->Count(Relay::OfType(wire::kTunnelReady)), 0u);
  // The refused entries stay in the table: a stored type-3 entry counts as an RTSP tunnel.
  clilog::Capture again;
  ASSERT_TRUE(s.relay->OpenTunnel(kRoleClient, Open(12, 3)));
  EXPECT_TRUE(again.WaitFor("Tunnel 12 already exists", 2000));
}

TEST(TunnelTable, CloseTimeoutAndPeerDownDropTunnels) {
  clilog::Capture logs;
  Session s;
  s.Run();
  const std::vector<uint16_t> ports = {FreeUDPPort(), FreeUDPPort(), FreeUDPPort()};
  for (uint16_t id = 1; id <= 3; ++id) {
    ASSERT_TRUE(s.relay->OpenTunnel(kRoleClient, Open(uint16_t(20 + id), 5, 0, ports[id - 1])));
    ASSERT_TRUE(s.relay->WaitMessage(TunnelMsg(wire::kTunnelReady, 20 + id), 2s));
  }
  ASSERT_TRUE(s.relay->CloseTunnel(kRoleClient, 21));
  EXPECT_TRUE(logs.WaitFor("Dropped tunnel: id=21 reason=closed", 2000));
  ASSERT_TRUE(s.Send(wire::kTunnelTimeout, {0, 22}));
  EXPECT_TRUE(logs.WaitFor("Dropped tunnel: id=22 reason=server-side idle timeout", 2000));

  // Data for a dropped tunnel no longer reaches its port.
  auto player = base::net::UDPSocket::Bind("127.0.0.1:" + std::to_string(ports[0]));
  ASSERT_TRUE(player);
  ASSERT_TRUE(s.relay->SendTunnelData(kRoleClient, 21, {1, 2, 3}));
  Bytes buf(64);
  EXPECT_FALSE((*player)->Recv(buf, 200ms).has_value());

  // PEER_STATUS down removes the rest without "Dropped tunnel" lines.
  ASSERT_TRUE(s.relay->OpenTunnel(kRoleClient, Open(30, 4)));
  ASSERT_TRUE(s.relay->OpenTunnel(kRoleClient, Open(31, 1)));
  ASSERT_TRUE(s.relay->WaitMessage(TunnelMsg(wire::kTunnelError, 31), 2s));
  clilog::Capture down;
  ASSERT_TRUE(s.Send(wire::kPeerStatus, {0}));
  ASSERT_TRUE(down.WaitFor("Proxy disconnected", 2000));
  ASSERT_TRUE(s.relay->Ping(kRoleClient, 1, 1));
  ASSERT_TRUE(s.relay->WaitMessage(Relay::OfType(wire::kPong), 2s));
  EXPECT_EQ(down.Count("Dropped tunnel"), 0u);
  // Every id is free again: a new OPEN_TUNNEL builds a new tunnel instead of re-registering.
  ASSERT_TRUE(s.relay->OpenTunnel(kRoleClient, Open(30, 4)));
  ASSERT_TRUE(s.relay->WaitCount(TunnelMsg(wire::kTunnelReady, 30), 2, 2s));
  EXPECT_FALSE(down.Contains("already exists"));
}

TEST(TunnelTable, RTPTunnelForwardsToItsLocalPort) {
  Session s;
  s.Run();
  auto player = base::net::UDPSocket::Bind("127.0.0.1:0");
  ASSERT_TRUE(player);
  const uint16_t port = (*player)->LocalAddr().Port();
  ASSERT_TRUE(s.relay->OpenTunnel(kRoleClient, Open(40, 5, 0, port)));
  auto ready = s.relay->WaitMessage(TunnelMsg(wire::kTunnelReady, 40), 2s);
  ASSERT_TRUE(ready);
  EXPECT_EQ(wire::U16(&ready->payload[2]), port);
  EXPECT_TRUE(WaitUntil([&] { return s.relay->TunnelBound(kRoleClient, 40); }, 2s));
  ASSERT_TRUE(s.relay->SendTunnelData(kRoleClient, 40, {0x80, 96, 0, 1}));
  Bytes buf(64);
  auto n = (*player)->Recv(buf, 2s);
  ASSERT_TRUE(n);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + *n), (Bytes{0x80, 96, 0, 1}));
}

// With NACKs on each RTP forward tunnel gets an emitter; a relay that opens and closes one tunnel
// again and again must not leave an emitter behind for each.
TEST(TunnelTable, ReopenedRTPTunnelsLeaveNothingBehind) {
  Session s({}, [](Config& cfg) { cfg.EnableNACK = true; });
  s.Run();
  const uint16_t player = FreeUDPPort();
  const auto cycle = [&](int n) {
    for (int i = 0; i < n; ++i) {
      s.relay->ClearMessages();
      ASSERT_TRUE(s.relay->OpenTunnel(kRoleClient, Open(40, 5, 0, player)));
      ASSERT_TRUE(s.relay->WaitMessage(TunnelMsg(wire::kTunnelReady, 40), 2s));
      ASSERT_TRUE(s.relay->CloseTunnel(kRoleClient, 40));
    }
  };
  clilog::Capture logs;  // quiets the lines; declared before the heap is first counted
  cycle(20);             // every first-use allocation made
  const int64_t before = testfixtures::HeapInUse();
  cycle(1000);
  s.relay->ClearMessages();
  int64_t after = 0;
  // Generous against the allocator's own noise; an emitter left behind per tunnel is far more.
  EXPECT_TRUE(WaitUntil(
      [&] {
        after = testfixtures::HeapInUse();
        return after <= before + (256 << 10);
      },
      3s))
      << "heap before " << before << ", after " << after;
}

TEST(ControlChannel, PingIsAnsweredWithTheSameTenBytes) {
  Session s;
  s.Run();
  ASSERT_TRUE(s.relay->Ping(testing::kRoleClient, 0x0102, 5));
  auto pong = s.relay->WaitMessage(Relay::OfType(wire::kPong), 2s);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->payload, (Bytes{0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x05}));
  EXPECT_EQ(pong->session_id, s.cfg.SessionID);

  // Longer payloads are answered with their first ten bytes; shorter ones are refused.
  clilog::Capture logs;
  s.relay->ClearMessages();
  ASSERT_TRUE(s.Send(wire::kPing, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0xaa, 0xbb}));
  pong = s.relay->WaitMessage(Relay::OfType(wire::kPong), 2s);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->payload, (Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  ASSERT_TRUE(s.Send(wire::kPing, Bytes(9, 1)));
  EXPECT_TRUE(logs.WaitFor("Invalid PING: truncated packet", 2000));
  EXPECT_EQ(s.relay->Count(Relay::OfType(wire::kPong)), 1u);
}

TEST(ControlChannel, DispatchLogLines) {
  Session s;
  clilog::Capture startup;
  s.Run();
  // The session's own start-up lines must not land in the first case's capture.
  ASSERT_TRUE(startup.WaitFor("RTSP listener ready on", 3000));
  struct Case {
    uint8_t type;
    Bytes payload;
    std::string line;  // empty: nothing is logged
  };
  const std::vector<Case> cases = {
      {wire::kWaitPeer, {}, "Waiting for proxy..."},
      {wire::kACK, {}, "Registered with server"},
      {wire::kPeerTimeout, {0x00, 0x1e}, "Peer timeout: 30 seconds"},
      {wire::kPeerTimeout, {0x00}, ""},
      {26, {}, "Unknown message type: 1a"},
      {wire::kPeerStatus, {1}, "Proxy connected"},
      {wire::kPeerStatus, {}, "Invalid PEER_STATUS: truncated packet"},
      {wire::kOpenTunnel, {0, 1, 2}, "Invalid OPEN_TUNNEL: truncated packet"},
      {wire::kOpenTunnel, {0, 1, 2, 0, 0, 0, 0, 5, 'a'}, "Invalid OPEN_TUNNEL: truncated packet"},
      {wire::kCloseTunnel, {7}, "Invalid CLOSE_TUNNEL: truncated packet"},
      {wire::kTunnelTimeout, {}, "Invalid TUNNEL_TIMEOUT: truncated packet"},
      {wire::kCloseTunnel, {0, 99}, ""},  // unknown tunnel: silent
      {wire::kKeepaliveACK, {}, ""},
  };
  for (const auto& c : cases) {
    clilog::Capture logs;
    ASSERT_TRUE(s.Send(c.type, c.payload));
    // A PING after each case marks the point by which the case has been handled.
    ASSERT_TRUE(s.relay->Ping(testing::kRoleClient, 1, 1));
    ASSERT_TRUE(s.relay->WaitCount(Relay::OfType(wire::kPong), 1, 2s));
    s.relay->ClearMessages();
    if (c.line.empty()) {
      EXPECT_TRUE(logs.Messages().empty()) << int(c.type) << ": " << logs.Messages().front();
    } else {
      EXPECT_TRUE(logs.Contains(c.line)) << c.line;
    }
  }
}

TEST(ControlChannel, MalformedDatagramsAreLoggedAndSkipped) {
  Session s;
  s.Run();
  clilog::Capture logs;
  ASSERT_TRUE(s.relay->SendRaw(testing::kRoleClient, Bytes{'T', 'V', 2, 16, 0, 0, 0, 1}));
  EXPECT_TRUE(logs.WaitFor("Invalid v2 envelope (8 bytes): truncated packet", 2000));
  ASSERT_TRUE(s.relay->SendRaw(testing::kRoleClient, wire::Envelope(wire::kPing, 1, 3, {})));
  EXPECT_TRUE(logs.WaitFor("Tunnel 3: unexpected v2 type 0x16", 2000));
  // A bare 9-byte header on tunnel 0 is a control message with an empty payload.
  ASSERT_TRUE(s.relay->SendRaw(testing::kRoleClient, wire::Envelope(wire::kWaitPeer, 1, 0, {})));
  EXPECT_TRUE(logs.WaitFor("Waiting for proxy...", 2000));
}

// A relay sending garbage, unknown types or any message that writes a line, datagram after
// datagram, gets a few lines of each kind per interval, and the count of what was held back
// is logged with the next line that passes. Each case's datagrams are sent in turn: an open and a
// close (or time-out) of one id write their lines each time; the last cases open a new tunnel
// each time, whose lines come from its start task. The limiters' clock is moved by hand: a
// case's whole flood falls in one interval however long the session takes to handle it.
TEST(ControlChannel, PeerDrivenLinesAreRateLimited) {
  const uint16_t gcsPort = FreeUDPPort();
  auto clock = std::make_shared<FakeClock>();
  Session s({}, [gcsPort, clock](Config& cfg) {
    cfg.timings.now = FakeClock::Of(clock);
    // Every MAVLink tunnel binds the port its OPEN_TUNNEL names (0: a free one).
    cfg.MavlinkListen = "127.0.0.1:0";
    cfg.GCSMavlink = "127.0.0.1:" + std::to_string(gcsPort);
    cfg.EnableNACK = true;
    cfg.RTPBuffer = 20ms;
  });
  s.Run();
  const uint32_t sid = s.cfg.SessionID;
  const auto open = [sid](uint16_t id, uint8_t type, uint16_t localPort = 0) {
    return wire::Envelope(wire::kOpenTunnel, sid, 0, Open(id, type, 0, localPort).Payload());
  };
  const auto idMessage = [sid](uint8_t type, uint16_t id) {
    return wire::Envelope(type, sid, 0, {uint8_t(id >> 8), uint8_t(id)});
  };
  const uint16_t player = FreeUDPPort();
  // Small enough for the receive buffer: the marker after the flood must arrive.
  constexpr int kFlood = 100;
  // Tunnels that start hold sockets and tasks: fewer of them, still well over a burst.
  constexpr int kStarted = 20;
  // A new tunnel each time (ids from `first`, one more for after the flood), each of which starts.
  const auto fresh = [&](uint16_t first, uint8_t type, uint16_t localPort) {
    std::vector<Bytes> d;
    for (uint16_t id = first; id <= first + kStarted; ++id) d.push_back(open(id, type, localPort));
    return d;
  };
  struct Line {
    const char* text;
    const char* what;  // the kind named in the note of what was held back
  };
  struct Case {
    std::vector<Line> lines;
    std::vector<Bytes> datagrams;
    // The lines are written as each tunnel starts, before its TUNNEL_READY.
    bool started = false;
    int flood = kFlood;
  } cases[] = {
      {{{"Invalid v2 envelope (", "Invalid v2 envelope"}}, {Bytes{'T', 'V', 2, 16, 0, 0, 0, 1}}},
      {{{"Unknown message type: ", "Unknown message type"}}, {wire::Envelope(26, 1, 0, {})}},
      {{{"Tunnel 3: unexpected v2 type", "Unknown message type"}},
       {wire::Envelope(wire::kPing, 1, 3, {})}},
      // A relay repeating its control messages; the registration is back after the second.
      {{{"ERROR: Registration rejected by server: bad", "Registration rejected by server"},
        {"ERROR: Check your -api-key and -session flags", "Registration rejected by server"}},
       {wire::Envelope(wire::kRegisterNACK, sid, 0, B("bad"))}},
      {{{"Registered with server", "Registered with server"}},
       {wire::Envelope(wire::kACK, sid, 0, {})}},
      {{{"Waiting for proxy...", "Waiting for peer"}},
       {wire::Envelope(wire::kWaitPeer, sid, 0, {})}},
      {{{"Peer timeout: 30 seconds", "Peer timeout"}},
       {wire::Envelope(wire::kPeerTimeout, sid, 0, {0x00, 0x1e})}},
      {{{"Proxy connected", "Proxy connected or disconnected"}},
       {wire::Envelope(wire::kPeerStatus, sid, 0, {1})}},
      {{{"Proxy disconnected", "Proxy connected or disconnected"}},
       {wire::Envelope(wire::kPeerStatus, sid, 0, {0})}},
      {{{"Invalid REQUEST_TUNNEL_NACK: ", "Invalid REQUEST_TUNNEL_NACK"}},
       {wire::Envelope(wire::kRequestTunnelNACK, sid, 0, {0, 7})}},
      {{{"RTSP tunnel rejected by server: ", "RTSP tunnel rejected by server"}},
       {wire::Envelope(wire::kRequestTunnelNACK, sid, 0, {0, 7, 1})}},
      // A type the client cannot serve: its start fails at once.
      {{{"Opening tunnel: id=12 ", "Opening tunnel"}},
       {open(12, 1), idMessage(wire::kCloseTunnel, 12)}},
      {{{"Dropped tunnel: id=13 reason=closed", "Dropped tunnel"}},
       {open(13, 1), idMessage(wire::kCloseTunnel, 13)}},
      {{{"Dropped tunnel: id=14 reason=server-side idle timeout", "Dropped tunnel"}},
       {open(14, 1), idMessage(wire::kTunnelTimeout, 14)}},
      {{{"Tunnel 15: RTSP listener already active on port ", "RTSP listener already active"}},
       {open(15, 4), idMessage(wire::kCloseTunnel, 15)}},
      {{{"RTP forward started (v2 mux): tunnel ", "RTP forward started"},
        {"[RTP] server->local jitter buffer enabled: ", "RTP jitter buffer enabled"},
        {"[RTP] NACK emitter enabled on ", "RTP NACK emitter enabled"}},
       fresh(20, 5, player),
       true,
       kStarted},
      {{{"MAVLink tunnel ready (v2 mux): listening on ", "MAVLink tunnel ready"},
        {"MAVLink: using default GCS address ", "MAVLink default GCS address"}},
       fresh(50, 2, 0),
       true,
       kStarted},
  };
  const int burst = s.cfg.timings.peerLogBurst;
  const auto interval = s.cfg.timings.peerLogInterval;
  for (const auto& c : cases) {
    const auto datagram = [&c](int i) { return c.datagrams[size_t(i) % c.datagrams.size()]; };
    const std::string first = c.lines.front().text;
    clock->Advance(interval);  // a fresh window for each kind
    clilog::Capture logs;
    s.relay->ClearMessages();
    for (int i = 0; i < c.flood; ++i) ASSERT_TRUE(s.relay->SendRaw(kRoleClient, datagram(i)));
    // The session reads its datagrams in order and writes each line before it goes on, so the
    // flood has been handled once a PING after it is answered; a started tunnel's lines are
    // written before its TUNNEL_READY.
    ASSERT_TRUE(s.relay->Ping(kRoleClient, 1, 1));
    ASSERT_TRUE(s.relay->WaitCount(Relay::OfType(wire::kPong), 1, 10s)) << first;
    if (c.started) {
      ASSERT_TRUE(s.relay->WaitCount(Relay::OfType(wire::kTunnelReady), c.flood, 10s)) << first;
    }
    // One interval: one burst of each line.
    for (const auto& l : c.lines) EXPECT_EQ(logs.Count(l.text), size_t(burst)) << l.text;
    clock->Advance(interval);  // the next window
    ASSERT_TRUE(s.relay->SendRaw(kRoleClient, datagram(c.flood)));
    for (const auto& l : c.lines) {
      EXPECT_TRUE(WaitUntil([&] { return logs.Suppressed(l.what) > 0; }, 3s)) << l.text;
    }
    // Every line of this datagram written before the next case's window is waited for.
    ASSERT_TRUE(s.relay->Ping(kRoleClient, 2, 2));
    ASSERT_TRUE(s.relay->WaitCount(Relay::OfType(wire::kPong), 2, 10s)) << first;
    if (c.started) {
      ASSERT_TRUE(s.relay->WaitCount(Relay::OfType(wire::kTunnelReady), c.flood + 1, 10s)) << first;
    }
  }
}

TEST(ControlChannel, KeepalivesFlowAndTheSessionOutlivesThemWhileTheRelayAnswers) {
  clilog::Capture logs;
  Session s({}, [](Config& c) { c.timings.serverSilenceTimeout = 300ms; });
  s.Run();
  ASSERT_TRUE(s.relay->WaitCount(Relay::OfType(wire::kKeepalive), 15, 5s));
  for (const auto& m : s.relay->Messages(Relay::OfType(wire::kKeepalive))) {
    EXPECT_TRUE(m.payload.empty());
  }
  EXPECT_FALSE(logs.Contains("Server timeout"));
  EXPECT_EQ(s.relay->Count(Relay::OfType(wire::kRegister)), 1u);
}

}  // namespace
}  // namespace tavix::clientrun
