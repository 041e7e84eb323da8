// Detection frame grabbing against the test relay: real ffmpeg grabbing JPEGs from RTP and
// posting them to a loopback ingest server that checks the signature headers; the relay path,
// ffmpeg's arguments, health reports, stall restarts and disarm with a stand-in ffmpeg.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "clilog/clilog.h"
#include "detectionframe/frame.h"
#include "proxyrun/media_support_test.h"

namespace tavix::proxyrun {
namespace {

using namespace mediatest;
using namespace std::chrono_literals;
namespace wire = tavix::testing::wire;
using tavix::testing::Bytes;
using tavix::testing::kRoleProxy;
using tavix::testing::Message;

constexpr uint8_t kDetectionFrame = 52, kDetectionArm = 53, kDetectionDisarm = 54,
                  kDetectionStatus = 55;

Bytes ArmPayload(uint32_t cadenceMs, uint16_t edge, uint8_t quality) {
  Bytes p;
  wire::PutU32(p, cadenceMs);
  wire::PutU16(p, edge);
  p.push_back(quality);
  return p;
}

struct HealthReport {
  uint8_t reason = 0;
  uint32_t frames = 0;
  int64_t lastSent = 0;
};

std::vector<HealthReport> Health(const Relay& relay) {
  std::vector<HealthReport> out;
  for (const auto& m : relay.Messages(Relay::OfType(kDetectionStatus))) {
    EXPECT_EQ(m.payload.size(), 13u);
    if (m.payload.size() != 13) continue;
    HealthReport h;
    h.reason = m.payload[0];
    h.frames = wire::U32(&m.payload[1]);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | m.payload[5 + i];
    h.lastSent = static_cast<int64_t>(v);
    out.push_back(h);
  }
  return out;
}

// A framed detection frame taken apart: metadata and image.
struct Unframed {
  nlohmann::ordered_json meta;
  Bytes jpeg;
};
Unframed Unframe(const Bytes& body) {
  Unframed u;
  EXPECT_GE(body.size(), 4u);
  if (body.size() < 4) return u;
  const uint32_t m = wire::U32(body.data());
  EXPECT_LE(4 + m, body.size());
  u.meta = nlohmann::ordered_json::parse(body.begin() + 4, body.begin() + 4 + m);
  u.jpeg.assign(body.begin() + 4 + m, body.end());
  return u;
}

// Width and height from a baseline JPEG's start-of-frame segment.
std::pair<int, int> JPEGSize(const Bytes& j) {
  for (size_t i = 2; i + 9 < j.size();) {
    if (j[i] != 0xFF) return {0, 0};
    const uint8_t marker = j[i + 1];
    const size_t len = static_cast<size_t>(j[i + 2]) << 8 | j[i + 3];
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      return {j[i + 7] << 8 | j[i + 8], j[i + 5] << 8 | j[i + 6]};
    }
    i += 2 + len;
  }
  return {0, 0};
}

// A loopback HTTP ingest service that keeps every request and answers with `status`.
class IngestServer {
 public:
  struct Request {
    std::chrono::system_clock::time_point at;
    std::string contentType, timestamp, signature;
    Bytes body;
  };

