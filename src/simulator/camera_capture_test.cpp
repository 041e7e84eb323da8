// The camera path with ffmpeg's synthetic source in place of a V4L2 device, and the results for
// setups that cannot capture.
#include "simulator/camera_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clilog/clilog.h"
#include "fixtures/wait.h"
#include "simulator/annexb.h"
#include "simulator/camera_path.h"

namespace tavix::simulator {
namespace {

using namespace std::chrono_literals;

struct Unit {
  int type;
  uint64_t pts;
};

// Filled on the capture's reader thread and read by the test, hence the mutex. The callback holds
// a pointer to this object, so the tests declare the Collector before the CameraCapture, which is
// then destroyed, and its thread joined, first.
class Collector {
 public:
  NALCallback Callback() {
    return [this](std::span<const uint8_t> nal, uint64_t pts) {
      std::lock_guard lock(mu_);
      units_.push_back({nalType(nal), pts});
    };
  }
  // Returns a copy, so a test can walk the list while units still arrive.
  std::vector<Unit> Units() {
    std::lock_guard lock(mu_);
    return units_;
  }
  size_t Size() {
    std::lock_guard lock(mu_);
    return units_.size();
  }

 private:
  std::mutex mu_;
  std::vector<Unit> units_;
};

CaptureOptions synthetic(std::string source) {
  CaptureOptions o;
  // A non-empty input makes Start skip the device lookup, so these tests need no camera.
  o.input = {"-f", "lavfi", "-i", std::move(source)};
  o.timings.FirstUnitWait = 20s;  // ffmpeg's start on a loaded machine
  return o;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "camdev-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in tmpl and returns a pointer into it;
    // path_ takes a copy before tmpl goes.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }
  // A plain file is enough, because defaultVideoDevice looks only at names.
  void Touch(const std::string& name) const { std::ofstream(path_ + "/" + name).put('x'); }

 private:
  std::string path_;
};

TEST(CameraCaptureTest, SyntheticSourceYieldsTimedUnits) {
  Collector got;
  CameraCapture cam(got.Callback());
  // Three seconds of test picture at 15 fps: 45 pictures, a key frame every 30.
  ASSERT_EQ(cam.Start(640, 480, 15, 800, synthetic("testsrc=size=640x480:rate=15:duration=3")),
            CaptureOK);
  // The source ends by itself; the capture notices its output closing.
  ASSERT_TRUE(tavix::testing::WaitUntil([&] { return !cam.Running(); }, 20s));
  // Running turns false only after the reader has handed out its last unit, so this list is
  // complete.
  const auto units = got.Units();
  ASSERT_GE(units.size(), 4u);
  EXPECT_EQ(units[0].type, 7);
  EXPECT_EQ(units[1].type, 8);
  std::vector<uint64_t> idrTimes;
  uint64_t lastPTS = 0;
  std::vector<uint64_t> pictureTimes;
  for (size_t i = 0; i < units.size(); ++i) {
    // Equal times are allowed, since several units can belong to one picture.
    EXPECT_GE(units[i].pts, lastPTS) << "unit " << i;
    lastPTS = units[i].pts;
    if (units[i].type == 5) {
      idrTimes.push_back(units[i].pts);
      ASSERT_GE(i, 2u);
      // Parameter sets (and at first the encoder's SEI) come right before every key frame.
      const bool seiFirst = units[i - 1].type == 6;
      // seiFirst counts as 0 or 1 here, moving both lookups one unit back when an SEI unit sits
      // between the parameter sets and the key frame.
      EXPECT_EQ(units[i - 1 - seiFirst].type, 8) << "unit " << i;
      EXPECT_EQ(units[i - 2 - seiFirst].type, 7) << "unit " << i;
    }
    // Slices with the same time as the last one recorded belong to the same picture and are
    // counted once.
    if ((units[i].type == 1 || units[i].type == 5) &&
        (pictureTimes.empty() || pictureTimes.back() != units[i].pts)) {
      pictureTimes.push_back(units[i].pts);
    }
  }
  // Times are in microseconds: picture 30 at 15 fps is at 2 seconds.
  EXPECT_EQ(idrTimes, (std::vector<uint64_t>{0, 2'000'000}));
  ASSERT_EQ(pictureTimes.size(), 45u);
  // 1,000,000 / 15 is 66,666.67 and 44,000,000 / 15 is 2,933,333.33; both are rounded down.
  EXPECT_EQ(pictureTimes[1], 66'666u);
  EXPECT_EQ(pictureTimes[44], 2'933'333u);
}

TEST(CameraCaptureTest, StopEndsALiveCapture) {
  Collector got;
  CameraCapture cam(got.Callback());
  // This source has no duration, so it doesn't end by itself and the end seen below comes from
  // Stop.
  ASSERT_EQ(cam.Start(320, 240, 30, 300, synthetic("testsrc=size=320x240:rate=30")), CaptureOK);
  ASSERT_TRUE(tavix::testing::WaitUntil([&] { return got.Size() >= 20; }));
  EXPECT_TRUE(cam.Running());
  // In place before Stop, so that a "capture ended" line written during the shutdown would be
  // caught.
  clilog::Capture logs;
  cam.Stop();
  EXPECT_FALSE(cam.Running());
  // Stop has joined the reader, so this count is final; the check at the end would expose a thread
  // still delivering.
  const size_t after = got.Size();
  // Starting again replaces nothing left over and yields units from picture 0 on.
  Collector again;
  CameraCapture cam2(again.Callback());
  ASSERT_EQ(cam2.Start(320, 240, 30, 300, synthetic("testsrc=size=320x240:rate=30")), CaptureOK);
  ASSERT_TRUE(tavix::testing::WaitUntil([&] { return again.Size() >= 3; }));
  EXPECT_EQ(again.Units()[0].pts, 0u);
  cam2.Stop();
  EXPECT_EQ(got.Size(), after);                  // the stopped capture's thread is gone
  EXPECT_FALSE(logs.Contains("capture ended"));  // a requested stop is no failure
}

TEST(CameraCaptureTest, ResultsWhenNothingCanBeCaptured) {
  TempDir emptyDev;
  struct Case {
    std::string name;
    int fps;
    CaptureOptions options;
    int want;
  };
  CaptureOptions noDefault;
  noDefault.devDir = emptyDev.Path();
  CaptureOptions missing;
  missing.device = emptyDev.Path() + "/video7";
  CaptureOptions notVideo;
  // /dev/null exists and opens, so it passes the test for a missing device and fails only at the
  // V4L2 query.
  notVideo.device = "/dev/null";
  CaptureOptions noFFmpeg = synthetic("testsrc");
  // Points into the empty directory, so that starting the process itself fails.
  noFFmpeg.ffmpeg = emptyDev.Path() + "/ffmpeg";
  const std::vector<Case> cases = {
      {"no video node at all", 30, noDefault, CaptureNoDevice},
      {"named device missing", 30, missing, CaptureNoDevice},
      {"not a capture device", 30, notVideo, CaptureNoInput},
      {"capture program missing", 30, noFFmpeg, CaptureSessionFailed},
      {"zero frame rate", 0, synthetic("testsrc"), CaptureBadSettings},
  };
  for (const auto& c : cases) {
    // No case gets as far as a unit, so the callback is never needed.
    CameraCapture cam(nullptr);
    EXPECT_EQ(cam.Start(640, 480, c.fps, 1000, c.options), c.want) << c.name;
    EXPECT_FALSE(cam.Running()) << c.name;
  }
}

TEST(CameraCaptureTest, FFmpegFailingBeforeItsFirstUnitGivesItsStatus) {
  clilog::Capture logs;
  CameraCapture cam(nullptr);
  // ffmpeg itself starts here but exits on the unknown source, so Start returns its exit code
  // rather than CaptureSessionFailed.
  const int status = cam.Start(640, 480, 30, 1000, synthetic("nosuchsource"));
  EXPECT_GT(status, 0);
  // An exit code of 22 could not be told from CaptureBadSettings.
  EXPECT_NE(status, CaptureBadSettings);
  EXPECT_FALSE(cam.Running());
  // The failing Start has already joined the stderr thread, so the log lines are complete and no
  // wait is needed.
  EXPECT_TRUE(logs.Contains("simulator/camera: ffmpeg: "));
}

TEST(CaptureTimingsTest, Defaults) {
  EXPECT_EQ(CaptureTimings{}.FirstUnitWait, 5s);
  EXPECT_EQ(CaptureTimings{}.StopWait, 2s);
}

TEST(DefaultVideoDeviceTest, LowestNumberedNode) {
  TempDir dev;
  EXPECT_EQ(defaultVideoDevice(dev.Path()), "");
  // As text, "video10" sorts before "video2", so this set catches a comparison by name. The other
  // names lack a number or the prefix.
  for (const char* name : {"video10", "video2", "videox", "vid", "video", "media0"}) {
    dev.Touch(name);
  }
  EXPECT_EQ(defaultVideoDevice(dev.Path()), dev.Path() + "/video2");
  EXPECT_EQ(defaultVideoDevice(dev.Path() + "/missing"), "");
}

TEST(CameraPathTest, UnitsGoToTheRegisteredCallback) {
  Collector got;
  setCameraCallback(got.Callback());
  ASSERT_EQ(startCapture(320, 240, 30, 300, synthetic("testsrc=size=320x240:rate=30")), CaptureOK);
  EXPECT_TRUE(tavix::testing::WaitUntil([&] { return got.Size() >= 5; }));
  setCameraCallback(nullptr);  // from here on the units are dropped
  // Counted after the callback is cleared but while ffmpeg still runs, so a unit that slipped
  // through later would change the total.
  const size_t before = got.Size();
  // Passes one unit in directly, so the drop is exercised even if the capture delivers nothing
  // more before stopCapture.
  simulatorOnNAL(std::vector<uint8_t>{0x65}, 0);
  stopCapture();
  EXPECT_EQ(got.Size(), before);
}

}  // namespace
}  // namespace tavix::simulator
