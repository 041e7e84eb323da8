// Quitting during a relay run, in the proxy and the client role against the test relay.
//
// programQuit: the whole desktop program. Each iteration launches this binary again as a child
// ("--program"), which runs the program's own start-up (runApp, as tavix-gui's main does) with a
// fresh configuration naming its role, signed in against the fake control server of the parent,
// and starts a run ("Start tunnel") on the listed deployment. The other end of the session runs
// headless in the parent, so the run is paired as in use. Once the relay has acknowledged the run
// and both ends see each other, the parent sends SIGTERM and times until the child has exited.
// The relay must have heard the run's goodbye by then, or the case fails.
//
// sessionQuit: the session controller alone, headless, as the window's shutdown ends a live run:
// the run's context cancelled, then the controller destroyed (which joins the run's tasks).
//
//   build/release/bench/tavix_quit_bench
//   build/release/bench/tavix_quit_bench --benchmark_filter=programQuit/client
//
// The display is the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/relay/relay_tab.h"
#include "app/shell/render.h"
#include "app/shell/run_app.h"
#include "app/ui.h"
#include "appcore/session_control.h"
#include "appcore/session_support_test.h"
#include "child_process.h"
#include "fixtures/fake_control_server.h"
#include "fixtures/relay/relay.h"
#include "proxyrun/liveness.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tavix;
using appcore::testing::SessionWorld;
using appcore::testing::UIQueue;
using bench::Child;
using bench::launchSelf;
using bench::readLine;
using tavix::testing::Relay;
using testfixtures::FakeControlServer;
namespace wire = tavix::testing::wire;

// The descriptor on which the child says that its run is up.
constexpr int kReadyFD = 3;

uint8_t roleByte(appcore::Role role) {
  return role == appcore::Role::kProxy ? tavix::testing::kRoleProxy : tavix::testing::kRoleClient;
}

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

void loopbackPorts(appcore::SessionHooks& h) {
  h.adjustProxyConfig = [](proxyrun::Config& c) { c.MavlinkListen = "127.0.0.1:0"; };
  h.adjustClientConfig = [](clientrun::Config& c) {
    c.MavlinkListen = "127.0.0.1:0";
    c.RTSPListen = "127.0.0.1:0";
  };
}

// The window's side of the controller: states kept as the window would, posts run by hand.
struct Window {
  explicit Window(appcore::Role role) {
    settings.role = role;
    settings.drone.mavAddr = "127.0.0.1:9";
    appcore::SessionHooks hooks;
    hooks.post = [this](std::function<void()> fn) { ui.Post(std::move(fn)); };
    hooks.getState = [this] { return state; };
    hooks.setState = [this](appcore::RelayState s) { state = s; };
    hooks.runSettings = [this] { return settings; };
    loopbackPorts(hooks);
    controller = std::make_unique<appcore::SessionController>(
        std::move(hooks), proxyrun::NewLiveness(), nullptr, nullptr, verdict, sinkStat);
  }

  // "Start tunnel", until the relay has acknowledged the run and the window knows it.
  bool Start(const std::string& server) {
    controller->onStartRelay(std::string("dep-1"), server);
    return ui.PumpUntil(
        [&] { return state == appcore::RelayState::kRelaying && controller->cloudUp(); });
  }

  UIQueue ui;
  appcore::RelayState state = appcore::RelayState::kIdle;
  appcore::RunSettings settings;
  appcore::VerdictSlot verdict;
  appcore::SinkSlot sinkStat;
  std::unique_ptr<appcore::SessionController> controller;
};

// ---- The whole program

// Child: the desktop program, signed in; starts a run on the first listed deployment and writes
// one line to kReadyFD once the relay has acknowledged it.
int runProgram(char* argv0) {
  char* args[] = {argv0, nullptr};
  int argc = 1;
  return app::runApp(argc, args, [](app::ui& u) {
    // The endpoints' fixed local ports may be taken on this machine: the relay tab is made again
    // with loopback port 0, and the shell drawn over it.
    u.relayTab = std::make_unique<app::RelayTab>(u, appcore::SessionTimings{}, loopbackPorts);
    app::connectShell(u);
    u.relay.loadDroneConfig();
    app::render(u);
    auto* poll = new QTimer(u.win);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, u.win, [&u, poll, started = false]() mutable {
      if (!started) {
        if (u.account.selectedDeployment() == nullptr) return;
        u.relayTab->onStartRelay();
        started = true;
      }
      if (u.relay.relayState() != appcore::RelayState::kRelaying ||
          !u.relayTab->session().cloudUp()) {
        return;
      }
      poll->stop();
      (void)!::write(kReadyFD, "ready\n", 6);
    });
    poll->start();
  });
}

