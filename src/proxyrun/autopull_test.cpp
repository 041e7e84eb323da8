// The auto-pull client against real and scripted drones: the GStreamer RTSP server with and
// without authentication over both transports, and a scripted server for the protocol's corners.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "base/subprocess.h"
#include "clilog/clilog.h"
#include "fixtures/rtsp_server/rtsp_server.h"
#include "proxyrun/video_support_test.h"

namespace tavix::proxyrun {
namespace {

using namespace testsupport;
using tavix::testing::Bytes;
using tavix::testing::ProxyTunnelData;
using tavix::testing::RequestTunnelAnswerer;
using tavix::testing::RTSPServer;

Timings PullTimings() {
  Timings t = VideoTestTimings();
  t.video.autoPullInitialDelay = 50ms;
  t.video.autoPullMaxDelay = 200ms;
  t.video.rtspResponseTimeout = 3s;
  t.video.rtspKeepaliveInterval = 250ms;  // several keep-alives while the stream is checked
  return t;
}

Config PullConfig(const std::string& transport, const std::string& path, const std::string& user,
                  const std::string& pass) {
  Config cfg;
  cfg.AutoPullVideo = true;
  cfg.AutoPullTransport = transport;
  cfg.DroneRTSP.Path = path;
  cfg.DroneRTSP.User = user;
  cfg.DroneRTSP.Pass = pass;
  return cfg;
}

// The relay tunnel opened for the first RTP port the proxy asked for.
std::optional<uint8_t> PulledTunnel(RequestTunnelAnswerer& answerer) {
  auto reqs = answerer.Requests();
  if (reqs.empty()) return std::nullopt;
  auto id = answerer.TunnelFor(reqs.front().port);
  if (!id) return std::nullopt;
  return static_cast<uint8_t>(*id);
}

// Checks that the datagrams are one H.264 RTP stream without gaps: version 2, payload type 96,
// one SSRC, consecutive sequence numbers.
void ExpectOneContinuousStream(const std::vector<Bytes>& pkts) {
  ASSERT_FALSE(pkts.empty());
  std::set<uint32_t> ssrcs;
  for (size_t i = 0; i < pkts.size(); ++i) {
    const Bytes& p = pkts[i];
    ASSERT_GE(p.size(), 12u);
    EXPECT_EQ(p[0] >> 6, 2);
    EXPECT_EQ(p[1] & 0x7f, 96);
    ssrcs.insert(tavix::testing::wire::U32(p.data() + 8));
    if (i > 0) {
      EXPECT_EQ(static_cast<uint16_t>(tavix::testing::RTPSeq(pkts[i - 1]) + 1),
                tavix::testing::RTPSeq(p))
          << i;
    }
  }
  EXPECT_EQ(ssrcs.size(), 1u);
}

struct PullCase {
  std::string transport, scheme;
};
void PrintTo(const PullCase& c, std::ostream* os) {
  *os << c.transport << "/" << (c.scheme.empty() ? "open" : c.scheme);
}

class PullFromCamera : public ::testing::TestWithParam<PullCase> {};

TEST_P(PullFromCamera, RelaysTheDroneStream) {
  const PullCase c = GetParam();
  std::optional<RTSPServer::Auth> auth;
  if (!c.scheme.empty()) auth = RTSPServer::Auth{c.scheme, "pilot", "s3cr\"et pw"};
  auto camera = RTSPServer::Start("/live", auth);
  ASSERT_TRUE(camera.has_value()) << camera.error().Message();

  auto relay = StartRelay();
  RequestTunnelAnswerer answerer(*relay);
  relay->SetHook(answerer.Hook());
  clilog::Capture cap;
  VideoProxy proxy(
      *relay, PullConfig(c.transport, "/live", auth ? auth->user : "", auth ? auth->password : ""),
      (*camera)->Address(), PullTimings());
  proxy.peer().go([&](const base::Context& ctx) { proxy.peer().autoPullClient().run(ctx); });

  std::optional<uint8_t> tid;
  ASSERT_TRUE(WaitUntil([&] { return (tid = PulledTunnel(answerer)).has_value(); }, 5000ms));
  ASSERT_TRUE(WaitUntil([&] { return ProxyTunnelData(*relay, *tid).size() >= 60; }, 10000ms))
      << ProxyTunnelData(*relay, *tid).size();
  ExpectOneContinuousStream(ProxyTunnelData(*relay, *tid));
  // The camera may stream before the puller's thread has logged the PLAY answer.
  EXPECT_TRUE(cap.WaitFor(c.transport == "tcp" ? "[autopull] PLAY ok \u2014 interleaved RTP"
                                               : "[autopull] PLAY ok \u2014 drone streaming RTP",
                          5000));
  EXPECT_FALSE(cap.Contains("RTSP session ended"));
  EXPECT_EQ(proxy.peer().mediaFeeds().SDPVideoCodec(), "H264");
  if (c.transport != "tcp") {
    EXPECT_TRUE(cap.Contains("[autopull] NAT punch sent from :"));
  }
  for (const auto& line : cap.Messages()) EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Transports, PullFromCamera,
                         ::testing::Values(PullCase{"tcp", ""}, PullCase{"udp", ""},
                                           PullCase{"tcp", "digest"}, PullCase{"udp", "basic"},
                                           PullCase{"tcp", "basic"}, PullCase{"udp", "digest"}),
                         [](const auto& info) {
                           return info.param.transport +
                                  (info.param.scheme.empty() ? "_open" : "_" + info.param.scheme);
                         });

TEST(AutoPull, WrongPasswordEndsTheSessionAndRetries) {
  auto camera = RTSPServer::Start("/live", RTSPServer::Auth{"digest", "pilot", "right"});
  ASSERT_TRUE(camera.has_value());
  auto relay = StartRelay();
  RequestTunnelAnswerer answerer(*relay);
  relay->SetHook(answerer.Hook());
  clilog::Capture cap;
  VideoProxy proxy(*relay, PullConfig("tcp", "/live", "pilot", "wrong"), (*camera)->Address(),
                   PullTimings());
  proxy.peer().go([&](const base::Context& ctx) { proxy.peer().autoPullClient().run(ctx); });
  EXPECT_TRUE(cap.WaitFor(
      "[autopull] RTSP session ended: DESCRIBE: non-200 RTSP response: 401; retrying in 50ms",
      5000));
  EXPECT_TRUE(cap.WaitFor("retrying in 100ms", 5000));
  // Each session binds a new port and asks for a new tunnel.
  EXPECT_TRUE(WaitUntil([&] { return answerer.Requests().size() >= 2; }));
  EXPECT_NE(answerer.Requests()[0].port, answerer.Requests()[1].port);
}

// Decodes the relayed stream once: the RTP that reached the relay is replayed to ffprobe, which
// reads it as the SDP describes.
TEST(AutoPull, RelayedStreamDecodes) {
  auto camera = RTSPServer::Start("/live");
  ASSERT_TRUE(camera.has_value());
  auto relay = StartRelay();
  RequestTunnelAnswerer answerer(*relay);
  relay->SetHook(answerer.Hook());
  VideoProxy proxy(*relay, PullConfig("tcp", "/live", "", ""), (*camera)->Address(), PullTimings());
  proxy.peer().go([&](const base::Context& ctx) { proxy.peer().autoPullClient().run(ctx); });
  std::optional<uint8_t> tid;
  ASSERT_TRUE(WaitUntil([&] { return (tid = PulledTunnel(answerer)).has_value(); }, 5000ms));
  // Three seconds of a 15 fps stream with a key frame every second.
  ASSERT_TRUE(WaitUntil([&] { return ProxyTunnelData(*relay, *tid).size() >= 200; }, 15000ms));
  const auto pkts = ProxyTunnelData(*relay, *tid);

  // Two free neighbouring ports for ffprobe's RTP and RTCP sockets.
  uint16_t port = 0;
  for (int i = 0; i < 20 && port == 0; ++i) {
    auto rtp = LoopbackUDP();
    const uint16_t p = rtp->LocalAddr().Port();
    if (p < 65535 && base::net::UDPSocket::Bind(fmt::format("127.0.0.1:{}", p + 1))) port = p;
  }
  ASSERT_NE(port, 0);
  const auto dir =
      std::filesystem::temp_directory_path() / fmt::format("tavix-video-{}-{}", getpid(), port);
  std::filesystem::create_directories(dir);
  const auto sdp = dir / "stream.sdp";
  std::ofstream(sdp) << fmt::format(
      "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=relayed\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      "m=video {} RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n",
      port);
  base::Subprocess::Options opt;
  opt.argv = {"ffprobe",
              "-v",
              "error",
              "-protocol_whitelist",
              "file,udp,rtp",
              "-localaddr",
              "127.0.0.1",
              "-probesize",
              "500000",
              "-analyzeduration",
              "3000000",
              "-show_entries",
              "stream=codec_name,width,height",
              "-of",
              "default=noprint_wrappers=1",
              sdp.string()};
  opt.pipe_stdout = true;
  opt.discard_stderr = true;  // it complains about the slices before the first key frame
  auto probe = base::Subprocess::Start(opt);
  ASSERT_TRUE(probe.has_value()) << probe.error().Message();
  auto sender = LoopbackUDP();
  const auto to = *base::net::Addr::FromIPPort("127.0.0.1", port);
  // ffprobe binds its port some time after it starts: replay until it has seen enough, each
  // round numbered and timed after the one before, so that it reads as one stream.
  namespace wire = tavix::testing::wire;
  const uint32_t firstTS = wire::U32(pkts.front().data() + 4);
  const uint32_t span = wire::U32(pkts.back().data() + 4) - firstTS + 6000;
  const auto end = std::chrono::steady_clock::now() + 15s;
  for (uint32_t round = 0; !(*probe)->Exited() && std::chrono::steady_clock::now() < end; ++round) {
    for (Bytes p : pkts) {
      const auto seq = static_cast<uint16_t>(tavix::testing::RTPSeq(p) + round * pkts.size());
      const uint32_t ts = wire::U32(p.data() + 4) + round * span;
      p[2] = static_cast<uint8_t>(seq >> 8);
      p[3] = static_cast<uint8_t>(seq);
      for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
      (void)sender->SendTo(p, to);
      std::this_thread::sleep_for(200us);
    }
  }
  std::string out;
  char buf[512];
  while (true) {
    auto n = (*probe)->ReadStdout(std::span(reinterpret_cast<uint8_t*>(buf), sizeof buf), 1s);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  EXPECT_EQ((*probe)->Wait(5s), 0);
  std::filesystem::remove_all(dir);
  EXPECT_NE(out.find("codec_name=h264"), std::string::npos) << out;
  EXPECT_NE(out.find("width=320"), std::string::npos) << out;
  EXPECT_NE(out.find("height=240"), std::string::npos) << out;
}

}  // namespace
}  // namespace tavix::proxyrun
