#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/net.h"
#include "base/net_internal.h"

namespace tavix::base::net {

using internal::ErrnoError;
using internal::WaitFD;
using internal::WaitResult;

namespace {

Error udpError(std::string_view op, const UDPSocket& s, const Error& cause) {
  return internal::OpError(op, "udp", s.LocalAddr(), s.RemoteAddr(), cause);
}

}  // namespace

Result<std::unique_ptr<UDPSocket>> UDPSocket::Bind(const Addr& local) {
  auto fail = [&](const Error& e) {
    return FailWrap(fmt::format("listen udp {}", local.ToString()), e);
  };
  if (!local.Valid()) return fail(Error("invalid address"));
  // Blocking: receives wait inside the receive call (see net.h); sends pass MSG_DONTWAIT.
  int fd = ::socket(local.sa()->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(ErrnoError("socket", errno));
  std::unique_ptr<UDPSocket> s(new UDPSocket(fd));
  if (local.IsIPv6() && local.IsUnspecified()) {
    // "[::]" listens on both families, as a wildcard bind is expected to.
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  if (::bind(fd, local.sa(), local.len()) != 0) return fail(ErrnoError("bind", errno));
  return s;
}

Result<std::unique_ptr<UDPSocket>> UDPSocket::Bind(std::string_view local_host_port) {
  auto addr = ResolveHostPort(Context::Background(), local_host_port);
  if (!addr) return FailWrap("listen udp", addr.error());
  return Bind(*addr);
}

Result<std::unique_ptr<UDPSocket>> UDPSocket::Dial(const Addr& remote) {
  auto fail = [&](const Error& e) {
    return FailWrap(fmt::format("dial udp {}", remote.ToString()), e);
  };
  if (!remote.Valid()) return fail(Error("invalid address"));
  int fd = ::socket(remote.sa()->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(ErrnoError("socket", errno));
  std::unique_ptr<UDPSocket> s(new UDPSocket(fd));
  // connect() on UDP binds an ephemeral port and never blocks.
  if (::connect(fd, remote.sa(), remote.len()) != 0) return fail(ErrnoError("connect", errno));
  return s;
}

UDPSocket::~UDPSocket() { ::close(fd_); }

Status UDPSocket::Connect(const Addr& remote) {
  if (closed_.load()) return Fail(udpError("connect", *this, ErrClosed()));
  if (::connect(fd_, remote.sa(), remote.len()) != 0) {
    return FailWrap(fmt::format("dial udp {}", remote.ToString()), ErrnoError("connect", errno));
  }
  return {};
}

Result<size_t> UDPSocket::Send(std::span<const uint8_t> data) { return SendTo(data, Addr()); }

Result<size_t> UDPSocket::SendTo(std::span<const uint8_t> data, const Addr& to) {
  return sendOne({.head = data, .body = {}}, to);
}

Result<size_t> UDPSocket::Send(const OutDatagram& d) { return sendOne(d, Addr()); }

Result<size_t> UDPSocket::sendOne(const OutDatagram& d, const Addr& to) {
  iovec iov[2] = {{.iov_base = const_cast<uint8_t*>(d.head.data()), .iov_len = d.head.size()},
                  {.iov_base = const_cast<uint8_t*>(d.body.data()), .iov_len = d.body.size()}};
  msghdr h{};
  h.msg_name = to.Valid() ? const_cast<sockaddr*>(to.sa()) : nullptr;
  h.msg_namelen = to.Valid() ? to.len() : 0;
  h.msg_iov = iov;
  h.msg_iovlen = d.body.empty() ? 1 : 2;
  for (;;) {
    if (closed_.load()) return Fail(udpError("write", *this, ErrClosed()));
    ssize_t n = ::sendmsg(fd_, &h, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      return Fail(internal::OpError("write", "udp", LocalAddr(), to.Valid() ? to : RemoteAddr(),
                                    ErrnoError(to.Valid() ? "sendto" : "write", err)));
    }
    // The send buffer is full; it drains quickly, so wait without a time-out of our own.
    if (WaitFD(fd_, POLLOUT, Clock::time_point::max(), &closed_, nullptr) == WaitResult::kClosed) {
      return Fail(udpError("write", *this, ErrClosed()));
    }
  }
}

Result<size_t> UDPSocket::Recv(std::span<uint8_t> buf, Duration timeout) {
  Addr from;
  return RecvFrom(buf, from, timeout);
}

void UDPSocket::setReadSlice(Duration slice) {
  // Whole milliseconds, rounded up as poll() would, so that repeated reads with the same time-out
  // find the value already set.
  const int64_t micros = std::chrono::ceil<std::chrono::milliseconds>(slice).count() * 1000;
  if (readSliceMicros_.load(std::memory_order_relaxed) == micros) return;
  const timeval tv{.tv_sec = static_cast<time_t>(micros / 1'000'000),
                   .tv_usec = static_cast<suseconds_t>(micros % 1'000'000)};
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0) {
    readSliceMicros_.store(micros, std::memory_order_relaxed);
  }
}

template <typename Attempt>
Result<size_t> UDPSocket::readUntil(Duration timeout, std::string_view syscall, Attempt attempt) {
  const auto deadline = DeadlineAfter(timeout);
  for (;;) {
    if (closed_.load()) return Fail(udpError("read", *this, ErrClosed()));
    const Duration remaining = deadline - Clock::now();
    // Blocks for one slice at most (the receive time-out), then re-checks Close() and the
    // deadline; past the deadline only what is already queued is taken.
    int flags = MSG_DONTWAIT;
    if (remaining > Duration::zero()) {
      setReadSlice(std::min(remaining, internal::kPollSlice));
      flags = 0;
    }
    const ssize_t n = attempt(flags);
    if (n >= 0) return static_cast<size_t>(n);
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      return Fail(udpError("read", *this, ErrnoError(syscall, err)));
    }
    if (flags == MSG_DONTWAIT) return Fail(udpError("read", *this, ErrTimeout()));
  }
}

Result<size_t> UDPSocket::RecvFrom(std::span<uint8_t> buf, Addr& from, Duration timeout) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto n = readUntil(timeout, "recvfrom", [&](int flags) {
    len = sizeof ss;
    return ::recvfrom(fd_, buf.data(), buf.size(), flags, reinterpret_cast<sockaddr*>(&ss), &len);
  });
  if (!n) return n;
  // After Close() the shut-down socket reads as an empty datagram.
  if (*n == 0 && closed_.load()) return Fail(udpError("read", *this, ErrClosed()));
  from = Addr(reinterpret_cast<const sockaddr*>(&ss), len);
  return n;
}

#if defined(__linux__)
struct DatagramBatch::headers {
  // Room for the control messages a socket may add: the size of a coalesced run's datagrams and
  // the arrival stamp.
  using control = std::array<char, CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(timespec))>;
  std::vector<mmsghdr> msgs;
  std::vector<iovec> iovs;
  std::vector<control> controls;
};
#else
struct DatagramBatch::headers {};
#endif