  IngestServer() {
    server_.Post("/ingest/frames", [this](const httplib::Request& req, httplib::Response& res) {
      Request r;
      r.at = std::chrono::system_clock::now();
      r.contentType = req.get_header_value("Content-Type");
      r.timestamp = req.get_header_value("X-Tavix-Timestamp");
      r.signature = req.get_header_value("X-Tavix-Signature");
      r.body.assign(req.body.begin(), req.body.end());
      std::lock_guard lock(mu_);
      requests_.push_back(std::move(r));
      res.status = status_.load();
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_.listen_after_bind(); });
  }
  ~IngestServer() {
    server_.stop();
    thread_.join();
  }
  std::string URL() const { return fmt::format("http://127.0.0.1:{}/ingest/frames", port_); }
  void SetStatus(int s) { status_.store(s); }
  std::vector<Request> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  size_t Count() const {
    std::lock_guard lock(mu_);
    return requests_.size();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::atomic<int> status_{200};
  mutable std::mutex mu_;
  std::vector<Request> requests_;
  std::jthread thread_;
};

MediaProxyOptions Ingest(const std::string& url) {
  MediaProxyOptions o;
  o.ingestURL = url;
  return o;
}

// Real ffmpeg decodes the RTP feed into JPEGs at the asked cadence and size; every POST carries
// the timestamp and a signature the service can check with the API key.
TEST(Detection, GrabsFramesFromRTPAndPostsThemSigned) {
  IngestServer ingest;
  auto relay = testsupport::StartRelay();
  MediaProxy proxy(*relay, Ingest(ingest.URL()));
  RTPSource source(*proxy);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return source.Packets() > 0; }, 5000ms));

  clilog::Capture cap;
  relay->SendControl(kRoleProxy, kDetectionArm, ArmPayload(200, 160, 75));
  EXPECT_TRUE(cap.WaitFor(
      fmt::format("[session={:08x}] Detection grab ARMED (cadence=200ms, maxEdge=160, q=75)",
                  relay->options().session_id),
      2000));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return ingest.Count() >= 1; }, 15000ms));
  // The cadence is checked against the video's own time, not the wall clock: a loaded machine
  // makes ffmpeg lag and then catch up in bursts. At one frame per 200 ms of video, the frames
  // posted so far cannot outnumber the video that reached the proxy; 15 frames a second (the
  // source's rate, no cadence) soon would.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return ingest.Count() >= 21; }, 10000ms));
  const auto reqs = ingest.Requests();
  const auto media = source.MediaSpan();
  EXPECT_LE(static_cast<int64_t>(reqs.size()), media / 200ms + 3)
      << reqs.size() << " frames for " << media.count() << " ms of video";

  const auto key = base::AsBytes(relay->options().api_key);
  for (const auto& r : reqs) {
    EXPECT_EQ(r.contentType, "application/octet-stream");
    const int64_t ts = std::stoll(r.timestamp);
    const int64_t at =
        std::chrono::duration_cast<std::chrono::seconds>(r.at.time_since_epoch()).count();
    EXPECT_LE(std::abs(at - ts), 2);
    EXPECT_EQ(r.signature, detectionframe::SignIngest(key, r.timestamp, r.body));
    auto u = Unframe(r.body);
    ASSERT_EQ(u.meta.size(), 3u);
    EXPECT_EQ(u.meta.begin().key(), "ts");
    EXPECT_EQ(u.meta["flight_id"], "");
    EXPECT_EQ(u.meta["feed_id"], "");
    ASSERT_GE(u.jpeg.size(), 4u);
    EXPECT_EQ(u.jpeg[0], 0xFF);
    EXPECT_EQ(u.jpeg[1], 0xD8);
    EXPECT_EQ(u.jpeg[u.jpeg.size() - 2], 0xFF);
    EXPECT_EQ(u.jpeg.back(), 0xD9);
    EXPECT_EQ(JPEGSize(u.jpeg), std::make_pair(160, 120));
  }
  // The ingest path is used, never the relay.
  EXPECT_EQ(relay->Count(Relay::OfType(kDetectionFrame)), 0u);
  auto health = Health(*relay);
  ASSERT_FALSE(health.empty());
  EXPECT_EQ(health[0].reason, 0);
  EXPECT_EQ(health[0].frames, 0u);
  EXPECT_EQ(health[0].lastSent, 0);

  // A failing service: frames are counted as dropped and the error is logged.
  ingest.SetStatus(503);
  const uint64_t dropped = proxy.peer().detection().counters().framesDropped.load();
  EXPECT_TRUE(cap.WaitFor(fmt::format("[session={:08x}] Detection frame send error (dropped; feed "
                                      "unaffected): ingest status 503",
                                      relay->options().session_id),
                          5000));
  EXPECT_GT(proxy.peer().detection().counters().framesDropped.load(), dropped);

  relay->SendControl(kRoleProxy, kDetectionDisarm);
  EXPECT_TRUE(cap.WaitFor("Detection grab DISARMED", 2000));
  EXPECT_FALSE(proxy.peer().detection().Armed());
  const size_t after = ingest.Count();
  std::this_thread::sleep_for(600ms);    // long enough for three more frames, had any been sent
  EXPECT_LE(ingest.Count(), after + 1);  // at most the one already on its way
}

