#include <gtest/gtest.h>

#include "base/crypto.h"
#include "clientrun/client_harness_test.h"
#include "clientrun/rtsp_listener_harness_test.h"
#include "clilog/clilog.h"
#include "fixtures/proc/proc_counts.h"

namespace tavix::clientrun {
namespace {

using namespace testsupport;
using testing::kRoleClient;
namespace net = base::net;

TEST(RTSPListener, KnownTunnelIsRelayedByteForByteBothWays) {
  clilog::Capture logs;
  RelayPort relayPort;
  Session s;
  RunWithTunnel(logs, s, relayPort);

  auto gcs = DialGCS(s);
  ASSERT_TRUE(gcs);
  const std::string request = "OPTIONS rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  ASSERT_TRUE(gcs->Write(request, 2s));
  auto relayConn = relayPort.Accept();
  ASSERT_TRUE(relayConn);
  EXPECT_EQ(ReadN(*relayConn, 42), ConnectEnvelope(s, kTunnel));
  EXPECT_EQ(ReadN(*relayConn, request.size()), B(request));

  const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
  ASSERT_TRUE(relayConn->Write(reply, 2s));
  EXPECT_EQ(ReadN(*gcs, reply.size()), B(reply));

  EXPECT_TRUE(logs.WaitFor("RTSP tunnel connected: GCS=" + gcs->LocalAddr().ToString() +
                               " server=127.0.0.1:" + std::to_string(relayPort.port()),
                           2000));
  EXPECT_TRUE(logs.WaitFor("[RTSP] -> OPTIONS rtsp://127.0.0.1/live", 2000));
  EXPECT_TRUE(logs.WaitFor("[RTSP] <- 200 OK", 2000));
  EXPECT_EQ(s.relay->Count(Relay::OfType(wire::kRequestTunnel)), 0u);

  // The GCS leaves: the relay side sees the end, and once it ends too the pair is closed.
  ASSERT_TRUE(gcs->CloseWrite());
  EXPECT_TRUE(SeesEOF(*relayConn));
  EXPECT_FALSE(logs.Contains("RTSP connection closed"));
  relayConn->Close();
  EXPECT_TRUE(SeesEOF(*gcs));
  EXPECT_TRUE(logs.WaitFor("RTSP connection closed", 2000));
}

// Every carried connection holds a relay connection and tasks: a flood of new local connections
// must not grow them without limit. Beyond the cap, while no holder has been idle long enough to
// give way, connections are closed at once; a few of them are logged per interval, and the count
// of the rest is written once the interval ends, though no further connection comes.
TEST(RTSPListener, AFloodOfStationConnectionsIsCappedAndTheRestClosed) {
  clilog::Capture logs;
  RelayPort relayPort;
  Session s({}, [](Config& c) {
    c.timings.rtspGiveWayAfter = 60s;  // the flood's own connections never give way here
    c.timings.peerLogInterval = 1s;
  });
  RunWithTunnel(logs, s, relayPort);

  const size_t threadsBefore = testing::ThreadCount();
  const size_t fdsBefore = testing::DescriptorCount();
  constexpr int kFlood = 100;
  constexpr int kCap = 8;  // RTSPListener::kMaxConnections
  std::vector<std::unique_ptr<net::TCPConn>> gcs;
  const auto floodStart = std::chrono::steady_clock::now();
  for (int i = 0; i < kFlood; ++i) {
    gcs.push_back(DialGCS(s));
    ASSERT_TRUE(gcs.back());
  }
  const std::string refused = "RTSP connection from GCS refused";
  const auto lines = [&] { return logs.Count(refused + ": 127.0.0.1:"); };
  ASSERT_TRUE(WaitUntil([&] { return lines() + logs.Suppressed(refused) == kFlood - kCap; }, 10s))
      << lines() << " lines, " << logs.Suppressed(refused) << " suppressed";
  // At most a burst per interval begun since the flood started.
  const auto intervals = (std::chrono::steady_clock::now() - floodStart) / 1s + 1;
  EXPECT_LE(lines(), size_t(s.cfg.timings.peerLogBurst * intervals));
  EXPECT_TRUE(logs.Contains(refused + ": " + gcs[kCap]->LocalAddr().ToString() +
                            " (8 connections open already)"));
  EXPECT_TRUE(SeesEOF(*gcs.back()));
  // The first ones are carried: their envelopes reach the relay's port.
  auto relayed = relayPort.Accept();
  ASSERT_TRUE(relayed);
  EXPECT_EQ(ReadN(*relayed, 42), ConnectEnvelope(s, kTunnel));

  // Our own kFlood sockets, and per carried connection its accepted socket, its relay connection
  // and a handler with two copy tasks.
  EXPECT_LE(testing::ThreadCount(), threadsBefore + 3 * kCap + 8);
  EXPECT_LE(testing::DescriptorCount(), fdsBefore + kFlood + 2 * kCap + 8);
}

// Idle local connections holding every slot cannot lock the station out: once they have carried
// nothing for the give-way time, the one idle longest makes room for the station's connection,
// which is then carried as any other.
TEST(RTSPListener, IdleConnectionsHoldingEverySlotGiveWayToTheStation) {
  clilog::Capture logs;
  RelayPort relayPort;
  Session s({}, [](Config& c) { c.timings.rtspGiveWayAfter = 300ms; });
  RunWithTunnel(logs, s, relayPort);

  constexpr int kCap = 8;
  std::vector<std::unique_ptr<net::TCPConn>> idle, idleRelayed;
  for (int i = 0; i < kCap; ++i) {
    idle.push_back(DialGCS(s));
    ASSERT_TRUE(idle.back());
    idleRelayed.push_back(relayPort.Accept());  // in order: each is carried before the next
    ASSERT_TRUE(idleRelayed.back());
    EXPECT_EQ(ReadN(*idleRelayed.back(), 42), ConnectEnvelope(s, kTunnel));
  }
  std::this_thread::sleep_for(s.cfg.timings.rtspGiveWayAfter);  // the time is what is tested

  auto station = DialGCS(s);
  ASSERT_TRUE(station);
  const std::string request = "DESCRIBE rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 2\r\n\r\n";
  ASSERT_TRUE(station->Write(request, 2s));
  auto relayConn = relayPort.Accept();
  ASSERT_TRUE(relayConn);
  EXPECT_EQ(ReadN(*relayConn, 42), ConnectEnvelope(s, kTunnel));
  EXPECT_EQ(ReadN(*relayConn, request.size()), B(request));
  const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n";
  ASSERT_TRUE(relayConn->Write(reply, 2s));
  EXPECT_EQ(ReadN(*station, reply.size()), B(reply));

  // The first idle one, idle longest, made room: both its sides are closed; the others stay.
  EXPECT_TRUE(SeesEOF(*idle[0]));
  EXPECT_TRUE(SeesEOF(*idleRelayed[0]));
  EXPECT_TRUE(logs.WaitFor(
      "RTSP connection from GCS " + idle[0]->LocalAddr().ToString() + " closed: idle for ", 2000));
  EXPECT_TRUE(logs.Contains(", making room for " + station->LocalAddr().ToString()));
  EXPECT_EQ(logs.Count(" closed: idle for "), 1u);
  EXPECT_FALSE(logs.Contains("RTSP connection from GCS refused"));
  Bytes buf(8);
  auto n = idle[1]->Read(buf, 50ms);
  EXPECT_TRUE(!n && n.error().Is(net::ErrTimeout()));
}

// A connection that carries nothing either way is closed after the idle time-out; one whose
// player keeps asking stays, and so does one that only receives.
TEST(RTSPListener, AConnectionThatCarriesNothingIsClosedAfterTheIdleTimeout) {
  clilog::Capture logs;
  RelayPort relayPort;
  Session s({}, [](Config& c) { c.timings.rtspIdleTimeout = 500ms; });
  RunWithTunnel(logs, s, relayPort);

  struct Carried {
    std::unique_ptr<net::TCPConn> gcs, relay;
  };
  const auto carry = [&] {
    Carried c{DialGCS(s), relayPort.Accept()};
    EXPECT_TRUE(c.gcs && c.relay);
    if (c.relay) {
      EXPECT_EQ(ReadN(*c.relay, 42), ConnectEnvelope(s, kTunnel));
    }
    return c;
  };
  Carried quiet = carry(), asking = carry(), watching = carry();
  ASSERT_TRUE(quiet.gcs && asking.gcs && watching.gcs);
  const std::string request = "GET_PARAMETER rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 3\r\n\r\n";
  const Bytes interleaved = {'$', 0, 0, 4, 0x80, 0x60, 0, 1};
  bool closed = false;
  Bytes buf(8);
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (!closed && std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(asking.gcs->Write(request, 2s));
    ASSERT_EQ(ReadN(*asking.relay, request.size()), B(request));
    ASSERT_TRUE(watching.relay->Write(interleaved, 2s));
    ASSERT_EQ(ReadN(*watching.gcs, interleaved.size()), interleaved);
    auto n = quiet.gcs->Read(buf, 100ms);
    closed = !n && !n.error().Is(net::ErrTimeout());
  }
  ASSERT_TRUE(closed);
  EXPECT_TRUE(SeesEOF(*quiet.relay));
  EXPECT_TRUE(logs.WaitFor(
      "RTSP connection from GCS " + quiet.gcs->LocalAddr().ToString() + " closed: idle for ",
      2000));
  EXPECT_EQ(logs.Count(" closed: idle for "), 1u);
  // The other two are still carried.
  ASSERT_TRUE(asking.gcs->Write(request, 2s));
  EXPECT_EQ(ReadN(*asking.relay, request.size()), B(request));
  ASSERT_TRUE(watching.relay->Write(interleaved, 2s));
  EXPECT_EQ(ReadN(*watching.gcs, interleaved.size()), interleaved);
}

TEST(RTSPListener, MissingTunnelIsRequestedAndUsedWhenItArrives) {
  clilog::Capture logs;
  RelayPort relayPort;
  Session s;
  s.relay->SetHook([&](const Message& m) {
    if (m.type == wire::kRequestTunnel) {
      s.relay->OpenTunnel(kRoleClient, Open(kTunnel, 4, relayPort.port()));
    }
    return false;
  });
  s.Run();
  WaitListening(logs, s);

  auto gcs = DialGCS(s);
  ASSERT_TRUE(gcs);
  auto req = s.relay->WaitMessage(Relay::OfType(wire::kRequestTunnel), 2s);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->payload, (Bytes{0x02, 0x2a, 0x02, 0x2a}));
  EXPECT_TRUE(logs.Contains("RTSP: no tunnel available, requesting from server"));
  auto relayConn = relayPort.Accept();
  ASSERT_TRUE(relayConn);
  EXPECT_EQ(ReadN(*relayConn, 42), ConnectEnvelope(s, kTunnel));
}

TEST(RTSPListener, RejectedOrUnansweredRequestClosesTheGCSConnection) {
  struct Case {
    Bytes nack;  // empty: the relay does not answer
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {{0x02, 0x2a, 2},
       {"RTSP tunnel rejected by server: server ports exhausted (reqID=554)",
        "RTSP: tunnel rejected by server: server ports exhausted (reqID=554)"}},
      {{0x02, 0x2a, 9}, {"RTSP: tunnel rejected by server: unknown (reqID=554)"}},
      {{},
       {"RTSP: tunnel not available after request (no NACK received — likely timeout or relay "
        "unreachable)"}},
  };
  for (const auto& c : cases) {
    clilog::Capture logs;
    Session s;
    s.relay->SetHook([&](const Message& m) {
      if (m.type == wire::kRequestTunnel && !c.nack.empty()) {
        s.relay->SendControl(kRoleClient, wire::kRequestTunnelNACK, c.nack);
      }
      return false;
    });
    s.Run();
    WaitListening(logs, s);
    auto gcs = DialGCS(s);
    ASSERT_TRUE(gcs);
    EXPECT_TRUE(SeesEOF(*gcs));
    for (const auto& line : c.lines) EXPECT_TRUE(logs.Contains(line)) << line;
    EXPECT_EQ(s.relay->Count(Relay::OfType(wire::kRequestTunnel)), 1u);
  }
}

TEST(RTSPListener, ShortTunnelNackIsRefusedAndKeepsTheLastOne) {
  clilog::Capture logs;
  Session s;
  s.relay->SetHook([&](const Message& m) {
    if (m.type == wire::kRequestTunnel) {
      s.relay->SendControl(kRoleClient, wire::kRequestTunnelNACK, {0x02, 0x2a, 3});
      s.relay->SendControl(kRoleClient, wire::kRequestTunnelNACK, {0x00, 0x01});
    }
    return false;
  });
  s.Run();
  WaitListening(logs, s);
  auto gcs = DialGCS(s);
  ASSERT_TRUE(gcs);
  EXPECT_TRUE(SeesEOF(*gcs));
  EXPECT_TRUE(logs.Contains("Invalid REQUEST_TUNNEL_NACK: truncated packet"));
  EXPECT_TRUE(logs.Contains("RTSP: tunnel rejected by server: duplicate request (reqID=554)"));
}

TEST(RTSPListener, RelayDialFailureClosesTheGCSConnection) {
  clilog::Capture logs;
  const uint16_t closedPort = FreeTCPPort();
  Session s;
  s.Run();
  WaitListening(logs, s);
  ASSERT_TRUE(s.relay->OpenTunnel(kRoleClient, Open(kTunnel, 4, closedPort)));
  ASSERT_TRUE(s.relay->WaitMessage(Relay::OfType(wire::kTunnelReady), 2s));
  auto gcs = DialGCS(s);
  ASSERT_TRUE(gcs);
  EXPECT_TRUE(SeesEOF(*gcs));
  EXPECT_TRUE(logs.WaitFor("RTSP server connect error: ", 2000));
}

TEST(RTSPListener, ListenerThatCannotBindLeavesTheSessionRunning) {
  clilog::Capture logs;
  auto holder = net::TCPListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(holder);
  Session s({}, [&](Config& c) { c.RTSPListen = (*holder)->LocalAddr().ToString(); });
  s.Run();
  EXPECT_TRUE(logs.WaitFor("RTSP listener error: ", 3000));
  ASSERT_TRUE(s.relay->Ping(kRoleClient, 3, 3));
  EXPECT_TRUE(s.relay->WaitMessage(Relay::OfType(wire::kPong), 2s));
}

}  // namespace
}  // namespace tavix::clientrun

