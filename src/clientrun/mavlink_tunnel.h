// MAVLinkTunnel: the client's MAVLink tunnels (type 2). Each is a UDP socket on the GCS side that
// learns the GCS's address from its datagrams and exchanges MAVLink datagrams with the relay.
// Until the GCS has spoken the drone's datagrams go to the default GCS address, if one is set.
//
// Owns the listen and default GCS addresses, the MAVLink logger and the counters the status and
// the counters line read (they span every MAVLink tunnel of the session). Reaches the session
// only through the Link it is given and the registration hook.
//
// Threads: resolveDefaultGCS and setLogger before the session runs; start on a tunnel's starter
// task. The relay's datagrams are written to the GCS on the session's read task (the tunnel's
// direct path); a reader task carries the GCS's and another writes the counters line, both on the
// Link's tasks until the tunnel ends. Counters, gcsAddr and flushLogs from any thread.
// Failures: resolveDefaultGCS returns "resolve gcs-mavlink: %w", start "listen local: %w"; read
// and write errors are logged and the tunnel goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/net.h"
#include "clientrun/config.h"
#include "clientrun/tunnel.h"
#include "clilog/limiter.h"
#include "mavlink/logger.h"
#include "relaysession/link.h"

namespace tavix::clientrun {

class MAVLinkTunnel {
 public:
  // `link` must outlive this object and every task it starts.
  MAVLinkTunnel(relaysession::Link& link, const Config& cfg, TunnelRegistrar registerTunnel);
  MAVLinkTunnel(const MAVLinkTunnel&) = delete;
  MAVLinkTunnel& operator=(const MAVLinkTunnel&) = delete;

  // Resolves the default GCS address when one is configured.
  base::Status resolveDefaultGCS();
  void setLogger(std::shared_ptr<mavlink::Logger> logger) { logger_ = std::move(logger); }

  // Binds tunnel `t`'s socket, registers it at the relay and starts carrying datagrams.
  base::Status start(const std::shared_ptr<Tunnel>& t);

  // The GCS address the status shows: as configured, else the listen address.
  std::string gcsAddr() const;
  uint64_t toServer() const { return toServer_.load(); }
  uint64_t fromServer() const { return fromServer_.load(); }
  // Writes the held-back counts of the limited lines once their interval has ended.
  void flushLogs();

 private:
  // Carries tunnel `t`'s datagrams both ways and writes the counters line until it ends.
  void relay(const std::shared_ptr<Tunnel>& t);

  relaysession::Link& link_;
  const TunnelRegistrar registerTunnel_;
  const std::string listen_;
  const std::string defaultGCSHost_;
  const std::chrono::nanoseconds readDeadline_;
  const std::chrono::nanoseconds statsInterval_;
  std::optional<base::net::Addr> defaultGCS_;  // set by resolveDefaultGCS
  std::shared_ptr<mavlink::Logger> logger_;    // set by setLogger

  std::atomic<uint64_t> toServer_{0};
  std::atomic<uint64_t> fromServer_{0};
  // Each tunnel the relay opens writes these at its start: limited, as the relay may open and
  // close tunnels again and again.
  clilog::Limiter readyLog_;
  clilog::Limiter defaultGCSLog_;
  // A GCS that cannot be written to fails each of the relay's datagrams: limited too.
  clilog::Limiter gcsWriteLog_;
};

}  // namespace tavix::clientrun
