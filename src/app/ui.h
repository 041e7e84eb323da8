// ui: the desktop program's window record and the composition root of its state.
//
// Made once by runApp (app/shell/run_app.h) before the window shows and passed by reference to
// the screen builders, callbacks and background tasks; it lives until the process ends. It keeps
// what is purely the window's: the main window and its frame (app/window_frame.h), the hosts
// whose one child is replaced by a fresh tree when that part of the window changes, the tab shown,
// the console's view (level filter, search text, list) and the one pop-up. Every other piece of
// desktop state has one owner, an appcore class held here and read from there: the account and
// sign-in, the relay run and drone link (through the relay tab), the mesh workspace and its link,
// the simulator tab's emitters and pads (`sim`), the console's lines (`consoleLog`). Each owner's
// header says which threads call it and what it returns on failure; nothing here fails.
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
#include "app/window_frame.h"
#include "appcore/account.h"
#include "appcore/console_model.h"
#include "appcore/log_sink.h"
#include "appcore/mesh_gateway.h"
#include "appcore/names.h"
#include "appcore/relay_run.h"
#include "appcore/sim_tab_state.h"
#include "appcore/tab_key.h"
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
  QApplication* app = nullptr;  // the application the window runs in
  QMainWindow* win = nullptr;   // the one main window; parent of every dialog

  // ---- Relay session
  // The role, the relay state (any thread reads it; the mesh link task does), the drone link
  // settings and what a proxy run reports (appcore/relay_run.h). The run's own figures are its
  // controller's: relayTab->session().
  appcore::RelayRun relay;

  // ---- Account
  // Who is signed in to which control server, the deployments and organisations listed for them,
  // the selected deployment, the control-server probe and the sign-in card's phase
  // (appcore/account.h). Widgets read it and call its changes.
  appcore::Account account;

  // ---- Shell hosts and tab
  WindowFrame frame{win};  // the body and chrome hosts, and the window kept within its screen
  appcore::TabKey tabKey = appcore::TabKey::kRelay;
  QPointer<Host> workspaceHost;  // the current tab's workspace; none before the shell exists

  // ---- Mesh workspace (app/mesh/)
  // The field gateway's state (node model, link flags, companion link, record queues, cloud
  // flag), made with the window: the relay run takes the record queues and sets the cloud flag
  // whether or not the mesh tab was ever shown. Widgets that may outlive the workspace share it.
  std::shared_ptr<appcore::MeshGateway> meshGateway;
  // The mesh tab's tasks, hosts and visual state (forwarder, connect loop, frame path, cards,
  // split); made by ensureMeshModel when the tab is first needed.
  std::unique_ptr<MeshWorkspace> mesh;
  // How the SD import card asks for a capture file: the path chosen, empty when the user
  // cancelled. Unset, the card opens its file dialog over `parent`; tests answer here instead of
  // racing a modal dialog.
  std::function<QString(QWidget* parent)> chooseSDCapture;

  // ---- Panel hosts (each none until its panel is first built)
  QPointer<Host> tabBarHost;
  QPointer<Host> roleStripHost;  // the role strip at the top of the relay tab's left column
  QPointer<Host> accountHost;
  QPointer<Host> serverBarHost;
  QPointer<Host> relayLeftHost;  // the relay tab's scrolled left column; none on other tabs

  // ---- Control-server probe
  // Held by `account`: its connection state and round trip, the one probe at a time, the
  // held-back re-authentication and the fetches owed again.

  // ---- More hosts
  QPointer<Host> statusHost;
  // Survives rebuilds of the workspace around it: park it (parkWidget) before the tree that
  // holds it is replaced.
  QPointer<Host> consoleHost;
  // The window's one pop-up (the deployment and organisation menus); a choice hides it.
  QPointer<QWidget> activePopup;

  // ---- Sign-in
  // The card's phase, error line and link are `account`'s; this is where the card is drawn.
  QPointer<Host> signInCardHost;

  // ---- Console
  // The newest 300 lines behind their own lock; appending (any thread) schedules at most one
  // console rebuild per 120 ms.
  std::unique_ptr<appcore::ConsoleLog> consoleLog;
  void appendLog(appcore::logLine line) { consoleLog->appendLog(std::move(line)); }
  appcore::LogFilter logFilter = appcore::LogFilter::kAll;
  std::string logSearch;
  QPointer<QWidget> consoleBody;  // the scrolled list of rows; none until the console is built

  // ---- Relay tab: the session's controller and the relay column (app/relay/relay_tab.h)
  std::unique_ptr<RelayTab> relayTab;

  // ---- Simulator tab: its emitters' slots, the camera mode and where its pads send
  appcore::SimTabState sim;

  // ---- Log plumbing
  // Set once before the drain starts; called with each log line on the drain task (while
  // quitting, also on the task that logged it), after the line went to the log file. Never logs.
  std::function<void(std::string_view line)> consoleFeed;
  // Makes a sink of 4096 lines the process logger's output and starts its drain (stopped last
  // by shutdown()) and the dropped-lines reporter (on `tasks`). GUI thread, once, after the log
  // file is open.
  void startLogPlumbing(const appcore::logTimings& timings = {});

  // ---- Background work
  // Owner of every background task of the window. Start tasks with tasks.Go(fn); fn gets a
  // context that ends when the program quits.
  base::TaskGroup tasks;

  // Quitting: cancels every run and task and joins the tasks, then stops the log drain once it
  // has written every line logged so far and points the process logger back at standard error.
  // GUI thread, once, after the event loop returned and before the widgets go.
  void shutdown();

 private:
  // Writes the line to the log file, then hands it to the console (consoleFeed). Called on the
  // drain task and the dropped-lines reporter; any thread.
  void emitLogLine(std::string_view line);
  // The last step of quitting; see shutdown().
  void stopLogDrain();

  std::unique_ptr<appcore::logSink> sink_;
  // The drain alone, apart from `tasks`: it ends after the window's other tasks, so the lines
  // they log on their way out are written too.
  base::TaskGroup logDrain_;
  // Held by the quit while the drain writes out its queue; a line logged meanwhile waits on it.
  std::mutex handoverMu_;
};

}  // namespace tavix::app
