/*
 * Hands each datagram to both feeds, and writes the SDP files with a codec name that a pulled
 * stream can override.
 */
#include "proxyrun/media_feeds.h"

#include <strings.h>

#include "proxyrun/ffmpeg_tools.h"

namespace tavix::proxyrun {

MediaFeeds::MediaFeeds(std::string rtpCodec, std::string tempDir)
    : rtpCodec_(std::move(rtpCodec)), tempDir_(std::move(tempDir)) {}

void MediaFeeds::Copy(std::span<const uint8_t> datagram) const {
  recording_.Write(datagram);
  detection_.Write(datagram);
}

void MediaFeeds::SetPulledVideoCodec(std::string_view encodingName) {
  const std::string name(encodingName);
  if (strcasecmp(name.c_str(), "h264") == 0 || strcasecmp(name.c_str(), "h265") == 0 ||
      strcasecmp(name.c_str(), "hevc") == 0) {
    // Swaps in a new immutable string, so a concurrent SDPVideoCodec reads either the old name or
    // the new one whole.
    pulledCodec_.store(std::make_shared<const std::string>(name));
  }
}

std::string MediaFeeds::SDPVideoCodec() const {
  // With "h264" configured, a pulled "hevc" still gives "H265".
  if (auto pulled = pulledCodec_.load()) return SDPCodecName(*pulled);
  return SDPCodecName(rtpCodec_);
}

base::Result<std::string> MediaFeeds::WriteSDP(std::string_view prefix,
                                               std::string_view sessionName, int port) const {
  return writeTempSDP(tempDir_, prefix, feedSDP(sessionName, port, SDPVideoCodec()));
}

}  // namespace tavix::proxyrun
