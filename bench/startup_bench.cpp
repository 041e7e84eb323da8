// The desktop program's start-up: the time from launch to the first window on screen, and what a
// signed-in window costs while it sits idle (CPU share and resident memory).
//
// Each iteration launches this binary again as a child ("--window"), which runs the desktop
// program's own start-up (runApp, the same as tavix-gui's main, with the same libraries loaded)
// in the signed-in preview (TAVIX_GUI_PREVIEW=idle) with a fresh, empty configuration. The child
// reports the monotonic time at which its window was first exposed and painted; the launch time
// is taken in the parent just before the fork. The parent then samples the child's CPU time and
// resident memory over an idle period and ends it.
//
//   build/release/bench/tavix_startup_bench [--benchmark_...]
//
// The display is the offscreen platform unless QT_QPA_PLATFORM says otherwise (DISPLAY and
// QT_QPA_PLATFORM=xcb measure under a real X server such as Xvfb).
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/shell/run_app.h"
#include "app/ui.h"
#include "child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavix::bench::Child;
using tavix::bench::launchSelf;
using tavix::bench::readLine;

constexpr auto kIdleSample = 3s;

int64_t monotonicNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// Child: the desktop program; writes "<monotonic ns>\n" to standard output once its window is
// exposed and the event loop has had one turn to paint it.
int runWindow(char* argv0) {
  char* args[] = {argv0, nullptr};
  int argc = 1;
  return tavix::app::runApp(argc, args, [](tavix::app::ui& u) {
    auto* poll = new QTimer(u.win);
    poll->setInterval(1);
    QObject::connect(poll, &QTimer::timeout, u.win, [poll, win = u.win] {
      if (win->windowHandle() == nullptr || !win->windowHandle()->isExposed()) return;
      poll->stop();
      QTimer::singleShot(0, win, [] {
        std::printf("%lld\n", static_cast<long long>(monotonicNanos()));
        std::fflush(stdout);
      });
    });
    poll->start();
  });
}

// Time every thread of a process has run on a CPU so far, in nanoseconds (the scheduler's
// figure: finer than the 10 ms ticks of utime and stime, which an idle window barely moves).
int64_t cpuNanos(pid_t pid) {
  int64_t total = 0;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    long long onCPU = 0;
    if (in >> onCPU) total += onCPU;
  }
  return total;
}

// VmRSS in bytes.
double rssBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  }
  return 0;
}

void BM_StartupToFirstWindow(benchmark::State& state) {
  const fs::path home = fs::temp_directory_path() / ("tavix-startup-" + std::to_string(getpid()));
  double cpuShare = 0, rss = 0;
  int idleSamples = 0;
  for (auto _ : state) {
    fs::remove_all(home);
    fs::create_directories(home / "config");
    Child child;
    const int64_t launched = monotonicNanos();
    if (!launchSelf(child, home, "--window", STDOUT_FILENO,
                    [] { setenv("TAVIX_GUI_PREVIEW", "idle", 1); })) {
      state.SkipWithError("the child could not be started");
      break;
    }
    const auto line = readLine(child.out, 30s);
    if (!line) {
      state.SkipWithError("the window never showed");
      break;
    }
    const int64_t shown = std::stoll(*line);
    state.SetIterationTime(static_cast<double>(shown - launched) / 1e9);

    // Idle: let start-up work settle, then sample.
    std::this_thread::sleep_for(500ms);
    const int64_t cpu0 = cpuNanos(child.pid), wall0 = monotonicNanos();
    std::this_thread::sleep_for(kIdleSample);
    const int64_t cpu1 = cpuNanos(child.pid), wall1 = monotonicNanos();
    cpuShare += 100.0 * static_cast<double>(cpu1 - cpu0) / static_cast<double>(wall1 - wall0);
    rss += rssBytes(child.pid);
    ++idleSamples;
  }
  fs::remove_all(home);
  if (idleSamples > 0) {
    state.counters["idle_cpu_pct"] = cpuShare / idleSamples;
    state.counters["idle_rss_MiB"] = rss / idleSamples / (1024 * 1024);
  }
}
BENCHMARK(BM_StartupToFirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--window") return runWindow(argv[0]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
