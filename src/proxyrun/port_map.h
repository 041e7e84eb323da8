// The proxy's table of SETUP port mappings: for each station RTP port seen in a SETUP through an
// RTSP tunnel, the pair of local UDP ports (even RTP port, RTCP port above it) that the drone is
// told to send to instead, and the two sockets bound there.
//
// One table per RTSPTunnels, shared by every RTSP tunnel of the proxy. Mappings are immutable
// records; a mapping whose RTP tunnels have ended is replaced by a fresh one under the same
// station port. Any thread: a reader-writer lock guards both indexes (RTSPTunnels holds a second
// lock that makes "look up, else allocate and store" one step for concurrent pumps).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/net.h"

namespace tavix::proxyrun {

struct portMapping {
  uint16_t gcsRTP = 0;
  uint16_t gcsRTCP = 0;    // gcsRTP + 1, wrapping
  uint16_t proxyRTP = 0;   // always even
  uint16_t proxyRTCP = 0;  // proxyRTP + 1
  // Handed to the RTP tunnels, which own and close them; kept here to tell whether the tunnel
  // now holding a port is still the one made for this mapping.
  std::shared_ptr<base::net::UDPSocket> rtpListener;
  std::shared_ptr<base::net::UDPSocket> rtcpListener;
};

class portMappingTable {
 public:
  // Enters `m` under its station and proxy ports, replacing the mapping of its station port; the
  // replaced mapping's proxy port is forgotten, so it is no longer rewritten back.
  void store(std::shared_ptr<const portMapping> m);
  std::shared_ptr<const portMapping> lookupByGCS(uint16_t gcsRTP) const;
  std::shared_ptr<const portMapping> lookupByProxy(uint16_t proxyRTP) const;
  // Removes `m` when it is still the mapping of its station port; false when it is not.
  bool remove(const std::shared_ptr<const portMapping>& m);
  // Every mapping, in no defined order.
  std::vector<std::shared_ptr<const portMapping>> all() const;
  // Every mapping, under the read lock; `fn` must not call back into the table.
  void forEach(const std::function<void(const portMapping&)>& fn) const;
  size_t size() const;

 private:
  mutable base::SharedMutex mu_;
  std::map<uint16_t, std::shared_ptr<const portMapping>> byGCSRTP_ TAVIX_GUARDED_BY(mu_);
  std::map<uint16_t, std::shared_ptr<const portMapping>> byProxyRTP_ TAVIX_GUARDED_BY(mu_);
};

struct udpPortPair {
  std::shared_ptr<base::net::UDPSocket> rtp;
  std::shared_ptr<base::net::UDPSocket> rtcp;
};

// Binds a UDP socket at a port (0: the system chooses).
using udpBinder = std::function<base::Result<std::unique_ptr<base::net::UDPSocket>>(uint16_t)>;

inline constexpr int kConsecutiveUDPAttempts = 16;

// Most mappings a proxy keeps. Each holds two sockets and two RTP tunnels with their tasks; a
// ground station needs a handful, and a station or relay that sends SETUP after SETUP with new
// ports must not exhaust the proxy. At the limit the least recently used mapping is released.
inline constexpr size_t kMaxPortMappings = 32;

// Two sockets on consecutive ports, the first even, in at most 16 attempts. Errors: the last bind
// error, or "failed to allocate consecutive UDP ports after 16 attempts" when every attempt drew
// an odd port. Never leaks a socket of a failed attempt.
base::Result<udpPortPair> allocateConsecutiveUDP(const udpBinder& bind);

}  // namespace tavix::proxyrun
