/*
 * Alternates between probing for a port and running one link session on it, and passes on an
 * observation for each frame that holds decoded telemetry. The loop occupies its caller's thread
 * until the context ends: both pauses and the session are given that same context. Port detection
 * and the link come in through the deps, so the loop itself never touches a device.
 */
#include "sensoroutbox/gateway_feed.h"

#include <variant>

#include "sensormesh/scan.h"
#include "sensoroutbox/conversion.h"
#include "sensoroutbox/structured_log.h"

namespace tavix::sensoroutbox {

GatewayFeedDeps GatewayFeedDeps::System() {
  GatewayFeedDeps d;
  d.DetectPort = [](int baud) { return sensormesh::DetectGatewayPort(baud); };
  // The feed's own link: nothing else queues commands for this radio or reads its log.
  d.RunLink = [link = std::make_shared<sensormesh::CompanionLink>()](
                  const std::string& port, int baud, std::shared_ptr<const sensormesh::Model> model,
                  const sensormesh::FrameCallback& onFrame, const base::Context& stop) {
    // The captured pointer is shared by copies of this function, so successive sessions run on the
    // same link object.
    return sensormesh::RunSerialStop(link, port, baud, std::move(model), onFrame, stop);
  };
  return d;
}

std::optional<protocol::SensorObservation> ObservationFromFrame(
    const sensormesh::Frame& frame, std::chrono::system_clock::time_point now) {
  const auto* resp = std::get_if<sensormesh::TelemetryResp>(&frame.Record);
  if (!resp) return {};
  return ObservationFromTelemetry(resp->Key, resp->Telemetry, now);
}

void runGatewayFeed(const base::Context& ctx,
                    const std::function<void(protocol::SensorObservation)>& record,
                    const Timings& timings, const GatewayFeedDeps& deps) {
  auto pause = [](std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<base::Duration>(d);
  };
  while (!ctx.Done()) {
    const std::string port = deps.DetectPort(kGatewayBaud);
    if (port.empty()) {
      if (!ctx.SleepFor(pause(timings.gatewayScanPause))) return;
      continue;
    }
    LogEntry(Level::Info, "sensor gateway: reading USB mesh companion", {{"port", port}});
    (void)deps.RunLink(
        port, kGatewayBaud, sensormesh::NewModel(),
        [&](const sensormesh::Frame& f) {
          // The clock is read per frame, so a long session does not stamp its readings with its
          // start time.
          if (auto o = ObservationFromFrame(f, std::chrono::system_clock::now())) {
            record(std::move(*o));
          }
        },
        ctx);
    // The session's result is dropped and the pause follows in either case, so a port that fails
    // at once is not reopened in a tight loop.
    if (!ctx.SleepFor(pause(timings.gatewayLinkPause))) return;
  }
}

}  // namespace tavix::sensoroutbox
