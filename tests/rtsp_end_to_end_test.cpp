// The ground station's RTSP session end to end, with real peers: ffprobe opens the client's RTSP
// listener, the client carries the connection over the test relay's TCP tunnel port to the proxy,
// and the proxy to the drone's camera (GStreamer's RTSP server). RTP comes back interleaved in the
// same connection, so the whole session crosses the one TCP tunnel.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/net.h"
#include "clientrun/start.h"
#include "clilog/clilog.h"
#include "fixtures/ffprobe.h"
#include "fixtures/relay/relay.h"
#include "fixtures/relay/tcp_tunnel_port.h"
#include "fixtures/rtsp_server/rtsp_server.h"
#include "proxyrun/start.h"

namespace tavix {
namespace {

using namespace std::chrono_literals;
using testing::Relay;

constexpr uint8_t kRTSPTunnel = 8;

uint16_t FreePort(bool tcp) {
  if (tcp) {
    auto l = base::net::TCPListener::Listen("127.0.0.1:0");
    return l ? (*l)->LocalAddr().Port() : 0;
  }
  auto s = base::net::UDPSocket::Bind("127.0.0.1:0");
  return s ? (*s)->LocalAddr().Port() : 0;
}

// Runs a Start function on a task of its own until the object goes.
class Endpoint {
 public:
  template <class F>
  explicit Endpoint(F start) {
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    cancel_ = cancel;
    thread_ = std::jthread([start, ctx = ctx] { EXPECT_TRUE(start(ctx).has_value()); });
  }
  ~Endpoint() {
    cancel_();
    thread_.join();
  }

 private:
  base::CancelFunc cancel_;
  std::jthread thread_;
};

// The camera with no account, and with a Digest account: a Digest response is a hash over the URL
// the player signed, so it only passes if the tunnel leaves the Authorization header as written.
struct CameraCase {
  const char* name;
  std::optional<testing::RTSPServer::Auth> auth;
};

void PrintTo(const CameraCase& c, std::ostream* os) { *os << c.name; }

class RTSPEndToEnd : public ::testing::TestWithParam<CameraCase> {};

TEST_P(RTSPEndToEnd, GroundStationProbesTheDroneCameraThroughClientRelayAndProxy) {
  const auto& auth = GetParam().auth;
  auto camera = testing::RTSPServer::Start("/live", auth);
  ASSERT_TRUE(camera) << camera.error().Message();

  Relay::Options ro;
  auto tunnelPort = testing::TCPTunnelPort::Start(ro, kRTSPTunnel);
  ASSERT_TRUE(tunnelPort) << tunnelPort.error().Message();
  testing::PairedTunnel rtsp;
  rtsp.proxy = testing::OpenTunnelArgs{kRTSPTunnel, 3, (*tunnelPort)->Port(), 554, "@rtsp"};
  rtsp.client = testing::OpenTunnelArgs{kRTSPTunnel, 4, (*tunnelPort)->Port(), 0, ""};
  ro.tunnels_on_pair.push_back(rtsp);
  auto relay = Relay::Start(ro);
  ASSERT_TRUE(relay) << relay.error().Message();

  clilog::Capture logs;
  proxyrun::Config pc;
  pc.RelayAddr = (*relay)->Address();
  pc.SessionID = ro.session_id;
  pc.APIKey = ro.api_key;
  pc.MavlinkListen = "127.0.0.1:" + std::to_string(FreePort(false));
  pc.DroneRTSP.Addr = (*camera)->Address();
  pc.NoRecording = true;
  pc.MavlinkLog = "none";
  Endpoint proxy([pc](const base::Context& ctx) { return proxyrun::Start(ctx, pc); });

  clientrun::Config cc;
  cc.RelayAddr = (*relay)->Address();
  cc.SessionID = ro.session_id;
  cc.APIKey = ro.api_key;
  cc.MavlinkListen = "127.0.0.1:" + std::to_string(FreePort(false));
  cc.RTSPListen = "127.0.0.1:" + std::to_string(FreePort(true));
  cc.MavlinkLog = "none";
  Endpoint client([cc](const base::Context& ctx) { return clientrun::Start(ctx, cc); });

  ASSERT_TRUE(logs.WaitFor("RTSP listener ready on " + cc.RTSPListen, 10000));
  ASSERT_TRUE(logs.WaitFor("skipping bind (tunnel stored for routing)", 10000));

  const std::string account = auth ? auth->user + ":" + auth->password + "@" : "";
  const std::string url = "rtsp://" + account +
                          "127.0.0.1:" + cc.RTSPListen.substr(cc.RTSPListen.rfind(':') + 1) +
                          (*camera)->path();
  const std::string out = testing::ProbeRTSP(url, "stream=codec_name");
  EXPECT_NE(out.find("h264"), std::string::npos) << out;
  EXPECT_GE((*tunnelPort)->Paired(), 1u);
  EXPECT_TRUE(logs.Contains("RTSP tunnel connected: GCS="));
  if (auth) {
    EXPECT_FALSE(logs.Contains(auth->password));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cameras, RTSPEndToEnd,
    ::testing::Values(CameraCase{"Open", std::nullopt},
                      CameraCase{"Digest", testing::RTSPServer::Auth{"digest", "pilot", "s3cr3t"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavix
