/*
 * Runs the mesh tab: it owns the connect loop, the forwarder and the Bluetooth scan, and draws the
 * gateway card and the link strip from the link's state. User actions and background tasks change
 * the shared link and then call refreshMeshGateway, which brings refreshNow onto the GUI thread to
 * read that state again and redraw. ensureMeshModel has to run before anything uses the workspace,
 * since it makes both the model and the workspace. The tasks capture the workspace, so its
 * destructor waits for them.
 */
#include "app/mesh/mesh_workspace.h"

#include <QButtonGroup>
#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>

#include "app/kit/controls.h"
#include "app/kit/icons.h"
#include "app/kit/layouts.h"
#include "app/kit/palette.h"
#include "app/kit/shapes.h"
#include "app/kit/text.h"
#include "app/mesh/mesh_cards.h"
#include "app/mesh/mesh_kit.h"
#include "app/mesh/mesh_preview.h"
#include "app/relay/relay_tab.h"
#include "app/run_on_ui.h"
#include "app/shell/server_bar.h"
#include "app/shell/signed_in_shell.h"
#include "appcore/log_file.h"
#include "appcore/mesh_conn_state.h"
#include "appcore/mesh_connect_loop.h"
#include "appcore/mesh_console.h"
#include "cliconfig/tokens.h"
#include "sensormesh/ble/default_adapter.h"

namespace tavix::app {

namespace {

using namespace std::chrono_literals;
using mesh::q;

constexpr const char* kAutoConnectEnv = "TAVIX_GUI_AUTOCONNECT";

// A variable that is set but empty counts as off; any other value turns auto-connect on, even "0".
bool autoConnect() {
  const char* v = std::getenv(kAutoConnectEnv);
  return v && *v;
}

bool roleLive(const ui& u) { return u.relay.live(); }

// Two readings with the same signature count as the same card, so whatever meshGatewayBody starts
// to draw from a reading must also change this string, or refreshNow will leave the old card
// standing.
std::string gatewaySig(const MeshWorkspace::gatewayReading& r) {
  return appcore::gatewayBodySig(appcore::meshConnState(r.in), r.in, r.self, mesh::hostOS());
}

// The tab's transport switch: a horizontal pair of radio buttons, one always selected.
class transportSwitch : public QWidget {
 public:
  explicit transportSwitch(std::function<void(const std::string&)> onChange) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    for (const char* label : {"USB cable", "Bluetooth"}) {
      auto* b = radioButton(label);
      group_->addButton(b);
      row->addWidget(b);
    }
    row->addStretch(1);
    // One change toggles two buttons, the old one off and the new one on, and only the second is
    // reported. A change made through select() arrives here too, so the receiver has to tell it
    // from a click.
    connect(group_, &QButtonGroup::buttonToggled, this, [this, onChange](auto* b, bool on) {
      if (on) onChange(buttonLabel(b).toStdString());
    });
  }
  // Empty while no button is checked, which differs from either label, so syncTransportSwitch then
  // selects the active transport.
  std::string selected() const {
    auto* b = group_->checkedButton();
    return b ? buttonLabel(b).toStdString() : std::string();
  }
  void select(const std::string& label) {
    for (auto* b : group_->buttons()) {
      if (buttonLabel(b).toStdString() == label) b->setChecked(true);
    }
  }

 private:
  QButtonGroup* group_;
};

}  // namespace

void meshLogLine(ui& u, std::string_view level, std::string_view source, std::string_view message) {
  appcore::logLine l{appcore::meshClock(std::chrono::system_clock::now()), std::string(level),
                     std::string(source), std::string(message)};
  // The file line is made first because the next line moves l away.
  appcore::writeLogLine(appcore::meshFileLine(l));
  u.appendLog(std::move(l));
}

