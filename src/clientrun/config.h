// Config: the client role's settings, filled by the shell before Start.
//
// Passed by value; Start copies it and never writes back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "clientrun/client_status.h"
#include "clientrun/timings.h"

namespace tavix::clientrun {

class RTPLoss;

struct Config {
  std::string RelayAddr;  // relay server's UDP address, host:port
  uint32_t SessionID = 0;
  std::string APIKey;  // raw key bytes; they key every HMAC of the relay protocol
  // Local UDP address for the GCS's MAVLink; its port is every MAVLink tunnel's local port.
  std::string MavlinkListen;
  // Where the drone's telemetry goes before the GCS has sent anything; empty means nowhere.
  std::string GCSMavlink;
  std::string RTSPListen;  // local TCP address of the RTSP listener for the GCS
  std::string MavlinkLog;  // MAVLink logger level word ("none", "gimbal", "commands", "all")
  std::chrono::nanoseconds RTPBuffer{0};  // jitter buffer delay; 0 or less: no buffer
  std::string LogFile;                    // carried for the shell, not read by the client
  bool EnableNACK = false;
  std::chrono::nanoseconds NACKReorderWindow{0};  // 0 or less means 75 ms
  uint8_t FECPayloadType = 0;                     // 0 turns FEC handling off
  std::string OperatorUserID;  // sent as OPERATOR_IDENTITY after registration; empty: not sent
  // Called on the status task about once a second; must return promptly. May be empty.
  std::function<void(ClientStatus)> OnStatus;
  // The loss figures the runs report to. The desktop keeps one for the life of the process and
  // hands it to every run, so its loss counts run on from the first session of the process; left
  // empty, Start makes one for its own call.
  std::shared_ptr<RTPLoss> Loss;

  // Periods and time-outs; the defaults are the documented values.
  Timings timings;
};

}  // namespace tavix::clientrun
