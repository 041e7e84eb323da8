/*
 * Provides sentinel errors, error texts built from errno and addresses, and a descriptor wait that
 * a closed flag, a context or a deadline can end. The wait does no I/O itself, so its caller still
 * makes the real call and gets any socket error from that.
 */
#include "base/net.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <system_error>

#include "base/net_internal.h"

namespace tavix::base::net {

// Never destroyed, so they stay valid for objects torn down at exit.
const Error& ErrTimeout() {
  static const Error& err = *new Error("i/o timeout");
  return err;
}

const Error& ErrClosed() {
  static const Error& err = *new Error("use of closed network connection");
  return err;
}

const Error& ErrEOF() {
  static const Error& err = *new Error("EOF");
  return err;
}

void IgnoreSigpipe() {
  static std::once_flag once;
  // Calls after the first do nothing, so they do not restore the setting if other code has changed
  // it since.
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
  });
}

namespace internal {

std::string ErrnoText(int err) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be `buf`.
  std::string text = strerror_r(err, buf, sizeof buf);
  // An initial capital is lowered unless a second one follows: "Connection refused" becomes
  // "connection refused", while "RPC struct is bad" stays.
  if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
      !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error ErrnoError(std::string_view op, int err) {
  // The generic category is what lets callers compare the payload with std::errc values.
  return Error::Typed(fmt::format("{}: {}", op, ErrnoText(err)),
                      std::error_code(err, std::generic_category()));
}

Error OpError(std::string_view op, std::string_view net, const Addr& source, const Addr& addr,
              const Error& cause) {
  std::string text = fmt::format("{} {}", op, net);
  if (source.Valid()) fmt::format_to(std::back_inserter(text), " {}", source.ToString());
  if (addr.Valid()) {
    fmt::format_to(std::back_inserter(text), "{}{}", source.Valid() ? "->" : " ", addr.ToString());
  }
  return Wrap(text, cause);
}

WaitResult WaitFD(int fd, short events, Clock::time_point deadline, const std::atomic<bool>* closed,
                  const Context* ctx) {
  for (;;) {
    if (closed != nullptr && closed->load()) return WaitResult::kClosed;
    if (ctx != nullptr && ctx->Done()) return WaitResult::kContextDone;
    auto now = Clock::now();
    // Tested before polling, so a deadline already past gives kTimeout even when the descriptor is
    // ready.
    if (now >= deadline) return WaitResult::kTimeout;
    auto slice = deadline - now;
    if (slice > kPollSlice) slice = kPollSlice;
    // Rounded up: 0.4 ms cut to 0 would make poll return at once and the loop spin until the
    // deadline.
    int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count());
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, ms);
    if (r > 0) return WaitResult::kReady;  // includes POLLERR/POLLHUP: the next call reports it
    // Other poll failures count as ready too, leaving the next call to report them. EINTR and an
    // empty slice go round again and recheck everything.
    if (r < 0 && errno != EINTR) return WaitResult::kReady;
  }
}

bool SetNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace internal
}  // namespace tavix::base::net