// The ffmpeg stand-in records its arguments in `argsFile` and writes two images with junk around
// them. The path is part of the script, not the environment, which the proxy's tasks read while
// a test would change it.
std::string TwoImages(const std::string& argsFile) {
  return "printf '%s\\n' \"$@\" > '" + argsFile +
         "'; printf 'junk\\377\\330AB\\377\\331mid\\377\\330CD\\377\\331tail'; exec sleep 30";
}

TEST(Detection, WithoutIngestURLFramesGoThroughTheRelay) {
  TempDir args;
  FakeFFmpeg fake(TwoImages(args.path + "/argv"));
  auto relay = testsupport::StartRelay();
  MediaProxyOptions o;
  const int port = o.timings.media.detectionGrabPort;
  MediaProxy proxy(*relay, o);
  relay->SendControl(kRoleProxy, kDetectionArm, {});  // under 7 bytes: all defaults
  ASSERT_TRUE(relay->WaitCount(Relay::OfType(kDetectionFrame), 2, 5000ms));
  auto frames = relay->Messages(Relay::OfType(kDetectionFrame));
  EXPECT_EQ(Unframe(frames[0].payload).jpeg, (Bytes{0xFF, 0xD8, 'A', 'B', 0xFF, 0xD9}));
  EXPECT_EQ(Unframe(frames[1].payload).jpeg, (Bytes{0xFF, 0xD8, 'C', 'D', 0xFF, 0xD9}));
  // The sender counts a frame after its datagram has left, so the relay can hold both frames
  // a moment before the counter shows the second.
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] { return proxy.peer().detection().counters().framesSent.load() >= 2; }, 2000ms));
  EXPECT_EQ(proxy.peer().detection().counters().framesSent.load(), 2u);
  EXPECT_EQ(proxy.peer().detection().counters().framesRead.load(), 2u);

  auto argv = base::ReadFile(args.path + "/argv");
  ASSERT_TRUE(argv.has_value());
  std::vector<std::string> lines;
  std::istringstream in(*argv);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 17u);
  const std::string sdpPath = lines[7];
  const std::vector<std::string> want = {"-protocol_whitelist",
                                         "file,udp,rtp",
                                         "-probesize",
                                         "50M",
                                         "-analyzeduration",
                                         "10M",
                                         "-i",
                                         sdpPath,
                                         "-vf",
                                         "fps=2.0000,scale='min(1280,iw)':-2",
                                         "-q:v",
                                         "9",
                                         "-f",
                                         "image2pipe",
                                         "-vcodec",
                                         "mjpeg",
                                         "pipe:1"};
  EXPECT_EQ(lines, want);
  EXPECT_EQ(std::filesystem::path(sdpPath).filename().string().rfind("tavix-detection-grab-", 0),
            0u);
  auto sdp = base::ReadFile(sdpPath);
  ASSERT_TRUE(sdp.has_value());
  EXPECT_EQ(*sdp, fmt::format("v=0\no=- 0 0 IN IP4 127.0.0.1\ns=Detection\nc=IN IP4 127.0.0.1\n"
                              "t=0 0\nm=video {} RTP/AVP 96\na=rtpmap:96 H264/90000\n",
                              port));

  // Disarm removes the SDP file and stops the reports.
  clilog::Capture cap;
  relay->SendControl(kRoleProxy, kDetectionDisarm);
  EXPECT_TRUE(cap.WaitFor("Detection grab DISARMED", 2000));
  EXPECT_FALSE(std::filesystem::exists(sdpPath));
}

