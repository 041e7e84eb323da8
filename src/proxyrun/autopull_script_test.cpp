// The auto-pull client against a scripted drone that answers each request as the test says: the
// corners of the RTSP exchange, interleaved framing, errors, back-off and cancellation.
#include <gtest/gtest.h>

#include <mutex>

#include "clilog/clilog.h"
#include "proxyrun/video_support_test.h"

namespace tavix::proxyrun {
namespace {

using namespace testsupport;
using tavix::testing::Bytes;
using tavix::testing::ProxyTunnelData;
using tavix::testing::RequestTunnelAnswerer;
using tavix::testing::RTPPacket;
using tavix::testing::RTPSeq;

// An RTSP server on loopback that hands every request to `answer` and writes back what it
// returns (nothing for an empty text). One connection at a time.
class ScriptedDrone {
 public:
  using Answer = std::function<std::string(const std::string& request)>;
  // Port 0 lets the kernel choose a free port, which Address() then reports. The listener must be
  // in place before the thread starts, because serve() uses it at once.
  explicit ScriptedDrone(Answer answer) : answer_(std::move(answer)) {
    auto l = base::net::TCPListener::Listen("127.0.0.1:0");
    EXPECT_TRUE(l.has_value());
    listener_ = std::move(*l);
    thread_ = std::jthread([this](std::stop_token st) { serve(st); });
  }
  // Asks the loop to stop and closes both sockets; the join itself happens when thread_ is
  // destroyed.
  ~ScriptedDrone() {
    thread_.request_stop();
    listener_->Close();
    if (auto c = conn_.load()) c->Close();
  }
  std::string Address() const { return listener_->LocalAddr().ToString(); }
  // Returns a copy made under the lock, so a test can look through it while the server thread adds
  // more.
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  size_t Count(std::string_view prefix) const {
    size_t n = 0;
    for (const auto& r : Requests()) n += r.starts_with(prefix);
    return n;
  }

 private:
  // Serves a connection until it fails, then accepts the next. The 20ms waits bound how long a
  // stop request goes unnoticed.
  void serve(std::stop_token st) {
    while (!st.stop_requested()) {
      auto c = listener_->Accept(20ms);
      if (!c) continue;
      std::shared_ptr<base::net::TCPConn> conn(std::move(*c));
      conn_.store(conn);
      std::string buf;
      char tmp[2048];
      while (!st.stop_requested()) {
        auto n = conn->Read(std::span(reinterpret_cast<uint8_t*>(tmp), sizeof tmp), 20ms);
        if (!n) {
          // A timeout only means that nothing has arrived yet; other errors end this connection.
          if (n.error().Is(base::net::ErrTimeout())) continue;
          break;
        }
        buf.append(tmp, *n);
        // One read may bring part of a request or several. Those ended by a blank line are taken
        // out and the rest waits in `buf`; requests are assumed to have no body.
        for (size_t end; (end = buf.find("\r\n\r\n")) != std::string::npos;) {
          const std::string req = buf.substr(0, end + 4);
          buf.erase(0, end + 4);
          {
            std::lock_guard lock(mu_);
            // Recorded before the answer is sent, so a client that has its reply can already be
            // found in Requests(). The lock is released before answer_ runs.
            requests_.push_back(req);
          }
          if (const std::string reply = answer_(req); !reply.empty()) {
            (void)conn->Write(reply, 1s);
          }
        }
      }
    }
  }

