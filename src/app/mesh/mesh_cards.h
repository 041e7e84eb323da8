// The cards of the mesh tab that have a life of their own: the node table and the provisioning
// card (each refreshes itself every second while shown) and the SD capture import card. GUI
// thread only.
#pragma once

#include <QFileDialog>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "sensormesh/model.h"

namespace tavix::app {
struct ui;
}

namespace tavix::appcore {
class MeshGateway;
}

namespace tavix::app::mesh {

// "linux" or "darwin": the operating system the scan messages are written for.
std::string hostOS();

// The node table over `model`; its remove button calls `forget` (when set) with the node,
// `bluetooth` (when set) says whether the transport chosen is Bluetooth, and `now` (when set) is
// the clock the ages are measured against (else the system clock).
QWidget* newMeshNodeTableWidget(std::shared_ptr<sensormesh::Model> model,
                                std::function<void(const sensormesh::Node&)> forget = {},
                                std::function<bool()> bluetooth = {},
                                std::function<sensormesh::WallClock::time_point()> now = {});
// The provisioning card over the gateway's live radio; an apply goes through the gateway.
QWidget* newMeshProvisionWidget(std::shared_ptr<appcore::MeshGateway> gateway);
// The SD capture import card; a file is chosen through u.chooseSDCapture when set, else through
// sdCaptureDialog.
QWidget* meshSDImport(ui& u);
// The SD card's "Open SD capture" file dialog, not yet shown: one existing file, starting in the
// user's home, sized to read its columns (within the screen). The caller owns it.
QFileDialog* sdCaptureDialog(QWidget* parent);

}  // namespace tavix::app::mesh
