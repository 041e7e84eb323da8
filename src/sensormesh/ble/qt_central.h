// The Bluetooth LE central on Qt Bluetooth.
//
// Every Qt Bluetooth object lives on one thread of its own running a Qt event loop; calls from
// the link's tasks are posted to it and wait for the answer with a bound, so no caller ever
// touches a Qt object. Notifications and connection-state reports are delivered on that thread.
// Qt Bluetooth needs the program's QCoreApplication (or QApplication) to exist; without one,
// or without an adapter, Enable fails and nothing else is attempted.
#pragma once

#include <memory>

#include "sensormesh/ble_link.h"

namespace tavix::sensormesh::ble {

// Time-outs of the platform calls, so a peripheral that never answers cannot hang a link task.
struct QtCentralTimings {
  base::Duration Connect = 30s;
  base::Duration Discover = 30s;
  base::Duration Write = 10s;
};

std::shared_ptr<BLECentral> NewQtCentral(QtCentralTimings timings = {});

}  // namespace tavix::sensormesh::ble