  Answer answer_;
  std::unique_ptr<base::net::TCPListener> listener_;
  // Atomic because the server thread replaces it while the destructor may be reading it.
  std::atomic<std::shared_ptr<base::net::TCPConn>> conn_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  // Declared last so that it is destroyed, and thereby joined, first, while the members serve()
  // uses still exist.
  std::jthread thread_;
};

// The leading line break keeps a name from matching inside the request line or another header. The
// match is case-sensitive, and a missing header gives "" just as an empty one does.
std::string Header(const std::string& req, const std::string& name) {
  const size_t at = req.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  // Skips the line break, the name, the colon and the space: the name's length plus 4.
  const size_t start = at + name.size() + 4;
  return req.substr(start, req.find("\r\n", start) - start);
}
std::string CSeq(const std::string& req) { return Header(req, "CSeq"); }
// Each header in `extra` must bring its own line break. Content-Length is added only for a body,
// so the client knows where the body ends.
std::string Ok(const std::string& req, const std::string& extra = "",
               const std::string& body = "") {
  std::string r = "RTSP/1.0 200 OK\r\nCSeq: " + CSeq(req) + "\r\n" + extra;
  if (!body.empty()) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}
// RTSP's interleaved framing: a dollar sign, the channel, the length in two big-endian bytes, then
// the payload.
std::string Frame(uint8_t channel, const Bytes& payload) {
  std::string f = {'$', static_cast<char>(channel), static_cast<char>(payload.size() >> 8),
                   static_cast<char>(payload.size() & 0xff)};
  return f + std::string(payload.begin(), payload.end());
}

// Delays short enough for a test to see the back-off reach its limit and more than one keep-alive
// go out.
Timings ScriptTimings() {
  Timings t = VideoTestTimings();
  t.video.autoPullInitialDelay = 50ms;
  t.video.autoPullMaxDelay = 200ms;
  t.video.rtspResponseTimeout = 2s;
  t.video.rtspKeepaliveInterval = 150ms;
  return t;
}

// Leaves the drone's address unset; the tests hand it to VideoProxy separately.
Config Pull(const std::string& transport, const std::string& path, const std::string& user = "",
            const std::string& pass = "") {
  Config cfg;
  cfg.AutoPullVideo = true;
  cfg.AutoPullTransport = transport;
  cfg.DroneRTSP.Path = path;
  cfg.DroneRTSP.User = user;
  cfg.DroneRTSP.Pass = pass;
  return cfg;
}

// One session from the login to the failure that ends it, run on the test's own thread so that its
// error can be compared directly.
TEST(AutoPullScript, DigestRelativeControlInterleavedFramesAndKeepalives) {
  // "*" stands for the whole presentation rather than a track, so SETUP is expected to use the
  // first real one, trackID=1.
  const std::string sdp = "v=0\r\na=control:*\r\na=control:trackID=1\r\na=control:trackID=2\r\n";
  int keepalives = 0;
  ScriptedDrone drone([&](const std::string& req) -> std::string {
    // The first DESCRIBE has no credentials and is offered Basic and Digest; the nc checks below
    // show that Digest is chosen.
    if (req.starts_with("DESCRIBE") && Header(req, "Authorization").empty()) {
      return "RTSP/1.0 401 Unauthorized\r\nCSeq: " + CSeq(req) +
             "\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
             "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n1\", qop=\"auth\"\r\n\r\n";
    }
    if (req.starts_with("DESCRIBE")) return Ok(req, "Content-Type: application/sdp\r\n", sdp);
    if (req.starts_with("SETUP")) return Ok(req, "Transport: RTP/AVP/TCP;interleaved=0-1\r\n");
    if (req.starts_with("PLAY")) {
      // The frames go out in the same write as the PLAY answer, so the client must not lose bytes
      // it has read past the end of the response.
      return Ok(req) + Frame(1, {0x80, 200, 0, 0}) + Frame(0, {}) +
             Frame(0, RTPPacket(7, 0x1234, 96));
    }
    // The first keep-alive is answered with another RTP packet right behind, so media and
    // responses share the stream.
    if (req.starts_with("OPTIONS") && ++keepalives == 1) {
      return Ok(req) + Frame(0, RTPPacket(8, 0x1234, 96));
    }
    // The second keep-alive is met by a request from the drone.
    return "GET_PARAMETER rtsp://cam/ RTSP/1.0\r\nCSeq: 9\r\n\r\n";
  });
  auto relay = StartRelay();
  RequestTunnelAnswerer answerer(*relay);
  relay->SetHook(answerer.Hook());
  clilog::Capture cap;
  VideoProxy proxy(*relay, Pull("tcp", "/live/", "pilot", "pw"), drone.Address(), ScriptTimings());
  auto st = proxy.peer().autoPullClient().runSession();
  ASSERT_FALSE(st.has_value());
  // The drone's request was read as a status line, so its second word, the URL, was taken for the
  // status code.
  EXPECT_EQ(st.error().Message(),
            "interleaved keepalive response: malformed RTSP status code \"rtsp://cam/\": parsing "
            "\"rtsp://cam/\": invalid syntax");

  const auto reqs = drone.Requests();
  // Two DESCRIBEs, SETUP, PLAY and two OPTIONS.
  ASSERT_EQ(reqs.size(), 6u);
  const std::string base = "rtsp://" + drone.Address() + "/live/";
  EXPECT_TRUE(reqs[0].starts_with("DESCRIBE " + base + " RTSP/1.0\r\nCSeq: 1\r\n"));
  EXPECT_EQ(Header(reqs[0], "Accept"), "application/sdp");
  EXPECT_EQ(CSeq(reqs[1]), "2");
  // nc counts the uses of one nonce: 1 for the repeated DESCRIBE, 2 for SETUP.
  EXPECT_NE(Header(reqs[1], "Authorization").find("nc=00000001"), std::string::npos);
  // The relative control is appended to the base URL, which already ends in a slash.
  EXPECT_TRUE(reqs[2].starts_with("SETUP rtsp://" + drone.Address() + "/live/trackID=1 RTSP/1.0"));
  EXPECT_EQ(Header(reqs[2], "Transport"), "RTP/AVP/TCP;unicast;interleaved=0-1");
  EXPECT_NE(Header(reqs[2], "Authorization").find("nc=00000002"), std::string::npos);
  EXPECT_TRUE(reqs[3].starts_with("PLAY " + base + " RTSP/1.0\r\nCSeq: 4\r\n"));
  EXPECT_EQ(Header(reqs[3], "Session"), "");  // the SETUP answer named none
  EXPECT_FALSE(Header(reqs[3], "Authorization").empty());
  // Keep-alives number their requests from 1001, apart from the 1 to 4 of the set-up. Comparing
  // the whole text also shows that no Session or Authorization header is sent.
  EXPECT_EQ(reqs[4], "OPTIONS " + base + " RTSP/1.0\r\nCSeq: 1001\r\n\r\n");
  EXPECT_EQ(CSeq(reqs[5]), "1002");
  EXPECT_TRUE(
      cap.Contains("[autopull] PLAY ok \u2014 interleaved RTP on the RTSP TCP conn -> 127.0.0.1:"));
  EXPECT_TRUE(cap.Contains("(session=\"\")"));

  // Channel 1 is dropped; an empty channel-0 frame is an empty datagram.
  // The relay's reader answers the tunnel request on its own thread, maybe after the session.
  std::optional<uint16_t> tid;
  ASSERT_TRUE(WaitUntil([&] {
    const auto reqs = answerer.Requests();
    if (!reqs.empty()) tid = answerer.TunnelFor(reqs[0].port);
    return tid.has_value();
  }));
  // Three datagrams, not four: the channel 1 frame must not be among them.
  ASSERT_TRUE(WaitUntil([&] { return ProxyTunnelData(*relay, *tid).size() == 3; }));
  auto data = ProxyTunnelData(*relay, *tid);
  EXPECT_TRUE(data[0].empty());
  EXPECT_EQ(RTPSeq(data[1]), 7);
  EXPECT_EQ(RTPSeq(data[2]), 8);
}

// The session runs on its own thread while the test plays the drone's media side: it receives the
// punches, sends RTP and then lets a keep-alive fail.
TEST(AutoPullScript, UDPAbsoluteControlSessionPunchAndKeepalive) {
  auto media = LoopbackUDP();  // the drone's RTP source and punch target
  const int serverPort = media->LocalAddr().Port();
  std::atomic<int> options{0};
  // Captured by reference and filled in once the drone's port is known, before the proxy that will
  // ask for it exists.
  std::string absolute;
  ScriptedDrone drone([&](const std::string& req) -> std::string {
    if (req.starts_with("DESCRIBE")) return Ok(req, "", "v=0\r\na=control:" + absolute + "\r\n");
    if (req.starts_with("SETUP")) {
      return Ok(req,
                "Session: s1;timeout=60\r\nSession: s2\r\nTransport: RTP/AVP;unicast;"
                "client_port=1-2;server_port=" +
                    std::to_string(serverPort) + "\r\n");
    }
    if (req.starts_with("PLAY")) return Ok(req);
    // The first keep-alive succeeds and the next is refused, which ends the session with a known
    // error.
    if (++options == 1) return Ok(req);
    return "RTSP/1.0 454 Session Not Found\r\nCSeq: " + CSeq(req) + "\r\n\r\n";
  });
  absolute = "rtsp://" + drone.Address() + "/elsewhere/track";
  auto relay = StartRelay();
  RequestTunnelAnswerer answerer(*relay);
  relay->SetHook(answerer.Hook());
  clilog::Capture cap;
  VideoProxy proxy(*relay, Pull("udp", ""), drone.Address(), ScriptTimings());

  // Written by the session thread and read only after join(). Being declared before the thread, it
  // still exists if a failed ASSERT leaves the test early and the jthread joins.
  std::optional<base::Status> result;
  std::jthread session([&] { result = proxy.peer().autoPullClient().runSession(); });
  // Three one-byte punches reach the one server port named.
  Bytes buf(16);
  base::net::Addr from;
  for (int i = 0; i < 3; ++i) {
    auto n = media->RecvFrom(buf, from, 3s);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, 1u);
    EXPECT_EQ(buf[0], 0);
  }
  // The punches leave from the RTP listener, so their source port reveals the port the kernel
  // picked for it.
  const int rtpPort = from.Port();
  ASSERT_TRUE(WaitUntil([&] { return cap.Contains("drone streaming RTP"); }));
  // The answer names a single server port. The missing second one is logged as 0 and gets no
  // punches.
  EXPECT_TRUE(cap.Contains(fmt::format(
      "[autopull] NAT punch sent from :{} to 127.0.0.1 server_port {}-0", rtpPort, serverPort)));
  EXPECT_TRUE(cap.Contains("(session=\"s1;timeout=60\")"));

