/*
 * Gives TCP calls that appear to block on top of non-blocking sockets: an operation tries its
 * system call first and sleeps in WaitFD when the kernel cannot proceed, then tries again. Dial
 * and Accept both hand out a TCPConn that owns its descriptor. Threads share closed_: Close() sets
 * it and shuts the socket down to wake waiting calls, but only the destructor releases the
 * descriptor, so an object must outlive the calls running on it. Most failures are wrapped with
 * the operation and its addresses.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/net.h"
#include "base/net_internal.h"

namespace tavix::base::net {

using internal::ErrnoError;
using internal::WaitFD;
using internal::WaitResult;

namespace {

// Asks the kernel, so a socket bound to port 0 shows the port it was really given. A failed query
// yields an empty Addr, which lets this run while another error is being built.
Addr localOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Addr();
  return Addr(reinterpret_cast<const sockaddr*>(&ss), len);
}

Addr remoteOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Addr();
  return Addr(reinterpret_cast<const sockaddr*>(&ss), len);
}

// The cause must already hold its errno value, since the two address queries made here can
// overwrite errno.
Error connError(std::string_view op, int fd, const Error& cause) {
  return internal::OpError(op, "tcp", localOf(fd), remoteOf(fd), cause);
}

// Sends small writes at once instead of holding them back to be merged. The result is ignored
// because a connection works without the option.
void setNoDelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// A deadline for calls whose time-out may be "none" (zero or less).
Clock::time_point optionalDeadline(Duration timeout) {
  // The maximum time point stands for "no limit", and the first Dial tests for it before working
  // out what is left.
  return timeout <= Duration::zero() ? Clock::time_point::max() : DeadlineAfter(timeout);
}

}  // namespace

// --- TCPConn -----------------------------------------------------------------------------------

Result<std::unique_ptr<TCPConn>> TCPConn::Dial(const Context& ctx, std::string_view host_port,
                                               Duration timeout) {
  // One deadline covers the lookup and all attempts: with 2s given and 0.5s spent resolving, the
  // addresses share 1.5s.
  auto deadline = optionalDeadline(timeout);
  auto split = SplitHostPort(host_port);
  if (!split) return FailWrap("dial tcp", split.error());
  auto port = internal::ParsePort(split->second);
  if (!port) return FailWrap("dial tcp", port.error());
  auto [lookup_ctx, cancel] = Context::WithDeadline(ctx, deadline);
  auto addrs = Resolve(lookup_ctx, split->first, *port);
  // The derived context only bounds the lookup. The attempts below take the caller's ctx and get
  // their time limit separately.
  cancel();
  if (!addrs) return FailWrap("dial tcp", addrs.error());
  // Addresses are tried in order (IPv4 first); the first error is the one reported.
  std::optional<Error> first_err;
  for (const Addr& a : *addrs) {
    // Zero passes "no time-out" on; a spent deadline stops the loop.
    Duration left = Duration::zero();
    if (deadline != Clock::time_point::max()) {
      left = deadline - Clock::now();
      // A spent remainder must not reach the other Dial, which reads zero or less as unlimited.
      if (left <= Duration::zero()) break;
    }
    auto conn = Dial(ctx, a, left);
    if (conn) return conn;
    if (!first_err) first_err = conn.error();
    // With the context ended, further addresses would fail at once too.
    if (ctx.Done()) break;
  }
  // Still empty when the time ran out before the first attempt could start.
  if (!first_err) {
    first_err = internal::OpError("dial", "tcp", Addr(), addrs->front(), ErrTimeout());
  }
  return Fail(*first_err);
}

Result<std::unique_ptr<TCPConn>> TCPConn::Dial(const Context& ctx, const Addr& remote,
                                               Duration timeout) {
  auto fail = [&](const Error& e) {
    return Fail(internal::OpError("dial", "tcp", Addr(), remote, e));
  };
  if (!remote.Valid()) return fail(Error("invalid address"));
  if (auto err = ctx.Err()) return fail(*err);
  auto deadline = optionalDeadline(timeout);
  int fd = ::socket(remote.sa()->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(ErrnoError("socket", errno));
  // From here the object owns fd, so each failing return below also closes it.
  std::unique_ptr<TCPConn> conn(new TCPConn(fd));
  if (::connect(fd, remote.sa(), remote.len()) != 0) {
    // Neither code means failure: the connection attempt goes on in the background, and its
    // outcome is collected below.
    if (errno != EINPROGRESS && errno != EINTR) return fail(ErrnoError("connect", errno));
    switch (WaitFD(fd, POLLOUT, deadline, nullptr, &ctx)) {
      // Ready only says that the attempt has ended, not that it succeeded; SO_ERROR tells which.
      case WaitResult::kReady:
      case WaitResult::kClosed:
        break;
      case WaitResult::kTimeout:
        return fail(ErrTimeout());
      case WaitResult::kContextDone:
        return fail(ctx.Err().value_or(ErrCanceled()));
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return fail(ErrnoError("connect", err));
  }
  setNoDelay(fd);
  return conn;
}

// Takes ownership of fd. Existing descriptor flags are read first so that adding FD_CLOEXEC keeps
// them.
std::unique_ptr<TCPConn> TCPConn::Adopt(int fd) {
  internal::SetNonBlocking(fd);
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  return std::unique_ptr<TCPConn>(new TCPConn(fd));
}

TCPConn::~TCPConn() { ::close(fd_); }

// Returns as soon as some bytes are there, possibly fewer than asked for. Trying recv before
// waiting means queued data is delivered without a poll.
Result<size_t> TCPConn::Read(std::span<uint8_t> buf, Duration timeout) {
  auto deadline = DeadlineAfter(timeout);
  for (;;) {
    if (closed_.load()) return Fail(connError("read", fd_, ErrClosed()));
    // With no room recv would return 0, which is taken below for the end of the stream.
    if (buf.empty()) return size_t{0};
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) {
      // Close() shuts the socket down, which also reads as end of stream.
      if (closed_.load()) return Fail(connError("read", fd_, ErrClosed()));
      return Fail(ErrEOF());
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      return Fail(connError("read", fd_, ErrnoError("read", err)));
    }
    switch (WaitFD(fd_, POLLIN, deadline, &closed_, nullptr)) {
      // Readiness is only a hint, as another reader may take the data first, so the loop goes back
      // to recv.
      case WaitResult::kReady:
      case WaitResult::kContextDone:
        break;
      case WaitResult::kClosed:
        return Fail(connError("read", fd_, ErrClosed()));
      case WaitResult::kTimeout:
        return Fail(connError("read", fd_, ErrTimeout()));
    }
  }
}

// The deadline is fixed once and each Read gets what remains of it. On failure the bytes already
// received stay in buf, but their number is not reported.
Status TCPConn::ReadFull(std::span<uint8_t> buf, Duration timeout) {
  auto deadline = DeadlineAfter(timeout);
  size_t got = 0;
  while (got < buf.size()) {
    auto n = Read(buf.subspan(got), deadline - Clock::now());
    if (!n) return Fail(n.error());
    got += *n;
  }
  return {};
}

// Succeeds only when the kernel has taken all the data; a failure does not tell how much went out.
// A time-out of zero or less waits without limit.
Status TCPConn::Write(std::span<const uint8_t> data, Duration timeout) {
  auto deadline = optionalDeadline(timeout);
  size_t sent = 0;
  while (sent < data.size()) {
    if (closed_.load()) return Fail(connError("write", fd_, ErrClosed()));
    // MSG_NOSIGNAL turns a broken connection into EPIPE instead of a SIGPIPE. If 40000 of 65536
    // bytes are taken, the next round sends the remaining 25536 from offset 40000.
    ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      // Close() in another thread makes send fail with EPIPE, so the flag decides which error the
      // caller sees.
      if (closed_.load()) return Fail(connError("write", fd_, ErrClosed()));
      return Fail(connError("write", fd_, ErrnoError("write", err)));
    }
    switch (WaitFD(fd_, POLLOUT, deadline, &closed_, nullptr)) {
      case WaitResult::kReady:
      case WaitResult::kContextDone:
        break;
      case WaitResult::kClosed:
        return Fail(connError("write", fd_, ErrClosed()));
      case WaitResult::kTimeout:
        return Fail(connError("write", fd_, ErrTimeout()));
    }
  }
  return {};
}

Status TCPConn::Write(std::string_view data, Duration timeout) {
  return Write(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), timeout);
}

// Ends only the sending direction. closed_ stays false, so Read goes on working.
Status TCPConn::CloseWrite() {
  if (closed_.load()) return Fail(connError("close", fd_, ErrClosed()));
  if (::shutdown(fd_, SHUT_WR) != 0) {
    return Fail(connError("close", fd_, ErrnoError("shutdown", errno)));
  }
  return {};
}

void TCPConn::Close() {
  // The flag is set before the shutdown, so a call woken by it finds closed_ true. Repeated calls
  // do nothing.
  if (closed_.exchange(true)) return;
  ::shutdown(fd_, SHUT_RDWR);
}

Status TCPConn::SetNoDelay(bool on) {
  int value = on ? 1 : 0;
  if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) != 0) {
    return Fail(ErrnoError("setsockopt", errno));
  }
  return {};
}

Addr TCPConn::LocalAddr() const { return localOf(fd_); }
Addr TCPConn::RemoteAddr() const { return remoteOf(fd_); }

// --- TCPListener -------------------------------------------------------------------------------

Result<std::unique_ptr<TCPListener>> TCPListener::Listen(const Addr& local) {
  auto fail = [&](const Error& e) {
    return Fail(internal::OpError("listen", "tcp", Addr(), local, e));
  };
  if (!local.Valid()) return fail(Error("invalid address"));
  int fd = ::socket(local.sa()->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(ErrnoError("socket", errno));
  std::unique_ptr<TCPListener> l(new TCPListener(fd));
  // Lets a restarted listener take its port back while old connections sit in TIME_WAIT.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Lets a listener on "[::]" take IPv4 connections as well.
  if (local.IsIPv6() && local.IsUnspecified()) {
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  if (::bind(fd, local.sa(), local.len()) != 0) return fail(ErrnoError("bind", errno));
  if (::listen(fd, SOMAXCONN) != 0) return fail(ErrnoError("listen", errno));
  return l;
}

Result<std::unique_ptr<TCPListener>> TCPListener::Listen(std::string_view local_host_port) {
  auto addr = ResolveHostPort(Context::Background(), local_host_port);
  if (!addr) return FailWrap("listen tcp", addr.error());
  return Listen(*addr);
}

TCPListener::~TCPListener() { ::close(fd_); }

Result<std::unique_ptr<TCPConn>> TCPListener::Accept(Duration timeout) {
  return accept(nullptr, timeout);
}

Result<std::unique_ptr<TCPConn>> TCPListener::Accept(const Context& ctx, Duration timeout) {
  return accept(&ctx, timeout);
}

// Serves both public overloads; ctx may be null. The context is consulted only while waiting, so a
// connection already queued is returned even if ctx has ended.
Result<std::unique_ptr<TCPConn>> TCPListener::accept(const Context* ctx, Duration timeout) {
  auto deadline = DeadlineAfter(timeout);
  auto fail = [&](const Error& e) {
    return Fail(internal::OpError("accept", "tcp", Addr(), LocalAddr(), e));
  };
  for (;;) {
    if (closed_.load()) return fail(ErrClosed());
    // On Linux the new socket does not inherit these flags from the listener.
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      setNoDelay(fd);
      return TCPConn::Adopt(fd);
    }
    int err = errno;
    // Shutting the listener down makes accept4 fail, so the flag is checked before the error code
    // is judged.
    if (closed_.load()) return fail(ErrClosed());
    // A connection that was reset while queued is not the listener's failure.
    if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return fail(ErrnoError("accept4", err));
    switch (WaitFD(fd_, POLLIN, deadline, &closed_, ctx)) {
      case WaitResult::kReady:
        break;
      case WaitResult::kContextDone:
        return fail(ctx->Err().value_or(ErrCanceled()));
      case WaitResult::kClosed:
        return fail(ErrClosed());
      case WaitResult::kTimeout:
        return fail(ErrTimeout());
    }
  }
}

Addr TCPListener::LocalAddr() const { return localOf(fd_); }

void TCPListener::Close() {
  if (closed_.exchange(true)) return;
  // Stops listening at once (Linux) and wakes a blocked Accept.
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace tavix::base::net
