// The mesh tab's left column alone in a window, with its own gateway state and settings folder,
// and a stand-in for the machine's USB scan that finds the project's fake radio only when the
// test lets a scan through.
#pragma once

#include <QApplication>
#include <QMainWindow>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "app/mesh/mesh_workspace.h"
#include "app/run_on_ui.h"
#include "app/ui.h"
#include "appcore/mesh_connect_loop.h"
#include "cliconfig/support_test.h"
#include "fixtures/mesh_radio/fake_radio.h"

namespace tavix::app::testing {

// Each USB scan of the connect loop waits here until the test lets one through, then finds the
// radio on `port`. Once opened for good (when the test ends) scans return at once and find
// nothing, so the loop's task never outlives the test waiting here or opens a port that is gone.
class scanGate {
 public:
  explicit scanGate(std::string port) : port_(std::move(port)) {}

  sensormesh::GatewayScan scan() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return passes_ > 0 || open_; });
    --waiting_;
    if (open_) return {sensormesh::ScanNoPorts, "", std::nullopt};
    --passes_;
    return {sensormesh::ScanFound, port_, std::nullopt};
  }

  // Lets one scan through, now or when the next one starts.
  void pass() {
    std::lock_guard lock(mu_);
    ++passes_;
    cv_.notify_all();
  }

  // A scan is held at the gate.
  bool holding() {
    std::lock_guard lock(mu_);
    return waiting_ > 0;
  }

  void openForGood() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  const std::string port_;
  std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  int passes_ = 0;
  bool open_ = false;
};

struct meshColumnWindow {
  // The connect loop, once the column is first built, scans through `gate`.
  explicit meshColumnWindow(std::shared_ptr<scanGate> gate = nullptr, QSize size = {520, 1400})
      : gate_(std::move(gate)) {
    fx.env().Set("XDG_CONFIG_HOME", fx.dir().c_str());
    u.tabKey = appcore::TabKey::kMesh;
    MeshWorkspace& mesh = ensureMeshModel(u);
    if (gate_) {
      mesh.hooks.connect = [g = gate_](appcore::MeshConnectDeps& d) {
        d.scan = [g] { return g->scan(); };
      };
    }
    win.resize(size);
  }
  ~meshColumnWindow() {
    if (gate_) gate_->openForGood();
    u.shutdown();
  }

  // Builds the column afresh, as showing the tab does, and puts it in the window.
  QWidget* open() {
    QWidget* col = u.mesh->meshLeftPanelBody();
    win.setCentralWidget(col);
    win.show();
    return col;
  }

  MeshWorkspace& mesh() { return *u.mesh; }
  appcore::MeshLinkState& link() { return u.meshGateway->meshLink(); }

  cliconfig::testing::ConfigFixture fx;
  uiThreadGate uiGate;
  QMainWindow win;
  ui u{qApp, &win};

 private:
  std::shared_ptr<scanGate> gate_;
};

// The column with the project's fake radio on a pseudo-terminal behind the gate: each scan the test
// lets through finds the radio.
struct meshColumnWithRadio {
  tavix::testing::mesh::FakeRadio gateway;
  std::shared_ptr<scanGate> gate = std::make_shared<scanGate>(gateway.SlavePath());
  meshColumnWindow w{gate};
};

}  // namespace tavix::app::testing
