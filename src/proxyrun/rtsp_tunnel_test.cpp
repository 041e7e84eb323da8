// The RTSP tunnel against a scripted drone: the station speaks through the relay's TCP tunnel
// port, the drone's answers are scripted, and RTP goes from a loopback socket to the proxy's
// port pair and through the relay to the station's own port.
#include "proxyrun/rtsp_tunnel.h"

#include <gtest/gtest.h>

#include <ranges>

#include "base/text.h"
#include "clilog/clilog.h"
#include "proxyrun/rtsp_tunnel_harness_test.h"
#include "rtsp/ports.h"

namespace tavix::proxyrun {
namespace {

using namespace testsupport;
using Reply = ScriptedDrone::Reply;
using Request = ScriptedDrone::Request;

// A loopback UDP socket on an even port, standing for the station's RTP port.
std::shared_ptr<net::UDPSocket> EvenStationPort() {
  for (;;) {
    auto s = LoopbackUDP();
    if (s->LocalAddr().Port() % 2 == 0 && s->LocalAddr().Port() < 65534) return s;
  }
}

// Answers OPTIONS and DESCRIBE with 200, and SETUP with 200 echoing its client_port.
Reply Cooperative(const Request& r) {
  if (r.text.starts_with("SETUP ")) {
    const auto line = r.text.substr(r.text.find("Transport:"));
    const auto port = rtsp::ExtractClientPort(line.substr(0, line.find("\r\n")));
    return {ScriptedDrone::Answer(
        r.text, "200 OK",
        fmt::format("Transport: RTP/AVP;unicast;client_port={}-{};server_port=7000-7001\r\n"
                    "Session: 12345678\r\n",
                    port.value_or(0), port.value_or(0) + 1))};
  }
  return {ScriptedDrone::Answer(r.text, "200 OK")};
}

// The proxy's RTP port in the SETUP the drone saw last.
uint16_t DroneSidePort(const ScriptedDrone& drone) {
  for (const auto& r : std::views::reverse(drone.Requests())) {
    if (!r.text.starts_with("SETUP ")) continue;
    const auto at = r.text.find("client_port=");
    return rtsp::ExtractClientPort(r.text.substr(at, r.text.find("\r\n", at) - at)).value_or(0);
  }
  return 0;
}

// One RTP packet from the drone's host to the proxy's port arrives at the station's socket.
bool MediaReachesStation(net::UDPSocket& station, uint16_t proxyPort, uint16_t seq) {
  auto drone = LoopbackUDP();
  const auto to = net::Addr::FromIPPort("127.0.0.1", proxyPort);
  const Bytes pkt = tavix::testing::RTPPacket(seq, 0x1234, 96);
  Bytes buf(2048);
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < end) {
    (void)drone->SendTo(pkt, *to);  // repeated: the relay may open the tunnel after the first
    net::Addr from;
    auto n = station.RecvFrom(buf, from, 50ms);
    if (n && Bytes(buf.begin(), buf.begin() + *n) == pkt) return true;
  }
  return false;
}

TEST(RTSPTunnel, WholeRequestsAreRewrittenAndSetupPortsMapToAnEvenPairThatFeedsTheStation) {
  ScriptedDrone drone(Cooperative);
  RTSPBench bench(drone.Address());
  clilog::Capture logs;
  ASSERT_TRUE(bench.OpenRTSP());
  EXPECT_EQ(bench.port->BadEnvelopes(), 0u);
  auto station = bench.Station();
  ASSERT_TRUE(station);

  // The URL (with a password) arrives in two writes, cut inside the authority; the pause lets
  // the proxy read them separately.
  const std::string options =
      "OPTIONS rtsp://pilot:s3cret@station.example:8554/live RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  ASSERT_TRUE(station->Write(options.substr(0, 22), 1s));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(station->Write(options.substr(22), 1s));
  EXPECT_NE(ReadUntil(*station, Has("\r\n\r\n")).find("RTSP/1.0 200 OK"), std::string::npos);
  ASSERT_TRUE(drone.WaitRequests(1));
  EXPECT_EQ(drone.Requests()[0].text,
            "OPTIONS rtsp://" + drone.Address() + "/live RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  EXPECT_TRUE(logs.Contains("[RTSP] -> OPTIONS rtsp://pilot:***@station.example:8554/live"));
  for (const auto& line : logs.Messages()) EXPECT_EQ(line.find("s3cret"), std::string::npos);

  // The SETUP's port is cut across two writes too.
  auto stationRTP = EvenStationPort();
  const uint16_t gcs = stationRTP->LocalAddr().Port();
  const std::string setup = SetupFor(gcs);
  const size_t cut = setup.find("client_port=") + 14;
  ASSERT_TRUE(station->Write(setup.substr(0, cut), 1s));
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(station->Write(setup.substr(cut), 1s));
  const std::string reply = ReadUntil(*station, Has("Session:"));
  ASSERT_TRUE(drone.WaitRequests(2));

  const uint16_t proxyPort = DroneSidePort(drone);
  EXPECT_EQ(proxyPort % 2, 0);
  EXPECT_NE(proxyPort, gcs);
  EXPECT_NE(drone.Requests()[1].text.find("SETUP rtsp://" + drone.Address() + "/live/stream=0"),
            std::string::npos);
  // The station sees its own ports in the answer.
  EXPECT_NE(reply.find(fmt::format("client_port={}-{};server_port=7000-7001", gcs, gcs + 1)),
            std::string::npos)
      << reply;
  EXPECT_TRUE(logs.Contains(fmt::format("[RTP] Detected SETUP with client_port={}", gcs)));
  EXPECT_TRUE(logs.Contains(fmt::format(
      "[RTP MITM] Rewriting client_port={} to client_port={} in outgoing SETUP", gcs, proxyPort)));
  // Tunnels keyed by the station's ports, not the proxy's.
  ASSERT_TRUE(WaitUntil([&] { return bench.media.answerer().Requests().size() == 2; }));
  EXPECT_EQ(bench.media.answerer().Requests()[0].port, gcs);
  EXPECT_EQ(bench.media.answerer().Requests()[1].port, gcs + 1);
  EXPECT_TRUE(MediaReachesStation(*stationRTP, proxyPort, 1));
  // Another host cannot feed the station's stream through the proxy's pair.
  auto stranger = net::UDPSocket::Bind("127.0.0.2:0");
  ASSERT_TRUE(stranger.has_value());
  ASSERT_TRUE((*stranger)->SendTo(tavix::testing::RTPPacket(9, 0x1234, 96),
                                  *net::Addr::FromIPPort("127.0.0.1", proxyPort)));
  EXPECT_TRUE(WaitUntil([&] {
    auto t = bench.proxy.peer().rtpTunnels().get(gcs);
    return t && t->SourceDropped.load() == 1;
  }));

  // A second SETUP for another station port gets a pair of its own; one for the first port
  // again is rewritten to the same pair and asks the relay for nothing new.
  auto otherRTP = EvenStationPort();
  const uint16_t other = otherRTP->LocalAddr().Port();
  ASSERT_TRUE(station->Write(SetupFor(other, 4), 1s));
  EXPECT_NE(ReadUntil(*station, Has("CSeq: 4")).find(fmt::format("client_port={}-", other)),
            std::string::npos);
  const uint16_t otherProxy = DroneSidePort(drone);
  EXPECT_EQ(otherProxy % 2, 0);
  EXPECT_NE(otherProxy, proxyPort);
  ASSERT_TRUE(station->Write(SetupFor(gcs, 5), 1s));
  ReadUntil(*station, Has("CSeq: 5"));
  EXPECT_EQ(DroneSidePort(drone), proxyPort);
  // The relay logs a REQUEST_TUNNEL when its datagram arrives, which can be after the reply.
  EXPECT_TRUE(WaitUntil([&] { return bench.media.answerer().Requests().size() >= 4; }));
  EXPECT_EQ(bench.media.answerer().Requests().size(), 4u);
  EXPECT_TRUE(MediaReachesStation(*otherRTP, otherProxy, 2));
}

TEST(RTSPTunnel, BackoffSeriesAndStatusLines) {
  const RTSPTunnelTimings d;
  const std::chrono::nanoseconds want[] = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s};
  for (int n = 1; n <= 8; ++n) {
    EXPECT_EQ(tcpMuxBackoff(n, d.tcpMuxRetryBase, d.tcpMuxRetryMax), want[n - 1]) << n;
  }
  EXPECT_EQ(tcpMuxBackoff(63, d.tcpMuxRetryBase, d.tcpMuxRetryMax), 60s);
  EXPECT_EQ(tcpMuxBackoff(62, d.tcpMuxRetryBase, std::chrono::nanoseconds::max()),
            std::chrono::nanoseconds::max());  // the product overflows: the cap

  EXPECT_EQ(trimStatusLine("RTSP/1.0 503 Service Unavailable\r\nCSeq: 2\r\n\r\n"),
            "RTSP/1.0 503 Service Unavailable");
  const std::string longLine = "RTSP/1.0 500 " + std::string(80, 'x') + "\r\n";
  EXPECT_EQ(trimStatusLine(longLine), longLine.substr(0, 64));
  EXPECT_EQ(trimStatusLine("RTSP/1.0"), "RTSP/1.0");
}

TEST(RTSPTunnel, RetryableAnswersAreHiddenAndTheRequestReplayedOnTheSchedule) {
  struct Case {
    const char* name;
    std::string request;
    int failures;        // retryable answers before a 200
    const char* status;  // the retryable status
    int wantRequests;    // what the drone sees
    const char* wantAnswer;
  };
  const std::string describe =
      "DESCRIBE rtsp://station.example:8554/live RTSP/1.0\r\nCSeq: 2\r\n\r\n";
  const Case cases[] = {
      {"six 503s", describe, 6, "503 Service Unavailable", 6, "RTSP/1.0 503"},
      {"two 404s then 200", describe, 2, "404 Not Found", 3, "RTSP/1.0 200"},
      // A request with a body is not kept: nothing to replay, the answer goes through.
      {"body", "SET_PARAMETER rtsp://s/live RTSP/1.0\r\nCSeq: 4\r\nContent-Length: 2\r\n\r\nx\n", 9,
       "500 Internal Server Error", 1, "RTSP/1.0 500"},
  };
  const auto delays = RTSPTimings().rtsp.rtspRetryDelays;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> seen{0};
    ScriptedDrone drone([&](const Request& r) -> Reply {
      // The drone ignores bodies; the body's line shows up as a request of its own.
      if (r.text.starts_with("x\n")) return {};
      if (++seen <= c.failures) return {ScriptedDrone::Answer(r.text, c.status)};
      return {ScriptedDrone::Answer(r.text, "200 OK")};
    });
    RTSPBench bench(drone.Address());
    clilog::Capture logs;
    ASSERT_TRUE(bench.OpenRTSP());
    auto station = bench.Station();
    ASSERT_TRUE(station->Write(c.request, 1s));
    const std::string got = ReadUntil(*station, Has("\r\n\r\n"), 5000ms);
    EXPECT_TRUE(got.starts_with(c.wantAnswer)) << got;
    // Exactly one answer reaches the station.
    EXPECT_EQ(ReadUntil(*station, Has("RTSP/"), 200ms), "");
    ASSERT_TRUE(drone.WaitRequests(static_cast<size_t>(c.wantRequests)));
    const auto reqs = drone.Requests();
    int describes = 0;
    for (size_t i = 0; i < reqs.size(); ++i) {
      if (!reqs[i].text.starts_with("DESCRIBE ")) continue;
      ++describes;
      // Each replay on a fresh connection, the same rewritten bytes, after its delay.
      EXPECT_EQ(reqs[i].conn, describes);
      EXPECT_EQ(reqs[i].text, reqs[0].text);
      if (i > 0) {
        EXPECT_GE(reqs[i].at - reqs[i - 1].at, delays[i - 1]) << i;
      }
    }
    if (c.request == describe) {
      EXPECT_EQ(describes, c.wantRequests);
      EXPECT_NE(reqs[0].text.find("rtsp://" + drone.Address() + "/live"), std::string::npos);
      for (int i = 1; i < c.wantRequests; ++i) {
        EXPECT_TRUE(logs.Contains(fmt::format("[RTSP] replay attempt {}/5 after {}", i,
                                              base::FormatDuration(delays[i - 1]))));
      }
    }
    const std::string status = std::string("RTSP/1.0 ") + c.status;
    EXPECT_EQ(logs.Count(fmt::format("[RTSP] retryable response {} \u2014 swallowing, will replay "
                                     "after reconnect",
                                     base::Quote(status))),
              static_cast<size_t>(std::min(c.failures, c.request == describe ? 5 : 0)));
    EXPECT_EQ(logs.Contains(fmt::format("[RTSP] retries exhausted; forwarding {} to client",
                                        base::Quote(status))),
              c.failures > 5);
  }
}

