// A real player and a real camera on both ends of the client's RTSP path: ffprobe opens the
// client's listener, the client dials the relay's tunnel port (played here: it checks the connect
// envelope and then splices the bytes to the camera), and the camera is GStreamer's RTSP server.
#include <gtest/gtest.h>

#include <thread>

#include "base/subprocess.h"
#include "clientrun/client_harness_test.h"
#include "clilog/clilog.h"
#include "fixtures/rtsp_server/rtsp_server.h"

namespace tavix::clientrun {
namespace {

using namespace testsupport;
using testing::kRoleClient;
namespace net = base::net;

void Pump(net::TCPConn& from, net::TCPConn& to) {
  Bytes buf(32 * 1024);
  for (;;) {
    auto n = from.Read(buf, 100ms);
    if (!n) {
      if (n.error().Is(net::ErrTimeout())) continue;
      break;
    }
    if (!to.Write(std::span<const uint8_t>(buf.data(), *n), 5s)) break;
  }
  (void)to.CloseWrite();
}

// Runs ffprobe on `url` and returns its standard output.
std::string Probe(const std::string& url) {
  base::Subprocess::Options opt;
  opt.argv = {
      "ffprobe", "-v",      "error", "-rtsp_transport", "tcp", "-show_entries", "stream=codec_name",
      "-of",     "csv=p=0", url};
  opt.pipe_stdout = true;
  auto proc = base::Subprocess::Start(opt);
  EXPECT_TRUE(proc) << proc.error().Message();
  if (!proc) return "";
  std::string out;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    char buf[256];
    auto n = (*proc)->ReadStdout(std::span(reinterpret_cast<uint8_t*>(buf), sizeof(buf)), 100ms);
    if (n && *n == 0) break;
    if (n) out.append(buf, *n);
  }
  (*proc)->Wait(5s);
  return out;
}

TEST(RTSPWithRealPeers, PlayerReachesTheCameraThroughTheClient) {
  auto camera = testing::RTSPServer::Start();
  ASSERT_TRUE(camera) << camera.error().Message();
  auto tunnelPort = net::TCPListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(tunnelPort);

  clilog::Capture logs;
  Session s;
  s.Run();
  ASSERT_TRUE(logs.WaitFor("RTSP listener ready", 3000));
  ASSERT_TRUE(s.relay->OpenTunnel(kRoleClient, Open(3, 4, (*tunnelPort)->LocalAddr().Port())));
  ASSERT_TRUE(s.relay->WaitMessage(Relay::OfType(wire::kTunnelReady), 2s));

  // The relay side: after the 42-byte envelope the bytes belong to the camera.
  std::jthread relaySide([&] {
    auto conn = (*tunnelPort)->Accept(20s);
    ASSERT_TRUE(conn);
    Bytes env(42);
    ASSERT_TRUE((*conn)->ReadFull(env, 5s));
    EXPECT_EQ(env[3], wire::kTCPTunnelConnect);
    auto cam = net::TCPConn::Dial(base::Context::Background(), (*camera)->Address(), 5s);
    ASSERT_TRUE(cam);
    std::jthread up([&] { Pump(**conn, **cam); });
    Pump(**cam, **conn);
  });

  const std::string port = s.cfg.RTSPListen.substr(s.cfg.RTSPListen.rfind(':') + 1);
  const std::string out = Probe("rtsp://127.0.0.1:" + port + "/live");
  EXPECT_NE(out.find("h264"), std::string::npos) << out;
  EXPECT_TRUE(logs.Contains("[RTSP] -> DESCRIBE rtsp://127.0.0.1:" + port + "/live"));
  EXPECT_TRUE(logs.WaitFor("RTSP connection closed", 5000));
}

}  // namespace
}  // namespace tavix::clientrun
