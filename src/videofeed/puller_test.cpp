/*
 * Runs Pull on its own thread against local RTSP servers and checks two records: the requests a
 * server received and the lines Pull printed. ScriptedServer answers through a callback, so a test
 * can grant, refuse or stay silent; the last two tests use a simulated camera and a GStreamer
 * server. Other threads fill both records, so a test first waits, for at most 15 s, until enough
 * has arrived, and stops the puller before it compares a complete list of lines.
 */
#include "videofeed/puller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "clilog/clilog.h"
#include "fixtures/rtsp_server/rtsp_server.h"
#include "rtsp/conn_reader.h"
#include "rtsp/pull_session.h"
#include "simulator/rtsp_request.h"
#include "simulator/rtsp_server.h"

namespace tavix::videofeed {
namespace {

using namespace std::chrono_literals;
using simulator::rtspRequest;

// The puller's output lines, waited on with a bound.
class Lines {
 public:
  // The printer keeps a pointer to this object, which must outlive the Pull that prints through
  // it.
  Printer printer() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
      cv_.notify_all();
    };
  }
  // Waits until `n` lines that contain `needle` were printed.
  bool WaitFor(std::string_view needle, size_t n = 1) {
    std::unique_lock lock(mu_);
    // The condition is tested before the first wait, so lines printed earlier count too.
    return cv_.wait_for(lock, 15s, [&] { return countLocked(needle) >= n; });
  }
  size_t Count(std::string_view needle) {
    std::lock_guard lock(mu_);
    return countLocked(needle);
  }
  std::vector<std::string> All() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  // Call with mu_ held; locking it here again would deadlock.
  size_t countLocked(std::string_view needle) const {
    return static_cast<size_t>(std::ranges::count_if(
        lines_, [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// An RTSP server that answers each request with what `answer` returns for it and records the
// requests; one connection at a time, each until the client closes it.
class ScriptedServer {
 public:
  using Answer = std::function<std::string(const rtspRequest&)>;

  explicit ScriptedServer(Answer answer) : answer_(std::move(answer)) {
    auto l = base::net::TCPListener::Listen("127.0.0.1:0");
    EXPECT_TRUE(l);
    listener_ = std::move(*l);
    // Started last, because run() uses listener_ at once.
    task_ = std::jthread([this] { run(); });
  }
  ~ScriptedServer() {
    // Closing the listener ends Accept and closing the connection ends a blocked read; only then
    // can the join return. conn_ is null if no client ever came.
    listener_->Close();
    {
      std::lock_guard lock(mu_);
      if (conn_) conn_->Close();
    }
    task_.join();
  }

  std::string Addr() const { return listener_->LocalAddr().ToString(); }
  std::vector<rtspRequest> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  bool WaitForRequests(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 15s, [&] { return requests_.size() >= n; });
  }

 private:
  void run() {
    for (;;) {
      auto c = listener_->Accept(base::Duration::max());
      if (!c) return;
      // Shared with conn_, so the destructor can close the connection while this thread is reading
      // from it.
      std::shared_ptr<base::net::TCPConn> conn = std::move(*c);
      {
        std::lock_guard lock(mu_);
        conn_ = conn;
      }
      rtsp::ConnReader reader(*conn);
      for (;;) {
        auto req = simulator::readRTSPRequest(reader, {}, base::Clock::time_point::max());
        if (!req) break;
        {
          std::lock_guard lock(mu_);
          // Recorded before the answer goes out, so a client that reacts to an answer has its
          // request in the list already.
          requests_.push_back(*req);
          cv_.notify_all();
        }
        if (!conn->Write(answer_(*req), 5s)) break;
      }
    }
  }

  const Answer answer_;
  std::unique_ptr<base::net::TCPListener> listener_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<base::net::TCPConn> conn_;
  std::vector<rtspRequest> requests_;
  std::jthread task_;
};

// `extra` holds whole header lines, each with its own CRLF; the final CRLF ends the header block.
// A caller with a body appends it.
std::string ok(const rtspRequest& req, const std::string& extra = "") {
  return "RTSP/1.0 200 OK\r\nCSeq: " + req.cseq + "\r\n" + extra + "\r\n";
}

// Pull on a task of its own until the test cancels it or ends.
class Puller {
 public:
  Puller(const std::string& addr, Timings timings) {
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    cancel_ = cancel;
    task_ = std::jthread([this, addr, timings, ctx = ctx] {
      // Pull returns no error even when cancelled, so this holds however a test ends it.
      EXPECT_TRUE(Pull(ctx, addr, {.timings = timings, .print = lines.printer()}));
      returned_ = true;
    });
  }
  ~Puller() { Stop(); }
  void Stop() {
    cancel_();
    // A test may stop early and the destructor stops again; after the first join the thread is no
    // longer joinable.
    if (task_.joinable()) task_.join();
  }
  bool Returned() const { return returned_; }

  Lines lines;

 private:
  base::CancelFunc cancel_;
  std::atomic<bool> returned_{false};
  std::jthread task_;
};

// Brings keepalives and back-offs down to milliseconds; the dial and write limits keep their 5 s
// defaults.
Timings fast() { return {.keepalive = 50ms, .firstBackoff = 10ms, .maxBackoff = 80ms}; }

TEST(Pull, DefaultTimings) {
  // The other tests shorten these periods, so the defaults are pinned here.
  const Timings t;
  EXPECT_EQ(t.dialTimeout, 5s);
  EXPECT_EQ(t.writeTimeout, 5s);
  EXPECT_EQ(t.keepalive, 20s);
  EXPECT_EQ(t.firstBackoff, 1s);
  EXPECT_EQ(t.maxBackoff, 15s);
}

TEST(Pull, ExchangeThenKeepAliveUntilCancelled) {
  ScriptedServer server([](const rtspRequest& req) {
    if (req.method == "DESCRIBE") {
      // "v=0" with its CRLF makes the 5 bytes announced. It names no control URL, and SETUP is
      // expected at /streamid=0.
      return ok(req, "Content-Type: application/sdp\r\nContent-Length: 5\r\n") + "v=0\r\n";
    }
    if (req.method == "SETUP") return ok(req, "Session: 1A2B;timeout=60\r\n");
    return ok(req);
  });
  const std::string addr = server.Addr();
  const std::string base = "rtsp://" + addr + "/stream";
  Puller p(addr, fast());
  // DESCRIBE, SETUP, PLAY and two OPTIONS. More OPTIONS may arrive before Stop, so only the first
  // five are compared.
  ASSERT_TRUE(server.WaitForRequests(5));
  ASSERT_TRUE(p.lines.WaitFor("[videofeed] PLAY ok"));
  p.Stop();
  EXPECT_TRUE(p.Returned());

  const auto reqs = server.Requests();
  const auto setupPort = reqs[1].headers.at("transport");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(setupPort, m, std::regex(R"(client_port=(\d+)-(\d+))")));
  const int port = std::stoi(m[1]);
  // client_port is a pair: the puller's RTP port and the next one up.
  EXPECT_EQ(std::stoi(m[2]), port + 1);
  struct Want {
    const char* method;
    std::string url;
    std::map<std::string, std::string> headers;
  };
  // Whole header maps are compared, so an extra header fails too. substr(11) drops "Transport: "
  // and leaves the value, as the server stores it.
  const Want want[] = {
      {"DESCRIBE", base, {{"cseq", "1"}, {"accept", "application/sdp"}}},
      {"SETUP",
       base + "/streamid=0",
       {{"cseq", "2"}, {"transport", rtsp::SetupTransportUDP(port).substr(11)}}},
      {"PLAY", base, {{"cseq", "3"}, {"session", "1A2B;timeout=60"}}},
      {"OPTIONS", base, {{"cseq", "4"}}},
      {"OPTIONS", base, {{"cseq", "5"}}},
  };
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(reqs[i].method, want[i].method) << i;
    EXPECT_EQ(reqs[i].url, want[i].url) << i;
    EXPECT_EQ(reqs[i].headers, want[i].headers) << i;
  }
  // The complete output: keepalives print nothing, and a retry would show as an extra line.
  EXPECT_EQ(p.lines.All(),
            (std::vector<std::string>{
                "[videofeed] pulling RTSP from " + addr + " (UDP transport)",
                fmt::format(
                    "[videofeed] PLAY ok — RTP → 127.0.0.1:{} (session=\"1A2B;timeout=60\")", port),
                "[videofeed] shutting down"}));
}

TEST(Pull, PlayWithoutSessionCarriesOnlyCSeq) {
  ScriptedServer server([](const rtspRequest& req) { return ok(req); });
  Puller p(server.Addr(), fast());
  ASSERT_TRUE(server.WaitForRequests(3));
  // The outer parentheses delimit the raw string; the text looked for is (session="").
  ASSERT_TRUE(p.lines.WaitFor(R"((session=""))"));
  const auto play = server.Requests()[2];
  EXPECT_EQ(play.method, "PLAY");
  EXPECT_EQ(play.headers, (std::map<std::string, std::string>{{"cseq", "3"}}));
}

// The waits double from the first back-off up to the cap, for any kind of failure.
TEST(Pull, BacksOffAgainstFailures) {
  ScriptedServer notFound([](const rtspRequest& req) {
    return "RTSP/1.0 404 Not Found\r\nCSeq: " + req.cseq + "\r\n\r\n";
  });
  uint16_t closedPort = 0;
  {
    // The listener is gone at the end of this block, which leaves a port where nothing listens.
    auto l = base::net::TCPListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l);
    closedPort = (*l)->LocalAddr().Port();
  }
  struct Case {
    std::string addr;
    std::string error;  // how each "session ended" line begins after the prefix
  };
  const Case cases[] = {
      {notFound.Addr(), R"(non-200 RTSP response: "RTSP/1.0 404 Not Found")"},
      {"127.0.0.1:" + std::to_string(closedPort),
       "dial rtsp 127.0.0.1:" + std::to_string(closedPort) + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    Puller p(c.addr, fast());
    ASSERT_TRUE(p.lines.WaitFor("[videofeed] session ended", 6));
    p.Stop();
    std::vector<std::string> waits;
    for (const auto& line : p.lines.All()) {
      if (!line.starts_with("[videofeed] session ended: ")) continue;
      // 27 is the length of "[videofeed] session ended: ".
      EXPECT_TRUE(line.substr(27).starts_with(c.error)) << line;
      // The wait is the last word: "retrying in 10ms" gives "10ms".
      waits.push_back(line.substr(line.rfind(' ') + 1));
    }
    // Further failures may be printed before Stop takes effect; the first six show the pattern.
    waits.resize(6);
    // 10 ms doubled three times reaches the 80 ms cap and stays there.
    EXPECT_EQ(waits, (std::vector<std::string>{"10ms", "20ms", "40ms", "80ms", "80ms", "80ms"}));
  }
  // Every attempt at the 404 server was one DESCRIBE on a connection of its own.
  for (const auto& r : notFound.Requests()) {
    EXPECT_EQ(r.method, "DESCRIBE");
    // CSeq starts at 1 again in each session.
    EXPECT_EQ(r.cseq, "1");
  }
}

TEST(Pull, CancelEndsAtOnce) {
  // During a back-off wait: no shutting-down line.
  {
    ScriptedServer notFound([](const rtspRequest& req) {
      return "RTSP/1.0 404 Not Found\r\nCSeq: " + req.cseq + "\r\n\r\n";
    });
    // With a wait of an hour, Stop can return in time only if cancelling interrupts it. maxBackoff
    // is still 15 s, so the line also shows that the first wait isn't capped.
    Puller p(notFound.Addr(), {.firstBackoff = 1h});
    ASSERT_TRUE(p.lines.WaitFor("retrying in 1h0m0s"));
    p.Stop();
    EXPECT_EQ(p.lines.Count("shutting down"), 0u);
  }
  // While a request waits for its answer (the server never answers): the connection is closed.
  {
    ScriptedServer silent([](const rtspRequest&) { return std::string(); });
    Puller p(silent.Addr(), fast());
    ASSERT_TRUE(silent.WaitForRequests(1));
    p.Stop();
    // Cancelled inside a session, Pull takes the other way out: it says goodbye and reports no
    // failure.
    EXPECT_EQ(p.lines.Count("[videofeed] shutting down"), 1u);
    EXPECT_EQ(p.lines.Count("session ended"), 0u);
  }
}

// Against the simulator's own camera server: the stream is set up over UDP and played.
TEST(Pull, FromTheSimulatorRTSPServer) {
  clilog::Capture log;
  auto server = simulator::RTSPServer::NewRTSPServer("127.0.0.1:0");
  ASSERT_TRUE(server);
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::jthread accept([&, ctx = ctx] { (*server)->Start(ctx); });
  Puller p((*server)->Addr(), fast());
  ASSERT_TRUE(p.lines.WaitFor("[videofeed] PLAY ok"));
  // The second line follows "pulling RTSP", so a failed first attempt would stand here and not
  // match.
  const std::string line = p.lines.All()[1];
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(line, m, std::regex(R"(127\.0\.0\.1:(\d+) \(session="0x[0-9a-f]{8}"\))")))
      << line;
  // The server must name the same port that the puller printed as its own.
  EXPECT_TRUE(log.Contains("simulator/rtsp: UDP transport — RTP → 127.0.0.1:" + m[1].str()));
  p.Stop();
  // The destructor of accept joins the thread that runs Start, so the context is cancelled first.
  cancel();
}

// Against GStreamer's RTSP server, as the ground station would meet a real camera.
TEST(Pull, FromGStreamerRTSPServer) {
  auto camera = testing::RTSPServer::Start("/stream");
  ASSERT_TRUE(camera) << camera.error().Message();
  Puller p((*camera)->Address(), fast());
  ASSERT_TRUE(p.lines.WaitFor("[videofeed] PLAY ok")) << ::testing::PrintToString(p.lines.All());
  // The first attempt must have succeeded; an earlier failed one would have left its line.
  EXPECT_EQ(p.lines.Count("session ended"), 0u);
}

}  // namespace
}  // namespace tavix::videofeed