TEST(RTSPTunnel, MappingsStayLiveAcrossReplayAndRedial) {
  std::atomic<int> setups{0};
  ScriptedDrone drone([&](const Request& r) -> Reply {
    if (r.text.starts_with("SETUP ") && ++setups == 1) {
      return {ScriptedDrone::Answer(r.text, "500 Internal Server Error")};
    }
    return Cooperative(r);
  });
  RTSPBench bench(drone.Address());
  clilog::Capture logs;
  ASSERT_TRUE(bench.OpenRTSP());
  auto station = bench.Station();
  auto stationRTP = EvenStationPort();
  const uint16_t gcs = stationRTP->LocalAddr().Port();

  // The first answer is swallowed and the SETUP replayed on a new connection, same ports.
  ASSERT_TRUE(station->Write(SetupFor(gcs), 1s));
  const std::string reply = ReadUntil(*station, Has("Session:"));
  EXPECT_NE(reply.find(fmt::format("client_port={}-{}", gcs, gcs + 1)), std::string::npos);
  const auto reqs = drone.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].conn, 2);
  EXPECT_EQ(reqs[1].text, reqs[0].text);
  const uint16_t proxyPort = DroneSidePort(drone);
  EXPECT_TRUE(MediaReachesStation(*stationRTP, proxyPort, 1));

  // The drone drops the connection (a restart); the station sets up again on the same tunnel.
  drone.DropConnections();
  ASSERT_TRUE(
      logs.WaitFor("Drone closed RTSP connection (normal after TEARDOWN), will reconnect", 3000));
  ASSERT_TRUE(WaitUntil([&] { return drone.Connections() == 3; }));
  ASSERT_TRUE(station->Write(SetupFor(gcs, 5), 1s));
  EXPECT_NE(ReadUntil(*station, Has("CSeq: 5")).find("200 OK"), std::string::npos);
  EXPECT_EQ(DroneSidePort(drone), proxyPort);
  EXPECT_TRUE(MediaReachesStation(*stationRTP, proxyPort, 2));
  // The pair and its tunnels were kept: no new allocation, no new request to the relay.
  EXPECT_EQ(logs.Count("[RTP MITM] Allocated proxy ports"), 1u);
  EXPECT_EQ(bench.media.answerer().Requests().size(), 2u);
  EXPECT_FALSE(logs.Contains("RTSP reconnect attempt"));  // a productive connection: at once
}

