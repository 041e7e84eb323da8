// The proxy and client Configs of a relay run: a fixed template, the session's connection
// details and, for the proxy, the drone link settings as they were when the run was launched.
//
// Pure apart from one log line (a drone RTSP target that holds a parse error, whose text names no
// user information). Any thread.
#pragma once

#include <functional>
#include <memory>

#include "appcore/connection_details.h"
#include "appcore/drone_settings.h"
#include "clientrun/config.h"
#include "proxyrun/config.h"

namespace tavix::appcore {

// What the shell hands a proxy run besides settings: callbacks, the liveness record and the
// sensor queues (each may be empty).
struct ProxyRunParts {
  std::function<void(proxyrun::ProxyStatus)> onStatus;
  std::function<void(proxyrun::SinkStatus)> onSinkStatus;
  std::shared_ptr<proxyrun::Liveness> liveness;
  std::shared_ptr<proxyrun::SensorObservationQueue> observations;
  std::shared_ptr<proxyrun::LocationReportQueue> locations;
};

proxyrun::Config proxyConfig(const SessionParams& session, const DroneLink& drone,
                             ProxyRunParts parts);

clientrun::Config clientConfig(const SessionParams& session,
                               std::function<void(clientrun::ClientStatus)> onStatus);

// The client role's fixed local endpoints, also shown on the GCS card.
inline constexpr const char* kClientMavlinkListen = "127.0.0.1:14551";
inline constexpr const char* kClientRTSPListen = "127.0.0.1:5554";

}  // namespace tavix::appcore
