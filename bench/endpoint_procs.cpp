#include "endpoint_procs.h"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "base/context.h"
#include "base/net.h"
#include "clientrun/start.h"
#include "clilog/clilog.h"
#include "proxyrun/start.h"

namespace tavix::bench {

namespace {

using namespace std::chrono_literals;

std::string readLine(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// Blocks until the parent closes the pipe.
void waitForEOF(int fd) {
  char c;
  while (::read(fd, &c, 1) > 0) {
  }
}

void runProxy(std::istringstream& in, int fd) {
  proxyrun::Config cfg;
  int sinkPort = 0, mavlinkPort = 0, dronePort = 0;
  in >> cfg.RelayAddr >> cfg.SessionID >> cfg.APIKey >> sinkPort >> mavlinkPort >> dronePort;
  cfg.MavlinkListen = "127.0.0.1:" + std::to_string(mavlinkPort);
  if (dronePort > 0) cfg.DroneMavlink = "127.0.0.1:" + std::to_string(dronePort);
  cfg.MavlinkLog = "none";
  cfg.NoRecording = true;
  cfg.RTPSinkPort = sinkPort;
  cfg.RTPCodec = "h264";
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::jthread runner([&, ctx = ctx] { (void)proxyrun::Start(ctx, cfg); });
  waitForEOF(fd);
  cancel();
}

void runClient(std::istringstream& in, int fd) {
  clientrun::Config cfg;
  int rtspPort = 0, mavlinkPort = 0, gcsPort = 0;
  in >> cfg.RelayAddr >> cfg.SessionID >> cfg.APIKey >> rtspPort >> mavlinkPort >> gcsPort;
  cfg.MavlinkListen = "127.0.0.1:" + std::to_string(mavlinkPort);
  if (gcsPort > 0) cfg.GCSMavlink = "127.0.0.1:" + std::to_string(gcsPort);
  cfg.RTSPListen = "127.0.0.1:" + std::to_string(rtspPort);
  cfg.MavlinkLog = "none";
  // The direct path: a jitter buffer adds its delay by design, which is not what is measured.
  cfg.RTPBuffer = 0ms;
  cfg.FECPayloadType = 124;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::jthread runner([&, ctx = ctx] { (void)clientrun::Start(ctx, cfg); });
  waitForEOF(fd);
  cancel();
}

// The least a forwarder can do: one socket, one buffer, receive and send.
void runPlainForwarder(std::istringstream& in, int fd) {
  int listenPort = 0, nextPort = 0;
  in >> listenPort >> nextPort;
  auto sock = base::net::UDPSocket::Bind("127.0.0.1:" + std::to_string(listenPort));
  auto next = base::net::Addr::FromIPPort("127.0.0.1", static_cast<uint16_t>(nextPort));
  if (!sock || !next) {
    std::fprintf(stderr, "plain forwarder: cannot bind %d\n", listenPort);
    return;
  }
  std::shared_ptr<base::net::UDPSocket> s(std::move(*sock));
  std::jthread loop([s, to = *next](std::stop_token st) {
    std::vector<uint8_t> buf(65536);
    while (!st.stop_requested()) {
      auto n = s->Recv(buf, 100ms);
      if (!n) continue;
      (void)s->SendTo(std::span<const uint8_t>(buf.data(), *n), to);
    }
  });
  waitForEOF(fd);
  loop.request_stop();
}

}  // namespace

EndpointProcess::EndpointProcess(Role role) {
  void* shared = ::mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared != MAP_FAILED) allocations_ = new (shared) std::atomic<uint64_t>(0);
  int fds[2];
  if (::pipe(fds) != 0) return;
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  if (pid_ > 0) {
    ::close(fds[0]);
    fd_ = fds[1];
    return;
  }
  // Child: end with the parent, whatever happens to it. Descriptors inherited from the parent
  // (the pipes of children forked before this one among them) are closed, so that each child
  // sees the end of its own pipe as soon as the parent closes it, in whatever order.
  ::close(fds[1]);
  if (fds[0] > 3) ::close_range(3, static_cast<unsigned>(fds[0]) - 1, 0);
  ::close_range(static_cast<unsigned>(fds[0]) + 1, ~0u, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::signal(SIGPIPE, SIG_IGN);
  if (allocations_ != nullptr) CountAllocationsInto(allocations_);
  clilog::SetSink([](std::string_view) {});
  std::istringstream in(readLine(fds[0]));
  switch (role) {
    case Role::Proxy:
      runProxy(in, fds[0]);
      break;
    case Role::Client:
      runClient(in, fds[0]);
      break;
    case Role::PlainForwarder:
      runPlainForwarder(in, fds[0]);
      break;
  }
  ::_exit(0);
}

EndpointProcess::~EndpointProcess() {
  if (fd_ >= 0) ::close(fd_);
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (allocations_ != nullptr) ::munmap(allocations_, sizeof(std::atomic<uint64_t>));
}

uint64_t EndpointProcess::Allocations() const {
  return allocations_ != nullptr ? allocations_->load(std::memory_order_relaxed) : 0;
}

bool EndpointProcess::Configure(const std::string& line) {
  if (fd_ < 0) return false;
  const std::string l = line + "\n";
  return ::write(fd_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
}

uint64_t EndpointProcess::CPUTimeNanos() const {
  // Per-thread run time in nanoseconds, summed: finer than the tick counts of /proc/<pid>/stat.
  const std::string dir = "/proc/" + std::to_string(pid_) + "/task";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  uint64_t total = 0;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(dir + "/" + e->d_name + "/schedstat");
    uint64_t ns = 0;
    if (f >> ns) total += ns;
  }
  ::closedir(d);
  return total;
}

}  // namespace tavix::bench
