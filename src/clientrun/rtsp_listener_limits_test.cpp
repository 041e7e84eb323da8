// The RTSP listener against what a local peer can do at will, on a clock the test moves: a
// playing station that is silent on its RTSP connection while its video comes over UDP, idle
// connections beside it, and a flood of connections that each connect and close.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "clientrun/client_harness_test.h"
#include "clientrun/rtsp_listener.h"
#include "clientrun/rtsp_listener_harness_test.h"
#include "clilog/clilog.h"
#include "fixtures/media/rtp_packet.h"

namespace tavix::clientrun {
namespace {

using namespace testsupport;

constexpr uint8_t kRTPTunnel = 9;

// A carried station connection: the station's end and the relay's.
struct Carried {
  std::unique_ptr<net::TCPConn> gcs, relay;
  std::string peer() const { return gcs->LocalAddr().ToString(); }
};

Carried Carry(const Session& s, RelayPort& relayPort) {
  Carried c{DialGCS(s), relayPort.Accept()};
  EXPECT_TRUE(c.gcs && c.relay);
  if (c.relay) {
    EXPECT_EQ(ReadN(*c.relay, 42), ConnectEnvelope(s, kTunnel));
  }
  return c;
}

// The station's request reaches the relay unchanged.
bool Ask(Carried& c, const std::string& request) {
  return c.gcs->Write(request, 2s) && ReadN(*c.relay, request.size()) == B(request);
}

// The station's request reaches the relay and the answer the station, each unchanged.
bool Exchange(Carried& c, const std::string& request, const std::string& answer) {
  if (!Ask(c, request)) return false;
  return c.relay->Write(answer, 2s) && ReadN(*c.gcs, answer.size()) == B(answer);
}

// True when nothing comes and the connection stays open for a moment.
bool StaysOpen(net::TCPConn& c) {
  Bytes buf(8);
  auto n = c.Read(buf, 50ms);
  return !n && n.error().Is(net::ErrTimeout());
}

std::string SetupRequest(uint16_t rtpPort, int cseq) {
  return fmt::format(
      "SETUP rtsp://127.0.0.1/live/track1 RTSP/1.0\r\nCSeq: {}\r\n"
      "Transport: RTP/AVP;unicast;client_port={}-{}\r\n\r\n",
      cseq, rtpPort, rtpPort + 1);
}

std::string SetupReply(uint16_t rtpPort, int cseq, std::string_view session) {
  return fmt::format(
      "RTSP/1.0 200 OK\r\nCSeq: {}\r\nSession: {};timeout=60\r\n"
      "Transport: RTP/AVP;unicast;client_port={}-{};server_port=6970-6971\r\n\r\n",
      cseq, session, rtpPort, rtpPort + 1);
}

// A request on a session: PLAY, PAUSE.
std::string SessionRequest(std::string_view method, int cseq, std::string_view session) {
  return fmt::format("{} rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: {}\r\nSession: {}\r\n\r\n", method,
                     cseq, session);
}

std::string OK(int cseq, std::string_view session) {
  return fmt::format("RTSP/1.0 200 OK\r\nCSeq: {}\r\nSession: {}\r\n\r\n", cseq, session);
}

// The station sets up its video on `rtpPort` as `session` and plays it.
bool SetUpAndPlay(Carried& c, uint16_t rtpPort, int cseq, std::string_view session) {
  return Exchange(c, SetupRequest(rtpPort, cseq), SetupReply(rtpPort, cseq, session)) &&
         Exchange(c, SessionRequest("PLAY", cseq + 1, session), OK(cseq + 1, session));
}

// A player's UDP port and the relay's RTP forward tunnel to it.
struct Player {
  explicit Player(Session& s) : s(s) {
    auto p = net::UDPSocket::Bind("127.0.0.1:0");
    EXPECT_TRUE(p);
    if (p) socket = std::move(*p);
  }
  uint16_t port() const { return socket->LocalAddr().Port(); }
  void OpenTunnel() {
    ASSERT_TRUE(s.relay->OpenTunnel(kRoleClient, Open(kRTPTunnel, 5, 0, port())));
    ASSERT_TRUE(WaitUntil([&] { return s.relay->TunnelBound(kRoleClient, kRTPTunnel); }, 3s));
  }
  // The relay's RTP reaches the player; once the player has it, the client has noted it.
  void Video() {
    ++seq;
    const Bytes pkt = testing::media::MakeRTPFilled(seq, 0x5a5a0001, 96, 200);
    ASSERT_TRUE(s.relay->SendTunnelData(kRoleClient, kRTPTunnel, pkt));
    auto got = ReceiveOne(*socket, 3s);
    ASSERT_TRUE(got);
    ASSERT_EQ(*got, pkt);
  }

