// Config: the proxy role's settings, filled by the shell (relay session) or the mesh workspace
// (sensor forwarding session) before Start.
//
// Passed by value; Start copies it and never writes back. The callbacks are called on the
// proxy's own tasks and must return promptly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/bounded_queue.h"
#include "protocol/sensor.h"
#include "proxyrun/liveness.h"
#include "proxyrun/status.h"
#include "proxyrun/timings.h"
#include "rtsp/url.h"

namespace tavix::proxyrun {

// The receiving ends of the sensor record queues. The producer (the mesh frame path) owns them;
// exactly one proxy drains them at a time.
using SensorObservationQueue = base::BoundedQueue<protocol::SensorObservation>;
using LocationReportQueue = base::BoundedQueue<protocol::LocationReport>;

struct Config {
  std::string RelayAddr;  // relay server's UDP address, host:port
  uint32_t SessionID = 0;
  std::string APIKey;  // raw key bytes; they key every HMAC of the relay protocol
  std::shared_ptr<SensorObservationQueue> SensorObservations;  // may be empty
  std::shared_ptr<LocationReportQueue> LocationReports;        // may be empty
  // Local UDP address of the MAVLink relay's socket (the drone sends there, heartbeats leave
  // from there).
  std::string MavlinkListen;
  std::string DroneMavlink;  // drone's MAVLink host:port; what a "@mavlink" target stands for
  // The drone's RTSP source, parsed where the settings are read; its Addr (host:port) is what a
  // "@rtsp" target stands for, the rest is what the auto-pull asks for. The password is never
  // logged.
  rtsp::URL DroneRTSP;
  std::string RecordingDir;  // empty: the default folder
  bool NoRecording = false;
  std::string MavlinkLog;     // MAVLink logger level word; "none" logs nothing
  std::string LogUnit;        // carried for the shell, not read by the proxy
  std::string LogScope;       // carried for the shell, not read by the proxy
  double NACKBudgetFrac = 0;  // retransmission budget share; 0 or less means 0.2
  int NACKBootstrapPPS = 0;   // budget while the rate is measured; 0 or less means 60
  bool SimAutoPull = false;   // same effect as AutoPullVideo
  bool AutoPullVideo = false;
  std::string AutoPullTransport;  // exactly "tcp": RTP interleaved in the RTSP connection
  int AutoPullRTPPort = 0;        // 0: the system chooses
  std::string DetectIngestURL;
  int RTPSinkPort = 0;                           // above 0 selects the pushed-RTP sink on this port
  std::string RTPCodec;                          // "h264" or "h265"
  std::function<void(SinkStatus)> OnSinkStatus;  // may be empty
  std::function<void(ProxyStatus)> OnStatus;     // may be empty
  std::shared_ptr<proxyrun::Liveness> Liveness;  // may be empty

  // Periods and time-outs; the defaults are the documented values.
  Timings timings;
};

}  // namespace tavix::proxyrun
