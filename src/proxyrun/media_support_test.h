// Helpers for the recording and detection tests: a proxy with media settings against the test
// relay, free loopback port pairs, an ffmpeg that streams H.264 test video as RTP into the
// proxy's media feeds, and a directory holding a stand-in "ffmpeg" script.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/net.h"
#include "base/subprocess.h"
#include "proxyrun/support_test.h"

namespace tavix::proxyrun::mediatest {

using namespace std::chrono_literals;
using testsupport::Relay;

// An even loopback UDP port whose successor is free as well (ffmpeg takes RTP and RTCP).
inline int FreePortPair() {
  for (int i = 0; i < 200; ++i) {
    auto a = base::net::UDPSocket::Bind("127.0.0.1:0");
    if (!a) continue;
    int p = (*a)->LocalAddr().Port() & ~1;
    a->reset();
    if (p < 1024) continue;
    auto s1 = base::net::UDPSocket::Bind(fmt::format("127.0.0.1:{}", p));
    auto s2 = base::net::UDPSocket::Bind(fmt::format("127.0.0.1:{}", p + 1));
    if (s1 && s2) return p;
  }
  ADD_FAILURE() << "no free port pair";
  return 0;
}

// A fresh temporary directory, removed on destruction.
struct TempDir {
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavix-rec-test-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

// Timings for media tests: the fast proxy timings with free feed ports.
inline Timings MediaTimingsForTest() {
  Timings t = testsupport::FastTimings();
  t.media.recordingRTPPort = FreePortPair();
  t.media.detectionGrabPort = FreePortPair();
  return t;
}

struct MediaProxyOptions {
  std::string recordingDir;
  bool noRecording = false;
  std::string ingestURL;
  int sinkPort = 0;     // above 0: the pushed-RTP sink on this port (started by the test)
  std::string tempDir;  // for the SDP files; empty: the proxy's default
  Timings timings = MediaTimingsForTest();
};

// A proxy registered with `relay` and running, with the recording and detection settings given.
// Destruction joins every task of the proxy, ffmpeg waiters included.
class MediaProxy : public testsupport::RunningProxy {
 public:
  MediaProxy(Relay& relay, const MediaProxyOptions& o)
      : RunningProxy(configFor(relay, o), [&o](ProxyTestPeer p) {
          p.setMediaBindHost("127.0.0.1");
          if (!o.tempDir.empty()) p.mediaFeeds().SetTempDir(o.tempDir);
        }) {
    EXPECT_TRUE(WaitRegistered());
  }

 private:
  static Config configFor(Relay& relay, const MediaProxyOptions& o) {
    Config cfg = testsupport::TestConfig(relay.Address(), relay.options().session_id,
                                         relay.options().api_key, o.timings);
    cfg.RecordingDir = o.recordingDir;
    cfg.NoRecording = o.noRecording;
    cfg.DetectIngestURL = o.ingestURL;
    cfg.RTPSinkPort = o.sinkPort;
    return cfg;
  }
};

// ffmpeg arguments that stream a test pattern as H.264 RTP (in-band parameter sets, a key frame
// every second) to `url`.
inline std::vector<std::string> TestPatternRTPArgs(const std::string& url, int fps = 15) {
  return {"ffmpeg",    "-hide_banner",
          "-loglevel", "error",
          "-nostdin",  "-re",
          "-f",        "lavfi",
          "-i",        fmt::format("testsrc=size=320x240:rate={}", fps),
          "-pix_fmt",  "yuv420p",
          "-c:v",      "libx264",
          "-preset",   "ultrafast",
          "-tune",     "zerolatency",
          "-g",        std::to_string(fps),
          "-bsf:v",    "dump_extra",
          "-f",        "rtp",
          url};
}

// ffmpeg encoding a test pattern to H.264 RTP (in-band parameter sets, a key frame every second)
// onto a loopback port pair; every datagram that arrives there is handed to the proxy's feeds, as
// the RTP tunnels do.
class RTPSource {
 public:
  explicit RTPSource(Proxy& proxy, int fps = 15) : proxy_(proxy) {
    const int port = FreePortPair();
    auto rtp = base::net::UDPSocket::Bind(fmt::format("127.0.0.1:{}", port));
    auto rtcp = base::net::UDPSocket::Bind(fmt::format("127.0.0.1:{}", port + 1));
    EXPECT_TRUE(rtp && rtcp);
    if (!rtp || !rtcp) return;
    rtp_ = std::move(*rtp);
    rtcp_ = std::move(*rtcp);
    pumps_[0] = std::jthread([this](std::stop_token st) { pump(st, *rtp_, true); });
    pumps_[1] = std::jthread([this](std::stop_token st) { pump(st, *rtcp_, false); });
    base::Subprocess::Options o;
    o.argv = TestPatternRTPArgs(fmt::format("rtp://127.0.0.1:{}?localaddr=127.0.0.1", port), fps);
    auto p = base::Subprocess::Start(o);
    EXPECT_TRUE(p.has_value());
    if (p) proc_ = std::move(*p);
  }
  ~RTPSource() {
    proc_.reset();  // SIGKILL and reap
    for (auto& t : pumps_) t.request_stop();
    for (auto& t : pumps_) {
      if (t.joinable()) t.join();
    }
  }
  uint64_t Packets() const { return packets_.load(); }
  // Media time the RTP packets so far span, from their 90 kHz timestamps: what the video that
  // reached the proxy lasts, however fast or slow the machine delivered it.
  std::chrono::milliseconds MediaSpan() const {
    return std::chrono::milliseconds((lastTS_.load() - firstTS_.load()) / 90);
  }

 private:
  void pump(std::stop_token st, base::net::UDPSocket& sock, bool rtp) {
    std::vector<uint8_t> buf(65536);
    while (!st.stop_requested()) {
      auto n = sock.Recv(buf, 50ms);
      if (!n) continue;
      if (rtp && *n >= 12) {
        const uint32_t ts =
            static_cast<uint32_t>(buf[4]) << 24 | buf[5] << 16 | buf[6] << 8 | buf[7];
        if (!seenRTP_.exchange(true)) firstTS_.store(ts);
        if (ts - firstTS_.load() < 0x80000000u) lastTS_.store(ts);  // later, not wrapped back
      }
      packets_.fetch_add(1);
      proxy_.mediaFeeds().Copy(std::span(buf).first(*n));
    }
  }

  ProxyTestPeer proxy_;
  std::unique_ptr<base::net::UDPSocket> rtp_, rtcp_;
  std::atomic<bool> seenRTP_{false};
  std::atomic<uint32_t> firstTS_{0}, lastTS_{0};
  std::jthread pumps_[2];
  std::unique_ptr<base::Subprocess> proc_;
  std::atomic<uint64_t> packets_{0};
};

// A directory with an executable "ffmpeg" shell script, put first on PATH while it lives.
class FakeFFmpeg {
 public:
  explicit FakeFFmpeg(const std::string& script) {
    const std::string file = dir_.path + "/ffmpeg";
    std::ofstream(file) << "#!/bin/sh\n" << script << "\n";
    ::chmod(file.c_str(), 0755);
    const char* old = std::getenv("PATH");
    oldPath_ = old ? old : "";
    ::setenv("PATH", (dir_.path + ":" + oldPath_).c_str(), 1);
  }
  ~FakeFFmpeg() { ::setenv("PATH", oldPath_.c_str(), 1); }

 private:
  TempDir dir_;
  std::string oldPath_;
};

}  // namespace tavix::proxyrun::mediatest
