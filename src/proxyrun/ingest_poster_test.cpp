// The ingest HTTP client against a loopback server: success, error statuses, time-out and
// cancellation.
#include "proxyrun/ingest_poster.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "proxyrun/media_timings.h"

namespace tavix::proxyrun {
namespace {

using namespace std::chrono_literals;

// Loopback server with one route that answers with the status code named in its path and one that
// holds its answer back until release or 5 seconds, whichever is first.
class SlowServer {
 public:
  SlowServer() {
    server_.Post(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content(std::string(100000, 'x'), "text/plain");  // a body to read and discard
    });
    server_.Post("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, 5s, [&] { return released_; });
      res.status = 200;
    });
    // Binding before the thread starts means port_ is already set when the constructor returns, so
    // URL can be used at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
  }
  // Releasing the flag first lets a handler still waiting in /slow return now instead of sitting
  // out its 5 seconds. After stop, thread_ is joined before the mutex, condition variable and
  // server go, because it is declared last.
  ~SlowServer() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    server_.stop();
  }
  std::string URL(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::jthread thread_;
};

TEST(IngestPoster, StatusesTimeOutAndCancel) {
  SlowServer srv;
  IngestPoster poster(300ms);
  const std::vector<uint8_t> body = {1, 2, 3};
  const auto bg = base::Context::Background();

  EXPECT_TRUE(poster.Post(bg, srv.URL("/status/200"), body, {}).has_value());
  EXPECT_TRUE(poster.Post(bg, srv.URL("/status/202"), body, {}).has_value());
  // The 301 must come back as an error with its own number, just like 404 and 500.
  for (int code : {301, 404, 500}) {
    auto r = poster.Post(bg, srv.URL(fmt::format("/status/{}", code)), body, {});
    ASSERT_FALSE(r.has_value()) << code;
    EXPECT_EQ(r.error().Message(), fmt::format("ingest status {}", code));
  }

  auto start = std::chrono::steady_clock::now();
  auto slow = poster.Post(bg, srv.URL("/slow"), body, {});
  EXPECT_FALSE(slow.has_value());
  // The limit of 2 s lies between the 300 ms time-out and the 5 s hold of /slow, so it can only be
  // met if the client gave up by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  auto [ctx, cancel] = base::Context::WithCancel(bg);
  // With a 10 s time-out this client would outlast the handler and receive its 200 after 5 s, so
  // an error within 3 s must come from the cancellation at 100 ms.
  IngestPoster patient(10s);
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  start = std::chrono::steady_clock::now();
  auto cancelled = patient.Post(ctx, srv.URL("/slow"), body, {});
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().Message(), "ingest post: context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  // A scheme other than HTTP has to come back as an error; the text is left open.
  auto bad = poster.Post(bg, "ftp://127.0.0.1/x", body, {});
  EXPECT_FALSE(bad.has_value());
}

// The defaults are repeated as literals, so a changed default must be changed here as well.
TEST(MediaTimings, Defaults) {
  const MediaTimings t;
  EXPECT_EQ(t.recordingRTPPort, 15000);
  EXPECT_EQ(t.recordingQuitPause, 100ms);
  EXPECT_EQ(t.recordingTermAfter, 1s);
  EXPECT_EQ(t.recordingKillAfter, 2s);
  EXPECT_EQ(t.detectionGrabPort, 15002);
  EXPECT_EQ(t.detectionHealthEvery, 5s);
  EXPECT_EQ(t.detectionStatsEvery, 30s);
  EXPECT_EQ(t.detectionStallTick, 2s);
  EXPECT_EQ(t.detectionStallGrace, 12s);
  EXPECT_EQ(t.detectionStallWindow, 6s);
  EXPECT_EQ(t.detectionRespawnMin, 500ms);
  EXPECT_EQ(t.detectionRespawnMax, 5s);
  EXPECT_EQ(t.detectionIngestTimeout, 3s);
}

}  // namespace
}  // namespace tavix::proxyrun