  // RTP from the drone's host is relayed; a sender on another loopback address is not.
  auto stranger = base::net::UDPSocket::Bind("127.0.0.2:0");
  ASSERT_TRUE(stranger.has_value());
  const auto to = *base::net::Addr::FromIPPort("127.0.0.1", static_cast<uint16_t>(rtpPort));
  // The stranger's packet 1 goes out before the drone's packet 2, so without the source filter it
  // could show up in the tunnel data.
  ASSERT_TRUE((*stranger)->SendTo(RTPPacket(1, 9, 96), to));
  ASSERT_TRUE(media->SendTo(RTPPacket(2, 9, 96), to));
  // The relay answers the proxy's tunnel request on its reader, which can be after the log line
  // above; the proxy buffers RTP until the tunnel is open.
  std::optional<uint16_t> tid;
  ASSERT_TRUE(WaitUntil([&] {
    tid = answerer.TunnelFor(static_cast<uint16_t>(rtpPort));
    return tid.has_value();
  }));
  ASSERT_TRUE(WaitUntil([&] { return ProxyTunnelData(*relay, *tid).size() == 1; }));
  EXPECT_EQ(RTPSeq(ProxyTunnelData(*relay, *tid)[0]), 2);

  session.join();
  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(result->has_value());
  EXPECT_EQ(result->error().Message(), "keepalive: OPTIONS: non-200 RTSP response: 454");
  const auto reqs = drone.Requests();
  ASSERT_GE(reqs.size(), 4u);
  // An empty configured path is requested as "/stream".
  EXPECT_TRUE(reqs[0].starts_with("DESCRIBE rtsp://" + drone.Address() + "/stream RTSP/1.0"));
  EXPECT_TRUE(reqs[1].starts_with("SETUP " + absolute + " RTSP/1.0"));
  // RTP uses the listener's port and the next one up is named for RTCP, the usual pair.
  EXPECT_EQ(Header(reqs[1], "Transport"),
            fmt::format("RTP/AVP;unicast;client_port={}-{}", rtpPort, rtpPort + 1));
  // The first of the two Session headers is sent back, with its timeout parameter unchanged.
  EXPECT_EQ(Header(reqs[2], "Session"), "s1;timeout=60");
  EXPECT_TRUE(reqs[3].starts_with("OPTIONS rtsp://" + drone.Address() + "/stream RTSP/1.0"));
  EXPECT_EQ(Header(reqs[3], "Session"), "");
}

// Each case ends the session at a different point and compares the whole error text. The cases
// share a relay, but each gets a fresh drone and proxy.
TEST(AutoPullScript, FailedExchanges) {
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> answer;
    Config cfg;
    std::string err;
  } cases[] = {
      {"no challenge",
       [](const std::string& r) {
         return "RTSP/1.0 401 Unauthorized\r\nCSeq: " + CSeq(r) + "\r\n\r\n";
       },
       Pull("tcp", "/x", "u", "p"),
       "DESCRIBE: 401 Unauthorized with no WWW-Authenticate challenge"},
      {"no credentials",
       [](const std::string& r) {
         // A challenge that cannot be answered, because this case configures no user.
         return "RTSP/1.0 401 Unauthorized\r\nCSeq: " + CSeq(r) +
                "\r\nWWW-Authenticate: Basic realm=x\r\n\r\n";
       },
       Pull("tcp", "/x"),
       "DESCRIBE: drone requires authentication but no credentials configured (-drone-rtsp had "
       "no user:pass)"},
      {"refused twice",
       [](const std::string& r) {
         // The same refusal even with credentials: the second 401 counts as an ordinary bad
         // status, so the client does not keep trying.
         return "RTSP/1.0 401 Unauthorized\r\nCSeq: " + CSeq(r) +
                "\r\nWWW-Authenticate: Basic realm=x\r\n\r\n";
       },
       Pull("tcp", "/x", "u", "p"), "DESCRIBE: non-200 RTSP response: 401"},
      {"bad challenge",
       [](const std::string& r) {
         // Digest cannot be computed without a nonce, so the challenge itself is reported.
         return "RTSP/1.0 401 Unauthorized\r\nCSeq: " + CSeq(r) +
                "\r\nWWW-Authenticate: Digest realm=x\r\n\r\n";
       },
       Pull("tcp", "/x", "u", "p"),
       "DESCRIBE: parse WWW-Authenticate challenge: digest challenge missing nonce"},
      {"not found",
       [](const std::string& r) {
         return "RTSP/1.0 404 Not Found\r\nCSeq: " + CSeq(r) + "\r\n\r\n";
       },
       Pull("tcp", "/x"), "DESCRIBE: non-200 RTSP response: 404"},
      {"hazardous control", [](const std::string& r) { return Ok(r, "", "a=control:x\"y\r\n"); },
       Pull("tcp", "/x"),
       "SDP control: double-quote not allowed in a reflected auth challenge parameter"},
      {"hazardous session",
       [](const std::string& r) {
         // The escape ends at 01 because z is no hex digit, giving a control character between two
         // letters. DESCRIBE is answered without an SDP here, and the client still goes on to
         // SETUP.
         return r.starts_with("SETUP") ? Ok(r, "Session: a\x01z\r\n") : Ok(r);
       },
       Pull("tcp", "/x"), "session: control character not allowed in drone RTSP address"},
      {"silent drone", [](const std::string&) { return std::string(); }, Pull("tcp", "/x"),
       "read status: ~: i/o timeout"},  // "~": the socket's own text, naming both ends
      {"huge header",
       [](const std::string& r) { return Ok(r, "X-Pad: " + std::string(9000, 'a') + "\r\n"); },
       Pull("tcp", "/x"), "read header: RTSP line too long"},
  };
  auto relay = StartRelay();
  Timings t = ScriptTimings();
  // The silent drone costs the full response timeout, so it is cut from 2s.
  t.video.rtspResponseTimeout = 300ms;
  for (const auto& c : cases) {
    ScriptedDrone drone(c.answer);
    VideoProxy proxy(*relay, c.cfg, drone.Address(), t);
    auto st = proxy.peer().autoPullClient().runSession();
    ASSERT_FALSE(st.has_value()) << c.name;
    const std::string msg = st.error().Message();
    // The text around "~" is matched as prefix and suffix: here "read status: " and ": i/o
    // timeout".
    if (const size_t any = c.err.find('~'); any != std::string::npos) {
      EXPECT_TRUE(msg.starts_with(c.err.substr(0, any)) && msg.ends_with(c.err.substr(any + 1)))
          << c.name << ": " << msg;
    } else {
      EXPECT_EQ(msg, c.err) << c.name;
    }
  }
}