// No video at all: healthy during the grace period, then "no source"; ffmpeg is killed as stalled
// and restarted with the back-off, which does not change the reason.
TEST(Detection, NoVideoReportsNoSourceAfterTheGraceAndRespawnsStalledFFmpeg) {
  FakeFFmpeg fake("exec sleep 30");
  auto relay = testsupport::StartRelay();
  MediaProxyOptions o;
  o.timings.media.detectionHealthEvery = 100ms;
  o.timings.media.detectionStallGrace = 250ms;
  o.timings.media.detectionStallTick = 50ms;
  o.timings.media.detectionStallWindow = 120ms;
  o.timings.media.detectionRespawnMin = 20ms;
  o.timings.media.detectionRespawnMax = 40ms;
  MediaProxy proxy(*relay, o);
  clilog::Capture cap;
  const uint32_t sid = relay->options().session_id;
  relay->SendControl(kRoleProxy, kDetectionArm, ArmPayload(1000, 640, 90));
  ASSERT_TRUE(relay->WaitCount(Relay::OfType(kDetectionStatus), 7, 3000ms));
  auto h = Health(*relay);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(h[i].reason, 0) << i;
  for (size_t i = 4; i < 7; ++i) EXPECT_EQ(h[i].reason, 1) << i;
  for (const auto& r : h) {
    EXPECT_EQ(r.frames, 0u);
    EXPECT_EQ(r.lastSent, 0);
  }
  EXPECT_TRUE(cap.WaitFor(fmt::format("[session={:08x}] Detection forwarder STALLED — forcing "
                                      "respawn (sent=0 read=0 dropped=0)",
                                      sid),
                          3000));
  EXPECT_TRUE(cap.WaitFor(fmt::format("[session={:08x}] Detection grab ffmpeg exited (killed by "
                                      "signal 9); respawning (feed-gap resilience, attempt 1)",
                                      sid),
                          3000));
  EXPECT_TRUE(cap.WaitFor("respawning (feed-gap resilience, attempt 2)", 3000));
  EXPECT_TRUE(cap.WaitFor(fmt::format("[session={:08x}] Detection forwarder reader EXIT — ffmpeg "
                                      "stdout closed after 0 frames",
                                      sid),
                          3000));

  relay->SendControl(kRoleProxy, kDetectionDisarm);
  EXPECT_TRUE(cap.WaitFor("Detection grab DISARMED", 2000));
  const size_t reports = relay->Count(Relay::OfType(kDetectionStatus));
  std::this_thread::sleep_for(300ms);  // three health periods
  EXPECT_EQ(relay->Count(Relay::OfType(kDetectionStatus)), reports);
}

TEST(Detection, StatisticsLine) {
  TempDir args;
  FakeFFmpeg fake(TwoImages(args.path + "/argv"));
  auto relay = testsupport::StartRelay();
  MediaProxyOptions o;
  o.timings.media.detectionStatsEvery = 100ms;
  MediaProxy proxy(*relay, o);
  clilog::Capture cap;
  relay->SendControl(kRoleProxy, kDetectionArm, ArmPayload(333, 0, 0));
  EXPECT_TRUE(cap.WaitFor(
      fmt::format(
          "[session={:08x}] Detection forwarder: sent=2 read=2 dropped=0 (last sent 0s ago)",
          relay->options().session_id),
      3000));
}

TEST(Detection, ArmWithoutAnSDPFileReportsGrabUnavailable) {
  auto relay = testsupport::StartRelay();
  MediaProxyOptions o;
  o.tempDir = "/no/such/dir";
  MediaProxy proxy(*relay, o);
  clilog::Capture cap;
  relay->SendControl(kRoleProxy, kDetectionArm, ArmPayload(500, 0, 0));
  ASSERT_TRUE(relay->WaitCount(Relay::OfType(kDetectionStatus), 1, 2000ms));
  auto h = Health(*relay);
  EXPECT_EQ(h[0].reason, 3);
  EXPECT_TRUE(cap.Contains("[DETECT] grab arm failed (sdp): "));
  EXPECT_FALSE(proxy.peer().detection().Armed());
  EXPECT_FALSE(proxy.peer().mediaFeeds().detection().HasSocket());
}

}  // namespace
}  // namespace tavix::proxyrun