// Can be called again and again: the logger is set only when ensureModel reports true, and the
// workspace and the relay hooks are made only while u.mesh is empty. The relay tab must therefore
// exist by the time the workspace is made for the two to be joined.
MeshWorkspace& ensureMeshModel(ui& u) {
  appcore::MeshGateway& gw = *u.meshGateway;
  if (gw.ensureModel(autoConnect())) {
    gw.link()->SetLogger(
        [&u](std::string_view level, std::string_view source, std::string_view message) {
          meshLogLine(u, level, source, message);
        });
  }
  if (!u.mesh) {
    u.mesh = std::make_unique<MeshWorkspace>(u);
    if (!qEnvironmentVariableIsEmpty("TAVIX_GUI_SCREENSHOT") &&
        qgetenv("TAVIX_GUI_SCREENSHOT_TAB") == "mesh") {
      // A still picture: sample nodes, no link attempts that would rewrite them (the connect
      // loop counts as started, so it never starts).
      mesh::fillPreviewModel(*gw.meshModel(), gw.now());
      gw.meshLink().paused = false;
      (void)gw.beginConnecting();
    }
    if (u.relayTab) {
      // The relay run and the mesh forwarder hand the sensor queues over to each other.
      auto& h = u.relayTab->hooks;
      // The hooks look u.mesh up at each call instead of keeping a pointer to one workspace, so
      // they must not run while it is empty.
      h.stopMeshForward = [&u] { u.mesh->stopMeshForward(); };
      h.startMeshForward = [&u] { u.mesh->startMeshForward(); };
      h.meshGatewayConnected = [&u] {
        return u.meshGateway->connView().state == appcore::meshConn::kConnected;
      };
      h.refreshMeshGateway = [&u] { u.mesh->refreshMeshGateway(); };
    }
  }
  return *u.mesh;
}

// Starts the link before the tab is ever opened; without auto-connect the loop waits until
// meshGatewayPanel is first built.
void maybeAutoStartMesh(ui& u) {
  if (!autoConnect()) return;
  ensureMeshModel(u).startMeshConnect();
}

// Only wires things up; no link is tried until startMeshConnect. The forwarder and the frame path
// get the same two channels, which is how they are joined.
MeshWorkspace::MeshWorkspace(ui& u) : u_(u), gw_(*u.meshGateway) {
  appcore::MeshForwarderHooks fh;
  fh.post = [](std::function<void()> fn) { RunOnUI(std::move(fn)); };
  fh.roleLive = [&u] { return roleLive(u); };
  fh.target = [&u]() -> std::optional<appcore::meshForwardTarget> {
    const auto* dep = u.account.selectedDeployment();
    if (dep == nullptr) {
      return std::nullopt;
    }
    // Trailing slashes are cut one by one, so "host//" becomes "host" and a path can be added with
    // a single slash.
    std::string server = u.account.server();
    while (server.ends_with('/')) server.pop_back();
    return appcore::meshForwardTarget{dep->ID, server};
  };
  fh.refreshGateway = [this] { refreshMeshGateway(); };
  fh.serverCallEnded = [&u](const appcore::ServerCall& call) { serverCallEnded(u, call); };
  forwarder_ = std::make_unique<appcore::MeshForwarder>(gw_.meshCloudUp(), gw_.meshObsCh(),
                                                        gw_.meshLocCh(), std::move(fh));
  framePath_ = std::make_unique<appcore::MeshFramePath>(
      gw_.meshLink(), gw_.meshModel(), gw_.meshObsCh(), gw_.meshLocCh(),
      appcore::MeshFramePathHooks{
          .appendLog = [&u](const appcore::logLine& l) { u.appendLog(l); },
          .writeLogLine = [](std::string_view line) { appcore::writeLogLine(line); },
          .roleLive = [&u] { return roleLive(u); },
          .forwarding = [this] { return forwarder_->Forwarding(); },
          .now = nullptr});
}

// The order matters. The forwarder and the link are ended first, then the tasks are cancelled and
// waited for, because they use this object's members until they return. The logger goes last, as a
// scan that is just finishing still logs through the link.
MeshWorkspace::~MeshWorkspace() {
  forwarder_->Stop();
  appcore::dropMeshLink(gw_.meshLink());
  tasks_.Cancel();
  tasks_.Wait();
  gw_.link()->SetLogger(nullptr);
}

// Each build of the panel calls this, and beginConnecting lets only the first call through, so
// there is one loop and one ticker.
void MeshWorkspace::startMeshConnect() {
  if (!gw_.beginConnecting()) return;
  // Redraws every second even when the link reports nothing, since the count of nodes heard
  // depends on the clock. SleepFor returns false once the context is cancelled, which ends the
  // task.
  tasks_.Go([this](const base::Context& ctx) {
    while (ctx.SleepFor(1s)) refreshMeshGateway();
  });
  auto deps = appcore::MeshConnectDeps::USB(gw_.link());
  deps.runBLE = [link = gw_.link()](
                    const sensormesh::GatewayPeer& peer, std::shared_ptr<sensormesh::Model> m,
                    const sensormesh::FrameCallback& onFrame, const base::Context& stop) {
    return sensormesh::ble::RunBLE(link, peer, std::move(m), onFrame, stop);
  };
  deps.refresh = [this] { refreshMeshGateway(); };
  deps.startForward = [this] { requestForward(); };
  deps.onFrame = [this](const sensormesh::Frame& f) { framePath_->OnFrame(f); };
  // Runs after the defaults are filled in and before deps moves into the task, so the hook can
  // replace any of them.
  if (hooks.connect) hooks.connect(deps);
  tasks_.Go([this, deps = std::move(deps)](const base::Context& ctx) {
    appcore::runMeshConnectLoop(ctx, gw_.meshLink(), gw_.meshModel(), deps);
  });
}

void MeshWorkspace::requestForward() { forwarder_->RequestStart(); }
void MeshWorkspace::startMeshForward() { forwarder_->Start(); }
void MeshWorkspace::stopMeshForward() { forwarder_->Stop(); }
bool MeshWorkspace::forwarding() const { return forwarder_->Forwarding(); }

// Background tasks may call this: widgets are touched only in refreshNow, on the GUI thread.
void MeshWorkspace::refreshMeshGateway() {
  RunOnUI([this] { refreshNow(); });
}

MeshWorkspace::gatewayReading MeshWorkspace::readGateway() {
  gatewayReading r{gw_.connInputs(), std::nullopt};
  if (const auto& model = gw_.meshModel()) r.self = model->SelfNode();
  // The hook runs once the reading is complete, so a link change made in it is missing from r and
  // shows only at a later refresh.
  if (hooks.afterStateRead) hooks.afterStateRead();
  return r;
}

// The signature and the card must come from the same reading. Were the signature taken from a
// newer one, a change in between would be recorded as shown, and refreshNow would keep the
// outdated card.
void MeshWorkspace::showGateway(const gatewayReading& r) {
  meshGatewaySig_ = gatewaySig(r);
  meshGatewayHost_->setChild(meshGatewayBody(r));
}

// Does nothing while another tab is open; that loses no change, because building the panels reads
// the state afresh. The gateway card is replaced only when its signature differs, so the ticker
// leaves its button alone, while the link strip, which has no button, is rebuilt each time.
void MeshWorkspace::refreshNow() {
  if (u_.tabKey != appcore::TabKey::kMesh) return;
  syncTransportSwitch();
  if (meshGatewayHost_) {
    const gatewayReading r = readGateway();
    if (gatewaySig(r) != meshGatewaySig_) showGateway(r);
  }
  if (meshLinkHost_) meshLinkHost_->setChild(meshLinkBody());
}

void MeshWorkspace::syncTransportSwitch() {
  auto* sw = static_cast<transportSwitch*>(meshTransportSel_.data());
  const std::string label = appcore::activeTransportLabel(gw_.meshLink());
  if (!sw || sw->selected() == label) return;
  // select() calls onMeshTransportChange before it returns, and the flag marks that call as an
  // update of the display, not a choice by the user.
  meshTransportSyncing_ = true;
  sw->select(label);
  meshTransportSyncing_ = false;
}

QWidget* MeshWorkspace::meshTransportSwitchRow() {
  if (!meshTransportSel_) {
    meshTransportSel_ =
        new transportSwitch([this](const std::string& l) { onMeshTransportChange(l); });
  }
  syncTransportSwitch();
  return tightColumn(4, {eyebrow("Connection", colT3), meshTransportSel_});
}

void MeshWorkspace::onMeshTransportChange(const std::string& label) {
  if (meshTransportSyncing_) return;
  const bool wantBLE = label == "Bluetooth";
  // Choosing the transport already in use stops here, so it neither resets the link nor starts
  // another scan.
  if (wantBLE == gw_.meshLink().bleSelected.load()) return;
  if (wantBLE) {
    appcore::selectBLETransport(gw_.meshLink());
    refreshMeshGateway();
    // Bluetooth still needs a gateway to be picked, so choosing it goes straight on to a scan.
    meshScanBLE();
  } else {
    appcore::selectUSBTransport(gw_.meshLink(), gw_.meshModel().get());
    refreshMeshGateway();
  }
}

void MeshWorkspace::meshScanBLE() {
  // exchange sets the flag and returns its old value in one step, so two calls can't both see it
  // clear.
  if (gw_.meshLink().bleScanning.exchange(true)) return;  // one scan at a time
  gw_.meshLink().started = true;
  gw_.meshLink().bleNote.store(nullptr);
  refreshMeshGateway();
  // The scan blocks, so it runs as a task. It does not look at its context, so after a Cancel the
  // destructor waits until ScanBLE returns.
  tasks_.Go([this](const base::Context&) {
    auto peers = sensormesh::ble::ScanBLE(8s);
    // A failure or an empty result shows under the gateway card (never in a modal box) and goes
    // to the console and the log file like every other Bluetooth line.
    if (auto note = appcore::endBLEScan(gw_.meshLink(), peers)) {
      gw_.link()->logMessage(note->failed ? "error" : "info", "ble", note->text);
    }
    RunOnUI([this, peers = std::move(peers)]() mutable {
      // The card is refreshed before the dialog opens, so it already shows the scan's end behind
      // the list of gateways.
      refreshNow();
      if (peers && !peers->empty()) showBLEPicker(std::move(*peers));
    });
  });
}

void MeshWorkspace::showBLEPicker(std::vector<sensormesh::GatewayPeer> peers) {
  // Strongest signal first: RSSI is negative, so -60 dBm comes before -85.
  std::sort(peers.begin(), peers.end(), [](auto& a, auto& b) { return a.RSSI > b.RSSI; });
  auto* dlg = new QDialog(u_.win);
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setWindowTitle("Connect over Bluetooth");
  auto* col = new QVBoxLayout(dlg);
  for (const auto& p : peers) {
    auto* b =
        pushButton(q(appcore::meshPeerLabel(p) + "   ·   " + std::to_string(p.RSSI) + " dBm"));
    b->setStyleSheet("text-align: left; padding: 6px 10px");
    // Each button keeps its own copy of the peer, because the list is gone by the time of the
    // click; the dialog is shown without waiting for an answer.
    QObject::connect(b, &QPushButton::clicked, dlg, [this, dlg, p] {
      appcore::pickBLEPeer(gw_.meshLink(), p);
      // With WA_DeleteOnClose, close() only schedules the delete, so this handler and its captures
      // last through the refresh below.
      dlg->close();
      refreshMeshGateway();
    });
    col->addWidget(b);
  }
  auto* cancel = pushButton("Cancel");
  QObject::connect(cancel, &QPushButton::clicked, dlg, &QDialog::close);
  col->addWidget(cancel);
  dlg->show();
}

void MeshWorkspace::meshDisconnect() {
  // The appcore:: prefix is needed, as the bare name would find this method instead.
  appcore::meshDisconnect(gw_.meshLink(), gw_.meshModel().get(), [this] { stopMeshForward(); });
  refreshMeshGateway();
}

void MeshWorkspace::meshReconnect() {
  appcore::meshReconnect(gw_.meshLink(), gw_.meshModel().get());
  refreshMeshGateway();
}

QWidget* MeshWorkspace::meshGatewayPanel() {
  startMeshConnect();
  if (!meshGatewayHost_) meshGatewayHost_ = new Host;
  // Drawn without comparing signatures, since refreshes were skipped while another tab was open.
  showGateway(readGateway());
  return tightColumn(10, {meshTransportSwitchRow(), meshGatewayHost_});
}

QWidget* MeshWorkspace::meshLinkPanel() {
  if (!meshLinkHost_) meshLinkHost_ = new Host;
  meshLinkHost_->setChild(meshLinkBody());
  return meshLinkHost_;
}

QWidget* MeshWorkspace::meshLeftPanelBody() {
  // Stays null without a relay tab, and the column is then built without that row.
  QWidget* deployments = u_.relayTab ? u_.relayTab->deploymentSelect() : nullptr;
  // The provisioning card may outlive the workspace (a replaced column waits for its deferred
  // delete), so it holds the gateway, not the workspace.
  QWidget* col =
      tightColumn(13, {meshGatewayPanel(), deployments, meshLinkPanel(),
                       mesh::newMeshProvisionWidget(u_.meshGateway), mesh::meshSDImport(u_)});
  // Only the column scrolls; the server bar sits outside the scroll area and stays in view.
  QWidget* scroll = vScroll(inset(col, 16, 16, kColumnSideInset, kColumnSideInset));
  return border(nullptr, hostServerBar(u_), nullptr, nullptr, scroll);
}

// The transport and the clock are passed as functions, not values, so a table already on screen
// follows a later switch between USB and Bluetooth.
QWidget* MeshWorkspace::meshNodeTable() {
  // The table may outlive the workspace (a replaced column waits for its deferred delete), so it
  // holds the gateway, not the workspace.
  return mesh::newMeshNodeTableWidget(
      gw_.meshModel(), [gw = u_.meshGateway](const sensormesh::Node& n) { gw->forgetNode(n); },
      [gw = u_.meshGateway] { return gw->meshLink().bleSelected.load(); },
      [gw = u_.meshGateway] { return gw->now(); });
}

}  // namespace tavix::app
