// The RTSP tunnel between real peers: ffprobe (RTSP with RTP over UDP) as the station, reaching
// the relay's tunnel port through a station-side splice, and GStreamer's RTSP server as the
// drone, behind a recording tap that shows what the drone is told.
#include <gtest/gtest.h>

#include <regex>

#include "base/subprocess.h"
#include "clilog/clilog.h"
#include "fixtures/rtsp_server/rtsp_server.h"
#include "proxyrun/rtsp_tunnel_harness_test.h"
#include "rtp/rtp_header.h"
#include "rtsp/ports.h"

namespace tavix::proxyrun {
namespace {

using namespace testsupport;
using tavix::testing::RTSPServer;

// The drone's address as the tap dials it; switched when the drone "restarts".
class Upstream {
 public:
  explicit Upstream(std::string addr) : addr_(std::move(addr)) {}
  void Set(std::string addr) {
    std::lock_guard lock(mu_);
    addr_ = std::move(addr);
  }
  TapProxy::Dial Dialer() {
    return [this]() -> base::Result<std::unique_ptr<net::TCPConn>> {
      std::string addr;
      {
        std::lock_guard lock(mu_);
        addr = addr_;
      }
      return net::TCPConn::Dial(base::Context::Background(), addr, 2s);
    };
  }

 private:
  std::mutex mu_;
  std::string addr_;
};

// The client_port pairs named in `text`, in order.
std::vector<std::pair<int, int>> ClientPorts(const std::string& text) {
  std::vector<std::pair<int, int>> out;
  static const std::regex re("client_port=([0-9]+)-([0-9]+)");
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    out.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
  }
  return out;
}

std::string RunProbe(const std::string& url) {
  base::Subprocess::Options opt;
  opt.argv = {
      "ffprobe", "-v",      "error", "-rtsp_transport", "udp", "-show_entries", "stream=codec_name",
      "-of",     "csv=p=0", url};
  opt.pipe_stdout = true;
  auto proc = base::Subprocess::Start(opt);
  EXPECT_TRUE(proc.has_value());
  if (!proc) return "";
  std::string out;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    char buf[256];
    auto n = (*proc)->ReadStdout(std::span(reinterpret_cast<uint8_t*>(buf), sizeof(buf)), 100ms);
    if (n && *n == 0) break;
    if (n) out.append(buf, *n);
  }
  if (!(*proc)->Wait(3s)) (*proc)->Signal(9);
  (*proc)->Wait(3s);
  return out;
}

TEST(RTSPTunnelRealPeers, FfprobeOverUDPSeesH264AndTheDroneSeesAnEvenPair) {
  auto camera = RTSPServer::Start("/live");
  ASSERT_TRUE(camera.has_value()) << camera.error().Message();
  Upstream upstream((*camera)->Address());
  TapProxy droneTap(upstream.Dialer());
  RTSPBench bench(droneTap.Address());
  ASSERT_TRUE(bench.OpenRTSP());
  TapProxy stationSide([&] { return bench.port->DialAsClient(); });

  const std::string out =
      RunProbe("rtsp://127.0.0.1:" + std::to_string(stationSide.Port()) + "/live");
  EXPECT_NE(out.find("h264"), std::string::npos) << out;

  // The station asked for its pair; the drone was told an even pair of the proxy's instead; the
  // station's answer carries its own pair again.
  const auto asked = ClientPorts(stationSide.Upstream());
  const auto told = ClientPorts(droneTap.Upstream());
  const auto answered = ClientPorts(stationSide.Downstream());
  ASSERT_EQ(asked.size(), 1u) << stationSide.Upstream();
  ASSERT_EQ(told.size(), 1u) << droneTap.Upstream();
  EXPECT_EQ(told[0].first % 2, 0);
  EXPECT_EQ(told[0].second, told[0].first + 1);
  EXPECT_NE(told[0].first, asked[0].first);
  ASSERT_FALSE(answered.empty()) << stationSide.Downstream();
  EXPECT_EQ(answered[0], asked[0]);
  // The drone never sees the station's address in a URL.
  EXPECT_EQ(droneTap.Upstream().find("127.0.0.1:" + std::to_string(stationSide.Port())),
            std::string::npos);
  EXPECT_GT(bench.media.Delivered(static_cast<uint16_t>(asked[0].first)), 0u);
}

// A station that sets up again after the drone restarts: on the same tunnel, with the same
// ports, video resumes.
class Station {
 public:
  explicit Station(std::unique_ptr<net::TCPConn> conn) : conn_(std::move(conn)), reader_(*conn_) {}

