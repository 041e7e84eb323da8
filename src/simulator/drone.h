// The simulated drone's MAVLink endpoint: stands in for an aircraft's MAVLink side so that the
// relay's proxy role can be exercised on one machine without hardware.
//
// It listens for MAVLink on a UDP address, sends a HEARTBEAT every second and a pose (position,
// attitude, gimbal orientation, GPS, home) at PoseHz to one telemetry destination, turns its
// gimbal on MANUAL_CONTROL sticks and DO_SET_ROI_LOCATION, acknowledges every COMMAND_LONG and
// COMMAND_INT (to the telemetry destination, whoever sent the command), and prints one line per
// received datagram to its console (standard output unless replaced).
//
// Threads: Run takes the calling thread for the command loop and owns one telemetry thread; a
// stop callback on the context closes the socket, which is what ends the blocking read. Both
// threads send on the one socket under the sequence mutex, so frames leave in sequence order.
// The socket's descriptor is released by the destructor, after Run has joined its thread.
//
// Using it beside a relay role on one machine (the ports must not collide):
//  - proxy role: the proxy binds its MAVLink listener on ":14550" and expects the drone's
//    telemetry there, so the drone listens on 127.0.0.1:14555 and sends to 127.0.0.1:14550.
//    Set the proxy's drone MAVLink address to 127.0.0.1:14555 (advanced mode); with the drone
//    IP 127.0.0.1 in simple mode the proxy skips its own heartbeats as a loop-back but still
//    learns the drone's port from its first frame and answers there.
//  - client role (and standalone): the drone is on the far side of the relay, so the documented
//    addresses apply: listening on 127.0.0.1:14550, where the client delivers the relayed
//    MAVLink for a ground station, and sending to 127.0.0.1:14552, which reaches neither the
//    client's listener (14551) nor a ground station; it then serves as a console of what the
//    relay delivers. Do not run it while a real ground station holds UDP 14550.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/mutex.h"
#include "base/net.h"
#include "simulator/drone_config.h"
#include "simulator/gimbal.h"
#include "simulator/mavlink_frames.h"

namespace tavix::simulator {

struct DroneTimings {
  base::Duration Heartbeat = std::chrono::seconds(1);
};

// Where the simulated drone listens and where its telemetry and acknowledgements go.
struct DroneAddrs {
  std::string Listen;
  std::string TelemetryDst;
};

// The documented addresses, 127.0.0.1:14550 -> 127.0.0.1:14552.
DroneAddrs DefaultDroneAddrs();
// The addresses to run the drone with beside the given relay role on one machine (see above):
// "proxy" gives 127.0.0.1:14555 -> 127.0.0.1:14550, any other role the defaults.
DroneAddrs DroneAddrsForRole(std::string_view role);

// Time between two pose ticks: one second divided by `poseHz`, 0 or less counting as 10.
std::chrono::nanoseconds poseInterval(int poseHz);

// Builds a frame around the sequence number the sender stamps it with.
using FrameBuilder = std::function<Frame(uint8_t seq)>;
using FrameSender = std::function<void(const FrameBuilder&)>;

// The drone's reaction to one received datagram: sticks nudge the gimbal target, a
// DO_SET_ROI_LOCATION (as COMMAND_INT) aims it, every COMMAND_LONG or COMMAND_INT with a whole
// command field is acknowledged through `send`: accepted, or denied with nothing changed when one
// of its float values is NaN or infinite. Anything unparsable or short is ignored.
void reactToCommand(std::span<const uint8_t> frame, const DroneConfig& cfg, GimbalState& gimbal,
                    const FrameSender& send);

class DroneEndpoint {
 public:
  // Receives each console line (newline included).
  using Console = std::function<void(std::string_view line)>;

  struct Options {
    DroneTimings timings = {};
    Console console = nullptr;  // null: standard output
  };

  // Resolves and binds the listen address, then resolves the telemetry destination. Errors:
  // "simulator mavlink: resolve listen <addr>: <cause>", "simulator mavlink: listen <addr>:
  // <cause>", "simulator mavlink: resolve heartbeat dst <addr>: <cause>".
  static base::Result<std::unique_ptr<DroneEndpoint>> Listen(const base::Context& ctx,
                                                             std::string_view listenAddr,
                                                             std::string_view heartbeatDst,
                                                             DroneConfig cfg, Options options);

  ~DroneEndpoint();
  DroneEndpoint(const DroneEndpoint&) = delete;
  DroneEndpoint& operator=(const DroneEndpoint&) = delete;

  base::net::Addr LocalAddr() const { return conn_->LocalAddr(); }

  // Runs telemetry and the command loop until `ctx` ends (no error) or a read fails (that
  // error). Telemetry stops together with the command loop: a drone whose socket is gone
  // sends nothing more. The socket is closed when Run returns. Call once.
  base::Status Run(const base::Context& ctx);

 private:
  friend class DroneEndpointTestPeer;

  DroneEndpoint(std::unique_ptr<base::net::UDPSocket> conn, base::net::Addr dst, DroneConfig cfg,
                Options options);
  void send(const base::Context& ctx, const FrameBuilder& build, bool logFailure = true);
  void sendPose(const base::Context& ctx, std::pair<double, double> gimbalAzEl);
  void telemetry(const base::Context& ctx);
  base::Status commandLoop(const base::Context& ctx);

  std::unique_ptr<base::net::UDPSocket> conn_;
  base::net::Addr dst_;
  const DroneConfig cfg_;
  const Options options_;
  GimbalState gimbal_;
  base::Mutex seqMu_;  // guards seq_ and orders sends on conn_
  uint8_t seq_ TAVIX_GUARDED_BY(seqMu_) = 0;
};

// Runs the simulated drone with the default settings until the context ends.
base::Status RunDroneMAVLink(const base::Context& ctx, std::string_view listenAddr,
                             std::string_view heartbeatDst);
base::Status RunDroneMAVLinkConfig(const base::Context& ctx, std::string_view listenAddr,
                                   std::string_view heartbeatDst, DroneConfig cfg);

}  // namespace tavix::simulator
