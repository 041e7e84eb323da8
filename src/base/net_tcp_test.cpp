// TCP connections and listeners of base::net on loopback.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "base/net.h"
#include "base/net_support_test.h"

namespace tavix::base::net {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

// Members are null from the point where setup failed, so tests check the ends they use before
// dereferencing them. Destruction runs in reverse order: server, client, listener.
struct TCPPair {
  std::unique_ptr<TCPListener> listener;
  std::unique_ptr<TCPConn> client;
  std::unique_ptr<TCPConn> server;
};

// Dialing before accepting works on one thread because the kernel completes the handshake and
// queues the connection. EXPECT is used since ASSERT cannot return from a function that yields a
// value.
TCPPair connectPair() {
  TCPPair p;
  auto l = TCPListener::Listen("127.0.0.1:0");
  EXPECT_TRUE(l.has_value());
  if (!l) return p;
  p.listener = std::move(*l);
  // Passing the address as text also exercises the splitting and resolving Dial, which then calls
  // the one for a single address.
  auto c = TCPConn::Dial(Context(), p.listener->LocalAddr().ToString(), 2s);
  EXPECT_TRUE(c.has_value()) << c.error().Message();
  if (!c) return p;
  p.client = std::move(*c);
  auto s = p.listener->Accept(2s);
  EXPECT_TRUE(s.has_value());
  if (s) p.server = std::move(*s);
  return p;
}

TEST(TCPTest, RoundTripAndHalfClose) {
  auto p = connectPair();
  ASSERT_TRUE(p.server && p.client);
  // Each end must see the other's local address as its peer.
  EXPECT_EQ(p.client->RemoteAddr(), p.listener->LocalAddr());
  EXPECT_EQ(p.server->RemoteAddr(), p.client->LocalAddr());

  ASSERT_TRUE(p.client->Write("hello world", 2s).has_value());
  // Exactly as long as "hello world", so ReadFull finishes without needing the end of the stream.
  std::array<uint8_t, 11> full{};
  ASSERT_TRUE(p.server->ReadFull(full, 2s).has_value());
  EXPECT_EQ(text(full), "hello world");

  // After the client's half-close the server reads EOF but can still answer.
  ASSERT_TRUE(p.client->CloseWrite().has_value());
  std::array<uint8_t, 16> buf{};
  auto eof = p.server->Read(buf, 2s);
  ASSERT_FALSE(eof.has_value());
  EXPECT_TRUE(eof.error().Is(ErrEOF()));
  EXPECT_EQ(eof.error().Message(), "EOF");
  ASSERT_TRUE(p.server->Write("bye", 2s).has_value());
  auto n = p.client->Read(buf, 2s);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(text(std::span(buf).first(*n)), "bye");
}

TEST(TCPTest, ReadFullFailsWhenStreamEndsEarly) {
  auto p = connectPair();
  ASSERT_TRUE(p.server && p.client);
  ASSERT_TRUE(p.client->Write("abc", 2s).has_value());
  ASSERT_TRUE(p.client->CloseWrite().has_value());
  std::array<uint8_t, 8> buf{};
  // Only 3 of the 8 bytes ever arrive. Once they are read, the next Read meets the end of the
  // stream and ReadFull passes that error on.
  auto r = p.server->ReadFull(buf, 2s);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrEOF()));
}

TEST(TCPTest, ReadTimesOut) {
  auto p = connectPair();
  ASSERT_TRUE(p.server);
  std::array<uint8_t, 8> buf{};
  auto r = p.server->Read(buf, 30ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrTimeout()));
  // The addresses are written from the reader's side: its own first, then the peer's.
  EXPECT_EQ(r.error().Message(),
            fmt::format("read tcp {}->{}: i/o timeout", p.server->LocalAddr().ToString(),
                        p.server->RemoteAddr().ToString()));
}

TEST(TCPTest, CloseWakesBlockedReadAndWrite) {
  auto p = connectPair();
  ASSERT_TRUE(p.server && p.client);
  TCPConn& conn = *p.client;
  std::optional<Error> read_err, write_err;
  auto start = Clock::now();
  {
    // The server never writes, so the reader blocks; it never reads, so the writer soon blocks
    // on a full send buffer. Close() must wake both.
    std::jthread reader([&] {
      std::array<uint8_t, 16> buf{};
      auto r = conn.Read(buf, 60s);
      if (!r) read_err = r.error();
    });
    std::jthread writer([&] {
      std::string chunk(1 << 16, 'x');
      for (;;) {
        auto w = conn.Write(chunk, 60s);
        if (!w) {
          write_err = w.error();
          return;
        }
      }
    });
    // Gives both threads time to block. The outcome does not depend on it, since a call that
    // starts after Close() reports ErrClosed too.
    std::this_thread::sleep_for(50ms);
    conn.Close();
  }
  // The block's end joined both threads, so this time includes their wake-up; a missed one would
  // last up to 60s. The joins also make the two errors readable here without a lock.
  EXPECT_LT(Clock::now() - start, kWakeBound);
  ASSERT_TRUE(read_err.has_value());
  EXPECT_TRUE(read_err->Is(ErrClosed())) << read_err->Message();
  ASSERT_TRUE(write_err.has_value());
  EXPECT_TRUE(write_err->Is(ErrClosed())) << write_err->Message();
  // The peer sees the connection end.
  std::vector<uint8_t> drain(1 << 20);
  Result<size_t> r = size_t{0};
  // What the writer got through before Close() is still queued and must be read before the end
  // shows. The loop stops at the first error, which is kept in r.
  while ((r = p.server->Read(drain, 2s))) {
  }
  EXPECT_TRUE(r.error().Is(ErrEOF()) || r.error().Message().find("reset") != std::string::npos)
      << r.error().Message();
}

TEST(TCPTest, WriteToVanishedPeerFailsWithoutSignal) {
  IgnoreSigpipe();
  auto p = connectPair();
  ASSERT_TRUE(p.server && p.client);
  p.server.reset();  // really closes the descriptor: the peer resets further writes
  std::optional<Error> err;
  // The first writes may succeed, because the kernel accepts bytes before the peer's reset comes
  // back. The pauses leave time for the reset to arrive.
  for (int i = 0; i < 100 && !err; ++i) {
    auto w = p.client->Write(std::string(4096, 'x'), 2s);
    if (!w) err = w.error();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(err.has_value());
  // This end was never closed locally, so the failure must not look like a Close().
  EXPECT_FALSE(err->Is(ErrClosed()));
  const auto* code = err->As<std::error_code>();
  ASSERT_NE(code, nullptr);
  // Which of the two codes appears depends on whether the write notices the reset itself or comes
  // after it was reported.
  EXPECT_TRUE(*code == std::errc::connection_reset || *code == std::errc::broken_pipe) << *code;
}

TEST(TCPTest, AcceptTimesOutAndCloseWakesIt) {
  auto l = TCPListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  auto start = Clock::now();
  auto r = (*l)->Accept(30ms);
  // The lower bound is 5ms under the time-out to allow for rounding of timers.
  EXPECT_GE(Clock::now() - start, 25ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrTimeout()));

  std::optional<Error> err;
  start = Clock::now();
  {
    std::jthread acceptor([&] {
      auto a = (*l)->Accept(60s);
      if (!a) err = a.error();
    });
    // Lets the acceptor reach its wait, so that Close() has a blocked call to wake.
    std::this_thread::sleep_for(20ms);
    (*l)->Close();
  }
  EXPECT_LT(Clock::now() - start, kWakeBound);
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->Is(ErrClosed()));
}

// An accept that waits for a long time still ends with the caller's context: an endpoint that
// is stopped never sits out its accept deadline. A context that has ended already fails at once.
TEST(TCPTest, AcceptEndsWithItsContext) {
  auto l = TCPListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::optional<Error> err;
  const auto start = Clock::now();
  {
    // The thread gets its own Context object, and cancelling through the original must still reach
    // it.
    std::jthread acceptor([&, c = ctx] {
      auto a = (*l)->Accept(c, 60s);
      if (!a) err = a.error();
    });
    std::this_thread::sleep_for(20ms);
    cancel();
  }
  EXPECT_LT(Clock::now() - start, kWakeBound);
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->Is(ErrCanceled())) << err->Message();

  // No connection is queued, so accept4 has nothing to return and the wait reports the ended
  // context without using the 60s.
  auto again = (*l)->Accept(ctx, 60s);
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().Is(ErrCanceled()));
}

TEST(TCPTest, DialRefusedAndBadAddresses) {
  // The listener is destroyed at the end of the block, which leaves a valid loopback address where
  // nothing listens.
  Addr dead;
  {
    auto l = TCPListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l.has_value());
    dead = (*l)->LocalAddr();
  }
  auto r = TCPConn::Dial(Context(), dead, 2s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(),
            fmt::format("dial tcp {}: connect: connection refused", dead.ToString()));
  // The kind is found by type through the wraps, not by the text.
  const auto* code = r.error().As<std::error_code>();
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(*code, std::errc::connection_refused);

  // Fails while the text is split, before any address exists, so the message has none after "dial
  // tcp".
  auto bad = TCPConn::Dial(Context(), "127.0.0.1", 2s);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "dial tcp: address 127.0.0.1: missing port in address");
}

TEST(TCPTest, DialWithEndedContextFailsAtOnce) {
  auto l = TCPListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  // This overload checks the context before it opens a socket, so even a listening address is not
  // contacted.
  auto r = TCPConn::Dial(ctx, (*l)->LocalAddr(), 2s);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrCanceled()));
  // Here the context handed to the lookup derives from ctx, so its cancellation carries over.
  auto by_name = TCPConn::Dial(ctx, "localhost:1", 2s);
  ASSERT_FALSE(by_name.has_value());
  EXPECT_TRUE(by_name.error().Is(ErrCanceled()));
}

// A raw listener with a zero backlog that nobody accepts from: once its queue is full the
// kernel drops further SYNs, so a dial to it stays pending until something stops it.
class FullBacklog {
 public:
  // Binding to port 0 lets the kernel choose, so the address is read back before the fillers can
  // connect to it.
  FullBacklog() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof in;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&in), len);
    ::listen(fd_, 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&in), &len);
    addr_ = Addr(reinterpret_cast<sockaddr*>(&in), len);
    // Eight attempts are more than a zero backlog holds. They are non-blocking because some never
    // complete, and their results do not matter.
    for (int i = 0; i < 8; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(c, addr_.sa(), addr_.len());
      fillers_.push_back(c);
    }
  }
  ~FullBacklog() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  const Addr& addr() const { return addr_; }

 private:
  int fd_ = -1;
  Addr addr_;
  // Kept open until destruction, since closing them early could free places in the queue.
  std::vector<int> fillers_;
};

TEST(TCPTest, PendingDialEndsOnTimeoutAndOnCancel) {
  FullBacklog full;
  auto start = Clock::now();
  auto r = TCPConn::Dial(Context(), full.addr(), 150ms);
  // The rest needs a dial that stays pending; where the kernel completes it anyway, there is
  // nothing to test.
  if (r.has_value()) GTEST_SKIP() << "this kernel accepted past a full backlog";
  EXPECT_GE(Clock::now() - start, 140ms);
  EXPECT_LT(Clock::now() - start, kWakeBound);
  EXPECT_TRUE(r.error().Is(ErrTimeout()));

  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  start = Clock::now();
  std::jthread canceller([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  // Zero becomes the maximum deadline in the first Dial and is passed on as zero to the second, so
  // only the context can end this attempt.
  auto c = TCPConn::Dial(ctx, full.addr().ToString(), Duration::zero());  // no time-out
  ASSERT_FALSE(c.has_value());
  EXPECT_LT(Clock::now() - start, kWakeBound);
  EXPECT_TRUE(c.error().Is(ErrCanceled()));
}

TEST(TCPTest, ListenOnTakenPortFails) {
  auto a = TCPListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(a.has_value());
  // SO_REUSEADDR is set on both sockets, yet on Linux it does not let two of them listen on one
  // port.
  auto b = TCPListener::Listen((*a)->LocalAddr());
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().Message(), fmt::format("listen tcp {}: bind: address already in use",
                                             (*a)->LocalAddr().ToString()));
}

}  // namespace
}  // namespace tavix::base::net
