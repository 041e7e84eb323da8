// ui: the desktop program's one record of window state.
//
// Made once by main() before the window shows and passed by reference to every screen builder,
// callback and background task; it lives until the process ends. Screens are not updated in
// place: each changing part of the window sits in a Host whose one child is replaced by a fresh
// tree built from these fields.
//
// Threads. The GUI thread owns every widget and every field below that is neither atomic nor
// under a lock. Background tasks never touch those: they copy what they need when they start and
// hand results back with RunOnUI (app/run_on_ui.h). Atomic fields are read and written with
// single loads and stores from any thread; locked groups say which lock guards them. Background
// tasks are started on `tasks`, so quitting cancels and joins them before the widgets go.
#pragma once

#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QSplitter>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/host.h"
#include "appcore/account_refetch.h"
#include "appcore/console_model.h"
#include "appcore/emitter_slots.h"
#include "appcore/log_sink.h"
#include "appcore/mesh_link_state.h"
#include "appcore/names.h"
#include "appcore/probe.h"
#include "appcore/relay_run.h"
#include "appcore/ui_types.h"
#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/task_group.h"
#include "protocol/sensor.h"
#include "serverapi/records.h"

namespace tavix::sensormesh {
class Model;
struct GatewayScan;
struct GatewayPeer;
}  // namespace tavix::sensormesh

namespace tavix::app {

class RelayTab;
class MeshWorkspace;

using WallTime = std::chrono::system_clock::time_point;

struct ui {
  ui(QApplication* application, QMainWindow* window);
  ~ui();
  ui(const ui&) = delete;
  ui& operator=(const ui&) = delete;

  // ---- Window
  QApplication* app = nullptr;  // opens URLs, owns the clipboard and the theme
  QMainWindow* win = nullptr;   // the one main window; parent of every dialog

  // ---- Relay session
  // The role, the relay state (any thread reads it; the mesh link task does), the drone link
  // settings and what a proxy run reports (appcore/relay_run.h). The run's own figures are its
  // controller's: relayTab->session().
  appcore::RelayRun relay;

  // ---- Account
  bool signedIn = false;
  std::string userEmail;
  std::string userName;  // display name from the profile; empty until fetched
  std::string server;    // base URL of the active control server
  std::vector<serverapi::Deployment> deployments;
  int selectedDep = -1;  // index into deployments; -1 when none
  // Id of the selected deployment: a reloaded list selects it again wherever it now stands.
  std::string selectedDepID;
  int64_t deploymentLoadGen = 0;  // the newest deployment load; an older one's list is dropped
  std::vector<serverapi::Org> orgs;

  // ---- Shell hosts and tab
  QPointer<Host> bodyHost;       // role choice, sign-in or shell workspace
  QPointer<Host> chromeHost;     // top bar of the signed-in shell; empty elsewhere
  QPointer<QWidget> shellHost;   // chrome host on top of the body host
  std::string tabKey = "relay";  // "relay", "mesh" or "sim"
  QPointer<Host> workspaceHost;

  // ---- Mesh workspace (owned by the mesh tab, app/mesh/)
  std::shared_ptr<sensormesh::Model> meshModel;  // made once by ensureMeshModel, never replaced
  bool meshConnecting = false;
  QPointer<Host> meshGatewayHost;
  std::string meshGatewaySig;  // the gateway card is rebuilt only when this changes
  QPointer<Host> meshLinkHost;
  // The link's shared flags (pause, transport, chosen peer, failed scan, last frame, the stop of
  // the running link) and the cloud flag; any thread.
  appcore::MeshLinkState meshLink;
  std::atomic<bool>& meshCloudUp = meshLink.cloudUp;  // also written by the relay run's hook
  QPointer<QSplitter> meshSplit;
  double meshSplitOffset = 0;
  std::shared_ptr<base::BoundedQueue<protocol::SensorObservation>> meshObsCh;
  std::shared_ptr<base::BoundedQueue<protocol::LocationReport>> meshLocCh;
  // The mesh tab's own state and tasks (forwarder, connect loop, frame path); made with the model.
  std::unique_ptr<MeshWorkspace> mesh;
  QPointer<QWidget> meshTransportSel;
  bool meshTransportSyncing = false;

