#include "appcore/mesh_frame_path.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "appcore/console_model.h"
#include "base/text.h"
#include "clilog/clilog.h"
#include "fixtures/mesh_radio/payloads.h"

namespace tavix::appcore {
namespace {

namespace radio = tavix::testing::mesh;

struct World {
  MeshLinkState link;
  std::shared_ptr<sensormesh::Model> model = sensormesh::NewModel();
  std::shared_ptr<base::BoundedQueue<protocol::SensorObservation>> obs =
      std::make_shared<base::BoundedQueue<protocol::SensorObservation>>(2);
  std::shared_ptr<base::BoundedQueue<protocol::LocationReport>> loc =
      std::make_shared<base::BoundedQueue<protocol::LocationReport>>(2);
  std::vector<logLine> lines;
  bool forwarding = false;

  MeshFramePath path() {
    return MeshFramePath(link, model, obs, loc,
                         {.appendLog = [this](const logLine& l) { lines.push_back(l); },
                          .writeLogLine = nullptr,
                          .roleLive = [] { return false; },
                          .forwarding = [this] { return forwarding; },
                          .now = nullptr});
  }
  size_t count(const std::string& src) const {
    return std::count_if(lines.begin(), lines.end(), [&](auto& l) { return l.src == src; });
  }
};

sensormesh::Frame frame(const radio::Bytes& payload) {
  auto f = sensormesh::DecodeFrame(payload, sensormesh::WallClock::now());
  return f ? *f : sensormesh::Frame{};
}

TEST(MeshFramePath, TelemetryIsQueuedAndShownDropsOnlyReportedWhileUploading) {
  World w;
  auto p = w.path();
  const auto tel = frame(radio::TelemetryPayload(radio::Key(0x10), radio::TempItem(20)));
  p.OnFrame(frame(radio::TelemetryPayload(radio::Key(0x10), {})));  // 8 bytes: nothing decoded
  EXPECT_EQ(w.obs->Size(), 0u);
  EXPECT_EQ(w.count("read"), 0u);
  EXPECT_GT(w.link.lastFrame.load(), 0);

  p.OnFrame(tel);
  p.OnFrame(tel);
  p.OnFrame(tel);  // the queue holds 2: dropped silently, nothing is uploading
  EXPECT_EQ(w.obs->Size(), 2u);
  EXPECT_EQ(w.count("read"), 3u);
  EXPECT_EQ(w.count("cloud"), 0u);

  w.forwarding = true;
  p.OnFrame(tel);
  ASSERT_EQ(w.lines.back().src, "cloud");
  EXPECT_TRUE(w.lines.back().msg.ends_with("  (DROPPED — forward queue full)"))
      << w.lines.back().msg;
  EXPECT_EQ(w.count("frame"), 5u);  // every frame is logged
}

TEST(MeshFramePath, IgnoredNodeYieldsNoRecordsButIsStillLogged) {
  World w;
  w.forwarding = true;
  auto p = w.path();
  const auto key = radio::Key(0x20);
  p.OnFrame(frame(radio::ContactPayload(138, key, 1, "GW", 1.5, -2.25)));
  EXPECT_EQ(w.loc->Size(), 1u);
  auto report = w.loc->TryPop();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->NodeID, "202122");
  EXPECT_EQ(report->Kind, "gateway");
  EXPECT_EQ(w.lines.back().msg, "↑ location GW  1.50000, -2.25000  (link down — buffering)");

  w.model->Ignore("202122");
  p.OnFrame(frame(radio::ContactPayload(138, key, 1, "GW", 1.5, -2.25)));
  p.OnFrame(frame(radio::TelemetryPayload(key, radio::TempItem(20))));
  EXPECT_EQ(w.loc->Size(), 0u);
  EXPECT_EQ(w.obs->Size(), 0u);
  EXPECT_EQ(w.count("read"), 0u);
  EXPECT_EQ(w.count("frame"), 3u);
}

// The hex frame log is read from the environment for every frame, so it can be switched on
// while the link runs; it shows the type byte and every payload byte as two hex digits.
TEST(MeshFramePath, HexFrameLogFollowsTheEnvironment) {
  World w;
  auto p = w.path();
  clilog::Capture log;
  ::unsetenv(kMeshFrameLogEnv);
  p.OnFrame(frame({12, 0x04, 0x10}));
  EXPECT_EQ(log.Count("[meshframe]"), 0u);

  ::setenv(kMeshFrameLogEnv, "1", 1);
  p.OnFrame(frame({12, 0x04, 0x10}));
  p.OnFrame(frame(radio::TelemetryPayload(radio::Key(0x10), radio::TempItem(20))));
  ::unsetenv(kMeshFrameLogEnv);
  const std::vector<std::string> want = {
      "[meshframe] type=0x0c BATTERY 4100mV hex=0c0410",
      "[meshframe] type=0x8b TELEMETRY pub=101112 temp=20.0C press=0.0hPa hum=0% "
      "gps=false(0.00000,0.00000) hex=8b00101112000000016700c8"};
  EXPECT_EQ(log.Messages(), want);
}

// A node's name comes from the radio and may hold anything. Through to the console, every row the
// node's records make (the read, the upload and the location report) shows the name with its line
// breaks, terminal controls, separators and stray bytes escaped, as the log file shows it.
TEST(MeshFramePath, ConsoleRowsShowNodeNamesEscaped) {
  const struct {
    const char* what;
    std::string name;
    std::string raw;    // what must not reach a row
    std::string shown;  // how the name reads instead
  } cases[] = {
      {"line break", "GW\r\nFAKE", "\n", R"(GW\r\nFAKE)"},
      {"carriage return", "GW\rFAKE", "\r", R"(GW\rFAKE)"},
      {"escape", "GW\x1b[2J", "\x1b", R"(GW\x1b[2J)"},
      {"C1 control sequence introducer", "GW\u009b2J", "\u009b", R"(GW\u009b2J)"},
      {"line separator", "GW\u2028FAKE", "\u2028", R"(GW\u2028FAKE)"},
      {"paragraph separator", "GW\u2029FAKE", "\u2029", R"(GW\u2029FAKE)"},
      {"invalid UTF-8", "GW\xff\x9b", "\x9b", R"(GW\xff\x9b)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.forwarding = true;
    ConsoleLog console(nullptr, [](std::chrono::milliseconds, std::function<void()>) {});
    auto p = MeshFramePath(w.link, w.model, w.obs, w.loc,
                           {.appendLog = [&](const logLine& l) { console.appendLog(l); },
                            .writeLogLine = nullptr,
                            .roleLive = [] { return false; },
                            .forwarding = [&] { return w.forwarding; },
                            .now = nullptr});
    const auto key = radio::Key(0x20);
    p.OnFrame(frame(radio::ContactPayload(138, key, 1, c.name, 1.5, -2.25)));
    p.OnFrame(frame(radio::TelemetryPayload(key, radio::TempItem(20))));
    int records = 0;
    for (const auto& l : console.lines()) {
      EXPECT_EQ(l.msg.find(c.raw), std::string::npos) << base::Quote(l.msg);
      if (l.src == "frame") continue;  // the radio's own summary, which quotes the name
      ++records;
      EXPECT_NE(l.msg.find(c.shown), std::string::npos) << base::Quote(l.msg);
    }
    EXPECT_EQ(records, 3);  // location, read and upload
  }
}

}  // namespace
}  // namespace tavix::appcore
