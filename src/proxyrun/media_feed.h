// MediaFeed: a loopback UDP feed that copies the proxy's outgoing RTP to a local ffmpeg reader
// (MediaFeeds holds one for the recording and one for the detection grab).
//
// The RTP tunnels' reader tasks call Write for every datagram they send to the relay, while the
// control task opens, replaces and closes the socket at any time: the socket is held in an atomic
// shared reference, taken once per datagram, so a writer either uses the old socket (and its
// write fails harmlessly once closed) or the new one. Write is a no-op unless the feed is live
// and has a socket; write errors are ignored.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/net.h"

namespace tavix::proxyrun {

class MediaFeed {
 public:
  // A new UDP socket aimed at `to`, replacing (and closing) any earlier one. Returns the socket
  // error unchanged; the earlier socket stays in place then.
  base::Status Open(const base::net::Addr& to);
  // Closes and forgets the socket. Idempotent.
  void Close();
  bool HasSocket() const { return conn_.load() != nullptr; }

  // Whether datagrams are copied (the recording runs, the detection grab is armed).
  void SetLive(bool live) { live_.store(live); }
  bool Live() const { return live_.load(); }

  // Any thread.
  void Write(std::span<const uint8_t> datagram) const;

 private:
  std::atomic<bool> live_{false};
  std::atomic<std::shared_ptr<base::net::UDPSocket>> conn_;
};

// "H265" when `codec` is "h265" or "hevc" in any letter case, otherwise "H264": the codec name of
// the rtpmap line of the feeds' SDP texts.
const char* SDPCodecName(std::string_view codec);

}  // namespace tavix::proxyrun
