// The USB feed: the proxy finds a mesh companion radio on a USB serial port itself and turns the
// TELEMETRY frames it pushes into observations. Used when a run has store-and-forward on but no
// observation queue (TAVIX_SENSOR_GATEWAY set).
//
// Runs on one task until its context ends: scan at 115200 baud; with a gateway, one link session
// (a fresh node model of its own, read for nothing else) until the link ends, then a pause of
// 1.5 s; without one, a silent retry after 2 s.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "protocol/sensor.h"
#include "sensormesh/frame.h"
#include "sensormesh/model.h"
#include "sensormesh/serial_link.h"
#include "sensoroutbox/timings.h"

namespace tavix::sensoroutbox {

inline constexpr int kGatewayBaud = 115200;

// What the feed needs of the machine; tests point it at a pseudo-terminal.
struct GatewayFeedDeps {
  // The port of a gateway that answered a probe, empty when none did.
  std::function<std::string(int baud)> DetectPort;
  // One link session until the link ends or `stop` ends.
  std::function<base::Error(const std::string& port, int baud,
                            std::shared_ptr<const sensormesh::Model> model,
                            const sensormesh::FrameCallback& onFrame, const base::Context& stop)>
      RunLink;

  // The machine's serial ports and the real link.
  static GatewayFeedDeps System();
};

// The observation of a TELEMETRY frame whose items decoded to readings (a TelemetryResp record),
// for the node key the frame names; `now` is the fallback capture time. Nothing for any other
// frame.
std::optional<protocol::SensorObservation> ObservationFromFrame(
    const sensormesh::Frame& frame, std::chrono::system_clock::time_point now);

void runGatewayFeed(const base::Context& ctx,
                    const std::function<void(protocol::SensorObservation)>& record,
                    const Timings& timings, const GatewayFeedDeps& deps);

}  // namespace tavix::sensoroutbox
