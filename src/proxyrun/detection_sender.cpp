// Delivery of one framed detection frame: an HTTP POST to the ingest service, signed with the API
// key, or a DETECTION_FRAME control message through the relay when no ingest URL is configured.
#include <chrono>

#include "detectionframe/frame.h"
#include "protocol/constants.h"
#include "proxyrun/proxy.h"

namespace tavix::proxyrun {

base::Status Proxy::sendDetectionFrame(const base::Context& run, std::span<const uint8_t> framed) {
  if (cfg_.DetectIngestURL.empty()) {
    return sendV2Control(
        {protocol::TypeDetectionFrame, cfg_.SessionID, Bytes(framed.begin(), framed.end())});
  }
  IngestPoster* http = nullptr;
  {
    std::lock_guard lock(det_.httpMu);
    if (!det_.http)
      det_.http = std::make_unique<IngestPoster>(cfg_.timings.media.detectionIngestTimeout);
    http = det_.http.get();
  }
  const std::string ts = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
  const std::string signature = detectionframe::SignIngest(base::AsBytes(cfg_.APIKey), ts, framed);
  return http->Post(run, cfg_.DetectIngestURL, framed,
                    {{"Content-Type", "application/octet-stream"},
                     {"X-Tavix-Timestamp", ts},
                     {"X-Tavix-Signature", signature}});
}

}  // namespace tavix::proxyrun