  Session& s;
  std::unique_ptr<net::UDPSocket> socket;
  uint16_t seq = 0;
};

// Newcomers come one by one until every slot but the station's has been offered again: each is
// admitted, and some connection makes room for it.
void MakeRoomForNewcomers(const Session& s, RelayPort& relayPort, clilog::Capture& logs,
                          std::vector<Carried>& newcomers) {
  for (int i = 1; i < RTSPListener::kMaxConnections; ++i) {
    newcomers.push_back(Carry(s, relayPort));
    ASSERT_TRUE(newcomers.back().gcs);
    ASSERT_TRUE(logs.WaitFor(", making room for " + newcomers.back().peer(), 2000)) << i;
  }
}

// A player that takes its video over UDP says nothing on its RTSP connection between requests,
// for longer than the idle rule (60 s) allows a connection that carries nothing: as long as the
// relay's RTP reaches the port of the session it set up and plays, it is neither swept nor made
// to give way, while connections that carry nothing still give way to newcomers and are swept.
TEST(RTSPListener, APlayingStationIsNeverTakenForIdleWhileItsVideoFlows) {
  OnHandClock world;
  auto& [logs, relayPort, clock, s] = world;
  ASSERT_EQ(s.cfg.timings.rtspIdleTimeout, 60s);
  ASSERT_EQ(s.cfg.timings.rtspGiveWayAfter, 2s);
  RunWithTunnel(logs, s, relayPort);

  Player player(s);
  player.OpenTunnel();
  const uint16_t rtpPort = player.port();

  // The station sets up its video on the player's port, plays it and then says nothing more.
  Carried station = Carry(s, relayPort);
  ASSERT_TRUE(station.gcs);
  ASSERT_TRUE(SetUpAndPlay(station, rtpPort, 3, "1"));

  // Seven connections that carry nothing fill the other slots, each less idle than the station
  // by its RTSP bytes alone.
  clock->Advance(1s);
  std::vector<Carried> quiet;
  for (int i = 1; i < RTSPListener::kMaxConnections; ++i) {
    quiet.push_back(Carry(s, relayPort));
    ASSERT_TRUE(quiet.back().gcs);
  }

  // Every 15 s of the station's silence the video flows; for the first three a newcomer finds
  // every slot held, and the connection idle longest of those that carry nothing makes room.
  std::vector<Carried> newcomers;
  for (int step = 1; step <= 6; ++step) {
    clock->Advance(15s);
    player.Video();
    if (step > 3) continue;
    newcomers.push_back(Carry(s, relayPort));
    ASSERT_TRUE(newcomers.back().gcs);
    const Carried& gaveWay = quiet[step - 1];
    EXPECT_TRUE(SeesEOF(*gaveWay.gcs)) << "step " << step;
    EXPECT_TRUE(
        logs.WaitFor("RTSP connection from GCS " + gaveWay.peer() + " closed: idle for ", 2000));
    EXPECT_TRUE(logs.Contains(", making room for " + newcomers.back().peer()));
  }
  // 90 s after its last RTSP byte: the newcomer admitted at 30 s, idle for 60 s, is swept, and
  // so is every other connection that carried nothing for that long; the station stays.
  EXPECT_TRUE(
      logs.WaitFor("RTSP connection from GCS " + newcomers[1].peer() + " closed: idle for ", 3000));
  EXPECT_TRUE(SeesEOF(*newcomers[1].gcs));
  for (size_t i = 3; i < quiet.size(); ++i) EXPECT_TRUE(SeesEOF(*quiet[i].gcs)) << i;
  EXPECT_FALSE(logs.Contains("RTSP connection from GCS " + station.peer() + " closed"));
  EXPECT_FALSE(logs.Contains("RTSP connection from GCS refused"));
  EXPECT_TRUE(StaysOpen(*station.gcs));
  EXPECT_TRUE(StaysOpen(*newcomers[2].gcs));  // idle for 45 s only

  // And it is still carried both ways.
  EXPECT_TRUE(Exchange(
      station, "GET_PARAMETER rtsp://127.0.0.1/live RTSP/1.0\r\nCSeq: 4\r\nSession: 1\r\n\r\n",
      "RTSP/1.0 200 OK\r\nCSeq: 4\r\n\r\n"));
}

// Naming the port a playing station takes its video on keeps no other connection in use: only
// the connection whose own session set up that port and plays it is kept by the video. Seven
// connections fill the other slots, each naming the station's port in a SETUP and then saying
// nothing: unanswered, refused, set up but never played, played as a second session on the port
// the station played first, or playing the station's session without having set it up. While
// the video flows, each still gives way to a newcomer, and the station stays.
TEST(RTSPListener, NamingAPlayingStationsPortKeepsNoOtherConnectionInUse) {
  OnHandClock world;
  auto& [logs, relayPort, clock, s] = world;
  RunWithTunnel(logs, s, relayPort);
  Player player(s);
  player.OpenTunnel();
  const uint16_t port = player.port();

  Carried station = Carry(s, relayPort);
  ASSERT_TRUE(station.gcs);
  ASSERT_TRUE(SetUpAndPlay(station, port, 1, "A1"));

  struct Case {
    std::string name;
    std::function<bool(Carried&, const std::string& session)> exchange;
  };
  const std::vector<Case> cases = {
      {"unanswered", [&](Carried& c, const std::string&) { return Ask(c, SetupRequest(port, 1)); }},
      {"refused",
       [&](Carried& c, const std::string&) {
         return Exchange(c, SetupRequest(port, 1),
                         "RTSP/1.0 461 Unsupported Transport\r\nCSeq: 1\r\n\r\n");
       }},
      {"set up, never played",
       [&](Carried& c, const std::string& session) {
         return Exchange(c, SetupRequest(port, 1), SetupReply(port, 1, session));
       }},
      {"played as a second session",
       [&](Carried& c, const std::string& session) { return SetUpAndPlay(c, port, 1, session); }},
      {"played a session it did not set up",
       [&](Carried& c, const std::string&) {
         return Ask(c, SetupRequest(port, 1)) &&
                Exchange(c, SessionRequest("PLAY", 2, "A1"), OK(2, "A1"));
       }},
  };
  std::vector<Carried> namers;
  std::vector<std::string> names;
  for (int i = 1; i < RTSPListener::kMaxConnections; ++i) {
    const Case& c = cases[static_cast<size_t>(i - 1) % cases.size()];
    namers.push_back(Carry(s, relayPort));
    ASSERT_TRUE(namers.back().gcs);
    ASSERT_TRUE(c.exchange(namers.back(), fmt::format("B{}", i))) << c.name;
    names.push_back(c.name);
  }

  // Later, with the video flowing, seven newcomers come one by one: each is admitted, and one of
  // the connections that named the port makes room for it.
  clock->Advance(3s);
  player.Video();
  std::vector<Carried> newcomers;
  MakeRoomForNewcomers(s, relayPort, logs, newcomers);
  if (HasFatalFailure()) return;
  for (size_t i = 0; i < namers.size(); ++i) {
    EXPECT_TRUE(SeesEOF(*namers[i].gcs)) << names[i];
    EXPECT_TRUE(
        logs.Contains("RTSP connection from GCS " + namers[i].peer() + " closed: idle for "))
        << names[i];
  }
  EXPECT_FALSE(logs.Contains("RTSP connection from GCS refused"));
  EXPECT_FALSE(logs.Contains("RTSP connection from GCS " + station.peer() + " closed"));
  EXPECT_TRUE(StaysOpen(*station.gcs));
}

// Another connection that plays a session of its own on the station's port, answered by the
// server, takes nothing from the station: neither when it played the port before the station came,
// nor when it played it beside the station and the station then paused and played again. Six
// connections that carry nothing fill the other slots first. With the video flowing, seven
// newcomers come one by one and each takes out the connection idle longest: the six, then the
// silent player; the station stays, and is still there once the newcomers have been swept.
TEST(RTSPListener, AnotherConnectionsPlayOfTheStationsPortNeverTakesItsVideo) {
  // What happens before the newcomers: the station's and the silent player's exchanges.
  using Prelude = std::function<void(Session&, RelayPort&, FakeClock&, clilog::Capture&, Player&,
                                     Carried & station, Carried & silent)>;
  const std::vector<std::pair<std::string, Prelude>> cases = {
      {"played the port before the station came",
       [](Session& s, RelayPort& relayPort, FakeClock& clock, clilog::Capture&, Player& player,
          Carried& station, Carried& silent) {
         silent = Carry(s, relayPort);
         ASSERT_TRUE(SetUpAndPlay(silent, player.port(), 1, "B1"));
         clock.Advance(3s);  // its play brought nothing
         station = Carry(s, relayPort);
         ASSERT_TRUE(SetUpAndPlay(station, player.port(), 1, "A1"));
         clock.Advance(1s);
         player.Video();
       }},
      {"played it beside the station, which paused and played again",
       [](Session& s, RelayPort& relayPort, FakeClock& clock, clilog::Capture& logs, Player& player,
          Carried& station, Carried& silent) {
         station = Carry(s, relayPort);
         ASSERT_TRUE(SetUpAndPlay(station, player.port(), 1, "A1"));
         clock.Advance(1s);
         player.Video();
         silent = Carry(s, relayPort);
         ASSERT_TRUE(SetUpAndPlay(silent, player.port(), 1, "B1"));
         ASSERT_TRUE(Exchange(station, SessionRequest("PAUSE", 3, "A1"), OK(3, "A1")));
         // While it is paused the listener looks at every holder: a newcomer finds all slots
         // held by connections idle for less than the give-way time.
         auto refused = DialGCS(s);
         ASSERT_TRUE(refused);
         ASSERT_TRUE(logs.WaitFor(
             "RTSP connection from GCS refused: " + refused->LocalAddr().ToString(), 2000));
         ASSERT_TRUE(Exchange(station, SessionRequest("PLAY", 4, "A1"), OK(4, "A1")));
       }},
  };
  for (const auto& [name, prelude] : cases) {
    SCOPED_TRACE(name);
    OnHandClock world;
    auto& [logs, relayPort, clock, s] = world;
    RunWithTunnel(logs, s, relayPort);
    Player player(s);
    player.OpenTunnel();

    std::vector<Carried> quiet;
    for (int i = 2; i < RTSPListener::kMaxConnections; ++i) {
      quiet.push_back(Carry(s, relayPort));
      ASSERT_TRUE(quiet.back().gcs);
    }
    Carried station, silent;
    prelude(s, relayPort, *clock, logs, player, station, silent);
    if (HasFatalFailure()) return;

    clock->Advance(2s);
    player.Video();
    std::vector<Carried> newcomers;
    MakeRoomForNewcomers(s, relayPort, logs, newcomers);
    if (HasFatalFailure()) return;
    for (const Carried& q : quiet) EXPECT_TRUE(SeesEOF(*q.gcs));
    EXPECT_TRUE(SeesEOF(*silent.gcs));
    EXPECT_TRUE(logs.Contains("RTSP connection from GCS " + silent.peer() + " closed: idle for "));
    EXPECT_FALSE(logs.Contains("RTSP connection from GCS " + station.peer() + " closed"));

    // A minute of the station's silence with its video flowing: the newcomers, which carried
    // nothing, are swept; the station is not.
    for (int step = 0; step < 4; ++step) {
      clock->Advance(15s);
      player.Video();
    }
    EXPECT_TRUE(logs.WaitFor(
        "RTSP connection from GCS " + newcomers.back().peer() + " closed: idle for 1m0s", 3000));
    EXPECT_FALSE(logs.Contains("RTSP connection from GCS " + station.peer() + " closed"));
    EXPECT_TRUE(StaysOpen(*station.gcs));
    EXPECT_TRUE(Exchange(station, SessionRequest("GET_PARAMETER", 5, "A1"), OK(5, "A1")));
  }
}

// Connections that connect and close at once, 2 a second for 30 s: each would write its
// admission, its relay connection and its end. Each of those lines is written a few times per
// interval, and the count of the rest once the interval has ended, with no further connection.
TEST(RTSPListener, AFloodOfShortConnectionsWritesAFewLinesPerInterval) {
  OnHandClock world;
  auto& [logs, relayPort, clock, s] = world;
  RunWithTunnel(logs, s, relayPort);

  // The relay's side of each carried connection ends as soon as it is made.
  std::atomic<int> relayed{0};
  std::jthread relaySide([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto c = relayPort.listener->Accept(100ms);
      if (!c) continue;
      Bytes envelope(42);  // read, so that the close is an orderly one
      EXPECT_TRUE((*c)->ReadFull(envelope, 3s));
      (*c)->Close();
      ++relayed;
    }
  });

