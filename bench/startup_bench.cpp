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
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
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

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

struct Child {
  pid_t pid = -1;
  int out = -1;
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
};

// Reads the child's one line, waiting at most 30 s; -1 when none came.
int64_t readShown(int fd) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + 30s;
  char c = 0;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (::read(fd, &c, 1) != 1) return -1;
    if (c == '\n') return std::stoll(line);
    line.push_back(c);
  }
  return -1;
}

void BM_StartupToFirstWindow(benchmark::State& state) {
  const fs::path home = fs::temp_directory_path() / ("tavix-startup-" + std::to_string(getpid()));
  double cpuShare = 0, rss = 0;
  int idleSamples = 0;
  for (auto _ : state) {
    fs::remove_all(home);
    fs::create_directories(home / "config");
    Child child;
    int pipeFDs[2];
    if (pipe(pipeFDs) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    const int64_t launched = monotonicNanos();
    child.pid = fork();
    if (child.pid == 0) {
      dup2(pipeFDs[1], STDOUT_FILENO);
      close(pipeFDs[0]);
      close(pipeFDs[1]);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(devnull, STDERR_FILENO);
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
      setenv("TAVIX_CONFIG_DIR", (home / "kovra").c_str(), 1);
      setenv("TAVIX_NO_KEYRING", "1", 1);
      setenv("TAVIX_GUI_PREVIEW", "idle", 1);
      setenv("QT_QPA_PLATFORM", "offscreen", 0);
      char self[] = "/proc/self/exe";
      char flag[] = "--window";
      char* args[] = {self, flag, nullptr};
      execv(self, args);
      _exit(127);
    }
    close(pipeFDs[1]);
    child.out = pipeFDs[0];
    const int64_t shown = readShown(child.out);
    if (shown < 0) {
      state.SkipWithError("the window never showed");
      break;
    }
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
