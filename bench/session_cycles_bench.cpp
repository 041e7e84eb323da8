// Memory kept per relay run: the desktop program's session controller, headless, started and
// stopped again and again against the test relay (connection details from the fake control
// server), as "Start tunnel" / "Stop tunnel" would: in the proxy role, in the proxy role with a
// camera pushing RTP to its sink (every run opens a video tunnel through the relay), and in the
// client role.
//
// A cycle starts a run, waits until the relay has acknowledged it (the link shows the relay up)
// and, with the camera, until the relay has carried 50 of its packets; then it stops the run and
// waits until the run has ended and let go of everything (the controller hands the sensor queues
// back to the mesh forwarder only then). The figures are read after the first, the tenth and the
// last cycle: resident memory (RSS), the heap the allocator has handed out and not got back (all
// arenas), threads and open descriptors. What grows with the number of runs after the first ten
// is what each run leaves behind; RSS also holds allocator caches and arena growth, the heap
// figure only live allocations. Run each case in a process of its own:
//
//   build/release/bench/tavix_session_cycles_bench --benchmark_filter=sessionCycles/proxy/
//   build/release/bench/tavix_session_cycles_bench --benchmark_filter=sessionCycles/proxy_video/
//   build/release/bench/tavix_session_cycles_bench --benchmark_filter=sessionCycles/client/
//
// The relay and the fake control server live in the same process; their records of messages and
// requests are cleared after every cycle so that they do not count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "appcore/session_control.h"
#include "appcore/session_support_test.h"
#include "base/net.h"
#include "fixtures/heap_in_use.h"
#include "fixtures/media/rtp_packet.h"
#include "fixtures/relay/relay.h"
#include "fixtures/relay/rtp_requests.h"
#include "proxyrun/liveness.h"

