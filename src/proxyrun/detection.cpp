#include "proxyrun/detection.h"

#include <chrono>

#include "base/net.h"
#include "clilog/clilog.h"
#include "detectionframe/frame.h"
#include "protocol/constants.h"
#include "relaysession/peer_log_limiter.h"

namespace tavix::proxyrun {

using relaysession::PeerLogLimiter;

Detection::Detection(relaysession::Link& link, MediaFeeds& feeds, const Timings& timings,
                     Settings settings)
    : link_(link),
      feeds_(feeds),
      feed_(feeds.detection()),
      timings_(timings),
      settings_(std::move(settings)),
      armLog_(PeerLogLimiter("Detection grab ARMED", timings)),
      armFailLog_(PeerLogLimiter("[DETECT] grab arm failed", timings)),
      disarmLog_(PeerLogLimiter("Detection grab DISARMED", timings)) {}

void Detection::flushLogs() {
  armLog_.Flush();
  armFailLog_.Flush();
  disarmLog_.Flush();
}

void Detection::Arm(const protocol::DetectionArmParams& params) {
  base::MutexLock lock(mu_);
  disarmLocked();

  const int port = timings_.media.detectionGrabPort;
  auto addr = base::net::Addr::Parse(fmt::format("127.0.0.1:{}", port));
  base::Status opened = addr ? feed_.Open(*addr) : base::Fail(addr.error());
  if (!opened) {
    armFailLog_.Log(
        [&] { clilog::Printf("[DETECT] grab arm failed (udp): {}", opened.error().Message()); });
    sendDetectionStatus(link_, protocol::DetectionReasonGrabUnavailable, 0, 0);
    return;
  }
  auto sdp = feeds_.WriteSDP("detection-grab", "Detection", port);
  if (!sdp) {
    armFailLog_.Log(
        [&] { clilog::Printf("[DETECT] grab arm failed (sdp): {}", sdp.error().Message()); });
    feed_.Close();
    sendDetectionStatus(link_, protocol::DetectionReasonGrabUnavailable, 0, 0);
    return;
  }

  auto [grabCtx, cancel] = base::Context::WithCancel(link_.ctx());
  auto grab = std::make_shared<DetectionGrab>(
      link_, timings_, counters_,
      [this](const base::Context& run, std::span<const uint8_t> framed) {
        return deliver(run, framed);
      },
      params, *sdp, grabCtx);
  grab_ = grab;
  grabCancel_ = cancel;
  feed_.SetLive(true);
  link_.go([grab](const base::Context&) { grab->supervise(); });
  link_.go([grab](const base::Context&) { grab->logStatsPeriodically(); });
  link_.go([grab](const base::Context&) { grab->superviseHealth(); });
  armLog_.Log([&] {
    clilog::Printf("[session={:08x}] Detection grab ARMED (cadence={}ms, maxEdge={}, q={})",
                   link_.sessionID(), params.CadenceMs, params.MaxLongEdge, params.JPEGQuality);
  });
}

void Detection::Disarm() {
  {
    base::MutexLock lock(mu_);
    disarmLocked();
  }
  disarmLog_.Log(
      [&] { clilog::Printf("[session={:08x}] Detection grab DISARMED", link_.sessionID()); });
}

void Detection::disarmLocked() {
  feed_.SetLive(false);
  if (grabCancel_) grabCancel_();
  grabCancel_ = nullptr;
  feed_.Close();
  if (grab_) grab_->removeSDP();
  grab_.reset();
}

base::Status Detection::deliver(const base::Context& run, std::span<const uint8_t> framed) {
  if (settings_.ingestURL.empty()) {
    return link_.sendControl({protocol::TypeDetectionFrame, link_.sessionID(),
                              base::Bytes(framed.begin(), framed.end())});
  }
  IngestPoster* http = nullptr;
  {
    base::MutexLock lock(httpMu_);
    if (!http_) http_ = std::make_unique<IngestPoster>(timings_.media.detectionIngestTimeout);
    http = http_.get();
  }
  const std::string ts = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
  const std::string signature =
      detectionframe::SignIngest(base::AsBytes(settings_.apiKey), ts, framed);
  return http->Post(run, settings_.ingestURL, framed,
                    {{"Content-Type", "application/octet-stream"},
                     {"X-Tavix-Timestamp", ts},
                     {"X-Tavix-Signature", signature}});
}

}  // namespace tavix::proxyrun
