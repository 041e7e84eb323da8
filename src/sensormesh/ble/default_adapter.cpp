#include "sensormesh/ble/default_adapter.h"

#include "sensormesh/ble/qt_central.h"

namespace tavix::sensormesh::ble {

BLEAdapter& DefaultAdapter() {
  // Never destroyed: the Qt thread it owns must not be torn down by static destructors after
  // the application object is gone.
  static BLEAdapter* adapter = new BLEAdapter(NewQtCentral());
  return *adapter;
}

base::Status enableBLE() { return DefaultAdapter().enableBLE(); }

base::Result<std::vector<GatewayPeer>> ScanBLE(base::Duration duration) {
  return DefaultAdapter().ScanBLE(duration);
}

base::Status RunBLE(std::shared_ptr<CompanionLink> link, const GatewayPeer& peer,
                    std::shared_ptr<Model> model, const FrameCallback& onFrame,
                    const base::Context& stop) {
  return DefaultAdapter().RunBLE(std::move(link), peer, std::move(model), onFrame, stop);
}

}  // namespace tavix::sensormesh::ble
