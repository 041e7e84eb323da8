#include "app/ui.h"

#include <utility>

#include "app/mesh/mesh_workspace.h"
#include "app/relay/console_view.h"
#include "app/relay/relay_tab.h"
#include "app/run_on_ui.h"
#include "appcore/log_file.h"
#include "appcore/log_line.h"
#include "clilog/clilog.h"

namespace tavix::app {

ui::ui(QApplication* application, QMainWindow* window)
    : app(application),
      win(window),
      meshGateway(std::make_shared<appcore::MeshGateway>()),
      consoleLog(std::make_unique<appcore::ConsoleLog>(
          [this] { RunOnUI([this] { rebuildConsoleBody(*this); }); })),
      consoleFeed([this](std::string_view line) { appendLog(appcore::parseLogLine(line)); }) {
  relayTab = std::make_unique<RelayTab>(*this);
}

ui::~ui() {
  shutdown();
  // The relay session's tasks end (and are joined) before the fields they use go.
  relayTab.reset();
}

void ui::emitLogLine(std::string_view line) {
  appcore::writeLogLine(line);
  if (consoleFeed) consoleFeed(line);
}

void ui::startLogPlumbing(const appcore::logTimings& timings) {
  sink_ = std::make_unique<appcore::logSink>();
  // The logger hands over each line without its line end; the sink holds chunks as written, one
  // line each.
  clilog::SetSink([sink = sink_.get()](std::string_view line) {
    std::string chunk;
    chunk.reserve(line.size() + 1);
    chunk.append(line);
    chunk.push_back('\n');
    sink->Write(chunk);
  });
  auto emit = [this](std::string_view line) { emitLogLine(line); };
  logDrain_.Go([sink = sink_.get(), emit](const base::Context& ctx) {
    appcore::drainLogSink(ctx, *sink, emit);
  });
  tasks.Go([sink = sink_.get(), emit, timings](const base::Context& ctx) {
    appcore::reportDroppedLines(ctx, *sink, emit, timings);
  });
}

void ui::shutdown() {
  if (relayTab && relayTab->session().runLaunched()) relayTab->session().runCancel()();
  sim.stopEmitters();
  appcore::dropMeshLink(meshGateway->meshLink());
  mesh.reset();         // stops mesh forwarding and joins its tasks while the window still exists
  account.dropProbe();  // cancels and joins the probe while the window it posts to still exists
  tasks.Cancel();
  tasks.Wait();
  meshGateway->closeQueues();
  stopLogDrain();
}

void ui::stopLogDrain() {
  if (!sink_) return;
  // The drain writes out every line still queued before it ends. A task still running (the relay
  // run's, joined only when the relay tab goes) may log meanwhile: its line waits for the drain,
  // then goes straight to the log file and the console, and standard error takes over only after
  // that, so the file keeps the order of logging.
  std::unique_lock handover(handoverMu_);
  clilog::SetSink([this](std::string_view line) {
    std::lock_guard wait(handoverMu_);
    emitLogLine(line);
  });
  logDrain_.Cancel();
  logDrain_.Wait();
  handover.unlock();
  clilog::ResetSink();
  sink_.reset();
}

}  // namespace tavix::app
