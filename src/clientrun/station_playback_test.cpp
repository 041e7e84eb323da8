#include "clientrun/station_playback.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavix::clientrun {
namespace {

using Ports = std::vector<uint16_t>;

std::string setup(int cseq, uint16_t port, std::string_view session = "") {
  std::string s = fmt::format(
      "SETUP rtsp://cam/live/track{} RTSP/1.0\r\nCSeq: {}\r\n"
      "Transport: RTP/AVP;unicast;client_port={}-{}\r\n",
      cseq, cseq, port, port + 1);
  if (!session.empty()) s += fmt::format("Session: {}\r\n", session);
  return s + "\r\n";
}

std::string request(std::string_view method, int cseq, std::string_view session) {
  return fmt::format("{} rtsp://cam/live RTSP/1.0\r\nCSeq: {}\r\nSession: {}\r\n\r\n", method, cseq,
                     session);
}

std::string answer(int cseq, std::string_view session, int status = 200) {
  return fmt::format("RTSP/1.0 {} X\r\nCSeq: {}\r\nSession: {};timeout=60\r\n\r\n", status, cseq,
                     session);
}

// A player's life on one connection: its streams count from the PLAY that follows their SETUP
// until a PAUSE or TEARDOWN, and Response says when that changed.
TEST(StationPlayback, PortsCountWhileTheirSessionPlays) {
  StationPlayback p;
  p.Request(setup(1, 5000));
  EXPECT_FALSE(p.Response(answer(1, "s1")));
  p.Request(setup(2, 5002, "s1"));
  EXPECT_FALSE(p.Response(answer(2, "s1")));
  EXPECT_EQ(p.PlayingPorts(), Ports{});  // set up, not yet played

  p.Request(request("PLAY", 3, "s1"));
  EXPECT_TRUE(p.Response(answer(3, "s1")));
  EXPECT_EQ(p.PlayingPorts(), (Ports{5000, 5002}));
  p.Request(request("PLAY", 4, "s1"));
  EXPECT_FALSE(p.Response(answer(4, "s1")));  // no change

  p.Request(request("PAUSE", 5, "s1"));
  EXPECT_TRUE(p.Response(answer(5, "s1")));
  EXPECT_EQ(p.PlayingPorts(), Ports{});
  p.Request(request("PLAY", 6, "s1"));
  EXPECT_TRUE(p.Response(answer(6, "s1")));
  p.Request(request("TEARDOWN", 7, "s1"));
  EXPECT_TRUE(p.Response(answer(7, "s1")));
  EXPECT_EQ(p.PlayingPorts(), Ports{});
  p.Request(request("PLAY", 8, "s1"));  // the session is gone
  EXPECT_FALSE(p.Response(answer(8, "s1")));
  EXPECT_EQ(p.PlayingPorts(), Ports{});
}

// A paused session's ports stay the station's, as paused, until the session is torn down; a port
// that also plays in another session is a playing one, and a session paused before it ever played
// has no paused port.
TEST(StationPlayback, APausedSessionsPortsAreKeptUntilTornDown) {
  StationPlayback p;
  p.Request(setup(1, 5000));
  EXPECT_FALSE(p.Response(answer(1, "s1")));
  p.Request(setup(2, 5002));
  EXPECT_FALSE(p.Response(answer(2, "s2")));
  p.Request(setup(3, 5002, "s1"));
  EXPECT_FALSE(p.Response(answer(3, "s1")));
  p.Request(request("PAUSE", 4, "s1"));
  EXPECT_FALSE(p.Response(answer(4, "s1")));  // never played
  EXPECT_EQ(p.PausedPorts(), Ports{});

  p.Request(request("PLAY", 5, "s1"));
  EXPECT_TRUE(p.Response(answer(5, "s1")));
  p.Request(request("PLAY", 6, "s2"));
  EXPECT_TRUE(p.Response(answer(6, "s2")));
  p.Request(request("PAUSE", 7, "s1"));
  EXPECT_TRUE(p.Response(answer(7, "s1")));
  EXPECT_EQ(p.PlayingPorts(), Ports{5002});
  EXPECT_EQ(p.PausedPorts(), Ports{5000});  // 5002 still plays in s2

  p.Request(request("TEARDOWN", 8, "s1"));
  EXPECT_TRUE(p.Response(answer(8, "s1")));
  EXPECT_EQ(p.PausedPorts(), Ports{});
  EXPECT_EQ(p.PlayingPorts(), Ports{5002});
}

// Exchanges after which no port counts: what the station only named, or what the server did not
// grant to this connection.
TEST(StationPlayback, OnlyWhatTheServerGrantedCounts) {
  struct Case {
    std::string name;
    std::vector<std::string> requests, answers;  // all requests, then all answers
  };
  const std::vector<Case> cases = {
      {"setup unanswered", {setup(1, 5000), request("PLAY", 2, "s1")}, {answer(2, "s1")}},
      {"setup refused",
       {setup(1, 5000), request("PLAY", 2, "s1")},
       {answer(1, "s1", 461), answer(2, "s1")}},
      {"play refused",
       {setup(1, 5000), request("PLAY", 2, "s1")},
       {answer(1, "s1"), answer(2, "s1", 454)}},
      {"play of another connection's session",
       {setup(1, 5000), request("PLAY", 2, "other")},
       {answer(1, "s1"), answer(2, "other")}},
      {"answer to another request",
       {setup(1, 5000), request("PLAY", 2, "s1")},
       {answer(7, "s1"), answer(2, "s1")}},
      {"media over the connection",
       {"SETUP rtsp://cam/live RTSP/1.0\r\nCSeq: 1\r\n"
        "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n",
        request("PLAY", 2, "s1")},
       {answer(1, "s1"), answer(2, "s1")}},
  };
  for (const auto& c : cases) {
    StationPlayback p;
    for (const auto& r : c.requests) p.Request(r);
    for (const auto& a : c.answers) EXPECT_FALSE(p.Response(a)) << c.name;
    EXPECT_EQ(p.PlayingPorts(), Ports{}) << c.name;
  }
}

// Header names in any case; a peer that never waits for answers cannot grow what is held.
TEST(StationPlayback, HeadersInAnyCaseAndBoundedBooks) {
  StationPlayback p;
  p.Request(
      "SETUP rtsp://cam/live RTSP/1.0\r\ncseq: 1\r\ntransport: "
      "RTP/AVP;CLIENT_PORT=6000-6001\r\n\r\n");
  EXPECT_FALSE(p.Response("RTSP/1.0 200 OK\r\nCSEQ: 1\r\nSESSION: abc ; timeout=30\r\n\r\n"));
  p.Request("PLAY rtsp://cam/live RTSP/1.0\r\nCSeq: 2\r\nsession: abc\r\n\r\n");
  EXPECT_TRUE(p.Response("RTSP/1.0 200 OK\r\ncseq: 2\r\n\r\n"));
  EXPECT_EQ(p.PlayingPorts(), Ports{6000});
  // A stream added to the session by a SETUP whose answer does not repeat the session.
  p.Request(setup(3, 6002, "abc"));
  EXPECT_FALSE(p.Response("RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n"));
  p.Request(request("PLAY", 4, "abc"));
  EXPECT_TRUE(p.Response(answer(4, "abc")));
  EXPECT_EQ(p.PlayingPorts(), (Ports{6000, 6002}));

  // The oldest unanswered requests are forgotten.
  StationPlayback q;
  q.Request(setup(1, 7000));
  for (int i = 0; i < static_cast<int>(StationPlayback::kMaxPending); ++i) {
    q.Request(request("OPTIONS", 100 + i, "x"));  // not followed
    q.Request(setup(100 + i, static_cast<uint16_t>(8000 + 2 * i)));
  }
  q.Request(request("PLAY", 1000, "s1"));
  EXPECT_FALSE(q.Response(answer(1, "s1")));
  EXPECT_FALSE(q.Response(answer(1000, "s1")));
  EXPECT_EQ(q.PlayingPorts(), Ports{});

  // At most kMaxStreams streams are followed.
  StationPlayback r;
  for (int i = 0; i < static_cast<int>(StationPlayback::kMaxStreams) + 4; ++i) {
    r.Request(setup(i + 1, static_cast<uint16_t>(9000 + 2 * i), "s1"));
    r.Response(answer(i + 1, "s1"));
  }
  r.Request(request("PLAY", 500, "s1"));
  EXPECT_TRUE(r.Response(answer(500, "s1")));
  EXPECT_EQ(r.PlayingPorts().size(), StationPlayback::kMaxStreams);
}

}  // namespace
}  // namespace tavix::clientrun
