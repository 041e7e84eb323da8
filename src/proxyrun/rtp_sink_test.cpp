// The pushed-RTP sink: ffmpeg pushes H.264 RTP into it, the relay receives the stream, and the
// per-second status and log lines follow the stream's start and end.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <mutex>

#include "base/subprocess.h"
#include "base/text.h"
#include "clilog/clilog.h"
#include "proxyrun/video_support_test.h"

namespace tavix::proxyrun {
namespace {

using namespace testsupport;
using tavix::testing::Bytes;
using tavix::testing::ProxyTunnelData;
using tavix::testing::RequestTunnelAnswerer;
using tavix::testing::RTPSeq;

Timings SinkTimings() {
  Timings t = VideoTestTimings();
  t.video.sinkStatusInterval = 100ms;
  t.video.sinkIdleWindow = 400ms;
  return t;
}

// A port number that was free a moment ago.
int FreePort() { return LoopbackUDP()->LocalAddr().Port(); }

struct StatusLog {
  std::mutex mu;
  std::vector<SinkStatus> seen;
  std::function<void(SinkStatus)> Callback() {
    return [this](SinkStatus s) {
      std::lock_guard lock(mu);
      seen.push_back(s);
    };
  }
  std::vector<SinkStatus> Get() {
    std::lock_guard lock(mu);
    return seen;
  }
};

TEST(RTPSink, RelaysWhatFFmpegPushesAndReportsTheStream) {
  auto relay = StartRelay();
  RequestTunnelAnswerer answerer(*relay);
  relay->SetHook(answerer.Hook());
  StatusLog statuses;
  Config cfg;
  cfg.RTPSinkPort = FreePort();
  cfg.OnSinkStatus = statuses.Callback();
  clilog::Capture cap;
  VideoProxy proxy(*relay, cfg, "", SinkTimings());
  proxy.peer().go([&](const base::Context& ctx) { proxy.peer().rtpSink().Run(ctx); });
  const int port = cfg.RTPSinkPort;
  ASSERT_TRUE(
      cap.WaitFor(fmt::format("[RTP SINK] listening on :{} for pushed RTP (H264) \u2014 set "
                              "the camera's stream Destination to this host:port",
                              port),
                  3000));
  ASSERT_TRUE(WaitUntil([&] { return proxy.peer().rtpTunnels().get(port) != nullptr; }));
  EXPECT_TRUE(proxy.peer().rtpTunnels().get(port)->sink.load());
  // The first status must be the idle one: ffmpeg starts pushing only after it has arrived, or a
  // slow first status tick on a loaded machine would already count the stream.
  ASSERT_TRUE(WaitUntil([&] { return !statuses.Get().empty(); }));

  base::Subprocess::Options opt;
  opt.argv = {"ffmpeg",
              "-nostdin",
              "-loglevel",
              "error",
              "-re",
              "-f",
              "lavfi",
              "-i",
              "testsrc=size=320x240:rate=15",
              "-t",
              "1.5",
              "-c:v",
              "libx264",
              "-preset",
              "ultrafast",
              "-tune",
              "zerolatency",
              "-g",
              "15",
              "-f",
              "rtp",
              fmt::format("rtp://127.0.0.1:{}?localaddr=127.0.0.1", port)};
  opt.pipe_stdout = true;  // the SDP it prints
  auto ff = base::Subprocess::Start(opt);
  ASSERT_TRUE(ff.has_value()) << ff.error().Message();
  EXPECT_TRUE(cap.WaitFor(fmt::format("[RTP SINK] receiving pushed RTP on :{} (", port), 5000));
  EXPECT_EQ((*ff)->Wait(10s), 0);
  EXPECT_TRUE(cap.WaitFor(fmt::format("[RTP SINK] stream idle \u2014 no RTP on :{} for 400ms "
                                      "(camera stopped, wrong Destination IP/port, or blocked "
                                      "path)",
                                      port),
                          3000));

  // The relay answers the tunnel request on its own reader thread.
  std::optional<uint16_t> tid;
  ASSERT_TRUE(WaitUntil([&] {
    tid = answerer.TunnelFor(static_cast<uint16_t>(port));
    return tid.has_value();
  }));
  const auto t = proxy.peer().rtpTunnels().get(port);
  ASSERT_TRUE(WaitUntil([&] { return ProxyTunnelData(*relay, *tid).size() == t->Packets.load(); }));
  const auto pkts = ProxyTunnelData(*relay, *tid);
  ASSERT_GT(pkts.size(), 20u);
  for (size_t i = 0; i < pkts.size(); ++i) {
    EXPECT_EQ(pkts[i][1] & 0x7f, 96) << i;
    if (i > 0) {
      EXPECT_EQ(static_cast<uint16_t>(RTPSeq(pkts[i - 1]) + 1), RTPSeq(pkts[i])) << i;
    }
  }

  // The callback saw idle, then receiving with a growing count, then idle with the last age. The
  // idle line is logged just before that status is delivered, so wait for it to arrive.
  ASSERT_TRUE(WaitUntil([&] {
    const auto got = statuses.Get();
    return !got.empty() && !got.back().Receiving;
  }));
  const auto seen = statuses.Get();
  ASSERT_FALSE(seen.empty());
  EXPECT_FALSE(seen.front().Receiving);
  EXPECT_EQ(seen.front().Port, port);
  bool wasReceiving = false;
  uint64_t last = 0;
  for (const SinkStatus& s : seen) {
    EXPECT_GE(s.Packets, last);
    last = s.Packets;
    wasReceiving |= s.Receiving;
    if (s.Receiving) {
      EXPECT_LE(s.LastAge, 400ms);
    }
  }
  EXPECT_TRUE(wasReceiving);
  EXPECT_FALSE(seen.back().Receiving);
  EXPECT_GT(seen.back().LastAge, 400ms);
  EXPECT_EQ(seen.back().Packets, t->Packets.load());
  EXPECT_EQ(cap.Count("[RTP SINK] receiving"), 1u);
  EXPECT_EQ(cap.Count("[RTP SINK] stream idle"), 1u);
}

TEST(RTPSink, QuietSinkReportsNothingAndHEVCIsNamed) {
  auto relay = StartRelay();
  StatusLog statuses;
  Config cfg;
  cfg.RTPSinkPort = FreePort();
  cfg.RTPCodec = "HeVc";
  cfg.OnSinkStatus = statuses.Callback();
  clilog::Capture cap;
  VideoProxy proxy(*relay, cfg, "", SinkTimings());
  proxy.peer().go([&](const base::Context& ctx) { proxy.peer().rtpSink().Run(ctx); });
  ASSERT_TRUE(WaitUntil([&] { return statuses.Get().size() >= 4; }));
  for (const SinkStatus& s : statuses.Get()) {
    EXPECT_EQ(s.Port, cfg.RTPSinkPort);
    EXPECT_FALSE(s.Receiving);
    EXPECT_EQ(s.Packets, 0u);
    EXPECT_EQ(s.LastAge, 0ns);
  }
  EXPECT_TRUE(cap.Contains("for pushed RTP (H265)"));
  EXPECT_EQ(cap.Count("stream idle"), 0u);
  // Without a tunnel for the port (removed by the relay's refusal) the state is empty.
  EXPECT_EQ(proxy.peer().rtpSink().status(1).Packets, 0u);
  EXPECT_FALSE(proxy.peer().rtpSink().status(1).Receiving);
}

TEST(RTPSink, PortInUseDisablesTheSinkForThisRun) {
  auto relay = StartRelay();
  auto taken = LoopbackUDP();
  Config cfg;
  cfg.RTPSinkPort = taken->LocalAddr().Port();
  clilog::Capture cap;
  VideoProxy proxy(*relay, cfg, "", SinkTimings());
  proxy.peer().rtpSink().Run(proxy.peer().ctx());  // returns at once
  EXPECT_TRUE(cap.Contains(fmt::format("[RTP SINK] bind :{} failed: ", cfg.RTPSinkPort)));
  EXPECT_TRUE(cap.Contains("\u2014 push ingest disabled this session"));
  EXPECT_FALSE(proxy.peer().rtpTunnels().has(cfg.RTPSinkPort));
}

// After the relay times out the sink's tunnel, the sink comes back on the same port with the
// same bind host and receive buffer it started with.
TEST(RTPSink, TunnelTimeoutReestablishesTheSinkAsItWas) {
  auto relay = StartRelay();
  RequestTunnelAnswerer answerer(*relay);
  relay->SetHook(answerer.Hook());
  Config cfg;
  cfg.RTPSinkPort = FreePort();
  clilog::Capture cap;
  VideoProxy proxy(*relay, cfg, "", SinkTimings());
  proxy.peer().go([&](const base::Context& ctx) { proxy.peer().rtpSink().Run(ctx); });
  const int port = cfg.RTPSinkPort;
  std::shared_ptr<RTPTunnel> first;
  ASSERT_TRUE(WaitUntil([&] {
    first = proxy.peer().rtpTunnels().get(port);
    return first && first->Ready.load() && first->wiring.load();
  }));
  auto rcvbuf = [](const base::net::UDPSocket& s) {
    int v = 0;
    socklen_t len = sizeof(v);
    ::getsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &v, &len);
    return v;
  };
  const int firstBuffer = rcvbuf(*first->Listener);
  const std::string firstIP = first->Listener->LocalAddr().IP();
  const uint16_t tunnelID = first->wiring.load()->tunnelID;
  first.reset();  // the old tunnel must be free to release the port

  relay->SendControl(tavix::testing::kRoleProxy, tavix::testing::wire::kTunnelTimeout,
                     Bytes{static_cast<uint8_t>(tunnelID >> 8), static_cast<uint8_t>(tunnelID)});
  ASSERT_TRUE(cap.WaitFor(
      fmt::format("[RTP SINK] re-established sink on :{} after server tunnel timeout", port),
      3000));
  std::shared_ptr<RTPTunnel> again;
  ASSERT_TRUE(WaitUntil([&] {
    again = proxy.peer().rtpTunnels().get(port);
    return again != nullptr;
  }));
  EXPECT_TRUE(again->sink.load());
  EXPECT_EQ(again->Listener->LocalAddr().IP(), firstIP);
  EXPECT_EQ(rcvbuf(*again->Listener), firstBuffer);
}

}  // namespace
}  // namespace tavix::proxyrun
