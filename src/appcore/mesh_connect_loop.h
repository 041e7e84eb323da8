// The mesh connect loop: one background task, for the life of the window, that keeps exactly one
// companion link to the gateway radio running, over USB serial or Bluetooth LE, and starts it
// again when it ends. It reports what it does through the model's source text and asks for mesh
// forwarding whenever a link is about to start.
//
// Every turn starts from the flags afresh: paused (look again after 300 ms); Bluetooth chosen
// without a peer (300 ms); a Bluetooth link to the chosen peer; or a USB scan, then a link to the
// gateway found (a failed scan is kept for the card and retried after 2 s). After any link the
// loop waits 1.5 s. Pausing or switching transport ends the running link through the stop
// function handed over in MeshLinkState; a pause that comes while a scan runs keeps its link from
// starting.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "appcore/mesh_link_state.h"
#include "base/context.h"
#include "base/error.h"
#include "sensormesh/ble_link.h"
#include "sensormesh/model.h"
#include "sensormesh/scan.h"
#include "sensormesh/serial_link.h"

namespace tavix::appcore {

inline constexpr int meshBaud = 115200;

struct MeshConnectTimings {
  base::Duration idle = std::chrono::milliseconds(300);        // paused or waiting for a peer
  base::Duration afterScan = std::chrono::seconds(2);          // nothing usable found
  base::Duration afterLink = std::chrono::milliseconds(1500);  // a link ended
};

struct MeshConnectDeps {
  // A USB scan at meshBaud.
  std::function<sensormesh::GatewayScan()> scan;
  // One serial link until the port fails or `stop` ends.
  std::function<base::Error(const std::string& port, std::shared_ptr<sensormesh::Model> model,
                            const sensormesh::FrameCallback& onFrame, const base::Context& stop)>
      runSerial;
  // Bluetooth link attempts to the peer until `stop` ends or it cannot start.
  std::function<base::Status(const sensormesh::GatewayPeer& peer,
                             std::shared_ptr<sensormesh::Model> model,
                             const sensormesh::FrameCallback& onFrame, const base::Context& stop)>
      runBLE;
  // Redraws the gateway card (posts; any thread). May be empty.
  std::function<void()> refresh;
  // Asks for mesh forwarding (posts; any thread). May be empty.
  std::function<void()> startForward;
  sensormesh::FrameCallback onFrame;

  // The machine's serial ports and real serial sessions of `link`; runBLE is left for the caller.
  static MeshConnectDeps USB(std::shared_ptr<sensormesh::CompanionLink> link);
};

// Runs until `ctx` ends; blocks the calling task.
void runMeshConnectLoop(const base::Context& ctx, MeshLinkState& state,
                        std::shared_ptr<sensormesh::Model> model, const MeshConnectDeps& deps,
                        const MeshConnectTimings& timings = {});

}  // namespace tavix::appcore
