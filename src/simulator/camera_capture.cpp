/*
 * Runs ffmpeg as a child process and turns its H.264 output into timed NAL units. Start checks the
 * settings and the device, launches the child and two threads, then waits for the first unit or
 * the end of output. The reader thread passes stdout through the splitter and the picture clock to
 * the callback, while the other thread logs stderr. The two flags under mu_ carry the reader's
 * progress back to Start and Running. Stop ends the child first, which closes its pipes, then
 * joins the threads and only then drops the process object they use.
 */
#include "simulator/camera_capture.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <optional>

#include "base/text.h"
#include "clilog/clilog.h"
#include "simulator/annexb.h"
#include "simulator/picture_clock.h"

namespace tavix::simulator {
namespace {

constexpr size_t pipeReadSize = 64 * 1024;
constexpr size_t stderrLineMax = 512;  // longer ffmpeg lines are cut, never buffered unbounded

// Accepts "video" followed by digits only, so "video" and "videox" give nothing. The bound on n is
// tested before each multiplication: n is then at most 1,000,000, and the next value at most
// 10,000,009, which fits an int.
std::optional<int> videoNodeNumber(const std::string& name) {
  constexpr std::string_view prefix = "video";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
    return std::nullopt;
  }
  int n = 0;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || n > 1'000'000) return std::nullopt;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

}  // namespace

std::string defaultVideoDevice(const std::string& devDir) {
  std::error_code ec;
  std::optional<int> best;
  std::string bestPath;
  // A directory that can't be opened sets ec and gives an empty range, so the result is "" instead
  // of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(devDir, ec)) {
    auto n = videoNodeNumber(entry.path().filename().string());
    // Compared as numbers: video2 comes before video10, which text order would reverse.
    if (n && (!best || *n < *best)) {
      best = n;
      bestPath = entry.path().string();
    }
  }
  return bestPath;
}

