/*
 * Drives a real listener over loopback sockets and checks its pages, its queued results and its
 * time and size limits. Raw TCPConn clients misbehave in ways an HTTP library would not, such as
 * trickling bytes, never ending a head or staying silent, while httplib::Client plays the ordinary
 * browser. Results are read with TryPop, which shows both that a result was queued and that none
 * was. The timing tests use upper bounds well above the configured limits, so a slow machine does
 * not fail them.
 */
#include "cliauth/loopback.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/net.h"
#include "cliauth/pages.h"
#include "fixtures/wait.h"

namespace tavix::cliauth {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

using tavix::testing::WaitUntil;

TEST(LoopbackTest, DefaultTimings) {
  EXPECT_EQ(Timings{}.header_read_limit, 5s);
  EXPECT_EQ(Timings{}.idle_connection_limit, 2s);
  EXPECT_EQ(Timings{}.connection_limit, 10s);
  EXPECT_EQ(Timings{}.stop_grace, 2s);
}

// Returns null on failure after recording it with EXPECT_TRUE, because gtest's ASSERT macros
// cannot be used in a function that returns a value. Callers must therefore assert on the pointer
// before using it.
std::unique_ptr<base::net::TCPConn> Dial(const LoopbackServer& ls) {
  auto c = base::net::TCPConn::Dial(base::Context::Background(),
                                    "127.0.0.1:" + std::to_string(ls.Port()), 2s);
  EXPECT_TRUE(c) << c.error().Message();
  return c ? std::move(*c) : nullptr;
}

// A client that trickles its header bytes (each well within the read time-out) must not hold
// Stop: the promised bound holds whatever the client does.
TEST(LoopbackTest, TricklingClientIsCutOffByStop) {
  Timings t;
  t.stop_grace = 1s;
  auto ls = StartLoopbackListener("s1", t);
  ASSERT_TRUE(ls);
  auto conn = Dial(**ls);
  ASSERT_TRUE(conn);
  std::atomic<bool> cut{false};
  // Declared after conn and cut, so the thread is joined before either of the objects it uses is
  // destroyed.
  std::jthread trickler([&](std::stop_token stop) {
    ASSERT_TRUE(
        conn->Write(std::string_view("GET /callback?code=a&state=s1 HTTP/1.1\r\nX-A: "), 1s));
    for (int i = 0; i < 300 && !stop.stop_requested(); ++i) {
      if (!conn->Write(std::string_view("a"), 1s)) break;
      // The read paces the loop at about one byte per 100 ms: the head is never finished, so no
      // answer comes and a time-out is the normal outcome. At that pace 300 rounds last about 30
      // s, longer than any of the limits.
      Bytes buf(16);
      auto n = conn->Read(buf, 100ms);
      if (!n && !n.error().Is(base::net::ErrTimeout())) break;  // cut by the server
    }
    cut = true;
  });
  // Gives the trickler time to connect and send part of its head, so that Stop meets a request in
  // progress.
  std::this_thread::sleep_for(300ms);
  const auto start = std::chrono::steady_clock::now();
  (*ls)->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_TRUE(WaitUntil([&] { return cut.load(); }, 5s));
  // The blank line that ends the head was never sent, so the handler did not run, although the
  // code and state in the request line were good.
  EXPECT_FALSE((*ls)->Results().TryPop());
}

// A request head is bounded in size and in header count; a client that keeps sending headers
// is cut off instead of being buffered.
TEST(LoopbackTest, EndlessRequestHeadsAreCutOff) {
  auto ls = StartLoopbackListener("s1");
  ASSERT_TRUE(ls);
  // Each case crosses a different limit. The short headers take 6 bytes each, so the 64-line limit
  // is passed after a few hundred bytes. The endless header has no line break, so it stays one
  // line, and its fourth 4096-byte piece plus the request line exceeds 16 KiB.
  struct Case {
    const char* name;
    std::string line;
  } cases[] = {
      {"many short headers", "X: 1\r\n"},
      {"one endless header", std::string(4096, 'h')},
  };
  for (const auto& c : cases) {
    auto conn = Dial(**ls);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->Write(std::string_view("GET /callback?code=a&state=s1 HTTP/1.1\r\n"), 1s));
    // This counts bytes accepted by Write, some of which may only sit in socket buffers, so it can
    // run past the server's limit before a write fails. The 64 MiB ceiling just ends the loop if
    // no cut ever comes.
    size_t sent = 0;
    while (sent < (64u << 20) && conn->Write(c.line, 2s)) sent += c.line.size();
    EXPECT_LT(sent, 64u << 20) << c.name << ": never cut off";
  }
  // Within the limits a request is served as before.
  httplib::Client browser("127.0.0.1", (*ls)->Port());
  httplib::Headers headers;
  // Forty headers of about 109 bytes make roughly 4.4 KB, under both the line and the byte limit.
  for (int i = 0; i < 40; ++i) headers.emplace("X-H" + std::to_string(i), std::string(100, 'v'));
  auto ok = browser.Get("/callback?code=c&state=s1", headers);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST(LoopbackTest, SilentConnectionDoesNotHoldStopPastTheIdleLimit) {
  Timings quick;
  quick.idle_connection_limit = 1s;
  auto ls = StartLoopbackListener("s1", quick);
  ASSERT_TRUE(ls);
  // A connection that sends nothing, as a browser's speculative one does.
  auto idle = base::net::TCPConn::Dial(base::Context::Background(),
                                       "127.0.0.1:" + std::to_string((*ls)->Port()), 2s);
  ASSERT_TRUE(idle) << idle.error().Message();
  std::this_thread::sleep_for(50ms);  // let the server take the connection
  // The connection has been silent for about 50 ms here, so its 1 s idle limit runs out roughly
  // 0.95 s into Stop.
  auto start = std::chrono::steady_clock::now();
  (*ls)->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(LoopbackTest, RefusesEmptyState) {
  auto ls = StartLoopbackListener("");
  ASSERT_FALSE(ls);
  EXPECT_EQ(ls.error().Message(), "cliauth: expected state must be non-empty");
}

TEST(LoopbackTest, CallbackChecksInOrder) {
  struct Case {
    std::string target;
    int status;
    std::string page_text;
    std::string result_error;  // empty: a good result
  };
  // The second row is wrong in both parameters and shows that the code is checked first. "S1"
  // against "s1" shows that the comparison is case-sensitive. The apostrophe is searched for in
  // its HTML-escaped form, as the page carries it.
  Case cases[] = {
      {"/callback?state=s1", 400, "missing the code parameter",
       "cliauth: missing code in callback"},
      {"/callback?code=&state=wrong", 400, "missing the code parameter",
       "cliauth: missing code in callback"},
      {"/callback?code=c1", 400, "missing the state parameter",
       "cliauth: missing state in callback"},
      {"/callback?code=c1&state=S1", 403, "state didn&#39;t match", "cliauth: state mismatch"},
      {"/callback?code=c1&state=s1&pickup=p1&code=c2", 200, "Signed in", ""},
  };
  for (const auto& c : cases) {
    // A fresh listener for each case keeps one case's result from filling the slot that the next
    // one needs.
    auto ls = StartLoopbackListener("s1");
    ASSERT_TRUE(ls) << ls.error().Message();
    EXPECT_EQ((*ls)->RedirectURI(),
              "http://127.0.0.1:" + std::to_string((*ls)->Port()) + "/callback");
    httplib::Client browser("127.0.0.1", (*ls)->Port());
    auto res = browser.Get(c.target);
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, c.status) << c.target;
    EXPECT_NE(res->body.find(c.page_text), std::string::npos) << c.target;
    EXPECT_EQ(res->get_header_value("Referrer-Policy"), "strict-origin-when-cross-origin");
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // No wait is needed: the handler queues the result before it returns, and so before the
    // response is sent.
    auto r = (*ls)->Results().TryPop();
    ASSERT_TRUE(r) << c.target;
    if (c.result_error.empty()) {
      EXPECT_FALSE(r->Err);
      EXPECT_EQ(r->Handle, "c1");  // first value of each parameter
      EXPECT_EQ(r->State, "s1");
      EXPECT_EQ(r->Pickup, "p1");
    } else {
      ASSERT_TRUE(r->Err) << c.target;
      EXPECT_EQ(r->Err->Message(), c.result_error);
    }
  }
}

TEST(LoopbackTest, OtherPathsGetNotFoundAndNoResult) {
  auto ls = StartLoopbackListener("s1");
  ASSERT_TRUE(ls);
  httplib::Client browser("127.0.0.1", (*ls)->Port());
  // The last two paths are near misses: a trailing slash or an extra letter is enough for a 404,
  // even with a valid code and state.
  for (const char* path : {"/", "/favicon.ico", "/callback/", "/callbackx?code=c&state=s1"}) {
    auto res = browser.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_NE(res->body.find("local auth listener"), std::string::npos);
    EXPECT_EQ(res->get_header_value("Referrer-Policy"), "strict-origin-when-cross-origin");
  }
  EXPECT_FALSE((*ls)->Results().TryPop());
  // Any method reaches the callback.
  auto post = browser.Post("/callback?code=c&state=s1", "", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  // The queue was empty just before, so this result can only come from the POST.
  EXPECT_TRUE((*ls)->Results().TryPop());
}

TEST(LoopbackTest, FirstCallbackDecidesAndStopClosesThePort) {
  auto ls = StartLoopbackListener("s1");
  ASSERT_TRUE(ls);
  int port = (*ls)->Port();
  httplib::Client browser("127.0.0.1", port);
  auto forged = browser.Get("/callback?code=evil&state=forged");
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->status, 403);
  auto real = browser.Get("/callback?code=good&state=s1");
  ASSERT_TRUE(real);
  EXPECT_EQ(real->status, 200);  // still gets its page, but its result is dropped
  auto r = (*ls)->Results().TryPop();
  ASSERT_TRUE(r && r->Err);
  EXPECT_EQ(r->Err->Message(), "cliauth: state mismatch");
  // Popping the first result freed the slot, so finding it empty shows that the second result was
  // dropped rather than held back.
  EXPECT_FALSE((*ls)->Results().TryPop());

  (*ls)->Stop();
  (*ls)->Stop();  // acts once
  httplib::Client late("127.0.0.1", port);
  late.set_connection_timeout(1s);
  EXPECT_FALSE(late.Get("/callback?code=good&state=s1"));
}

}  // namespace
}  // namespace tavix::cliauth
