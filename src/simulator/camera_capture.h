// A live-camera source of H.264 NAL units for the simulator's RTSP server, as an alternative to
// the embedded test pattern. On Linux the camera is a V4L2 device, read and compressed by an
// `ffmpeg` child process (H.264 Constrained Baseline, real time, no frame reordering, parameter
// sets before every key frame) that writes an Annex-B byte stream to a pipe; this class splits
// that stream and hands each unit, with its presentation time, to the callback.
//
// Threads: Start, Stop, Running and the destructor from one thread at a time (the owner's). The
// callback runs on
// the capture's reader thread. Stop lets ffmpeg finish the frames it holds, waits a bounded
// time, then kills it; threads are joined before Stop returns. ffmpeg's error lines, and an end
// of the capture that Stop did not ask for, are logged with the prefix "simulator/camera:".
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"
#include "base/subprocess.h"
#include "simulator/nal_callback.h"

namespace tavix::simulator {

// Results of Start. Any other non-zero value is the encoder's own status: the exit code of an
// ffmpeg that ended before it produced its first unit.
inline constexpr int CaptureOK = 0;
inline constexpr int CaptureNoDevice = -1;       // no default video device
inline constexpr int CaptureNoInput = -2;        // the device is no usable video capture input
inline constexpr int CaptureSessionFailed = -3;  // the capture process could not be started
inline constexpr int CaptureBadSettings = 22;    // EINVAL: a size, rate or bit rate not above 0

struct CaptureTimings {
  // How long Start waits for the first unit before reporting the capture as running anyway
  // (a camera may take a while to deliver its first frame).
  base::Duration FirstUnitWait = std::chrono::seconds(5);
  // How long Stop lets ffmpeg finish its pending frames before killing it.
  base::Duration StopWait = std::chrono::seconds(2);
};

struct CaptureOptions {
  std::string ffmpeg = "ffmpeg";
  // The V4L2 device node; empty: the default device, the lowest-numbered video node in
  // `devDir`.
  std::string device;
  std::string devDir = "/dev";
  // When not empty, ffmpeg input arguments used in place of the device (for instance a
  // synthetic source: {"-f", "lavfi", "-i", "testsrc=size=640x480:rate=30"}); no device is
  // looked for then.
  std::vector<std::string> input;
  CaptureTimings timings;
};

// The lowest-numbered "video<N>" node in `devDir`, or "" when there is none.
std::string defaultVideoDevice(const std::string& devDir);
// True when `path` opens as a V4L2 device that can capture video.
bool isVideoCaptureDevice(const std::string& path);
// The ffmpeg argument vector for a capture of the given shape from `input` arguments.
std::vector<std::string> captureArgs(const std::string& ffmpeg,
                                     const std::vector<std::string>& input, int width, int height,
                                     int fps, int bitrateKbps);

class CameraCapture {
 public:
  explicit CameraCapture(NALCallback onNAL);
  ~CameraCapture();
  CameraCapture(const CameraCapture&) = delete;
  CameraCapture& operator=(const CameraCapture&) = delete;

  // Starts capturing (stopping a capture already running first); see the Capture* results.
  int Start(int width, int height, int fps, int bitrateKbps, const CaptureOptions& options = {});
  // Stops the capture; does nothing when none runs.
  void Stop();
  // True from a successful Start until Stop or until ffmpeg's output ends.
  bool Running() const;

 private:
  void readUnits(base::Subprocess& proc, int fps);
  void logStderr(base::Subprocess& proc);

  const NALCallback onNAL_;
  CaptureTimings timings_;
  std::unique_ptr<base::Subprocess> proc_;
  std::atomic<bool> stopping_{false};

  mutable base::Mutex mu_;
  base::CondVar cv_;
  bool firstUnit_ TAVIX_GUARDED_BY(mu_) = false;
  bool outputEnded_ TAVIX_GUARDED_BY(mu_) = false;

  // Declared last: joined (by Stop or the destructor) before the rest goes.
  std::jthread reader_;
  std::jthread stderrReader_;
};

}  // namespace tavix::simulator
