// The process-wide Bluetooth LE adapter the mesh workspace uses: one Qt central, enabled at most
// once per process.
#pragma once

#include <memory>
#include <vector>

#include "sensormesh/ble_link.h"

namespace tavix::sensormesh::ble {

BLEAdapter& DefaultAdapter();

// The same operations on DefaultAdapter().
base::Status enableBLE();
base::Result<std::vector<GatewayPeer>> ScanBLE(base::Duration duration);
base::Status RunBLE(std::shared_ptr<CompanionLink> link, const GatewayPeer& peer,
                    std::shared_ptr<Model> model, const FrameCallback& onFrame,
                    const base::Context& stop);

}  // namespace tavix::sensormesh::ble
