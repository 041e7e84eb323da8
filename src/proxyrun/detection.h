// Detection: the relay's DETECTION_ARM and DETECTION_DISARM start and end a grab (DetectionGrab)
// that turns the detection feed into JPEG frames, and every frame is delivered to the ingest
// service (an HTTP POST signed with the API key) or, without an ingest URL, through the relay as
// a DETECTION_FRAME message.
//
// Owns the armed grab and its cancel (guarded by `mu_`, which serialises arm and disarm), the
// frame counters of every grab of the session (atomics) and the ingest client, made on first use
// (guarded by `httpMu_`). Whether a grab is armed is the detection feed's live flag, which the
// RTP tunnels read for every datagram. It reaches the session only through the Link.
//
// Threads: Arm and Disarm run on the control task; deliver on the grab's sender tasks; the
// accessors on any thread. Nothing is returned: an arm that cannot start is logged with
// "[DETECT]" and answered with DETECTION_STATUS "grab unavailable"; a frame that cannot be
// delivered is logged and counted as dropped.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "base/context.h"
#include "base/mutex.h"
#include "clilog/limiter.h"
#include "protocol/payloads.h"
#include "proxyrun/detection_grab.h"
#include "proxyrun/ingest_poster.h"
#include "proxyrun/media_feeds.h"
#include "proxyrun/timings.h"
#include "relaysession/link.h"

namespace tavix::proxyrun {

class Detection {
 public:
  struct Settings {
    std::string ingestURL;  // empty: frames go through the relay
    std::string apiKey;     // signs every POST
  };

  // `feeds` and `timings` outlive the detection; the link's tasks end before it goes.
  Detection(relaysession::Link& link, MediaFeeds& feeds, const Timings& timings, Settings settings);
  Detection(const Detection&) = delete;
  Detection& operator=(const Detection&) = delete;

  // Ends any armed grab and arms a new one with `params`.
  void Arm(const protocol::DetectionArmParams& params);
  void Disarm();

  bool Armed() const { return feeds_.DetectionLive(); }
  const DetectionCounters& counters() const { return counters_; }
  // Writes the held-back counts of the limited lines once their interval has ended.
  void flushLogs();

 private:
  void disarmLocked() TAVIX_REQUIRES(mu_);
  // One framed frame to the ingest service or through the relay.
  base::Status deliver(const base::Context& run, std::span<const uint8_t> framed);

  relaysession::Link& link_;
  MediaFeeds& feeds_;
  MediaFeed& feed_;  // feeds_.detection()
  const Timings& timings_;
  const Settings settings_;

  base::Mutex mu_;
  std::shared_ptr<DetectionGrab> grab_ TAVIX_GUARDED_BY(mu_);  // the armed grab, or none
  base::CancelFunc grabCancel_ TAVIX_GUARDED_BY(mu_);          // ends the armed grab's context

  DetectionCounters counters_;
  // The relay arms and disarms at its own pace: the line each one writes is limited.
  clilog::Limiter armLog_;
  clilog::Limiter armFailLog_;
  clilog::Limiter disarmLog_;

  base::Mutex httpMu_;
  std::unique_ptr<IngestPoster> http_ TAVIX_GUARDED_BY(httpMu_);
};

}  // namespace tavix::proxyrun
