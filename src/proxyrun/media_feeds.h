// MediaFeeds: the proxy's two loopback video feeds (one to the recording's ffmpeg, one to the
// detection grab's) and what the SDP files describing them say: the video codec and the folder
// they are written to.
//
// Owns both feeds, the codec the auto-pull client reported and the SDP folder; it holds no lock
// (the feeds and the codec are atomics, the folder is set before Run). Threads: the RTP tunnels'
// reader tasks call Copy for every datagram they send to the relay; the auto-pull client sets the
// codec on its task; the recording and the detection grab open, close and describe their feed on
// the control task. WriteSDP returns the file error; nothing else fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "proxyrun/media_feed.h"

namespace tavix::proxyrun {

class MediaFeeds {
 public:
  // `rtpCodec`: the codec of the configured RTP ("h264", "h265", "hevc"), used until the drone's
  // SDP names one. `tempDir`: where the SDP files go.
  MediaFeeds(std::string rtpCodec, std::string tempDir);
  MediaFeeds(const MediaFeeds&) = delete;
  MediaFeeds& operator=(const MediaFeeds&) = delete;

  MediaFeed& recording() { return recording_; }
  MediaFeed& detection() { return detection_; }
  bool RecordingLive() const { return recording_.Live(); }
  bool DetectionLive() const { return detection_.Live(); }

  // An RTP tunnel connected to the relay hands every datagram it sends there (RTP and RTCP ports
  // alike) to Copy; it copies to the feeds that are live. Any thread.
  void Copy(std::span<const uint8_t> datagram) const;

  // The auto-pull client reports the encoding name of the drone's SDP rtpmap ("H264", "H265",
  // "HEVC"); other names are ignored.
  void SetPulledVideoCodec(std::string_view encodingName);
  // Codec name for SDP texts and log lines: the pulled codec when the drone's SDP named one,
  // else "H265" when the configured codec is h265 or hevc in any letter case, else "H264".
  std::string SDPVideoCodec() const;

  // Before Run only (tests point it elsewhere).
  void SetTempDir(std::string dir) { tempDir_ = std::move(dir); }
  // Writes the private SDP file "tavix-<prefix>-<random>.sdp" that tells ffmpeg to read the feed
  // on loopback `port`; returns its path.
  base::Result<std::string> WriteSDP(std::string_view prefix, std::string_view sessionName,
                                     int port) const;

 private:
  const std::string rtpCodec_;
  std::string tempDir_;
  std::atomic<std::shared_ptr<const std::string>> pulledCodec_;
  MediaFeed recording_;
  MediaFeed detection_;
};

}  // namespace tavix::proxyrun