TEST(RTSPTunnel, AReplayedSetupWhoseTunnelsEndedGetsAFreshPair) {
  std::atomic<bool> release{false};
  std::atomic<int> setups{0};
  ScriptedDrone drone([&](const Request& r) -> Reply {
    if (r.text.starts_with("SETUP ") && ++setups == 1) {
      WaitUntil([&] { return release.load(); });
      return {ScriptedDrone::Answer(r.text, "503 Service Unavailable")};
    }
    return Cooperative(r);
  });
  RTSPBench bench(drone.Address());
  clilog::Capture logs;
  ASSERT_TRUE(bench.OpenRTSP());
  auto station = bench.Station();
  auto stationRTP = EvenStationPort();
  const uint16_t gcs = stationRTP->LocalAddr().Port();
  ASSERT_TRUE(station->Write(SetupFor(gcs), 1s));
  ASSERT_TRUE(drone.WaitRequests(1));
  const uint16_t first = DroneSidePort(drone);

  // The idle clean-up ends the pair's RTP tunnels while the drone keeps the SETUP waiting.
  ASSERT_TRUE(WaitUntil([&] { return bench.proxy.peer().rtpTunnels().has(gcs); }));
  const int64_t later = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            (std::chrono::system_clock::now() + 1h).time_since_epoch())
                            .count();
  bench.proxy.peer().rtpTunnels().idleSweep(later);
  ASSERT_FALSE(bench.proxy.peer().rtpTunnels().has(gcs));
  release = true;

  const std::string reply = ReadUntil(*station, Has("Session:"));
  EXPECT_NE(reply.find(fmt::format("client_port={}-{}", gcs, gcs + 1)), std::string::npos) << reply;
  ASSERT_EQ(drone.Requests().size(), 2u);
  const uint16_t second = DroneSidePort(drone);
  EXPECT_EQ(second % 2, 0);
  EXPECT_TRUE(logs.Contains(fmt::format(
      "[RTP MITM] Rewriting client_port={} to client_port={} in outgoing SETUP", first, second)));
  // The station's ports, twice; the relay logs each request when its datagram arrives.
  EXPECT_TRUE(WaitUntil([&] { return bench.media.answerer().Requests().size() >= 4; }));
  EXPECT_EQ(bench.media.answerer().Requests().size(), 4u);
  EXPECT_TRUE(MediaReachesStation(*stationRTP, second, 1));
}