bool isVideoCaptureDevice(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from leaking into a child process started meanwhile.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  v4l2_capability cap{};
  int rc;
  do {
    rc = ::ioctl(fd, VIDIOC_QUERYCAP, &cap);
  } while (rc != 0 && errno == EINTR);
  ::close(fd);
  // A node that opens but is no V4L2 device, such as /dev/null, fails the query and ends here.
  if (rc != 0) return false;
  // A camera also shows up as metadata nodes; only the node itself counts.
  const uint32_t caps =
      (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
  return (caps & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

std::vector<std::string> captureArgs(const std::string& ffmpeg,
                                     const std::vector<std::string>& input, int width, int height,
                                     int fps, int bitrateKbps) {
  std::vector<std::string> args = {ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error"};
  // ffmpeg applies options to the file named after them, so the input arguments must come before
  // the output options.
  args.insert(args.end(), input.begin(), input.end());
  // The key frame distance is 2 * fps pictures, two seconds of video: 30 pictures at 15 fps. The
  // final "-" sends the stream to stdout, where readUnits takes it.
  const std::vector<std::string> output = {
      "-an", "-vf", fmt::format("scale={}:{},format=yuv420p", width, height),
      // A constant rate, so that picture n of the output is at n / fps.
      "-r", std::to_string(fps), "-fps_mode", "cfr", "-c:v", "libx264", "-preset", "ultrafast",
      "-tune", "zerolatency", "-profile:v", "baseline", "-bf", "0", "-b:v",
      fmt::format("{}k", bitrateKbps), "-g", std::to_string(2 * fps),
      // Parameter sets before every key frame, so that a client that joins late can start
      // there; one slice per picture, as receivers that pace by picture expect.
      "-x264-params", "repeat-headers=1:sliced-threads=0", "-flush_packets", "1", "-f", "h264",
      "-"};
  args.insert(args.end(), output.begin(), output.end());
  return args;
}

CameraCapture::CameraCapture(NALCallback onNAL) : onNAL_(std::move(onNAL)) {}

CameraCapture::~CameraCapture() { Stop(); }

int CameraCapture::Start(int width, int height, int fps, int bitrateKbps,
                         const CaptureOptions& options) {
  Stop();
  // Tested after Stop, so a call with bad settings still ends a capture that was running.
  if (width <= 0 || height <= 0 || fps <= 0 || bitrateKbps <= 0) return CaptureBadSettings;
  std::vector<std::string> input = options.input;
  // Input arguments given by the caller skip all device checks; a bad source then shows only as
  // ffmpeg's exit status.
  if (input.empty()) {
    const std::string device =
        options.device.empty() ? defaultVideoDevice(options.devDir) : options.device;
    if (device.empty() || ::access(device.c_str(), F_OK) != 0) return CaptureNoDevice;
    if (!isVideoCaptureDevice(device)) return CaptureNoInput;
    input = {"-f",          "v4l2",
             "-framerate",  std::to_string(fps),
             "-video_size", fmt::format("{}x{}", width, height),
             "-i",          device};
  }

  base::Subprocess::Options proc;
  proc.argv = captureArgs(options.ffmpeg, input, width, height, fps, bitrateKbps);
  proc.pipe_stdout = true;
  proc.pipe_stderr = true;
  auto started = base::Subprocess::Start(std::move(proc));
  if (!started) {
    clilog::Printf("simulator/camera: {}", started.error().Message());
    return CaptureSessionFailed;
  }
  timings_ = options.timings;
  // A previous Stop leaves this flag true. It and the two flags below must be reset before the
  // reader starts, or they would describe the old capture.
  stopping_.store(false);
  {
    base::MutexLock lock(mu_);
    firstUnit_ = false;
    outputEnded_ = false;
  }
  proc_ = std::move(*started);
  // Both threads hold a reference to *proc_, so proc_ must not be reset or replaced until they are
  // joined.
  reader_ = std::jthread([this, fps] { readUnits(*proc_, fps); });
  // stderr needs its own reader: if nobody emptied that pipe, ffmpeg could block on a full one and
  // stop producing video.
  stderrReader_ = std::jthread([this] { logStderr(*proc_); });

  bool produced;
  {
    base::MutexLock lock(mu_);
    cv_.wait_for(lock, timings_.FirstUnitWait,
                 [this]() TAVIX_REQUIRES(mu_) { return firstUnit_ || outputEnded_; });
    // A timeout with neither flag set counts as success. So does output that has ended after at
    // least one unit.
    produced = firstUnit_ || !outputEnded_;
  }
  if (produced) return CaptureOK;
  // ffmpeg gave up before its first unit (device busy, size refused, encoder missing): its exit
  // status is the encoder's status.
  const std::optional<int> code = proc_->Wait(timings_.StopWait) ? proc_->ExitCode() : std::nullopt;
  Stop();
  // The status was read before Stop, which destroys proc_. An exit code of 0, or none within
  // StopWait, becomes CaptureNoInput, because 0 would read as CaptureOK.
  return code && *code != 0 ? *code : CaptureNoInput;
}

void CameraCapture::Stop() {
  if (!proc_) return;
  // Set before the signal, so that the reader, on seeing the output close, doesn't log it as an
  // unexpected end.
  stopping_.store(true);
  // On an interrupt ffmpeg encodes the frames it holds and closes its output.
  (void)proc_->Signal(SIGINT);
  if (!proc_->Wait(timings_.StopWait)) {
    (void)proc_->Signal(SIGKILL);
    proc_->Wait(base::Duration::max());
  }
  // Must not run on the reader thread, so the callback can't call Stop: the thread would be
  // joining itself.
  if (reader_.joinable()) reader_.join();
  if (stderrReader_.joinable()) stderrReader_.join();
  proc_.reset();
}

bool CameraCapture::Running() const {
  if (proc_ == nullptr || stopping_.load()) return false;
  base::MutexLock lock(mu_);
  // Once the output has ended this is false, though proc_ and the threads are kept until Stop.
  return !outputEnded_;
}

void CameraCapture::readUnits(base::Subprocess& proc, int fps) {
  AnnexBStreamSplitter splitter;
  PictureClock clock(fps);
  auto emit = [&](std::span<const uint8_t> unit) {
    const uint64_t pts = clock.ptsFor(unit);
    {
      // The lock is released before onNAL_ runs, so a slow callback doesn't hold up Start or
      // Running.
      base::MutexLock lock(mu_);
      firstUnit_ = true;
    }
    cv_.notify_all();
    onNAL_(unit, pts);
  };
  std::vector<uint8_t> buf(pipeReadSize);
  bool clean = true;
  for (;;) {
    auto n = proc.ReadStdout(buf, base::Duration::max());
    if (!n || *n == 0) {
      clean = n.has_value();
      break;
    }
    // Nothing reads stdout after this, so ffmpeg is killed rather than left to block on a full
    // pipe.
    if (auto pushed = splitter.Push(std::span(buf).first(*n), emit); !pushed) {
      clilog::Printf("simulator/camera: {}", pushed.error().Message());
      (void)proc.Signal(SIGKILL);
      clean = false;
      break;
    }
  }
  // After a failed read the open unit may be cut short, so it is dropped.
  if (clean) splitter.Finish(emit);
  {
    // Set only after Finish: a stream's only unit may come out there, and Start must see
    // firstUnit_ before the end.
    base::MutexLock lock(mu_);
    outputEnded_ = true;
  }
  cv_.notify_all();
  if (!stopping_.load()) clilog::Print("simulator/camera: capture ended: ffmpeg closed its output");
}

// Either line end closes a line; the second half of "\r\n" finds it empty and logs nothing. Bytes
// past stderrLineMax are dropped up to the next line end.
void CameraCapture::logStderr(base::Subprocess& proc) {
  std::array<uint8_t, 4096> buf{};
  std::string line;
  auto flush = [&] {
    if (!line.empty()) clilog::Printf("simulator/camera: ffmpeg: {}", base::EscapeControl(line));
    line.clear();
  };
  for (;;) {
    auto n = proc.ReadStderr(buf, base::Duration::max());
    if (!n || *n == 0) break;
    for (size_t i = 0; i < *n; ++i) {
      const char c = static_cast<char>(buf[i]);
      if (c == '\n' || c == '\r') {
        flush();
      } else if (line.size() < stderrLineMax) {
        line.push_back(c);
      }
    }
  }
  flush();
}

}  // namespace tavix::simulator