DatagramBatch::DatagramBatch(size_t capacity, size_t maxSize)
    : maxSize_(std::max<size_t>(maxSize, 1)),
      storage_(std::max<size_t>(capacity, 1) * maxSize_),
      lens_(std::max<size_t>(capacity, 1)),
      truncated_(lens_.size()),
      from_(lens_.size()),
      fromLens_(lens_.size()),
      arrivals_(lens_.size()),
      headers_(std::make_unique<headers>()) {
  datagrams_.reserve(lens_.size());
#if defined(__linux__)
  headers_->msgs.resize(lens_.size());
  headers_->iovs.resize(lens_.size());
  headers_->controls.resize(lens_.size());
  for (size_t i = 0; i < lens_.size(); ++i) {
    headers_->iovs[i] = iovec{.iov_base = storage_.data() + i * maxSize_, .iov_len = maxSize_};
    msghdr& h = headers_->msgs[i].msg_hdr;
    h.msg_iov = &headers_->iovs[i];
    h.msg_iovlen = 1;
    h.msg_name = &from_[i];
  }
#endif
}

DatagramBatch::~DatagramBatch() = default;

std::span<const uint8_t> DatagramBatch::Data(size_t i) const {
  return {storage_.data() + datagrams_[i].offset, datagrams_[i].size};
}

std::span<uint8_t> DatagramBatch::MutableData(size_t i) {
  return {storage_.data() + datagrams_[i].offset, datagrams_[i].size};
}

