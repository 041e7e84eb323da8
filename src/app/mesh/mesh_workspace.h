// The mesh tab ("Divevu Vize"): the window's field gateway for the LoRa sensor mesh. Its state
// (node model, link flags, companion link, record queues) is the window's appcore::MeshGateway;
// this owns the rest: the model's feed (frame path), the connect loop, the 1 s refresh ticker,
// the Bluetooth scan and picker, the mesh forwarder, the tab's hosts and the purely visual state
// (the gateway card's signature, the transport switch, the split under the node table), and
// builds the tab's left column (gateway card, deployment chooser, link strip, provisioning card,
// SD import card) and its node table.
//
// Made once per process by ensureMeshModel and kept in ui::mesh. Threads: the GUI thread calls
// every method unless one says otherwise; background tasks (connect loop, ticker, scan) run on a
// task group this object owns, so destroying it stops and joins them; they reach widgets only
// through RunOnUI.
#pragma once

#include <QPointer>
#include <QSplitter>
#include <QWidget>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/kit/host.h"
#include "app/ui.h"
#include "appcore/mesh_connect_loop.h"
#include "appcore/mesh_forwarder.h"
#include "appcore/mesh_frame_path.h"
#include "appcore/mesh_gateway.h"
#include "base/task_group.h"
#include "sensormesh/ble_link.h"

namespace tavix::app {

class MeshWorkspace {
 public:
  explicit MeshWorkspace(ui& u);
  ~MeshWorkspace();
  MeshWorkspace(const MeshWorkspace&) = delete;
  MeshWorkspace& operator=(const MeshWorkspace&) = delete;

  // Starts the ticker and the connect loop, once per process.
  void startMeshConnect();

  // Any thread: posts a rebuild of the gateway card and the link strip (only while "mesh" shows).
  void refreshMeshGateway();

  // Forwarding (GUI thread; the connect loop asks through requestForward).
  void startMeshForward();
  void stopMeshForward();
  void requestForward();
  bool forwarding() const;

  // Transport and card actions.
  void onMeshTransportChange(const std::string& label);
  void meshScanBLE();
  void showBLEPicker(std::vector<sensormesh::GatewayPeer> peers);
  void meshDisconnect();
  void meshReconnect();

  // One reading of everything the gateway card shows: the card is built from it and its signature
  // taken from the same reading, so a change that lands between the two is never lost.
  struct gatewayReading {
    appcore::meshConnInputs in;
    std::optional<sensormesh::Node> self;  // the gateway's own node, when the model knows it
  };
  gatewayReading readGateway();

  // Widgets.
  QWidget* meshLeftPanelBody();
  QWidget* meshGatewayPanel();
  QWidget* meshGatewayBody(const gatewayReading& r);
  QWidget* meshLinkPanel();
  QWidget* meshLinkBody();
  QWidget* meshTransportSwitchRow();
  QWidget* meshNodeTable();

  // The gateway card's host while the tab shows one; null otherwise.
  Host* gatewayHost() const { return meshGatewayHost_; }

  // Seams for tests: `connect` adjusts what the connect loop uses before it starts (the scan, the
  // link); `afterStateRead` runs right after each reading of the link state the gateway card
  // shows, so a test can change the link between that reading and whatever follows it.
  struct Hooks {
    std::function<void(appcore::MeshConnectDeps&)> connect;
    std::function<void()> afterStateRead;
  };
  Hooks hooks;

  // The split between the node table and the console, and where the user left its handle (a
  // share of the height; 0 until placed). The shell keeps both across tab switches.
  QPointer<QSplitter> meshSplit;
  double meshSplitOffset = 0;

 private:
  void refreshNow();
  // Builds the gateway card from `r` into its host and keeps the signature of what it shows.
  void showGateway(const gatewayReading& r);
  void syncTransportSwitch();

  ui& u_;
  appcore::MeshGateway& gw_;  // the window's; outlives this
  QPointer<Host> meshGatewayHost_;
  std::string meshGatewaySig_;  // the gateway card is rebuilt only when this changes
  QPointer<Host> meshLinkHost_;
  QPointer<QWidget> meshTransportSel_;
  bool meshTransportSyncing_ = false;
  std::unique_ptr<appcore::MeshForwarder> forwarder_;
  std::unique_ptr<appcore::MeshFramePath> framePath_;
  base::TaskGroup tasks_;  // last: joined before the members its tasks use go
};

// One line of the mesh tab, stamped now, to the console and the log file (the mesh log sink's
// form). Any thread.
void meshLogLine(ui& u, std::string_view level, std::string_view source, std::string_view message);

// ensureMeshModel: makes the gateway's model, the mesh log sink and the workspace once.
MeshWorkspace& ensureMeshModel(ui& u);
// On the GUI thread each time the deployment list has loaded: with TAVIX_GUI_AUTOCONNECT set,
// starts the mesh tab's link without the tab being shown.
void maybeAutoStartMesh(ui& u);

}  // namespace tavix::app