  constexpr int kFlood = 60;
  for (int i = 0; i < kFlood; ++i) {
    auto gcs = DialGCS(s);
    ASSERT_TRUE(gcs);
    gcs->Close();
    ASSERT_TRUE(WaitUntil([&] { return relayed.load() == i + 1; }, 5s)) << i;
    if (i % 2 == 1) clock->Advance(1s);
  }
  // Every line is written or counted once its interval has ended (the keepalive writes the
  // counts); stragglers may open one more interval.
  const std::vector<std::string> kinds = {"RTSP connection from GCS", "RTSP tunnel connected",
                                          "RTSP connection closed"};
  const std::vector<std::string> lineStarts = {
      "RTSP connection from GCS: 127.0.0.1:", "RTSP tunnel connected: GCS=",
      "RTSP connection closed"};
  const auto written = [&](size_t k) {
    size_t n = 0;
    for (const auto& m : logs.Messages()) {
      if (m.starts_with(lineStarts[k]) && !m.ends_with(" similar lines suppressed")) ++n;
    }
    return n;
  };
  const auto settled = [&] {
    for (size_t k = 0; k < kinds.size(); ++k) {
      if (written(k) + logs.Suppressed(kinds[k]) != kFlood) return false;
    }
    return true;
  };
  int extra = 0;
  for (; extra < 3 && !settled(); ++extra) {
    clock->Advance(s.cfg.timings.peerLogInterval);
    WaitUntil(settled, 2s);
  }
  const int intervals = 30 / 10 + 1 + extra;
  for (size_t k = 0; k < kinds.size(); ++k) {
    EXPECT_EQ(written(k) + logs.Suppressed(kinds[k]), size_t(kFlood)) << kinds[k];
    EXPECT_GE(written(k), size_t(s.cfg.timings.peerLogBurst)) << kinds[k];
    EXPECT_LE(written(k), size_t(s.cfg.timings.peerLogBurst * intervals)) << kinds[k];
  }
  EXPECT_FALSE(logs.Contains("RTSP connection from GCS refused"));
}

}  // namespace
}  // namespace tavix::clientrun
