// Detection frame grabbing: DETECTION_ARM starts an ffmpeg that decodes the loopback RTP feed
// into JPEG images at the asked cadence, size and quality; each image is framed and delivered to
// the ingest service (or through the relay) until DETECTION_DISARM or the proxy's end.
#include "proxyrun/detection_grab.h"

#include <signal.h>
#include <unistd.h>

#include "base/net.h"
#include "base/text.h"
#include "clilog/clilog.h"
#include "detectionframe/frame.h"
#include "protocol/constants.h"
#include "proxyrun/detection_params.h"
#include "proxyrun/ffmpeg_tools.h"
#include "proxyrun/proxy.h"

namespace tavix::proxyrun {
namespace {

// Calls fn(now) every `period` (on a fixed grid from the start) until ctx ends or fn returns
// false.
template <class Fn>
void everyTick(const base::Context& ctx, std::chrono::nanoseconds period, Fn fn) {
  auto next = base::Clock::now() + period;
  for (;;) {
    if (!ctx.SleepFor(next - base::Clock::now())) return;
    const auto now = base::Clock::now();
    if (!fn(now)) return;
    next += period;
    if (next < now) next = now + period;  // fell behind: skip the missed ticks
  }
}

int64_t unixNanosNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---- Arm and disarm (control task). ----

void Proxy::handleDetectionArm(const protocol::DetectionArmParams& params) {
  startDetectionGrab(params);
}

void Proxy::handleDetectionDisarm() { stopDetectionGrab(); }

void Proxy::startDetectionGrab(const protocol::DetectionArmParams& params) {
  std::lock_guard lock(det_.mu);
  stopDetectionGrabLocked();

  const int port = cfg_.timings.media.detectionGrabPort;
  auto addr = base::net::Addr::Parse(fmt::format("127.0.0.1:{}", port));
  base::Status opened = addr ? detectionFeed_.Open(*addr) : base::Fail(addr.error());
  if (!opened) {
    clilog::Printf("[DETECT] grab arm failed (udp): {}", opened.error().Message());
    sendDetectionStatus(protocol::DetectionReasonGrabUnavailable, 0, 0);
    return;
  }
  auto sdp = writeTempSDP(tempDir_, "detection-grab", feedSDP("Detection", port, sdpVideoCodec()));
  if (!sdp) {
    clilog::Printf("[DETECT] grab arm failed (sdp): {}", sdp.error().Message());
    detectionFeed_.Close();
    sendDetectionStatus(protocol::DetectionReasonGrabUnavailable, 0, 0);
    return;
  }

  auto [grabCtx, cancel] = base::Context::WithCancel(ctx_);
  auto grab = std::make_shared<DetectionGrab>(*this, params, *sdp, grabCtx);
  det_.grab = grab;
  det_.grabCancel = cancel;
  detectionFeed_.SetLive(true);
  go([grab](const base::Context&) { grab->supervise(); });
  go([grab](const base::Context&) { grab->logStatsPeriodically(); });
  go([grab](const base::Context&) { grab->superviseHealth(); });
  clilog::Printf("[session={:08x}] Detection grab ARMED (cadence={}ms, maxEdge={}, q={})",
                 cfg_.SessionID, params.CadenceMs, params.MaxLongEdge, params.JPEGQuality);
}

void Proxy::stopDetectionGrab() {
  {
    std::lock_guard lock(det_.mu);
    stopDetectionGrabLocked();
  }
  clilog::Printf("[session={:08x}] Detection grab DISARMED", cfg_.SessionID);
}

void Proxy::stopDetectionGrabLocked() {
  detectionFeed_.SetLive(false);
  if (det_.grabCancel) det_.grabCancel();
  det_.grabCancel = nullptr;
  detectionFeed_.Close();
  if (det_.grab) det_.grab->removeSDP();
  det_.grab.reset();
}

void Proxy::sendDetectionStatus(uint8_t reason, uint32_t framesSent, int64_t lastSentUnix) {
  auto sent =
      sendV2Control({protocol::TypeDetectionStatus, cfg_.SessionID,
                     protocol::SerializeDetectionStatus({reason, framesSent, lastSentUnix})});
  if (!sent) {
    clilog::Printf("[session={:08x}] Detection status emit error (dropped; feed unaffected): {}",
                   cfg_.SessionID, sent.error().Message());
  }
}

// ---- One armed grab. ----

DetectionGrab::DetectionGrab(Proxy& proxy, const protocol::DetectionArmParams& params,
                             std::string sdpPath, base::Context ctx)
    : proxy_(proxy), params_(params), sdpPath_(std::move(sdpPath)), ctx_(std::move(ctx)) {}

DetectionGrab::~DetectionGrab() { removeSDP(); }

void DetectionGrab::removeSDP() {
  std::call_once(sdpRemoved_, [this] { ::unlink(sdpPath_.c_str()); });
}

void DetectionGrab::supervise() {
  const auto& t = proxy_.timings().media;
  for (int attempt = 0; !ctx_.Done(); ++attempt) {
    auto err = runOnce();
    if (ctx_.Done()) break;
    clilog::Printf(
        "[session={:08x}] Detection grab ffmpeg exited ({}); respawning (feed-gap resilience, "
        "attempt {})",
        proxy_.sessionID(), err.value_or("<nil>"), attempt + 1);
    if (!ctx_.SleepFor(
            detectionRespawnBackoff(attempt, t.detectionRespawnMin, t.detectionRespawnMax))) {
      break;
    }
  }
  // The proxy may end without a disarm; ffmpeg is gone, so the SDP file can go too.
  removeSDP();
}

std::optional<std::string> DetectionGrab::runOnce() {
  auto [run, cancelRun] = base::Context::WithCancel(ctx_);
  auto ffmpeg = resolveFFmpeg();
  if (!ffmpeg) {
    cancelRun();
    return fmt::format("ffmpeg not found (install it with {}): {}", "brew install ffmpeg",
                       ffmpeg.error().Message());
  }
  base::Subprocess::Options opts;
  opts.argv = {*ffmpeg,
               "-protocol_whitelist",
               "file,udp,rtp",
               "-probesize",
               "50M",
               "-analyzeduration",
               "10M",
               "-i",
               sdpPath_,
               "-vf",
               detectionVF(params_.CadenceMs, params_.MaxLongEdge),
               "-q:v",
               std::to_string(jpegQualityToQV(params_.JPEGQuality)),
               "-f",
               "image2pipe",
               "-vcodec",
               "mjpeg",
               "pipe:1"};
  opts.pipe_stdout = true;
  auto started = base::Subprocess::Start(std::move(opts));
  if (!started) {
    cancelRun();
    return fmt::format("ffmpeg start: {}", started.error().Message());
  }
  std::shared_ptr<base::Subprocess> proc(std::move(*started));

  auto queue = std::make_shared<FrameQueue>(4);  // detectionSendQueue
  auto self = shared_from_this();
  proxy_.go([self, run, queue](const base::Context&) { self->sender(run, queue); });
  proxy_.go([self, run, cancelRun](const base::Context&) { self->stallWatch(run, cancelRun); });

  readFrames(*proc, *queue, run);

  cancelRun();
  queue->Close();
  auto status = proc->Wait(proxy_.timings().readDeadline);
  if (!status) {
    (void)proc->Signal(SIGKILL);  // bound to the run: it does not outlive it
    status = proc->Wait(base::Duration::max());
  }
  return exitError(status.value_or(0));
}

void DetectionGrab::readFrames(base::Subprocess& proc, FrameQueue& queue,
                               const base::Context& run) {
  auto& det = proxy_.detection();
  JPEGScanner scanner;
  uint64_t frames = 0;
  auto onFrame = [&](std::span<const uint8_t> frame) {
    frames++;
    det.framesRead.fetch_add(1);
    if (!queue.TryPush(std::vector<uint8_t>(frame.begin(), frame.end()))) {
      det.framesDropped.fetch_add(1);
    }
  };
  std::vector<uint8_t> buf(64 * 1024);
  bool killed = false;
  std::optional<std::string> scanErr;
  for (;;) {
    if (run.Done() && !killed) {
      (void)proc.Signal(SIGKILL);  // its stdout then ends
      killed = true;
    }
    const size_t room = std::min(buf.size(), scanner.Room());
    auto n = proc.ReadStdout(std::span(buf).first(room), proxy_.timings().readDeadline);
    if (!n) {
      if (n.error().Is(base::net::ErrTimeout())) continue;
      scanErr = n.error().Message();
      break;
    }
    if (*n == 0) break;
    if (auto pushed = scanner.Push(std::span(buf).first(*n), onFrame); !pushed) {
      scanErr = pushed.error().Message();
      break;
    }
  }
  if (scanErr) {
    clilog::Printf(
        "[session={:08x}] Detection forwarder reader EXIT on scanner error after {} frames "
        "(respawning): {}",
        proxy_.sessionID(), frames, *scanErr);
    return;
  }
  scanner.Finish(onFrame);
  clilog::Printf(
      "[session={:08x}] Detection forwarder reader EXIT — ffmpeg stdout closed after "
      "{} frames",
      proxy_.sessionID(), frames);
}

void DetectionGrab::sender(const base::Context& run, std::shared_ptr<FrameQueue> queue) {
  auto& det = proxy_.detection();
  while (!run.Done()) {
    auto frame = queue->Pop(run, base::Duration::max());
    if (!frame) {
      if (queue->Closed()) return;
      continue;
    }
    auto framed = detectionframe::Marshal(*frame, {std::chrono::system_clock::now(), "", ""});
    if (!framed) continue;
    auto sent = proxy_.sendDetectionFrame(run, *framed);
    if (!sent) {
      det.framesDropped.fetch_add(1);
      clilog::Printf("[session={:08x}] Detection frame send error (dropped; feed unaffected): {}",
                     proxy_.sessionID(), sent.error().Message());
      continue;
    }
    det.framesSent.fetch_add(1);
    det.lastSentNano.store(unixNanosNow());
  }
}

void DetectionGrab::stallWatch(const base::Context& run, const base::CancelFunc& cancelRun) {
  const auto& t = proxy_.timings().media;
  auto& det = proxy_.detection();
  const auto start = base::Clock::now();
  uint64_t lastSent = det.framesSent.load();
  auto lastProgress = start;
  everyTick(run, t.detectionStallTick, [&](base::Clock::time_point now) {
    const uint64_t sent = det.framesSent.load();
    if (sent != lastSent) {
      lastSent = sent;
      lastProgress = now;
      return true;
    }
    if (now - start >= t.detectionStallGrace && now - lastProgress >= t.detectionStallWindow) {
      clilog::Printf(
          "[session={:08x}] Detection forwarder STALLED — forcing respawn (sent={} read={} "
          "dropped={}); read>sent ⇒ stuck send, read flat ⇒ feed/ffmpeg",
          proxy_.sessionID(), sent, det.framesRead.load(), det.framesDropped.load());
      cancelRun();
      return false;
    }
    return true;
  });
}

void DetectionGrab::logStatsPeriodically() {
  auto& det = proxy_.detection();
  everyTick(ctx_, proxy_.timings().media.detectionStatsEvery, [&](base::Clock::time_point) {
    const auto s = det.snapshot();
    std::string ago = "never";
    if (s.LastSentUnixNano != 0) {
      const auto age = std::chrono::nanoseconds(unixNanosNow() - s.LastSentUnixNano);
      ago = base::FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(age));
    }
    clilog::Printf(
        "[session={:08x}] Detection forwarder: sent={} read={} dropped={} (last sent {} "
        "ago)",
        proxy_.sessionID(), s.FramesSent, s.FramesRead, s.FramesDropped, ago);
    return true;
  });
}

void DetectionGrab::superviseHealth() {
  const auto& t = proxy_.timings().media;
  auto& det = proxy_.detection();
  const auto armedAt = base::Clock::now();
  proxy_.sendDetectionStatus(protocol::DetectionReasonHealthy, 0, 0);
  auto prev = det.snapshot();
  everyTick(ctx_, t.detectionHealthEvery, [&](base::Clock::time_point now) {
    const auto cur = det.snapshot();
    const uint8_t reason = classifyDetectionReason(prev, cur, now - armedAt, t.detectionStallGrace);
    const int64_t last = cur.LastSentUnixNano == 0 ? 0 : cur.LastSentUnixNano / 1'000'000'000;
    proxy_.sendDetectionStatus(reason, static_cast<uint32_t>(cur.FramesSent - prev.FramesSent),
                               last);
    prev = cur;
    return true;
  });
}

}  // namespace tavix::proxyrun
