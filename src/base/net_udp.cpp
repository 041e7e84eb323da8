#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/net.h"
#include "base/net_internal.h"

namespace tavix::base::net {

using internal::ErrnoError;
using internal::WaitFd;
using internal::WaitResult;

namespace {

Error udpError(std::string_view op, const UdpSocket& s, const Error& cause) {
  return internal::OpError(op, "udp", s.LocalAddr(), s.RemoteAddr(), cause);
}

}  // namespace

Result<std::unique_ptr<UdpSocket>> UdpSocket::Bind(const Addr& local) {
  auto fail = [&](const Error& e) {
    return FailWrap(fmt::format("listen udp {}", local.ToString()), e);
  };
  if (!local.Valid()) return fail(Error("invalid address"));
  int fd = ::socket(local.sa()->sa_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(ErrnoError("socket", errno));
  std::unique_ptr<UdpSocket> s(new UdpSocket(fd));
  if (local.IsIPv6() && local.IsUnspecified()) {
    // "[::]" listens on both families, as a wildcard bind is expected to.
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  if (::bind(fd, local.sa(), local.len()) != 0) return fail(ErrnoError("bind", errno));
  return s;
}

Result<std::unique_ptr<UdpSocket>> UdpSocket::Bind(std::string_view local_host_port) {
  auto addr = ResolveHostPort(Context::Background(), local_host_port);
  if (!addr) return FailWrap("listen udp", addr.error());
  return Bind(*addr);
}

Result<std::unique_ptr<UdpSocket>> UdpSocket::Dial(const Addr& remote) {
  auto fail = [&](const Error& e) {
    return FailWrap(fmt::format("dial udp {}", remote.ToString()), e);
  };
  if (!remote.Valid()) return fail(Error("invalid address"));
  int fd = ::socket(remote.sa()->sa_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(ErrnoError("socket", errno));
  std::unique_ptr<UdpSocket> s(new UdpSocket(fd));
  // connect() on UDP binds an ephemeral port and never blocks.
  if (::connect(fd, remote.sa(), remote.len()) != 0) return fail(ErrnoError("connect", errno));
  return s;
}

UdpSocket::~UdpSocket() { ::close(fd_); }

Status UdpSocket::Connect(const Addr& remote) {
  if (closed_.load()) return Fail(udpError("connect", *this, ErrClosed()));
  if (::connect(fd_, remote.sa(), remote.len()) != 0) {
    return FailWrap(fmt::format("dial udp {}", remote.ToString()), ErrnoError("connect", errno));
  }
  return {};
}

Result<size_t> UdpSocket::Send(std::span<const uint8_t> data) { return SendTo(data, Addr()); }

Result<size_t> UdpSocket::SendTo(std::span<const uint8_t> data, const Addr& to) {
  for (;;) {
    if (closed_.load()) return Fail(udpError("write", *this, ErrClosed()));
    ssize_t n = ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                         to.Valid() ? to.sa() : nullptr, to.Valid() ? to.len() : 0);
    if (n >= 0) return static_cast<size_t>(n);
    int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      return Fail(internal::OpError("write", "udp", LocalAddr(), to.Valid() ? to : RemoteAddr(),
                                    ErrnoError(to.Valid() ? "sendto" : "write", err)));
    }
    // The send buffer is full; it drains quickly, so wait without a time-out of our own.
    if (WaitFd(fd_, POLLOUT, Clock::time_point::max(), &closed_, nullptr) == WaitResult::kClosed) {
      return Fail(udpError("write", *this, ErrClosed()));
    }
  }
}

Result<size_t> UdpSocket::Recv(std::span<uint8_t> buf, Duration timeout) {
  Addr from;
  return RecvFrom(buf, from, timeout);
}

Result<size_t> UdpSocket::RecvFrom(std::span<uint8_t> buf, Addr& from, Duration timeout) {
  auto deadline = DeadlineAfter(timeout);
  for (;;) {
    if (closed_.load()) return Fail(udpError("read", *this, ErrClosed()));
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ssize_t n = ::recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&ss), &len);
    if (n >= 0) {
      // After Close() the shut-down socket reads as an empty datagram.
      if (n == 0 && closed_.load()) return Fail(udpError("read", *this, ErrClosed()));
      from = Addr(reinterpret_cast<const sockaddr*>(&ss), len);
      return static_cast<size_t>(n);
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      return Fail(udpError("read", *this, ErrnoError("recvfrom", err)));
    }
    switch (WaitFd(fd_, POLLIN, deadline, &closed_, nullptr)) {
      case WaitResult::kReady:
      case WaitResult::kContextDone:
        break;
      case WaitResult::kClosed:
        return Fail(udpError("read", *this, ErrClosed()));
      case WaitResult::kTimeout:
        return Fail(udpError("read", *this, ErrTimeout()));
    }
  }
}

Status UdpSocket::SetReadBuffer(int bytes) {
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
    return Fail(ErrnoError("setsockopt", errno));
  }
  return {};
}

Status UdpSocket::SetWriteBuffer(int bytes) {
  if (::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) {
    return Fail(ErrnoError("setsockopt", errno));
  }
  return {};
}

Addr UdpSocket::LocalAddr() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Addr();
  return Addr(reinterpret_cast<const sockaddr*>(&ss), len);
}

Addr UdpSocket::RemoteAddr() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Addr();
  return Addr(reinterpret_cast<const sockaddr*>(&ss), len);
}

void UdpSocket::Close() {
  if (closed_.exchange(true)) return;
  // On Linux this wakes a poll() at once, even on an unconnected socket; elsewhere the reader
  // notices the flag within one poll slice.
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace tavix::base::net
