// One armed grab: an ffmpeg that decodes the detection feed into JPEG images at the asked
// cadence, size and quality; each image is framed and handed to the grab's delivery until the
// grab's context ends.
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

void sendDetectionStatus(relaysession::Link& link, uint8_t reason, uint32_t framesSent,
                         int64_t lastSentUnix) {
  auto sent =
      link.sendControl({protocol::TypeDetectionStatus, link.sessionID(),
                        protocol::SerializeDetectionStatus({reason, framesSent, lastSentUnix})});
  if (!sent) {
    clilog::Printf("[session={:08x}] Detection status emit error (dropped; feed unaffected): {}",
                   link.sessionID(), sent.error().Message());
  }
}

// ---- One armed grab. ----

DetectionGrab::DetectionGrab(relaysession::Link& link, const Timings& timings,
                             DetectionCounters& counters, Deliver deliver,
                             const protocol::DetectionArmParams& params, std::string sdpPath,
                             base::Context ctx)
    : link_(link),
      timings_(timings),
      counters_(counters),
      deliver_(std::move(deliver)),
      params_(params),
      sdpPath_(std::move(sdpPath)),
      ctx_(std::move(ctx)) {}

DetectionGrab::~DetectionGrab() { removeSDP(); }

void DetectionGrab::removeSDP() {
  std::call_once(sdpRemoved_, [this] { ::unlink(sdpPath_.c_str()); });
}

void DetectionGrab::supervise() {
  const auto& t = timings_.media;
  for (int attempt = 0; !ctx_.Done(); ++attempt) {
    auto err = runOnce();
    if (ctx_.Done()) break;
    clilog::Printf(
        "[session={:08x}] Detection grab ffmpeg exited ({}); respawning (feed-gap resilience, "
        "attempt {})",
        link_.sessionID(), err.value_or("<nil>"), attempt + 1);
    if (!ctx_.SleepFor(
            detectionRespawnBackoff(attempt, t.detectionRespawnMin, t.detectionRespawnMax))) {
      break;
    }
  }
  // The session may end without a disarm; ffmpeg is gone, so the SDP file can go too.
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
  link_.go([self, run, queue](const base::Context&) { self->sender(run, queue); });
  link_.go([self, run, cancelRun](const base::Context&) { self->stallWatch(run, cancelRun); });

  readFrames(*proc, *queue, run);

  cancelRun();
  queue->Close();
  auto status = proc->Wait(timings_.readDeadline);
  if (!status) {
    (void)proc->Signal(SIGKILL);  // bound to the run: it does not outlive it
    status = proc->Wait(base::Duration::max());
  }
  return exitError(status.value_or(0));
}

void DetectionGrab::readFrames(base::Subprocess& proc, FrameQueue& queue,
                               const base::Context& run) {
  JPEGScanner scanner;
  uint64_t frames = 0;
  auto onFrame = [&](std::span<const uint8_t> frame) {
    frames++;
    counters_.framesRead.fetch_add(1);
    if (!queue.TryPush(std::vector<uint8_t>(frame.begin(), frame.end()))) {
      counters_.framesDropped.fetch_add(1);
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
    auto n = proc.ReadStdout(std::span(buf).first(room), timings_.readDeadline);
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
        link_.sessionID(), frames, *scanErr);
    return;
  }
  scanner.Finish(onFrame);
  clilog::Printf(
      "[session={:08x}] Detection forwarder reader EXIT — ffmpeg stdout closed after "
      "{} frames",
      link_.sessionID(), frames);
}

void DetectionGrab::sender(const base::Context& run, std::shared_ptr<FrameQueue> queue) {
  while (!run.Done()) {
    auto frame = queue->Pop(run, base::Duration::max());
    if (!frame) {
      if (queue->Closed()) return;
      continue;
    }
    auto framed = detectionframe::Marshal(*frame, {std::chrono::system_clock::now(), "", ""});
    if (!framed) continue;
    auto sent = deliver_(run, *framed);
    if (!sent) {
      counters_.framesDropped.fetch_add(1);
      clilog::Printf("[session={:08x}] Detection frame send error (dropped; feed unaffected): {}",
                     link_.sessionID(), sent.error().Message());
      continue;
    }
    counters_.framesSent.fetch_add(1);
    counters_.lastSentNano.store(unixNanosNow());
  }
}

void DetectionGrab::stallWatch(const base::Context& run, const base::CancelFunc& cancelRun) {
  const auto& t = timings_.media;
  const auto start = base::Clock::now();
  uint64_t lastSent = counters_.framesSent.load();
  auto lastProgress = start;
  everyTick(run, t.detectionStallTick, [&](base::Clock::time_point now) {
    const uint64_t sent = counters_.framesSent.load();
    if (sent != lastSent) {
      lastSent = sent;
      lastProgress = now;
      return true;
    }
    if (now - start >= t.detectionStallGrace && now - lastProgress >= t.detectionStallWindow) {
      clilog::Printf(
          "[session={:08x}] Detection forwarder STALLED — forcing respawn (sent={} read={} "
          "dropped={}); read>sent ⇒ stuck send, read flat ⇒ feed/ffmpeg",
          link_.sessionID(), sent, counters_.framesRead.load(), counters_.framesDropped.load());
      cancelRun();
      return false;
    }
    return true;
  });
}

void DetectionGrab::logStatsPeriodically() {
  everyTick(ctx_, timings_.media.detectionStatsEvery, [&](base::Clock::time_point) {
    const auto s = counters_.snapshot();
    std::string ago = "never";
    if (s.LastSentUnixNano != 0) {
      const auto age = std::chrono::nanoseconds(unixNanosNow() - s.LastSentUnixNano);
      ago = base::FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(age));
    }
    clilog::Printf(
        "[session={:08x}] Detection forwarder: sent={} read={} dropped={} (last sent {} "
        "ago)",
        link_.sessionID(), s.FramesSent, s.FramesRead, s.FramesDropped, ago);
    return true;
  });
}

void DetectionGrab::superviseHealth() {
  const auto& t = timings_.media;
  const auto armedAt = base::Clock::now();
  sendDetectionStatus(link_, protocol::DetectionReasonHealthy, 0, 0);
  auto prev = counters_.snapshot();
  everyTick(ctx_, t.detectionHealthEvery, [&](base::Clock::time_point now) {
    const auto cur = counters_.snapshot();
    const uint8_t reason = classifyDetectionReason(prev, cur, now - armedAt, t.detectionStallGrace);
    const int64_t last = cur.LastSentUnixNano == 0 ? 0 : cur.LastSentUnixNano / 1'000'000'000;
    sendDetectionStatus(link_, reason, static_cast<uint32_t>(cur.FramesSent - prev.FramesSent),
                        last);
    prev = cur;
    return true;
  });
}

}  // namespace tavix::proxyrun