TEST(RTSPTunnel, ReconnectClosesRTSPTunnelsAndALaterTunnelGetsLiveTunnelsForTheSamePort) {
  ScriptedDrone drone(Cooperative);
  RTSPBench bench(drone.Address());
  clilog::Capture logs;
  ASSERT_TRUE(bench.OpenRTSP());
  auto station = bench.Station();
  auto stationRTP = EvenStationPort();
  const uint16_t gcs = stationRTP->LocalAddr().Port();
  ASSERT_TRUE(station->Write(SetupFor(gcs), 1s));
  ReadUntil(*station, Has("Session:"));
  const uint16_t first = DroneSidePort(drone);
  ASSERT_TRUE(MediaReachesStation(*stationRTP, first, 1));
  auto forwardID = bench.media.answerer().TunnelFor(gcs);
  ASSERT_TRUE(forwardID.has_value());

  ASSERT_TRUE(bench.relay->SendControl(kRoleProxy, wire::kRTSPReconnect));
  ASSERT_TRUE(logs.WaitFor("RTSP reconnect requested", 2000));
  ASSERT_TRUE(logs.WaitFor("RTSP reconnect: closed RTSP tunnel 7", 2000));
  EXPECT_EQ(bench.proxy.peer().tunnel(7), nullptr);
  // The relay connection is closed: the station's side of the pair ends.
  EXPECT_EQ(ReadUntil(*station, Has("never"), 2000ms), "");
  EXPECT_TRUE(WaitUntil([&] { return bench.port->LivePairs() == 0; }));
  // The RTP tunnels made for its SETUP end; the relay's forward tunnel stays.
  EXPECT_TRUE(WaitUntil([&] { return !bench.proxy.peer().rtpTunnels().has(gcs); }));
  EXPECT_NE(bench.proxy.peer().tunnel(*forwardID), nullptr);

  // The relay opens a new RTSP tunnel; the station sets up the same port again. The old pair's
  // sockets are gone, so a fresh pair is made, and the relay's existing forward tunnel carries it.
  auto port8 = TCPTunnelPort::Start(bench.relay->options(), 8);
  ASSERT_TRUE(port8.has_value());
  ASSERT_TRUE(bench.relay->OpenTunnel(kRoleProxy, {8, 3, (*port8)->Port(), 554, "@rtsp"}));
  ASSERT_TRUE((*port8)->WaitAccepted(kRoleProxy, 1, 3000ms));
  auto station2 = (*port8)->DialAsClient();
  ASSERT_TRUE(station2.has_value());
  ASSERT_TRUE((*station2)->Write(SetupFor(gcs, 9), 1s));
  const std::string reply = ReadUntil(**station2, Has("Session:"));
  EXPECT_NE(reply.find(fmt::format("client_port={}-{}", gcs, gcs + 1)), std::string::npos);
  const uint16_t second = DroneSidePort(drone);
  EXPECT_EQ(second % 2, 0);
  EXPECT_TRUE(
      logs.Contains(fmt::format("[RTP MITM] Allocated proxy ports: gcs={}-{} -> proxy={}-{}", gcs,
                                gcs + 1, second, second + 1)));
  EXPECT_TRUE(MediaReachesStation(*stationRTP, second, 2));

  // With no RTSP tunnel left after this one, a reconnect only logs the request.
  ASSERT_TRUE(bench.relay->SendControl(kRoleProxy, wire::kRTSPReconnect));
  ASSERT_TRUE(logs.WaitFor("RTSP reconnect: closed RTSP tunnel 8", 2000));
  ASSERT_TRUE(bench.relay->SendControl(kRoleProxy, wire::kRTSPReconnect));
  ASSERT_TRUE(WaitUntil([&] { return logs.Count("RTSP reconnect requested") == 3; }));
  EXPECT_EQ(logs.Count("RTSP reconnect: closed"), 2u);
}

