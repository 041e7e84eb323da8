// The simulator's camera against real players: ffmpeg over UDP and over interleaved TCP, and
// GStreamer's rtspsrc, each decoding 100 pictures of the test pattern without an error.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/subprocess.h"
#include "clilog/clilog.h"
#include "simulator/test_pattern.h"

namespace tavix::simulator {
namespace {

using namespace std::chrono_literals;

struct Output {
  std::optional<int> exitCode;
  std::string out, err;
};

// Runs argv to its end (at most `limit`), collecting both outputs.
Output runTool(std::vector<std::string> argv, std::chrono::seconds limit = 30s) {
  Output o;
  auto proc =
      base::Subprocess::Start({.argv = std::move(argv), .pipe_stdout = true, .pipe_stderr = true});
  EXPECT_TRUE(proc) << proc.error().Message();
  if (!proc) return o;
  std::vector<uint8_t> buf(64 * 1024);
  bool outOpen = true, errOpen = true;
  const auto end = std::chrono::steady_clock::now() + limit;
  while ((outOpen || errOpen) && std::chrono::steady_clock::now() < end) {
    if (outOpen) {
      auto n = (*proc)->ReadStdout(buf, 20ms);
      if (n && *n == 0) outOpen = false;
      if (n) o.out.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
    if (errOpen) {
      auto n = (*proc)->ReadStderr(buf, 20ms);
      if (n && *n == 0) errOpen = false;
      if (n) o.err.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
    }
  }
  if (!(*proc)->Wait(5s)) (*proc)->Signal(9);
  o.exitCode = (*proc)->ExitCode();
  return o;
}

// The checksums of ffmpeg's "framemd5" output, one per decoded picture.
std::vector<std::string> frameSums(const std::string& framemd5) {
  std::vector<std::string> sums;
  std::istringstream in(framemd5);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    sums.push_back(line.substr(line.rfind(',') + 1));
  }
  return sums;
}

class CameraPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    cancel_ = cancel;
    camera_ = std::jthread([ctx = ctx] { EXPECT_TRUE(runCameraSim(ctx, "127.0.0.1:0")); });
    ASSERT_TRUE(log_.WaitFor("[camera] RTSP on ", 10'000));
    std::smatch m;
    for (const auto& line : log_.Messages()) {
      if (std::regex_search(line, m, std::regex(R"(\[camera\] RTSP on (\S+))"))) addr_ = m[1];
    }
    url_ = "rtsp://" + addr_ + "/stream";
  }
  void TearDown() override {
    cancel_();
    camera_.join();
  }

  // Every picture the clip holds, decoded from the embedded bytes themselves.
  static std::set<std::string> referenceSums() {
    const auto path = std::filesystem::temp_directory_path() /
                      ("tavix-pattern-" + std::to_string(::getpid()) + ".h264");
    {
      std::ofstream f(path, std::ios::binary);
      const auto clip = testPatternH264();
      f.write(reinterpret_cast<const char*>(clip.data()),
              static_cast<std::streamsize>(clip.size()));
    }
    auto o = runTool({"ffmpeg", "-v", "error", "-i", path.string(), "-f", "framemd5", "-"});
    std::filesystem::remove(path);
    const auto sums = frameSums(o.out);
    EXPECT_EQ(sums.size(), 150u) << o.err;
    return {sums.begin(), sums.end()};
  }

  // ffmpeg pulls with the given transport and decodes 100 pictures: each must be one of the
  // clip's own, and nothing may be reported on the way.
  void expectFFmpegDecodes(const std::string& transport) {
    const auto reference = referenceSums();
    auto o = runTool({"ffmpeg", "-v", "error", "-rtsp_transport", transport, "-i", url_,
                      "-frames:v", "100", "-f", "framemd5", "-"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const auto sums = frameSums(o.out);
    EXPECT_EQ(sums.size(), 100u);
    for (const auto& s : sums) EXPECT_TRUE(reference.contains(s)) << s;
  }

  // GStreamer's RTSP source pulls with the given protocol and decodes 100 pictures; it ends
  // with end of stream after them, and with an error on any fault on the way.
  void expectGStreamerDecodes(const std::string& protocols) {
    auto o = runTool({"gst-launch-1.0", "-q", "rtspsrc", "location=" + url_,
                      "protocols=" + protocols, "!", "rtph264depay", "!", "h264parse", "!",
                      "avdec_h264", "!", "identity", "eos-after=100", "!", "fakesink"});
    EXPECT_EQ(o.exitCode, 0) << o.out << o.err;
    EXPECT_EQ(o.err.find("ERROR"), std::string::npos) << o.err;
  }

  clilog::Capture log_;
  base::CancelFunc cancel_;
  std::jthread camera_;
  std::string addr_, url_;
};

TEST_F(CameraPeer, FFmpegOverUDP) { expectFFmpegDecodes("udp"); }

TEST_F(CameraPeer, FFmpegOverInterleavedTCP) { expectFFmpegDecodes("tcp"); }

TEST_F(CameraPeer, GStreamerOverUDP) { expectGStreamerDecodes("udp"); }

TEST_F(CameraPeer, GStreamerOverInterleavedTCP) { expectGStreamerDecodes("tcp"); }

}  // namespace
}  // namespace tavix::simulator