  // ---- Panel hosts
  QPointer<Host> tabBarHost;
  QPointer<Host> roleStripHost;
  QPointer<Host> accountHost;
  QPointer<Host> serverBarHost;
  QPointer<Host> relayLeftHost;

  // ---- Control-server probe
  appcore::ConnStatus connState = appcore::ConnStatus::kConnecting;
  std::chrono::nanoseconds connRTT{0};  // zero when none
  // The one probe at a time. It keeps its generation and cancel function under its own lock and
  // drops the results of a probe it replaced. Made on first use.
  std::unique_ptr<appcore::ServerProbe> probe;
  // A rejected token found while a relay run is live waits here until the run ends.
  appcore::ReauthGate reauth;
  // Account fetches that failed for want of a usable token or of an answer, made again once the
  // probe finds the server answering.
  appcore::AccountRefetch refetch;

  // ---- More hosts
  QPointer<Host> statusHost;
  // Survives rebuilds of the workspace around it: park it (parkWidget) before the tree that
  // holds it is replaced.
  QPointer<Host> consoleHost;
  QPointer<QWidget> activePopup;

  // ---- Sign-in
  std::string signInPhase;  // "", "waiting" or "paste"
  QPointer<Host> signInCardHost;
  std::string signInErr;
  std::string signInURL;

  // ---- Console
  // The newest 300 lines behind their own lock; appending (any thread) schedules at most one
  // console rebuild per 120 ms.
  std::unique_ptr<appcore::ConsoleLog> consoleLog;
  void appendLog(appcore::logLine line) { consoleLog->appendLog(std::move(line)); }
  std::string logFilter = "all";
  std::string logSearch;
  QPointer<QWidget> consoleBody;
  QPointer<QWidget> consoleScroll;

  // ---- Relay tab: the session's controller and the relay column (app/relay/relay_tab.h)
  std::unique_ptr<RelayTab> relayTab;

  // ---- Simulator tab
  // Each holds its emitter's cancel function while that emitter runs (appcore/emitter_slots.h).
  appcore::EmitterSlot camCancel;
  appcore::EmitterSlot mfCancel;
  appcore::EmitterSlot vfCancel;
  bool cameraIR = false;
  // Where the operator pads send: the client role's listener for a ground station's MAVLink
  // (tests point it at their own socket).
  std::string padTarget = "127.0.0.1:14551";

  // ---- Window frame
  // The root of the window: the background under the shell host, which puts the chrome host on
  // top of the body host, in a scroller that shows bars only when the window is smaller than
  // what the screen needs (the window never exceeds its screen). Stores the new shell host in
  // shellHost. The two hosts must exist.
  QWidget* windowContent();
  // Resizes the window to `size` (device-independent pixels) or, when that exceeds the available
  // area of its screen less the window's frame, to that area, and moves the frame inside it when
  // the window is shown. Nothing without a window.
  void fitWindow(QSize size);
  // Makes the chrome host hold exactly `chrome` (or nothing).
  void setChrome(QWidget* chrome);

  // Opens the link in the system browser; a text that is not a valid URL is ignored silently.
  void openDocs(const std::string& raw);

  // ---- Log plumbing
  // Writes the line to the log file, then hands it to the console (consoleFeed). Called on the
  // drain task and the dropped-lines reporter; any thread.
  void emitLogLine(std::string_view line);
  // Set once before the drain starts; called with each log line on the drain task.
  std::function<void(std::string_view line)> consoleFeed;
  // Makes a sink of 4096 lines the process logger's output and starts the drain and the
  // dropped-lines reporter on `tasks`. GUI thread, once, after the log file is open.
  void startLogPlumbing(const appcore::logTimings& timings = {});

  // ---- Background work
  // Owner of every background task of the window. Start tasks with tasks.Go(fn); fn gets a
  // context that ends when the program quits.
  base::TaskGroup tasks;

  // Quitting: cancels every run and task, points the process logger back at standard error and
  // joins the tasks. GUI thread, once, after the event loop returned and before the widgets go.
  void shutdown();

 private:
  std::unique_ptr<appcore::logSink> sink_;
};

}  // namespace tavix::app
