// UDPRelay: the proxy's one MAVLink socket towards the drone.
//
// It owns a UDP socket bound to the MAVLink listen address and four tasks: drone-to-relay pump,
// relay-to-drone pump, a ground-station HEARTBEAT to the drone every second, and a verbose
// counters line. The relay accepts drone datagrams only from the configured drone host (any
// source port); it learns the port the drone really sends from and answers there. The proxy
// creates it on the first MAVLink tunnel and re-wires it (SetServerSender) to each newer one.
//
// Threads: SetServerSender, Stats and Close from any thread. Close cancels and closes the socket;
// the destructor joins the tasks (destroy it only from a thread that is not one of them).
// Failures: NewUDPRelay returns the resolve or listen error, wrapped; in the pumps a closed socket
// (base::net::ErrClosed) ends the drone side and is noted, not fatal, on the server side; other
// errors are logged and the pump goes on. A failed send to the relay server comes with every
// drone datagram while the relay is out of reach, and a failed send to the drone with every
// datagram of the relay's, so both lines are limited (flushLogs writes the held-back counts).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/net.h"
#include "base/task_group.h"
#include "clilog/limiter.h"
#include "mavlink/logger.h"
#include "proxyrun/timings.h"
#include "proxyrun/tunnel.h"

namespace tavix::proxyrun {

// Sends one datagram to the relay as TUNNEL_DATA on the MAVLink tunnel; returns bytes written.
using ServerSender = std::function<base::Result<size_t>(std::span<const uint8_t>)>;

struct MAVLinkRelayStats {
  uint64_t ToServer = 0;
  uint64_t FromServer = 0;
  std::string Drone;  // last drone source "host:port", "<none>" before the drone has sent
};

class UDPRelay {
 public:
  // Resolves the drone address ("resolve drone address: %w") and the listen address ("resolve
  // listen address: %w") and binds ("listen: %w"). Nothing runs yet. The relay's context is a
  // child of `ctx`.
  static base::Result<std::shared_ptr<UDPRelay>> NewUDPRelay(
      const base::Context& ctx, std::string name, const std::string& listenAddr,
      const std::string& droneAddr, std::shared_ptr<mavlink::Logger> mavLogger,
      const Timings& timings = {});
  ~UDPRelay();
  UDPRelay(const UDPRelay&) = delete;
  UDPRelay& operator=(const UDPRelay&) = delete;

  // Replaces the sender and the inbound queue; the pumps switch at once.
  void SetServerSender(ServerSender send, std::shared_ptr<InboundQueue> inbound);
  // Starts the four tasks. Call once.
  void Start();
  MAVLinkRelayStats Stats() const;
  void Close();
  // Writes the held-back counts of the write error lines once their interval has ended.
  void flushLogs() {
    serverWriteLog_.Flush();
    droneWriteLog_.Flush();
  }

  // Set when a datagram arrives from the relay: the observed flag of the tunnel registration.
  std::atomic<bool> RegObserved{false};

  base::net::Addr LocalAddr() const { return listenConn_->LocalAddr(); }
  uint64_t heartbeatsSent() const { return heartbeatsSent_.load(); }
  uint64_t serverNilDrops() const { return serverNilDrops_.load(); }
  uint64_t foreignDrops() const { return foreignDrops_.load(); }
  uint64_t serverWriteErrors() const { return serverWriteErrors_.load(); }

  // True when heartbeats to `drone` would come straight back to the socket bound at `local`.
  static bool isLoopbackTarget(const base::net::Addr& local, const base::net::Addr& drone);

 private:
  UDPRelay(std::string name, const Timings& timings);
  void droneToServer(const base::Context& ctx);
  void serverToDrone(const base::Context& ctx);
  void sendHeartbeats(const base::Context& ctx);
  void runCounterTicker(const base::Context& ctx);
  void logCounters(const char* tag) const;
  std::pair<ServerSender, std::shared_ptr<InboundQueue>> wiring() const;

  const std::string name_;
  const Timings timings_;
  std::string listenAddr_;
  std::unique_ptr<base::net::UDPSocket> listenConn_;
  base::net::Addr droneAddr_;
  clilog::Limiter serverWriteLog_;
  // A drone that cannot be written to fails every datagram the relay sends: limited too.
  clilog::Limiter droneWriteLog_;
  std::shared_ptr<mavlink::Logger> mavLogger_;

  mutable base::Mutex sendMu_;  // never held during I/O
  ServerSender sendToServer_ TAVIX_GUARDED_BY(sendMu_);
  std::shared_ptr<InboundQueue> inbound_ TAVIX_GUARDED_BY(sendMu_);
  std::atomic<uint64_t> rewiredGen_{0};  // bumped by every SetServerSender

  std::atomic<std::shared_ptr<const base::net::Addr>> lastDroneAddr_;

  std::atomic<uint64_t> toServer_{0}, fromServer_{0}, listenReads_{0}, listenReadErrors_{0},
      listenReadTimeouts_{0}, listenWrites_{0}, listenWriteErrors_{0}, serverWrites_{0},
      serverWriteErrors_{0}, serverNilDrops_{0}, serverReads_{0}, serverReadErrors_{0},
      heartbeatsSent_{0}, foreignDrops_{0};
  std::atomic<uint32_t> heartbeatSeq_{0};

  base::Context ctx_;
  base::CancelFunc cancel_;
  std::atomic<bool> started_{false};
  std::unique_ptr<base::TaskGroup> tasks_;  // declared last: joined before the rest goes
};

}  // namespace tavix::proxyrun
