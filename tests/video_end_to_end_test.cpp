// The drone's video end to end, with real peers: ffmpeg pushes H.264 RTP into the proxy's sink,
// the proxy carries it through the test relay (which loses a share of it and, when asked, adds
// ULP FEC) to the client, and the ground station reads what the client writes to its loopback
// port: the test counts the packets that arrive and passes them on to an ffmpeg that decodes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "base/context.h"
#include "base/net.h"
#include "base/subprocess.h"
#include "clientrun/start.h"
#include "fixtures/media/relay_media.h"
#include "fixtures/media/rtp_packet.h"
#include "fixtures/relay/relay.h"
#include "fixtures/wait.h"
#include "proxyrun/start.h"

namespace tavix {
namespace {

using namespace std::chrono_literals;
using testing::Relay;
using testing::WaitUntil;
using testing::media::RelayMedia;

uint16_t FreeUDPPort() {
  auto s = base::net::UDPSocket::Bind("127.0.0.1:0");
  return s ? (*s)->LocalAddr().Port() : 0;
}
uint16_t FreeTCPPort() {
  auto l = base::net::TCPListener::Listen("127.0.0.1:0");
  return l ? (*l)->LocalAddr().Port() : 0;
}

std::string ReadAll(base::Subprocess& p, bool stderrPipe) {
  std::string out;
  std::vector<uint8_t> buf(4096);
  for (;;) {
    auto n = stderrPipe ? p.ReadStderr(buf, 2s) : p.ReadStdout(buf, 2s);
    if (!n || *n == 0) return out;
    out.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

// The ground station: receives the client's output, remembers every RTP packet by number and
// passes each one on to the decoding ffmpeg.
class GroundStation {
 public:
  GroundStation(uint16_t port, uint16_t decoderPort) {
    auto s = base::net::UDPSocket::Bind("127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(s);
    sock_ = std::move(*s);
    (void)sock_->SetReadBuffer(4 << 20);
    to_ = *base::net::Addr::FromIPPort("127.0.0.1", decoderPort);
    reader_ = std::jthread([this](std::stop_token st) {
      std::vector<uint8_t> buf(65536);
      while (!st.stop_requested()) {
        auto n = sock_->Recv(buf, 100ms);
        if (!n) continue;
        std::span<const uint8_t> pkt(buf.data(), *n);
        (void)sock_->SendTo(pkt, to_);
        if (!testing::media::IsRTP(pkt)) continue;
        std::lock_guard lock(mu_);
        seqs_.insert(testing::media::Seq(pkt));
        ++packets_;
      }
    });
  }

  std::set<uint16_t> Seqs() const {
    std::lock_guard lock(mu_);
    return seqs_;
  }
  size_t Packets() const {
    std::lock_guard lock(mu_);
    return packets_;
  }

 private:
  std::unique_ptr<base::net::UDPSocket> sock_;
  base::net::Addr to_;
  mutable std::mutex mu_;
  std::set<uint16_t> seqs_;
  size_t packets_ = 0;
  std::jthread reader_;
};

struct Scenario {
  const char* name;
  bool nack;
  size_t fecGroup;
  std::chrono::milliseconds jitterDelay{0};
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class VideoEndToEnd : public ::testing::TestWithParam<Scenario> {};

TEST_P(VideoEndToEnd, LossyRelayPathDeliversACompleteDecodableStream) {
  const Scenario sc = GetParam();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tavix-video-e2e-" + std::to_string(::getpid()) + "-" + sc.name);
  std::filesystem::create_directories(dir);

  const uint16_t sinkPort = FreeUDPPort(), gsPort = FreeUDPPort(), decoderPort = FreeUDPPort();

  auto relay = Relay::Start({});
  ASSERT_TRUE(relay);
  RelayMedia media(**relay, {.client_port = gsPort,
                             .drop_share = 0.02,
                             .drop_first_n = 500,
                             .seed = 7,
                             .fec_group = sc.fecGroup});

  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  proxyrun::Config pc;
  pc.RelayAddr = (*relay)->Address();
  pc.SessionID = (*relay)->options().session_id;
  pc.APIKey = (*relay)->options().api_key;
  pc.MavlinkListen = "127.0.0.1:" + std::to_string(FreeUDPPort());
  pc.MavlinkLog = "none";
  pc.NoRecording = true;
  pc.RTPSinkPort = sinkPort;
  pc.RTPCodec = "h264";

  std::mutex statusMu;
  std::optional<clientrun::ClientStatus> lastStatus;
  clientrun::Config cc;
  cc.RelayAddr = pc.RelayAddr;
  cc.SessionID = pc.SessionID;
  cc.APIKey = pc.APIKey;
  cc.MavlinkListen = "127.0.0.1:" + std::to_string(FreeUDPPort());
  cc.RTSPListen = "127.0.0.1:" + std::to_string(FreeTCPPort());
  cc.MavlinkLog = "none";
  cc.RTPBuffer = sc.jitterDelay;
  cc.EnableNACK = sc.nack;
  cc.FECPayloadType = 124;
  cc.timings.statusEmitInterval = 100ms;
  cc.OnStatus = [&](clientrun::ClientStatus st) {
    std::lock_guard lock(statusMu);
    lastStatus = std::move(st);
  };

  GroundStation gs(gsPort, decoderPort);
  struct StopAll {
    base::CancelFunc cancel;
    ~StopAll() { cancel(); }
  };
  // The client first, so that the relay can open the tunnel on both sides as soon as the proxy's
  // sink asks for it.
  std::jthread client([&, ctx = ctx] { (void)clientrun::Start(ctx, cc); });
  StopAll stopClient{cancel};
  ASSERT_TRUE(WaitUntil([&] { return (*relay)->Registered(testing::kRoleClient); }, 5s));
  std::jthread proxy([&, ctx = ctx] { (void)proxyrun::Start(ctx, pc); });
  StopAll stopProxy{cancel};

  // The proxy's sink asks for a tunnel; the relay opens it on both sides and both bind it.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const auto id = static_cast<uint8_t>(media.TunnelID());
        return id != 0 && (*relay)->TunnelBound(testing::kRoleProxy, id) &&
               (*relay)->TunnelBound(testing::kRoleClient, id);
      },
      10s))
      << "no RTP tunnel opened";

  // The ground station's decoder, listening before the drone starts so that it sees the first
  // key frame (the parameter sets travel in band, before every key frame). Like any player
  // behind a path that repairs losses, it waits for late packets longer than a NACK round trip.
  const auto gsSDP = dir / "gs.sdp";
  std::ofstream(gsSDP) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=ground station\r\n"
                          "c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=video "
                       << decoderPort
                       << " RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                          "a=fmtp:96 packetization-mode=1\r\n";
  auto decoder = base::Subprocess::Start(
      {.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                "file,udp,rtp", "-max_delay", "1000000", "-reorder_queue_size", "1000", "-i",
                gsSDP.string(), "-frames:v", "100", "-f", "framecrc", "-"},
       .pipe_stdout = true,
       .pipe_stderr = true});
  ASSERT_TRUE(decoder) << decoder.error().Message();
  ASSERT_TRUE(WaitUntil(
      [&] { return !base::net::UDPSocket::Bind("127.0.0.1:" + std::to_string(decoderPort)); }, 10s))
      << "decoder never bound its port";

  // The drone: four seconds of H.264 as RTP, paced in real time.
  auto pusher = base::Subprocess::Start(
      {.argv = {"ffmpeg",
                "-hide_banner",
                "-loglevel",
                "error",
                "-re",
                "-f",
                "lavfi",
                "-i",
                "testsrc=size=640x480:rate=30",
                "-t",
                "4",
                "-c:v",
                "libx264",
                "-preset",
                "ultrafast",
                "-tune",
                "zerolatency",
                "-g",
                "30",
                "-b:v",
                "2M",
                "-pix_fmt",
                "yuv420p",
                "-payload_type",
                "96",
                "-f",
                "rtp",
                "rtp://127.0.0.1:" + std::to_string(sinkPort) + "?pkt_size=1200"},
       .pipe_stderr = true});
  ASSERT_TRUE(pusher) << pusher.error().Message();

  auto pushed = (*pusher)->Wait(20s);
  ASSERT_TRUE(pushed) << "ffmpeg pusher did not finish";
  EXPECT_EQ((*pusher)->ExitCode(), 0) << ReadAll(**pusher, true);

  // Done once nothing new has reached the ground station for a while.
  size_t seen = 0;
  WaitUntil(
      [&] {
        const size_t now = gs.Packets();
        const bool settled = now == seen && now > 0;
        seen = now;
        std::this_thread::sleep_for(400ms);
        return settled;
      },
      10s);

  // The decoder ends by itself after 100 frames; a stream it cannot decode leaves it waiting.
  if (!(*decoder)->Wait(10s)) {
    (void)(*decoder)->Signal(SIGKILL);
    (void)(*decoder)->Wait(5s);
  }
  const std::string frames = ReadAll(**decoder, false);
  const std::string decodeErrors = ReadAll(**decoder, true);

  const auto sent = media.SentSeqs();
  const auto got = gs.Seqs();
  std::vector<uint16_t> missing;
  std::set_difference(sent.begin(), sent.end(), got.begin(), got.end(),
                      std::back_inserter(missing));
  ASSERT_GT(sent.size(), 300u);
  EXPECT_GT(media.Dropped(), 0u) << "the relay lost nothing; the scenario proves nothing";
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << sent.size()
                               << " packets never reached the ground station (dropped "
                               << media.Dropped() << ")";

  std::optional<clientrun::ClientStatus> st;
  WaitUntil(
      [&] {
        std::lock_guard lock(statusMu);
        st = lastStatus;
        return st.has_value();
      },
      2s);
  ASSERT_TRUE(st && st->RTP.NACK && st->RTP.FEC);
  if (sc.nack) {
    EXPECT_GT(st->RTP.NACK->NackEmittedCount, 0u);
    EXPECT_GT(media.Retransmissions(), 0u);
  }
  if (sc.fecGroup > 0) {
    EXPECT_EQ(st->RTP.FEC->FECPacketsReceived, media.FECSent());
    EXPECT_EQ(st->RTP.FEC->FECRecoveriesOK, media.Dropped());
    // Only the session's first FEC packet fails: no media was kept before it.
    EXPECT_EQ(st->RTP.FEC->FECRecoveriesFailed, 1u);
  }

  // The stream decodes: 100 frames (of 120 sent), no decoder complaints.
  size_t frameLines = 0;
  std::istringstream lines(frames);
  for (std::string l; std::getline(lines, l);) {
    if (!l.empty() && l[0] != '#') ++frameLines;
  }
  EXPECT_EQ(frameLines, 100u) << decodeErrors;
  EXPECT_EQ(decodeErrors.find("concealing"), std::string::npos) << decodeErrors;
  EXPECT_EQ(decodeErrors.find("error while decoding"), std::string::npos) << decodeErrors;

  cancel();
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Relay, VideoEndToEnd,
                         ::testing::Values(Scenario{"nack", true, 0}, Scenario{"fec", false, 8},
                                           Scenario{"nack_buffered", true, 0, 100ms}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavix
