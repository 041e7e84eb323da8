// POSIX UDP and TCP sockets with read deadlines, resolution and interface enumeration.
//
// Every socket object owns its descriptor. Close() marks the socket closed and wakes calls that
// are blocked in it (they return ErrClosed within about 100 ms); the descriptor itself is released
// only by the destructor, after the threads that use it have been joined, so a descriptor number
// is never reused under a reader. Blocking calls wait in slices of at most 100 ms and re-check
// the socket and, where given, the context. Sends use MSG_NOSIGNAL.
//
// A UDP receive blocks inside the receive call itself, with the socket's receive time-out as
// the slice, so a datagram costs one system call whether or not it was already queued (no
// empty read, poll and read again). Two threads reading one UDP socket with different time-outs
// may each wait up to one slice (100 ms) longer than asked.
//
// Time-outs: a read or accept with a time-out of zero or less checks once without waiting;
// Duration::max() waits until data, Close() or the context. For Dial and Write a time-out of
// zero or less means "no time-out of our own". Errors read like "read udp 127.0.0.1:5000: i/o
// timeout" and wrap the sentinels below, so test them with Is().
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/page_array.h"

namespace tavix::base::net {

// Returned by reads and accepts whose time-out passed with nothing to return.
const Error& ErrTimeout();  // "i/o timeout"
// Returned by any call on a socket after Close().
const Error& ErrClosed();  // "use of closed network connection"
// Returned by a read on a TCP connection whose peer has finished sending.
const Error& ErrEOF();  // "EOF"
// A failed system call carries its errno as a std::error_code payload, so callers tell kinds
// apart with err.As<std::error_code>() (e.g. == std::errc::connection_reset), never by text.

// Process-wide: a write to a closed peer must return an error, never kill the process.
void IgnoreSigpipe();

// An IPv4 or IPv6 address with a port.
class Addr {
 public:
  Addr() = default;
  Addr(const sockaddr* sa, socklen_t len);

  // Parses a numeric "ip:port" or "[ipv6]:port" (no name resolution).
  static Result<Addr> Parse(std::string_view host_port);
  static Result<Addr> FromIPPort(std::string_view ip, uint16_t port);

  bool Valid() const { return len_ > 0; }
  bool IsIPv6() const;
  bool IsLoopback() const;
  bool IsUnspecified() const;
  std::string IP() const;  // "127.0.0.1", "::1"
  uint16_t Port() const;
  std::string ToString() const;  // "127.0.0.1:5000", "[::1]:5000"
  Addr WithPort(uint16_t port) const;

  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t len() const { return len_; }

  // Compares family, address and port.
  bool operator==(const Addr& other) const;
  // Compares family and address only.
  bool SameHost(const Addr& other) const;

 private:
  sockaddr_storage storage_{};
  socklen_t len_ = 0;
};

// "host:port" -> {host, port}; "[::1]:80" -> {"::1", "80"}. Errors use the texts
// "address <a>: missing port in address" and "address <a>: too many colons in address".
Result<std::pair<std::string, std::string>> SplitHostPort(std::string_view host_port);
// Adds brackets around a host that contains a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);
std::string JoinHostPort(std::string_view host, uint16_t port);

// Resolves a host name or literal to its addresses (IPv4 first), with the given port. A name
// lookup runs on a worker thread so that the caller returns as soon as the context ends
// ("lookup <host>: context canceled"); failures read "lookup <host>: no such host".
Result<std::vector<Addr>> Resolve(const Context& ctx, std::string_view host, uint16_t port);
// Resolves "host:port"; an empty host gives the unspecified IPv4 address.
Result<Addr> ResolveHostPort(const Context& ctx, std::string_view host_port);

// The largest message a coalescing socket (UDPSocket::EnableGRO) may hand over.
inline constexpr size_t kMaxCoalesced = 65535;

// Room for receiving up to Capacity() messages of at most MaxSize() bytes each with one system
// call (UDPSocket::RecvMany). On a socket with receive coalescing on (UDPSocket::EnableGRO) one
// message may hold a run of datagrams of one size; the batch splits them again, so Size() counts
// datagrams and may exceed Capacity(). Used by one thread at a time; the buffers are reused from
// call to call, so receiving allocates nothing once the batch has seen its largest run. The
// bytes (Capacity() x MaxSize(), a megabyte for 16 full-size slots) are a PageArray: a reader
// that makes a batch per run leaves nothing behind in the allocator when the run ends.
class DatagramBatch {
 public:
  // `capacity` and `maxSize` below 1 count as 1.
  DatagramBatch(size_t capacity, size_t maxSize);
  ~DatagramBatch();
  DatagramBatch(const DatagramBatch&) = delete;
  DatagramBatch& operator=(const DatagramBatch&) = delete;

  size_t Capacity() const { return lens_.size(); }
  size_t MaxSize() const { return maxSize_; }
  // Datagrams held since the last RecvMany.
  size_t Size() const { return datagrams_.size(); }
  // The bytes of datagram `i` < Size(); cut to MaxSize() when it was longer (Truncated).
  std::span<const uint8_t> Data(size_t i) const;
  // The same bytes, writable: a forwarder may rewrite a datagram in place before sending it on.
  std::span<uint8_t> MutableData(size_t i);
  bool Truncated(size_t i) const { return truncated_[datagrams_[i].message]; }
  Addr From(size_t i) const;
  // When datagram `i` reached this host, as the kernel stamped it on arrival; empty unless the
  // socket asked for the stamps (UDPSocket::EnableArrivalTimes). Unlike the time of the read, it
  // does not move when the reading thread is slow to run.
  std::optional<std::chrono::system_clock::time_point> Arrival(size_t i) const {
    return arrivals_[datagrams_[i].message];
  }

 private:
  friend class UDPSocket;
  struct headers;  // the system's message headers, pointing into the vectors below
  // Where datagram i lies: its message (slot) and its bytes within the storage.
  struct datagram {
    size_t message;
    size_t offset;
    size_t size;
  };
  // Lists message `m` of `len` bytes, cut every `segment` bytes when segment > 0.
  void addMessage(size_t m, size_t len, size_t segment);

  const size_t maxSize_;
  PageArray<uint8_t> storage_;  // Capacity() slots of MaxSize() bytes
  std::vector<size_t> lens_;
  std::vector<bool> truncated_;
  std::vector<sockaddr_storage> from_;
  std::vector<socklen_t> fromLens_;
  std::vector<std::optional<std::chrono::system_clock::time_point>> arrivals_;
  std::vector<datagram> datagrams_;
  std::unique_ptr<headers> headers_;
};

// One datagram to send: `head` then `body`, gathered by the kernel (either may be empty), so a
// header need not be copied in front of a payload.
struct OutDatagram {
  std::span<const uint8_t> head;
  std::span<const uint8_t> body;
};

class UDPSocket {
 public:
  // Binds to `local` ("127.0.0.1:0", "0.0.0.0:14550", "[::1]:0").
  static Result<std::unique_ptr<UDPSocket>> Bind(const Addr& local);
  static Result<std::unique_ptr<UDPSocket>> Bind(std::string_view local_host_port);
  // Bound to an ephemeral port and connect()ed to `remote`: the kernel then drops datagrams
  // from any other source.
  static Result<std::unique_ptr<UDPSocket>> Dial(const Addr& remote);

  ~UDPSocket();
  UDPSocket(const UDPSocket&) = delete;
  UDPSocket& operator=(const UDPSocket&) = delete;

  Status Connect(const Addr& remote);
  Result<size_t> Send(std::span<const uint8_t> data);
  // One datagram to the connected peer made of `d.head` then `d.body`, gathered by the kernel (no
  // buffer to join them); returns the bytes sent, waiting for room as SendTo does.
  Result<size_t> Send(const OutDatagram& d);
  Result<size_t> SendTo(std::span<const uint8_t> data, const Addr& to);
  // Waits up to `timeout` for one datagram. ErrTimeout when none came; ErrClosed after Close().
  Result<size_t> Recv(std::span<uint8_t> buf, Duration timeout);
  Result<size_t> RecvFrom(std::span<uint8_t> buf, Addr& from, Duration timeout);
  // Waits like RecvFrom for the first datagram, then takes the ones already queued behind it, up
  // to the batch's capacity, in the same system call. Returns how many datagrams `batch` now holds
  // (>= 1).
  Result<size_t> RecvMany(DatagramBatch& batch, Duration timeout);
  // Sends the datagrams in order to `to` (the connected peer when `to` is not valid), up to 64
  // per system call, waiting while the send buffer is full as SendTo does. Returns how many were
  // sent: all of them, or those before a failure; the failure itself when it hit the first one.
  // On Linux a run of datagrams of one size (the last of the run may be shorter) leaves as one
  // segmented message (UDP_SEGMENT): the stack is walked once for the run and the kernel or the
  // device cuts it into the same datagrams. Where segmentation is refused the socket falls back to
  // one message per datagram for good.
  Result<size_t> SendMany(std::span<const OutDatagram> datagrams, const Addr& to = Addr());

  Status SetReadBuffer(int bytes);
  Status SetWriteBuffer(int bytes);
  // Ask for `bytes` of buffer, past the system's limit where the process is allowed to (root),
  // else as much as the limit grants, for sockets that carry media in bursts. Return the size the
  // kernel then reports (Linux counts its own bookkeeping: about twice what was granted).
  Result<int> GrowReadBuffer(int bytes);
  Result<int> GrowWriteBuffer(int bytes);
  // Lets the kernel hand over a run of equal-size datagrams of one sender as one message (UDP
  // GRO): one copy and one wake-up for the run. Only for sockets read with RecvMany into batches
  // whose MaxSize() is at least kMaxCoalesced, which split the runs again; other reads would see
  // the run as one datagram. Fails where the system has no such option.
  Status EnableGRO();
  // Has the kernel stamp each datagram with its arrival time, which RecvMany hands over
  // (DatagramBatch::Arrival). Fails where the system has no such option.
  Status EnableArrivalTimes();
  Addr LocalAddr() const;
  Addr RemoteAddr() const;
  int fd() const { return fd_; }

  void Close();
  bool Closed() const { return closed_.load(); }

 private:
  explicit UDPSocket(int fd) : fd_(fd) {}
  // Send, SendTo and the gathered Send: one datagram to `to` (the connected peer when invalid).
  Result<size_t> sendOne(const OutDatagram& d, const Addr& to);
  // Runs `attempt(flags)` (a receive system call) until it returns data, the deadline passes or
  // the socket is closed. `syscall` names it in errors.
  template <typename Attempt>
  Result<size_t> readUntil(Duration timeout, std::string_view syscall, Attempt attempt);
  // Sets the socket's receive time-out to `slice` unless it is set already.
  void setReadSlice(Duration slice);

  int fd_;
  std::atomic<bool> closed_{false};
  // The receive time-out in force, in microseconds (0: none set yet).
  std::atomic<int64_t> readSliceMicros_{0};
  // Set once a segmented send (UDP_SEGMENT) was refused.
  std::atomic<bool> segmentationOff_{false};
};

class TCPConn {
 public:
  // Connects to "host:port" (addresses tried in order, IPv4 first), giving up at `timeout` or
  // when the context ends. TCP_NODELAY is on, as for accepted connections.
  static Result<std::unique_ptr<TCPConn>> Dial(const Context& ctx, std::string_view host_port,
                                               Duration timeout);
  static Result<std::unique_ptr<TCPConn>> Dial(const Context& ctx, const Addr& remote,
                                               Duration timeout);
  // Takes ownership of a connected descriptor (made non-blocking and close-on-exec).
  static std::unique_ptr<TCPConn> Adopt(int fd);

  ~TCPConn();
  TCPConn(const TCPConn&) = delete;
  TCPConn& operator=(const TCPConn&) = delete;

  // Reads what is available (at least one byte). ErrEOF at end of stream, ErrTimeout when
  // nothing arrived within `timeout`, ErrClosed after Close().
  Result<size_t> Read(std::span<uint8_t> buf, Duration timeout);
  // Reads exactly buf.size() bytes, or fails (ErrEOF if the stream ended early).
  Status ReadFull(std::span<uint8_t> buf, Duration timeout);
  // Writes everything or fails; ErrClosed after Close(), ErrTimeout when the peer stops reading.
  Status Write(std::span<const uint8_t> data, Duration timeout);
  Status Write(std::string_view data, Duration timeout);

  // Half-close: the peer sees end of stream; reading goes on.
  Status CloseWrite();
  // Wakes blocked calls (shutdown) and refuses new ones.
  void Close();
  bool Closed() const { return closed_.load(); }

  Status SetNoDelay(bool on);
  Addr LocalAddr() const;
  Addr RemoteAddr() const;
  int fd() const { return fd_; }

 private:
  explicit TCPConn(int fd) : fd_(fd) {}
  int fd_;
  std::atomic<bool> closed_{false};
};

class TCPListener {
 public:
  static Result<std::unique_ptr<TCPListener>> Listen(const Addr& local);
  static Result<std::unique_ptr<TCPListener>> Listen(std::string_view local_host_port);

  ~TCPListener();
  TCPListener(const TCPListener&) = delete;
  TCPListener& operator=(const TCPListener&) = delete;

  // ErrTimeout when no connection came within `timeout`; ErrClosed after Close().
  Result<std::unique_ptr<TCPConn>> Accept(Duration timeout);
  // The same, and it wakes when `ctx` ends (failing with its error).
  Result<std::unique_ptr<TCPConn>> Accept(const Context& ctx, Duration timeout);
  Addr LocalAddr() const;
  void Close();

 private:
  explicit TCPListener(int fd) : fd_(fd) {}
  Result<std::unique_ptr<TCPConn>> accept(const Context* ctx, Duration timeout);
  int fd_;
  std::atomic<bool> closed_{false};
};

// Interface flags, as the operating system reports them.
enum InterfaceFlag : uint32_t {
  kFlagUp = 1u << 0,
  kFlagBroadcast = 1u << 1,
  kFlagLoopback = 1u << 2,
  kFlagPointToPoint = 1u << 3,
  kFlagMulticast = 1u << 4,
  kFlagRunning = 1u << 5,
};

struct Interface {
  std::string name;
  int index = 0;
  uint32_t flags = 0;  // InterfaceFlag bits
  int mtu = 0;
  std::string hardware_addr;       // "aa:bb:cc:dd:ee:ff", empty when none
  std::vector<std::string> addrs;  // CIDR: "192.168.1.5/24", "fe80::1/64"
};

Result<std::vector<Interface>> Interfaces();

}  // namespace tavix::base::net