// First the waits between failing sessions, then that destroying the proxy interrupts a session in
// the middle of an exchange.
TEST(AutoPullScript, RetriesWithBackoffAndStopsWithTheProxy) {
  auto relay = StartRelay();
  // A port nobody listens on: every session fails at the dial.
  std::string closed;
  {
    // Borrows a free port from the kernel and gives it up at the end of the block, leaving an
    // address that refuses connections.
    auto l = base::net::TCPListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l.has_value());
    closed = (*l)->LocalAddr().ToString();
  }
  clilog::Capture cap;
  {
    VideoProxy proxy(*relay, Pull("tcp", "/x"), closed, ScriptTimings());
    proxy.peer().go([&](const base::Context& ctx) { proxy.peer().autoPullClient().run(ctx); });
    ASSERT_TRUE(cap.WaitFor("retrying in 200ms", 5000));
    // A second 200ms line is needed to show the limit: doubling alone would give 400ms after the
    // first.
    ASSERT_TRUE(WaitUntil([&] { return cap.Count("retrying in 200ms") >= 2; }));
  }
  std::vector<std::string> delays;
  for (const auto& m : cap.Messages()) {
    // Picks the lines of this address's dial failures and keeps their last word, so "retrying in
    // 50ms" gives "50ms".
    if (m.starts_with("[autopull] RTSP session ended: dial drone rtsp " + closed + ": ")) {
      delays.push_back(m.substr(m.rfind(' ') + 1));
    }
  }
  ASSERT_GE(delays.size(), 4u);
  // More sessions may have failed before the proxy was gone, so just the first four waits are
  // compared.
  EXPECT_EQ(std::vector<std::string>(delays.begin(), delays.begin() + 4),
            (std::vector<std::string>{"50ms", "100ms", "200ms", "200ms"}));

  // A session waiting for an answer ends at once with the proxy, without a retry line.
  ScriptedDrone silent([](const std::string&) { return std::string(); });
  Timings t = ScriptTimings();
  // Far longer than the 2s allowed below, so a quick end can come only from cancellation and not
  // from the response timeout.
  t.video.rtspResponseTimeout = 30s;
  // An optional lets reset() destroy the proxy at a chosen moment, so that its shutdown can be
  // timed.
  std::optional<VideoProxy> proxy;
  proxy.emplace(*relay, Pull("tcp", "/x"), silent.Address(), t);
  proxy->peer().go([&](const base::Context& ctx) { proxy->peer().autoPullClient().run(ctx); });
  // Once DESCRIBE has arrived, the session is past the dial and waiting for an answer that never
  // comes.
  ASSERT_TRUE(WaitUntil([&] { return silent.Count("DESCRIBE") == 1; }));
  // The capture still holds the lines of the first half, so the count is compared with this one
  // rather than with zero.
  const size_t ended = cap.Count("RTSP session ended");
  const auto start = std::chrono::steady_clock::now();
  proxy.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(cap.Count("RTSP session ended"), ended);
}

}  // namespace
}  // namespace tavix::proxyrun