namespace {

using namespace std::chrono_literals;
using namespace tavix;
using appcore::testing::SessionWorld;
using appcore::testing::UIQueue;
using tavix::testing::Relay;
namespace wire = tavix::testing::wire;

struct Figures {
  double rssMB = 0, heapMB = 0;
  int threads = 0, fds = 0;
};

int countEntries(const char* dir) {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

Figures measure() {
  Figures f;
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  f.rssMB = static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1e6;
  f.heapMB = static_cast<double>(testfixtures::HeapInUse()) / 1e6;
  f.threads = countEntries("/proc/self/task");
  f.fds = countEntries("/proc/self/fd");
  return f;
}

// What runs: the proxy or the client, and for the proxy whether a camera pushes video to it.
struct Mode {
  appcore::Role role = appcore::Role::kProxy;
  bool video = false;
};

// A free loopback UDP port, for the proxy's pushed-RTP sink.
int freeUDPPort() {
  auto s = base::net::UDPSocket::Bind("127.0.0.1:0");
  return s ? (*s)->LocalAddr().Port() : 0;
}

// The window's side of the controller: states kept as the window would, posts run by hand.
struct Window {
  explicit Window(Mode mode) {
    settings.role = mode.role;
    settings.drone.mavAddr = "127.0.0.1:9";
    if (mode.video) {
      // A camera pushing RTP to the proxy's sink: each run opens a video tunnel through the relay.
      settings.drone.sink = true;
      settings.drone.sinkPort = freeUDPPort();
      camera = std::move(*base::net::UDPSocket::Bind("127.0.0.1:0"));
      sink =
          *base::net::Addr::FromIPPort("127.0.0.1", static_cast<uint16_t>(settings.drone.sinkPort));
    }
    appcore::SessionHooks hooks;
    hooks.post = [this](std::function<void()> fn) { ui.Post(std::move(fn)); };
    hooks.getState = [this] { return state; };
    hooks.setState = [this](appcore::RelayState s) { state = s; };
    hooks.runSettings = [this] { return settings; };
    hooks.startMeshForward = [this] { ++runsEnded; };
    hooks.meshGatewayConnected = [] { return true; };
    hooks.adjustProxyConfig = [](proxyrun::Config& c) { c.MavlinkListen = "127.0.0.1:0"; };
    hooks.adjustClientConfig = [](clientrun::Config& c) {
      c.MavlinkListen = "127.0.0.1:0";
      c.RTSPListen = "127.0.0.1:0";
    };
    appcore::SessionTimings timings;
    timings.proxy.statusEmitInterval = 100ms;
    timings.client.statusEmitInterval = 100ms;
    controller = std::make_unique<appcore::SessionController>(
        std::move(hooks), proxyrun::NewLiveness(), nullptr, nullptr, verdict, sinkStat,
        std::move(timings));
  }

  // One "Start tunnel" / "Stop tunnel"; false when a step did not happen in time.
  bool Cycle(SessionWorld& world, const std::string& server) {
    const int ended = runsEnded;
    // The relay opens each run's video tunnel afresh.
    if (camera) world.relay().SetHook(tavix::testing::RequestTunnelAnswerer(world.relay()).Hook());
    controller->onStartRelay(std::string("dep-1"), server);
    if (!ui.PumpUntil(
            [&] { return state == appcore::RelayState::kRelaying && controller->cloudUp(); })) {
      return false;
    }
    if (camera && !ui.PumpUntil([&] { return pushVideo(world.relay()); })) return false;
    controller->onStopRelay();
    const bool done = ui.PumpUntil([&] { return runsEnded > ended; });
    world.relay().ClearMessages();
    world.server().ClearRequests();
    return done;
  }

  // Sends the camera's next RTP packet to the sink; true once the relay has carried 50 of this
  // run's packets on the proxy's video tunnel.
  bool pushVideo(Relay& relay) {
    const auto pkt = tavix::testing::media::MakeRTPFilled(seq++, 0x5eed, 96, 1200);
    (void)camera->SendTo(pkt, sink);
    return relay.Count(Relay::OfType(tavix::testing::kRoleProxy, wire::kTunnelData)) >= 50;
  }

  std::unique_ptr<base::net::UDPSocket> camera;
  base::net::Addr sink;
  uint16_t seq = 0;
  UIQueue ui;
  appcore::RelayState state = appcore::RelayState::kIdle;
  appcore::RunSettings settings;
  appcore::VerdictSlot verdict;
  appcore::SinkSlot sinkStat;
  int runsEnded = 0;
  std::unique_ptr<appcore::SessionController> controller;
};

void report(benchmark::State& state, const std::string& at, const Figures& f) {
  state.counters["rss_MB_" + at] = f.rssMB;
  state.counters["heap_MB_" + at] = f.heapMB;
  state.counters["threads_" + at] = f.threads;
  state.counters["fds_" + at] = f.fds;
}

void sessionCycles(benchmark::State& state, Mode mode) {
  constexpr int kCycles = 50;
  for (auto _ : state) {
    SessionWorld world;
    Window window(mode);
    const std::string server = world.server().URL();
    Figures after1, after10, after50;
    for (int i = 1; i <= kCycles; ++i) {
      if (!window.Cycle(world, server)) {
        state.SkipWithError(("cycle " + std::to_string(i) + " did not complete").c_str());
        return;
      }
      if (i == 1) after1 = measure();
      if (i == 10) after10 = measure();
      if (i == kCycles) after50 = measure();
    }
    report(state, "after1", after1);
    report(state, "after10", after10);
    report(state, "after50", after50);
    state.counters["rss_KB_per_run_10to50"] = (after50.rssMB - after10.rssMB) * 1000 / 40;
    state.counters["heap_KB_per_run_10to50"] = (after50.heapMB - after10.heapMB) * 1000 / 40;
  }
}

BENCHMARK_CAPTURE(sessionCycles, proxy, Mode{appcore::Role::kProxy, false})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(sessionCycles, proxy_video, Mode{appcore::Role::kProxy, true})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(sessionCycles, client, Mode{appcore::Role::kClient, false})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