namespace tavix::clientrun {
namespace {

using namespace testsupport;
namespace net = base::net;

// An IPv6 relay: its tunnel port is dialled as [address]:port. The relay side is played by two
// sockets on [::1]: UDP for the control channel, TCP for the tunnel port.
TEST(RTSPListener, IPv6RelayIsDialledWithBrackets) {
  auto control = net::UDPSocket::Bind("[::1]:0");
  if (!control) GTEST_SKIP() << "no IPv6 loopback: " << control.error().Message();
  auto tunnelPort = net::TCPListener::Listen("[::1]:0");
  ASSERT_TRUE(tunnelPort);

  clilog::Capture logs;
  Config cfg;
  cfg.RelayAddr = (*control)->LocalAddr().ToString();
  cfg.SessionID = 7;
  cfg.APIKey = "k";
  cfg.MavlinkListen = "127.0.0.1:" + std::to_string(FreeUDPPort());
  cfg.RTSPListen = "127.0.0.1:" + std::to_string(FreeTCPPort());
  cfg.timings = FastTimings();
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::jthread runner([&, ctx = ctx] { EXPECT_TRUE(Start(ctx, cfg).has_value()); });

  Bytes buf(2048);
  net::Addr client;
  auto n = (*control)->RecvFrom(buf, client, 3s);
  ASSERT_TRUE(n);
  ASSERT_EQ(buf[3], wire::kRegister);
  (void)(*control)->SendTo(wire::Envelope(wire::kOpenTunnel, 7, 0,
                                          Open(2, 4, (*tunnelPort)->LocalAddr().Port()).Payload()),
                           client);
  ASSERT_TRUE(logs.WaitFor("RTSP listener ready", 3000));
  ASSERT_TRUE(logs.WaitFor("skipping bind", 3000));

  auto gcs = net::TCPConn::Dial(base::Context::Background(), cfg.RTSPListen, 2s);
  ASSERT_TRUE(gcs);
  auto relayConn = (*tunnelPort)->Accept(3s);
  ASSERT_TRUE(relayConn);
  Bytes env(42);
  ASSERT_TRUE((*relayConn)->ReadFull(env, 3s));
  EXPECT_EQ(env[3], wire::kTCPTunnelConnect);
  EXPECT_TRUE(
      logs.WaitFor("server=[::1]:" + std::to_string((*tunnelPort)->LocalAddr().Port()), 2000));
  cancel();
}

}  // namespace
}  // namespace tavix::clientrun
