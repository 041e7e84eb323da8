/*
 * Builds the settings for both ends of a relay run by plain assignment, so the functions start
 * nothing and keep nothing between calls. Both copy the relay address, session ID and API key from
 * the session they are given, so configs built from one session agree on them. Only the proxy's
 * video source depends on a branch.
 */
#include "appcore/endpoint_templates.h"

#include "clilog/clilog.h"

namespace tavix::appcore {

proxyrun::Config proxyConfig(const SessionParams& session, const DroneLink& drone,
                             ProxyRunParts parts) {
  proxyrun::Config cfg;
  cfg.RelayAddr = session.relayAddr;
  cfg.SessionID = session.sessionID;
  cfg.APIKey = session.apiKey;
  cfg.SensorObservations = std::move(parts.observations);
  cfg.LocationReports = std::move(parts.locations);
  cfg.MavlinkListen = ":14550";
  cfg.DroneMavlink = drone.mavAddr;
  cfg.MavlinkLog = "none";
  cfg.NACKBudgetFrac = 0.2;
  cfg.NACKBootstrapPPS = 60;
  cfg.DetectIngestURL = session.ingestURL;
  cfg.OnStatus = std::move(parts.onStatus);
  cfg.Liveness = std::move(parts.liveness);
  // A sink takes precedence: the RTSP target is then not examined, even if it holds an error.
  // Without a sink, onSinkStatus is dropped.
  if (drone.sink) {
    cfg.RTPSinkPort = drone.sinkPort;
    cfg.RTPCodec = drone.codec;
    cfg.OnSinkStatus = std::move(parts.onSinkStatus);
  } else if (!drone.rtsp || !drone.rtsp->empty()) {
    // A failed parse also lands here, since only a successfully parsed empty URL skips the branch.
    if (!drone.rtsp) {
      clilog::Printf(
          "[drone-cfg] resolved RTSP target failed re-parse (should not happen, validated "
          "already): {}",
          drone.rtsp.error().Message());
    }
    // value_or avoids reading a value that an errored result lacks; a default URL goes in instead.
    cfg.DroneRTSP = drone.rtsp.value_or(rtsp::URL{});
    cfg.AutoPullVideo = true;
    cfg.AutoPullTransport = "tcp";
  }
  return cfg;
}

clientrun::Config clientConfig(const SessionParams& session,
                               std::function<void(clientrun::ClientStatus)> onStatus) {
  clientrun::Config cfg;
  cfg.RelayAddr = session.relayAddr;
  cfg.SessionID = session.sessionID;
  cfg.APIKey = session.apiKey;
  cfg.MavlinkListen = kClientMavlinkListen;
  // Differs from the listen port 14551, so both can be bound on one machine.
  cfg.GCSMavlink = "127.0.0.1:14550";
  cfg.RTSPListen = kClientRTSPListen;
  cfg.MavlinkLog = "none";
  cfg.RTPBuffer = std::chrono::milliseconds(100);
  cfg.EnableNACK = false;
  cfg.NACKReorderWindow = std::chrono::milliseconds(75);
  cfg.FECPayloadType = 124;
  cfg.OperatorUserID = session.operatorUserID;
  cfg.OnStatus = std::move(onStatus);
  return cfg;
}

}  // namespace tavix::appcore