// A fresh configuration for the child: its role, config.json naming the fake server, and the
// tokens the server takes.
void writeMachine(const fs::path& home, const std::string& role, const std::string& serverURL) {
  fs::remove_all(home);
  fs::create_directories(home / "config" / "tavix");
  fs::create_directories(home / "kovra");
  std::ofstream(home / "config" / "tavix" / "role") << role;
  std::ofstream(home / "kovra" / "config.json")
      << R"({"servers":[{"name":"Local","url":")" << serverURL << R"("}],"active_server":"Local",)"
      << R"("drone_mavlink":"127.0.0.1:14550","drone_rtsp":"rtsp://127.0.0.1:554/"})";
  const fs::path creds = home / "kovra" / "credentials.json";
  std::ofstream(creds) << R"({"servers":{"Local":{"access_token":")"
                       << FakeControlServer::kAccessToken
                       << R"(","user_id":"user-1","user_email":"user-1@example.com"}}})";
  fs::permissions(creds, fs::perms(0600));
}

void programQuit(benchmark::State& state, appcore::Role role) {
  SessionWorld world;
  // The other end of the session, headless, so that the run quits paired as it would in use.
  const appcore::Role other =
      role == appcore::Role::kProxy ? appcore::Role::kClient : appcore::Role::kProxy;
  Window peer(other);
  if (!peer.Start(world.server().URL())) {
    state.SkipWithError("the peer's run did not reach the relay");
    return;
  }
  const fs::path home = fs::temp_directory_path() / ("tavix-quit-" + std::to_string(getpid()));
  const std::string roleWord = role == appcore::Role::kProxy ? "proxy" : "client";
  const fs::path outbox = home / "sensor-outbox.db";
  for (auto _ : state) {
    writeMachine(home, roleWord, world.server().URL());
    Child child;
    const bool launched = launchSelf(child, home, "--program", kReadyFD, [&] {
      setenv("TAVIX_SENSOR_OUTBOX", outbox.c_str(), 1);
      unsetenv("TAVIX_GUI_PREVIEW");
    });
    if (!launched || !readLine(child.out, 60s)) {
      state.SkipWithError("the child's run never came up");
      break;
    }
    if (!peer.ui.PumpUntil([&] { return peer.controller->peerUp(); })) {
      state.SkipWithError("the peer never saw the child's run");
      break;
    }
    world.relay().ClearMessages();
    const auto start = std::chrono::steady_clock::now();
    kill(child.pid, SIGTERM);
    int status = 0;
    waitpid(child.pid, &status, 0);
    const auto took = std::chrono::steady_clock::now() - start;
    child.pid = -1;
    if (world.relay().Count(Relay::OfType(roleByte(role), wire::kDisconnect)) == 0) {
      state.SkipWithError("the relay heard no goodbye");
      break;
    }
    state.SetIterationTime(seconds(took));
    world.server().ClearRequests();
  }
  fs::remove_all(home);
}

// ---- The session controller alone

void sessionQuit(benchmark::State& state, appcore::Role role) {
  SessionWorld world;
  const std::string server = world.server().URL();
  for (auto _ : state) {
    auto window = std::make_unique<Window>(role);
    if (!window->Start(server)) {
      state.SkipWithError("the run did not reach the relay");
      break;
    }
    world.relay().ClearMessages();
    const auto start = std::chrono::steady_clock::now();
    window->controller->runCancel()();
    window->controller.reset();
    const auto took = std::chrono::steady_clock::now() - start;
    if (world.relay().Count(Relay::OfType(roleByte(role), wire::kDisconnect)) == 0) {
      state.SkipWithError("the relay heard no goodbye");
      break;
    }
    state.SetIterationTime(seconds(took));
    world.server().ClearRequests();
  }
}

BENCHMARK_CAPTURE(programQuit, proxy, appcore::Role::kProxy)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(programQuit, client, appcore::Role::kClient)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sessionQuit, proxy, appcore::Role::kProxy)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sessionQuit, client, appcore::Role::kClient)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--program") return runProgram(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