TEST(RTSPTunnel, DeadDronesAreRedialledWithBackOffNotInALoop) {
  // One drone accepts and closes at once; the other address refuses connections.
  std::string refused;
  {
    auto l = net::TCPListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l.has_value());
    refused = (*l)->LocalAddr().ToString();
  }
  ScriptedDrone slammer([](const Request&) { return Reply{}; }, /*closeOnAccept=*/true);
  for (const std::string& target : {slammer.Address(), refused}) {
    SCOPED_TRACE(target);
    RTSPBench bench(target);
    clilog::Capture logs;
    ASSERT_TRUE(bench.OpenRTSP());  // TUNNEL_READY before the drone is reached
    auto station = bench.Station();
    ASSERT_TRUE(logs.WaitFor("RTSP reconnect attempt 6 to " + target + " after 160ms", 3000));
    EXPECT_EQ(
        logs.Count(fmt::format(
            "RTSP tunnel: target {} unreachable, holding at extended backoff (160ms)", target)),
        1u);
    for (auto [attempt, delay] : {std::pair{2, "20ms"}, {3, "40ms"}, {4, "80ms"}, {5, "160ms"}}) {
      EXPECT_TRUE(logs.Contains(
          fmt::format("RTSP reconnect attempt {} to {} after {}", attempt, target, delay)));
    }
    // The relay side stays up meanwhile.
    EXPECT_EQ(bench.port->LivePairs(), 1u);
    EXPECT_NE(bench.proxy.peer().tunnel(7), nullptr);
  }
  // 20+40+80+160 ms of waits for the first five connections; a hot loop makes thousands.
  EXPECT_LT(slammer.Connections(), 12);
  EXPECT_GE(slammer.Connections(), 5);
}