Addr DatagramBatch::From(size_t i) const {
  const size_t m = datagrams_[i].message;
  return Addr(reinterpret_cast<const sockaddr*>(&from_[m]), fromLens_[m]);
}

void DatagramBatch::addMessage(size_t m, size_t len, size_t segment) {
  const size_t base = m * maxSize_;
  if (segment == 0 || segment >= len) {
    datagrams_.push_back({m, base, len});
    return;
  }
  // A coalesced run: every datagram `segment` bytes long but the last, which may be shorter.
  for (size_t at = 0; at < len; at += segment) {
    datagrams_.push_back({m, base + at, std::min(segment, len - at)});
  }
}

Result<size_t> UDPSocket::RecvMany(DatagramBatch& batch, Duration timeout) {
  batch.datagrams_.clear();
#if defined(__linux__)
  auto& msgs = batch.headers_->msgs;
  auto& controls = batch.headers_->controls;
  auto n = readUntil(timeout, "recvmmsg", [&](int flags) {
    for (size_t i = 0; i < msgs.size(); ++i) {
      msghdr& h = msgs[i].msg_hdr;
      h.msg_namelen = sizeof(sockaddr_storage);
      h.msg_control = controls[i].data();
      h.msg_controllen = controls[i].size();
    }
    // The first datagram is waited for as flags say; the rest only taken when already queued.
    return static_cast<ssize_t>(::recvmmsg(fd_, msgs.data(), static_cast<unsigned>(msgs.size()),
                                           flags | MSG_WAITFORONE, nullptr));
  });
  if (!n) return n;
  for (size_t i = 0; i < *n; ++i) {
    msghdr& h = msgs[i].msg_hdr;
    batch.lens_[i] = std::min<size_t>(msgs[i].msg_len, batch.maxSize_);
    batch.truncated_[i] = (h.msg_flags & MSG_TRUNC) != 0;
    batch.fromLens_[i] = h.msg_namelen;
    size_t segment = 0;
    batch.arrivals_[i].reset();
    for (cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
#if defined(UDP_GRO)
      if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
        int size = 0;
        std::memcpy(&size, CMSG_DATA(c), sizeof size);
        if (size > 0) segment = static_cast<size_t>(size);
      }
#endif
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec ts{};
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        batch.arrivals_[i] = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
      }
    }
    batch.addMessage(i, batch.lens_[i], segment);
  }
#else
  // One receive call per datagram where the system has no batched receive.
  auto recvOne = [&](size_t i, int flags) {
    iovec iov{.iov_base = batch.storage_.data() + i * batch.maxSize_, .iov_len = batch.maxSize_};
    msghdr h{};
    h.msg_name = &batch.from_[i];
    h.msg_namelen = sizeof(sockaddr_storage);
    h.msg_iov = &iov;
    h.msg_iovlen = 1;
    const ssize_t got = ::recvmsg(fd_, &h, flags);
    if (got >= 0) {
      batch.lens_[i] = std::min<size_t>(static_cast<size_t>(got), batch.maxSize_);
      batch.truncated_[i] = (h.msg_flags & MSG_TRUNC) != 0;
      batch.fromLens_[i] = h.msg_namelen;
    }
    return got;
  };
  auto first = readUntil(timeout, "recvmsg", [&](int flags) { return recvOne(0, flags); });
  if (!first) return first;
  size_t count = 1;
  while (count < batch.Capacity() && recvOne(count, MSG_DONTWAIT) >= 0) count++;
  for (size_t i = 0; i < count; ++i) batch.addMessage(i, batch.lens_[i], 0);
  Result<size_t> n = count;
#endif
  // After Close() the shut-down socket reads as an empty datagram.
  if (batch.lens_[0] == 0 && closed_.load()) {
    batch.datagrams_.clear();
    return Fail(udpError("read", *this, ErrClosed()));
  }
  return batch.Size();
}

