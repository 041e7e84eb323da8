/*
 * Plays the relay against a running client session and judges the client by two outputs: the
 * control messages it sends back and the log lines it writes. Handling happens on the session's
 * own tasks, so a check first waits for a reply or a log line that marks the point reached. To
 * prove that something did not happen, a test sends a marker behind the input and looks once the
 * marker has been answered. The later tests shorten the timings through the config hook, so that
 * time-outs fire within milliseconds.
 */
#include <gtest/gtest.h>

#include "clientrun/client_harness_test.h"
#include "clilog/clilog.h"

namespace tavix::clientrun {
namespace {

using namespace testsupport;

TEST(ControlChannel, PingIsAnsweredWithTheSameTenBytes) {
  Session s;
  s.Run();
  ASSERT_TRUE(s.relay->Ping(testing::kRoleClient, 0x0102, 5));
  auto pong = s.relay->WaitMessage(Relay::OfType(wire::kPong), 2s);
  ASSERT_TRUE(pong);
  // Two bytes of 0x0102, then 5 as eight bytes, both big-endian: ten bytes in all.
  EXPECT_EQ(pong->payload, (Bytes{0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x05}));
  EXPECT_EQ(pong->session_id, s.cfg.SessionID);

  // Longer payloads are answered with their first ten bytes; shorter ones are refused.
  clilog::Capture logs;
  // Drops the first PONG, which would otherwise satisfy the next wait and spoil the final count.
  s.relay->ClearMessages();
  ASSERT_TRUE(s.Send(wire::kPing, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0xaa, 0xbb}));
  pong = s.relay->WaitMessage(Relay::OfType(wire::kPong), 2s);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->payload, (Bytes{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  // Nine bytes are one too few. The log line shows the PING was handled, so a count still at 1
  // means it got no answer.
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
  // PEER_TIMEOUT carries big-endian seconds: 0x00 0x1e is 30, while a single byte is ignored
  // without a line. Unknown types are logged in hex, so 26 appears as 1a.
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
    // A PONG left here would end the next case's wait at once, before its message had been
    // handled.
    s.relay->ClearMessages();
    if (c.line.empty()) {
      // The streamed text is evaluated only when the check fails, so front() is never called on an
      // empty list.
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
  // Eight bytes, one short of the nine-byte envelope header.
  ASSERT_TRUE(s.relay->SendRaw(testing::kRoleClient, Bytes{'T', 'V', 2, 16, 0, 0, 0, 1}));
  EXPECT_TRUE(logs.WaitFor("Invalid v2 envelope (8 bytes): truncated packet", 2000));
  // PING is a control message and belongs on tunnel 0; on tunnel 3 its type, 0x16, is unexpected.
  ASSERT_TRUE(s.relay->SendRaw(testing::kRoleClient, wire::Envelope(wire::kPing, 1, 3, {})));
  EXPECT_TRUE(logs.WaitFor("Tunnel 3: unexpected v2 type 0x16", 2000));
  // A bare 9-byte header on tunnel 0 is a control message with an empty payload.
  ASSERT_TRUE(s.relay->SendRaw(testing::kRoleClient, wire::Envelope(wire::kWaitPeer, 1, 0, {})));
  EXPECT_TRUE(logs.WaitFor("Waiting for proxy...", 2000));
}

TEST(ControlChannel, PeerDrivenLinesAreRateLimited) {
  Session s({}, [](Config& cfg) { cfg.timings.peerLogInterval = 300ms; });
  s.Run();
  struct Case {
    const char* line;
    Bytes datagram;
  } cases[] = {
      {"Invalid v2 envelope (", Bytes{'T', 'V', 2, 16, 0, 0, 0, 1}},
      {"Unknown message type: ", wire::Envelope(26, 1, 0, {})},
      {"Tunnel 3: unexpected v2 type", wire::Envelope(wire::kPing, 1, 3, {})},
  };
  for (const auto& c : cases) {
    std::this_thread::sleep_for(s.cfg.timings.peerLogInterval);  // a fresh window for each kind
    clilog::Capture logs;
    // Small enough for the receive buffer: the marker after the flood must arrive.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(s.relay->SendRaw(testing::kRoleClient, c.datagram));
    ASSERT_TRUE(s.relay->SendRaw(testing::kRoleClient, wire::Envelope(wire::kWaitPeer, 1, 0, {})));
    ASSERT_TRUE(logs.WaitFor("Waiting for proxy...", 3000)) << c.line;
    // The marker was sent last, so the flood has been handled by now: exactly the burst was
    // written and the rest of the 100 were only counted.
    EXPECT_EQ(logs.Count(c.line), static_cast<size_t>(s.cfg.timings.peerLogBurst)) << c.line;
    std::this_thread::sleep_for(s.cfg.timings.peerLogInterval);  // the next window
    // With the window over, one more datagram of the same kind brings out the count of the lines
    // held back.
    ASSERT_TRUE(s.relay->SendRaw(testing::kRoleClient, c.datagram));
    EXPECT_TRUE(logs.WaitFor("similar lines suppressed", 3000)) << c.line;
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
  // A reconnect would register again, so a single REGISTER shows that the first session is still
  // the one running.
  EXPECT_EQ(s.relay->Count(Relay::OfType(wire::kRegister)), 1u);
}

TEST(ControlChannel, WatchdogEndsASessionWhoseTunnelsCarryNothing) {
  clilog::Capture logs;
  Session s({}, [](Config& c) { c.timings.tunnelActivityTimeout = 300ms; });
  s.Run();
  // Without a tunnel the watchdog never fires.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(logs.Contains("Tunnel watchdog"));

  // Taken before the tunnel opens, so the measured time can only be longer than the watchdog's own
  // and the lower bound holds.
  auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.relay->OpenTunnel(testing::kRoleClient, Open(4, 4)));
  ASSERT_TRUE(logs.WaitFor("Tunnel watchdog: no activity for 300ms, reconnecting...", 3000));
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 300ms);
  // The second REGISTER shows that the cancelled session was followed by a new one.
  EXPECT_TRUE(s.relay->WaitCount(Relay::OfType(wire::kRegister), 2, 3s));
}

TEST(ControlChannel, TunnelDataKeepsTheWatchdogAway) {
  clilog::Capture logs;
  Session s({}, [](Config& c) { c.timings.tunnelActivityTimeout = 300ms; });
  s.Run();
  ASSERT_TRUE(s.relay->OpenTunnel(testing::kRoleClient, Open(5, 5, 0, FreeUdpPort())));
  // Twelve sends 50 ms apart last about 600 ms, twice the time-out, while each gap stays well
  // below 300 ms. Only the data can have kept the session alive.
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(s.relay->SendTunnelData(testing::kRoleClient, 5, {1, 2, 3}));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(logs.Contains("Tunnel watchdog"));
}

}  // namespace
}  // namespace tavix::clientrun