// A relay that opens and closes the RTSP tunnel again and again: each one still dials the drone,
// and the lines each writes as it starts and ends are limited by time.
TEST(RTSPTunnel, ReopenedTunnelLinesAreLimitedByTime) {
  ScriptedDrone drone(Cooperative);
  Timings timings = RTSPTimings();
  timings.peerLogInterval = 500ms;
  RTSPBench bench(drone.Address(), timings);
  clilog::Capture logs;
  const auto cycle = [&](int i) {
    ASSERT_TRUE(bench.relay->OpenTunnel(kRoleProxy, {7, 3, bench.port->Port(), 554, "@rtsp"}));
    ASSERT_TRUE(WaitUntil([&] { return drone.Connections() == i + 1; }, 3s)) << i;
    ASSERT_TRUE(bench.relay->CloseTunnel(kRoleProxy, 7));
    ASSERT_TRUE(WaitUntil([&] { return bench.proxy.peer().tunnel(7) == nullptr; })) << i;
  };
  constexpr int kFlood = 20;
  const auto floodStart = std::chrono::steady_clock::now();
  for (int i = 0; i < kFlood; ++i) cycle(i);
  const auto intervals =
      (std::chrono::steady_clock::now() - floodStart) / timings.peerLogInterval + 1;
  struct Line {
    const char* text;
    const char* what;
  } lines[] = {
      {"RTSP tunnel connected: drone=", "RTSP tunnel connected"},
      {"RTSP tunnel shutting down", "RTSP tunnel shutting down"},
  };
  for (const auto& l : lines) {
    EXPECT_TRUE(WaitUntil([&] { return logs.Count(l.text) >= size_t(timings.peerLogBurst); }))
        << l.text;
    EXPECT_LE(logs.Count(l.text), static_cast<size_t>(timings.peerLogBurst * intervals)) << l.text;
  }
  std::this_thread::sleep_for(timings.peerLogInterval);  // the next window
  cycle(kFlood);
  for (const auto& l : lines) {
    EXPECT_TRUE(WaitUntil([&] { return logs.Suppressed(l.what) > 0; }, 3s)) << l.text;
  }
}

TEST(RTSPTunnel, LosingTheRelayConnectionRemovesTheTunnel) {
  ScriptedDrone drone(Cooperative);
  RTSPBench bench(drone.Address());
  clilog::Capture logs;
  ASSERT_TRUE(bench.OpenRTSP());
  auto station = bench.Station();
  ASSERT_TRUE(station->Write("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", 1s));
  ReadUntil(*station, Has("\r\n\r\n"));
  EXPECT_TRUE(bench.proxy->Status(base::Clock::now()).RTSP.Connected);
  bench.port->DropAll();
  ASSERT_TRUE(logs.WaitFor("Server connection lost, removed RTSP tunnel (id=7)", 3000));
  EXPECT_EQ(bench.proxy.peer().tunnel(7), nullptr);
  EXPECT_FALSE(bench.proxy->Status(base::Clock::now()).RTSP.Connected);
  EXPECT_FALSE(logs.Contains("RTSP tunnel shutting down"));
}

}  // namespace
}  // namespace tavix::proxyrun