namespace {

// Datagrams one send call carries at most, and one segmented (GSO) message at most: the kernel's
// limits on segments per message and on the bytes of one UDP message.
constexpr size_t kSendChunk = 64;
constexpr size_t kMaxSegments = 64;
constexpr size_t kMaxSegmentedBytes = 65000;

size_t sizeOf(const OutDatagram& d) { return d.head.size() + d.body.size(); }

// How many datagrams from `first` one message may carry when segmentation is on: a run of one
// size, of which the last may be shorter (the kernel cuts the message at every `size` bytes).
// Empty datagrams and a lone datagram go on their own.
size_t segmentRun(std::span<const OutDatagram> ds, size_t first, size_t limit) {
  const size_t size = sizeOf(ds[first]);
  if (size == 0) return 1;
  size_t n = 1, bytes = size;
  while (first + n < ds.size() && n < limit) {
    const size_t next = sizeOf(ds[first + n]);
    if (next == 0 || next > size || bytes + next > kMaxSegmentedBytes) break;
    bytes += next;
    n++;
    if (next < size) break;
  }
  return n;
}

}  // namespace

Result<size_t> UDPSocket::SendMany(std::span<const OutDatagram> datagrams, const Addr& to) {
  auto failed = [&](int err) {
    return internal::OpError("write", "udp", LocalAddr(), to.Valid() ? to : RemoteAddr(),
                             ErrnoError(to.Valid() ? "sendto" : "write", err));
  };
  // A lone datagram (the common case at low rates) is one plain send.
  if (datagrams.size() == 1) {
    auto w = sendOne(datagrams[0], to);
    if (!w) return Fail(w.error());
    return size_t{1};
  }
  size_t sent = 0;
  while (sent < datagrams.size()) {
    if (closed_.load()) {
      if (sent > 0) return sent;
      return Fail(udpError("write", *this, ErrClosed()));
    }
    const size_t count = std::min(kSendChunk, datagrams.size() - sent);
    // Left uninitialised: each message's header is cleared as it is filled, so a lone datagram
    // (the common case at low rates) does not pay for clearing room for 64.
    std::array<iovec, 2 * kSendChunk> iovs;
    std::array<msghdr, kSendChunk> hdrs;
    std::array<size_t, kSendChunk> carried;  // datagrams per message
    size_t messages = 0;
#if defined(__linux__) && defined(UDP_SEGMENT)
    // One control message (the segment size) per segmented message.
    std::array<std::array<char, CMSG_SPACE(sizeof(uint16_t))>, kSendChunk> controls;
    const bool segment = !segmentationOff_.load(std::memory_order_relaxed);
    bool segmented = false;
#endif
    for (size_t i = 0; i < count; messages++) {
      size_t n = 1;
#if defined(__linux__) && defined(UDP_SEGMENT)
      if (segment) n = segmentRun(datagrams.subspan(sent), i, std::min(kMaxSegments, count - i));
#endif
      msghdr& h = hdrs[messages];
      h = msghdr{};
      h.msg_name = to.Valid() ? const_cast<sockaddr*>(to.sa()) : nullptr;
      h.msg_namelen = to.Valid() ? to.len() : 0;
      h.msg_iov = &iovs[2 * i];
      h.msg_iovlen = 2 * n;
      for (size_t k = i; k < i + n; ++k) {
        const OutDatagram& d = datagrams[sent + k];
        iovs[2 * k] = {.iov_base = const_cast<uint8_t*>(d.head.data()), .iov_len = d.head.size()};
        iovs[2 * k + 1] = {.iov_base = const_cast<uint8_t*>(d.body.data()),
                           .iov_len = d.body.size()};
      }
#if defined(__linux__) && defined(UDP_SEGMENT)
      if (n > 1) {
        segmented = true;
        h.msg_control = controls[messages].data();
        h.msg_controllen = controls[messages].size();
        cmsghdr* c = CMSG_FIRSTHDR(&h);
        c->cmsg_level = SOL_UDP;
        c->cmsg_type = UDP_SEGMENT;
        c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
        const auto size = static_cast<uint16_t>(sizeOf(datagrams[sent + i]));
        std::memcpy(CMSG_DATA(c), &size, sizeof size);
      }
#endif
      carried[messages] = n;
      i += n;
    }
#if defined(__linux__)
    std::array<mmsghdr, kSendChunk> msgs;
    for (size_t i = 0; i < messages; ++i) msgs[i] = {.msg_hdr = hdrs[i], .msg_len = 0};
    const int n =
        ::sendmmsg(fd_, msgs.data(), static_cast<unsigned>(messages), MSG_NOSIGNAL | MSG_DONTWAIT);
#else
    // One send call per datagram where the system has no batched send.
    int n = 0;
    while (static_cast<size_t>(n) < messages &&
           ::sendmsg(fd_, &hdrs[n], MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
      n++;
    if (n == 0) n = -1;
#endif
    if (n > 0) {
      for (int m = 0; m < n; ++m) sent += carried[static_cast<size_t>(m)];
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
#if defined(__linux__) && defined(UDP_SEGMENT)
    // A kernel or device that cannot segment (or a segment larger than the path's MTU) refuses
    // the whole message: this socket then sends one datagram per message from here on.
    if (segmented && (err == EINVAL || err == EIO || err == EOPNOTSUPP || err == ENOPROTOOPT)) {
      segmentationOff_.store(true, std::memory_order_relaxed);
      continue;
    }
#endif
    if (err != EAGAIN && err != EWOULDBLOCK) {
      if (sent > 0) return sent;
      return Fail(failed(err));
    }
    // The send buffer is full; it drains quickly, so wait without a time-out of our own.
    if (WaitFD(fd_, POLLOUT, Clock::time_point::max(), &closed_, nullptr) == WaitResult::kClosed) {
      if (sent > 0) return sent;
      return Fail(udpError("write", *this, ErrClosed()));
    }
  }
  return sent;
}

Status UDPSocket::SetReadBuffer(int bytes) {
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
    return Fail(ErrnoError("setsockopt", errno));
  }
  return {};
}

Status UDPSocket::SetWriteBuffer(int bytes) {
  if (::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) {
    return Fail(ErrnoError("setsockopt", errno));
  }
  return {};
}

namespace {

// Forced past the system's limit where the process may (SO_RCVBUFFORCE and SO_SNDBUFFORCE need
// privilege and exist only on Linux), else as large as the limit allows; then what the kernel
// reports.
Result<int> growBuffer(int fd, int bytes, bool read) {
  const int opt = read ? SO_RCVBUF : SO_SNDBUF;
  bool done = false;
#if defined(__linux__)
  const int forceOpt = read ? SO_RCVBUFFORCE : SO_SNDBUFFORCE;
  done = ::setsockopt(fd, SOL_SOCKET, forceOpt, &bytes, sizeof bytes) == 0;
#endif
  if (!done && ::setsockopt(fd, SOL_SOCKET, opt, &bytes, sizeof bytes) != 0) {
    return Fail(ErrnoError("setsockopt", errno));
  }
  int got = 0;
  socklen_t len = sizeof got;
  if (::getsockopt(fd, SOL_SOCKET, opt, &got, &len) != 0) {
    return Fail(ErrnoError("getsockopt", errno));
  }
  return got;
}

// Turns on a flag option of socket `fd`.
[[maybe_unused]] Status switchOn(int fd, int level, int option) {
  int on = 1;
  if (::setsockopt(fd, level, option, &on, sizeof on) != 0) {
    return Fail(ErrnoError("setsockopt", errno));
  }
  return {};
}

}  // namespace

Status UDPSocket::EnableGRO() {
#if defined(__linux__) && defined(UDP_GRO)
  return switchOn(fd_, SOL_UDP, UDP_GRO);
#else
  return Fail(Error("udp: receive coalescing not supported"));
#endif
}

Status UDPSocket::EnableArrivalTimes() {
#if defined(__linux__)
  return switchOn(fd_, SOL_SOCKET, SO_TIMESTAMPNS);
#else
  return Fail(Error("udp: arrival times not supported"));
#endif
}

Result<int> UDPSocket::GrowReadBuffer(int bytes) { return growBuffer(fd_, bytes, true); }

Result<int> UDPSocket::GrowWriteBuffer(int bytes) { return growBuffer(fd_, bytes, false); }

Addr UDPSocket::LocalAddr() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Addr();
  return Addr(reinterpret_cast<const sockaddr*>(&ss), len);
}

Addr UDPSocket::RemoteAddr() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return Addr();
  return Addr(reinterpret_cast<const sockaddr*>(&ss), len);
}

void UDPSocket::Close() {
  if (closed_.exchange(true)) return;
  // On Linux this wakes a poll() at once, even on an unconnected socket; elsewhere the reader
  // notices the flag within one poll slice.
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace tavix::base::net