  base::Result<rtsp::Response> Ask(const std::string& method, const std::string& url,
                                   const std::string& headers = "") {
    const std::string req =
        fmt::format("{} {} RTSP/1.0\r\nCSeq: {}\r\n{}\r\n", method, url, ++cseq_, headers);
    if (auto w = conn_->Write(req, 2s); !w) return base::Fail(w.error());
    return rtsp::ReadResponse(reader_, base::Clock::now() + 10s);
  }

  // DESCRIBE, SETUP with the given RTP port, PLAY; true when each answered 200.
  bool Play(uint16_t rtpPort) {
    auto d = Ask("DESCRIBE", "rtsp://station.example/live", "Accept: application/sdp\r\n");
    if (!d || d->Status != 200) return false;
    std::string control = d->Control;
    if (control.empty()) control = "stream=0";
    const std::string track =
        control.starts_with("rtsp://") ? control : "rtsp://station.example/live/" + control;
    auto s =
        Ask("SETUP", track,
            fmt::format("Transport: RTP/AVP;unicast;client_port={}-{}\r\n", rtpPort, rtpPort + 1));
    if (!s || s->Status != 200) return false;
    setupTransport_ = s->Get("transport");
    std::string session = s->Get("session");
    session = session.substr(0, session.find(';'));
    auto p = Ask("PLAY", "rtsp://station.example/live", "Session: " + session + "\r\n");
    return p && p->Status == 200;
  }
  const std::string& setupTransport() const { return setupTransport_; }

 private:
  std::unique_ptr<net::TCPConn> conn_;
  rtsp::ConnReader reader_;
  int cseq_ = 0;
  std::string setupTransport_;
};

// Waits until `n` RTP packets arrived on `sock`.
bool ReceivesRTP(net::UDPSocket& sock, int n) {
  Bytes buf(65536);
  int got = 0;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (got < n && std::chrono::steady_clock::now() < end) {
    net::Addr from;
    auto r = sock.RecvFrom(buf, from, 100ms);
    if (r && rtp::RTPHeader::Parse(std::span(buf).first(*r))) ++got;
  }
  return got >= n;
}

TEST(RTSPTunnelRealPeers, VideoResumesAfterTheDroneRestarts) {
  auto camera = RTSPServer::Start("/live");
  ASSERT_TRUE(camera.has_value()) << camera.error().Message();
  Upstream upstream((*camera)->Address());
  TapProxy droneTap(upstream.Dialer());
  RTSPBench bench(droneTap.Address());
  clilog::Capture logs;
  ASSERT_TRUE(bench.OpenRTSP());
  Station station(bench.Station());
  std::shared_ptr<net::UDPSocket> rtp;
  do {
    rtp = LoopbackUDP();
  } while (rtp->LocalAddr().Port() % 2 != 0 || rtp->LocalAddr().Port() > 65000);
  const uint16_t gcs = rtp->LocalAddr().Port();

  ASSERT_TRUE(station.Play(gcs));
  EXPECT_NE(station.setupTransport().find(fmt::format("client_port={}-{}", gcs, gcs + 1)),
            std::string::npos)
      << station.setupTransport();
  ASSERT_TRUE(ReceivesRTP(*rtp, 20));

  // The drone restarts: a new server behind the same address, every old connection gone.
  auto restarted = RTSPServer::Start("/live");
  ASSERT_TRUE(restarted.has_value()) << restarted.error().Message();
  upstream.Set((*restarted)->Address());
  droneTap.CloseAll();
  camera->reset();
  ASSERT_TRUE(
      logs.WaitFor("Drone closed RTSP connection (normal after TEARDOWN), will reconnect", 5000));
  ASSERT_TRUE(WaitUntil([&] { return droneTap.Connections() >= 2; }, 5000ms));
  // Nothing of the old stream is left to count as resumed video.
  Bytes drain(65536);
  for (net::Addr from; rtp->RecvFrom(drain, from, 200ms);) {
  }

  // The station sets up again over the same tunnel; the proxy's pair still feeds its port.
  ASSERT_TRUE(station.Play(gcs));
  ASSERT_TRUE(ReceivesRTP(*rtp, 20));
  const auto told = ClientPorts(droneTap.Upstream());
  ASSERT_GE(told.size(), 2u);
  EXPECT_EQ(told.back(), told.front());
}

}  // namespace
}  // namespace tavix::proxyrun
