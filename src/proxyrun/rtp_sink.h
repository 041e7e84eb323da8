// RTPSink: the pushed-RTP sink. A camera sends its RTP stream to a UDP port here; an RTP tunnel
// marked as the sink's carries it to the relay, and the shell hears once a second whether it
// flows. When the relay times out the sink's tunnel, the sink binds the port again and asks for a
// new tunnel, without a restart.
//
// Owns the time of its last re-establishment; the tunnel and its socket belong to RTPTunnels.
// Run is the sink's own task (started when the settings name a sink port); status may be called
// from any thread; reestablish runs on the control task.
//
// Failures: a port that cannot be bound is logged ("[RTP SINK] bind ...") and the sink stays off
// for the session (Run returns); a failed re-bind is logged and the sink waits for the next event.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/net.h"
#include "proxyrun/config.h"
#include "proxyrun/rtp_tunnels.h"
#include "proxyrun/status.h"
#include "relaysession/link.h"

namespace tavix::proxyrun {

class RTPSink {
 public:
  // `videoCodec` names the codec in the listening line. The references must outlive this; the
  // sink's tunnels live under `link`'s context.
  RTPSink(relaysession::Link& link, RTPTunnels& tunnels, const Config& cfg,
          std::function<std::string()> videoCodec);
  RTPSink(const RTPSink&) = delete;
  RTPSink& operator=(const RTPSink&) = delete;

  // Binds the configured port, registers the sink's tunnel and reports the sink's state to the
  // settings' OnSinkStatus every status interval until `ctx` ends.
  void Run(const base::Context& ctx);
  // The sink's state on `port`; any thread.
  SinkStatus status(int port) const;
  // True when relay tunnel (type, local port) carries the sink's stream.
  bool carries(uint8_t tunnelType, uint16_t localPort) const;
  // After the relay timed out the sink's tunnel: ends the old tunnel, binds `port` again and
  // registers a new one (at most once per back-off).
  void reestablish(int port);
  // Binds the port on the media bind host with the sink's large receive buffer.
  base::Result<std::shared_ptr<base::net::UDPSocket>> bindSocket(int port);

 private:
  relaysession::Link& link_;
  RTPTunnels& tunnels_;
  const Config& cfg_;
  const std::function<std::string()> videoCodec_;
  std::atomic<int64_t> lastReestablish_{0};  // Unix ns; 0 = never
};

}  // namespace tavix::proxyrun
