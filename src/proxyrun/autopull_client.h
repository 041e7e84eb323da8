// AutoPullClient: the proxy's own RTSP session to the drone. It receives the drone's RTP stream
// (over UDP after a NAT punch, or interleaved in the RTSP connection) and feeds it into an RTP
// tunnel keyed by the local RTP port; sessions are retried with a back-off for the life of the
// relay session.
//
// Owns nothing between sessions but its settings: each session (an rtsp::RunPullSession) owns its
// RTSP connection and, in interleaved mode, its keep-alive thread; the RTP listener is the
// session's until the RTP tunnel takes it over. It reaches the relay session only through
// relaysession::Link (its context ends every session), the RTP tunnels through RTPTunnelAccess, and
// the media feeds to report the drone's codec; all three outlive it.
//
// Threads: run() is one task of the session, and runSession() runs on it. A failed session is
// logged and retried; runSession() returns its error.
#pragma once

#include "base/context.h"
#include "base/error.h"
#include "proxyrun/config.h"
#include "proxyrun/media_feeds.h"
#include "proxyrun/rtp_tunnel_access.h"
#include "relaysession/link.h"

namespace tavix::proxyrun {

class AutoPullClient {
 public:
  // `cfg` (the drone's RTSP address, path and credentials, the transport, the RTP port, the
  // video timings) is read, never copied.
  AutoPullClient(relaysession::Link& link, RTPTunnelAccess& rtp, MediaFeeds& feeds,
                 const Config& cfg);
  AutoPullClient(const AutoPullClient&) = delete;
  AutoPullClient& operator=(const AutoPullClient&) = delete;

  // Sessions one after another, the wait doubling after each failed one, until ctx or the
  // relay session ends.
  void run(const base::Context& ctx);
  // One RTSP session: DESCRIBE, SETUP, PLAY, then the stream until it fails. No error only once
  // the relay session's context has ended.
  base::Status runSession();

 private:
  relaysession::Link& link_;
  RTPTunnelAccess& rtp_;
  MediaFeeds& feeds_;
  const Config& cfg_;
};

}  // namespace tavix::proxyrun
