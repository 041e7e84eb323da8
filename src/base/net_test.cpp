#include "base/net.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <thread>

namespace tavix::base::net {
namespace {

using namespace std::chrono_literals;

// Far below the waits being cut short, far above scheduling jitter under sanitizers.
constexpr auto kWakeBound = 2s;

std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string text(std::span<const uint8_t> b) { return {b.begin(), b.end()}; }

TEST(SplitHostPortTest, Table) {
  struct Case {
    std::string_view in, host, port, err;
  };
  const Case cases[] = {
      {"127.0.0.1:5000", "127.0.0.1", "5000", ""},
      {"example.com:80", "example.com", "80", ""},
      {"[::1]:80", "::1", "80", ""},
      {"[fe80::1%eth0]:9", "fe80::1%eth0", "9", ""},
      {":14550", "", "14550", ""},
      {"host:", "host", "", ""},
      {"[]:1", "", "1", ""},
      {"127.0.0.1", "", "", "address 127.0.0.1: missing port in address"},
      {"", "", "", "missing port in address"},
      {"::1:80", "", "", "address ::1:80: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]x:80", "", "", "address [::1]x:80: missing port in address"},
      {"[::1]:80:1", "", "", "address [::1]:80:1: too many colons in address"},
      {"[::1:80", "", "", "address [::1:80: missing ']' in address"},
      {"a[b:80", "", "", "address a[b:80: unexpected '[' in address"},
      {"ab]:80", "", "", "address ab]:80: unexpected ']' in address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = SplitHostPort(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Message();
      EXPECT_EQ(r->first, c.host);
      EXPECT_EQ(r->second, c.port);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().Message(), c.err);
    }
  }
}

TEST(SplitHostPortTest, JoinAddsBracketsForIPv6) {
  EXPECT_EQ(JoinHostPort("127.0.0.1", uint16_t{80}), "127.0.0.1:80");
  EXPECT_EQ(JoinHostPort("::1", uint16_t{80}), "[::1]:80");
  EXPECT_EQ(JoinHostPort("example.com", "http"), "example.com:http");
  EXPECT_EQ(JoinHostPort("", uint16_t{0}), ":0");
}

TEST(AddrTest, ParseAndPrint) {
  auto v4 = Addr::Parse("127.0.0.1:5000");
  ASSERT_TRUE(v4.has_value());
  EXPECT_EQ(v4->ToString(), "127.0.0.1:5000");
  EXPECT_EQ(v4->IP(), "127.0.0.1");
  EXPECT_EQ(v4->Port(), 5000);
  EXPECT_FALSE(v4->IsIPv6());
  EXPECT_TRUE(v4->IsLoopback());
  EXPECT_FALSE(v4->IsUnspecified());

  auto v6 = Addr::Parse("[::1]:5000");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->ToString(), "[::1]:5000");
  EXPECT_TRUE(v6->IsIPv6());
  EXPECT_TRUE(v6->IsLoopback());

  EXPECT_TRUE(Addr::Parse("0.0.0.0:1")->IsUnspecified());
  EXPECT_TRUE(Addr::Parse("[::]:1")->IsUnspecified());
  EXPECT_FALSE(Addr::Parse("10.0.0.1:1")->IsLoopback());

  EXPECT_FALSE(Addr::Parse("localhost:80").has_value());  // no resolution here
  EXPECT_FALSE(Addr::Parse("1.2.3.4:70000").has_value());
  EXPECT_EQ(Addr::Parse("1.2.3.4:x").error().Message(), "address x: invalid port");
  EXPECT_FALSE(Addr::Parse("1.2.3.4").has_value());
  EXPECT_EQ(Addr().ToString(), "<nil>");
}

TEST(AddrTest, Equality) {
  auto a = *Addr::Parse("127.0.0.1:5000");
  EXPECT_EQ(a, *Addr::FromIPPort("127.0.0.1", 5000));
  EXPECT_FALSE(a == a.WithPort(5001));
  EXPECT_TRUE(a.SameHost(a.WithPort(5001)));
  EXPECT_EQ(a.WithPort(7).Port(), 7);
  // An IPv4-mapped IPv6 address is the same host as the IPv4 address.
  EXPECT_TRUE(a.SameHost(*Addr::Parse("[::ffff:127.0.0.1]:1")));
  EXPECT_FALSE(a.SameHost(*Addr::Parse("127.0.0.2:5000")));
  EXPECT_EQ(Addr::Parse("[::ffff:127.0.0.1]:1")->ToString(), "127.0.0.1:1");
}

TEST(ResolveTest, LiteralsNamesAndEmptyHost) {
  Context ctx;
  auto lit = Resolve(ctx, "127.0.0.1", 9);
  ASSERT_TRUE(lit.has_value());
  ASSERT_EQ(lit->size(), 1u);
  EXPECT_EQ(lit->front().ToString(), "127.0.0.1:9");

  auto local = Resolve(ctx, "localhost", 80);
  ASSERT_TRUE(local.has_value()) << local.error().Message();
  ASSERT_FALSE(local->empty());
  EXPECT_TRUE(local->front().IsLoopback());
  // IPv4 addresses come before IPv6 ones.
  EXPECT_TRUE(
      std::is_partitioned(local->begin(), local->end(), [](const Addr& a) { return !a.IsIPv6(); }));

  auto any = ResolveHostPort(ctx, ":14550");
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(any->ToString(), "0.0.0.0:14550");
  EXPECT_EQ(ResolveHostPort(ctx, "[::1]:1")->ToString(), "[::1]:1");
  EXPECT_FALSE(ResolveHostPort(ctx, "localhost").has_value());
}

TEST(ResolveTest, EndedContextFailsNameLookupAtOnce) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto r = Resolve(ctx, "localhost", 80);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "lookup localhost: context canceled");
  EXPECT_TRUE(r.error().Is(ErrCanceled()));
  EXPECT_TRUE(Resolve(ctx, "127.0.0.1", 80).has_value());  // literals need no lookup
}

TEST(UdpTest, RoundTripBetweenBoundSockets) {
  auto a = UdpSocket::Bind("127.0.0.1:0");
  auto b = UdpSocket::Bind(*Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(a.has_value() && b.has_value());
  Addr a_addr = (*a)->LocalAddr();
  EXPECT_NE(a_addr.Port(), 0);

  ASSERT_EQ((*b)->SendTo(bytes("ping"), a_addr).value(), 4u);
  std::array<uint8_t, 64> buf{};
  Addr from;
  auto n = (*a)->RecvFrom(buf, from, 2s);
  ASSERT_TRUE(n.has_value()) << n.error().Message();
  EXPECT_EQ(text(std::span(buf).first(*n)), "ping");
  EXPECT_EQ(from, (*b)->LocalAddr());

  // Empty datagrams are data, not end of stream.
  ASSERT_TRUE((*a)->SendTo({}, from).has_value());
  auto empty = (*b)->Recv(buf, 2s);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, 0u);
}

TEST(UdpTest, IPv6LoopbackAndDualStackWildcard) {
  auto v6 = UdpSocket::Bind("[::1]:0");
  if (!v6) GTEST_SKIP() << "no IPv6 loopback: " << v6.error().Message();
  auto client = UdpSocket::Dial((*v6)->LocalAddr());
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE((*client)->Send(bytes("six")).has_value());
  std::array<uint8_t, 16> buf{};
  Addr from;
  ASSERT_TRUE((*v6)->RecvFrom(buf, from, 2s).has_value());
  EXPECT_TRUE(from.IsIPv6());
  EXPECT_EQ(from.ToString(), fmt::format("[::1]:{}", from.Port()));

  // "[::]" also hears IPv4 peers, which are reported with their IPv4 address.
  auto wildcard = UdpSocket::Bind("[::]:0");
  ASSERT_TRUE(wildcard.has_value());
  auto v4 = UdpSocket::Bind("127.0.0.1:0");
  ASSERT_TRUE(v4.has_value());
  Addr target = *Addr::FromIPPort("127.0.0.1", (*wildcard)->LocalAddr().Port());
  ASSERT_TRUE((*v4)->SendTo(bytes("four"), target).has_value());
  ASSERT_TRUE((*wildcard)->RecvFrom(buf, from, 2s).has_value());
  EXPECT_EQ(from.ToString(), (*v4)->LocalAddr().ToString());
  EXPECT_EQ(from, (*v4)->LocalAddr());
}

TEST(UdpTest, ConnectedSocketOnlyHearsItsPeer) {
  auto server = UdpSocket::Bind("127.0.0.1:0");
  auto stranger = UdpSocket::Bind("127.0.0.1:0");
  ASSERT_TRUE(server.has_value() && stranger.has_value());
  auto client = UdpSocket::Dial((*server)->LocalAddr());
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ((*client)->RemoteAddr(), (*server)->LocalAddr());

  ASSERT_TRUE((*client)->Send(bytes("hello")).has_value());
  std::array<uint8_t, 64> buf{};
  Addr from;
  auto n = (*server)->RecvFrom(buf, from, 2s);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(from, (*client)->LocalAddr());

  ASSERT_TRUE((*stranger)->SendTo(bytes("intruder"), from).has_value());
  ASSERT_TRUE((*server)->SendTo(bytes("reply"), from).has_value());
  auto got = (*client)->Recv(buf, 2s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(text(std::span(buf).first(*got)), "reply");
  auto none = (*client)->Recv(buf, 50ms);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(ErrTimeout()));
}

TEST(UdpTest, RecvTimesOutWithTimeoutError) {
  auto s = UdpSocket::Bind("127.0.0.1:0");
  ASSERT_TRUE(s.has_value());
  std::array<uint8_t, 16> buf{};
  auto start = Clock::now();
  auto r = (*s)->Recv(buf, 30ms);
  EXPECT_GE(Clock::now() - start, 25ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrTimeout()));
  EXPECT_EQ(r.error().Message(),
            fmt::format("read udp {}: i/o timeout", (*s)->LocalAddr().ToString()));
  EXPECT_TRUE((*s)->Recv(buf, Duration::zero()).error().Is(ErrTimeout()));
}

TEST(UdpTest, CloseWakesBlockedRecv) {
  auto s = UdpSocket::Bind("127.0.0.1:0");
  ASSERT_TRUE(s.has_value());
  UdpSocket& sock = **s;
  std::optional<Error> err;
  auto start = Clock::now();
  {
    std::jthread reader([&] {
      std::array<uint8_t, 16> buf{};
      auto r = sock.Recv(buf, 60s);
      if (!r) err = r.error();
    });
    std::this_thread::sleep_for(20ms);
    sock.Close();
  }
  EXPECT_LT(Clock::now() - start, kWakeBound);
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->Is(ErrClosed()));
  EXPECT_TRUE(sock.Closed());
  EXPECT_TRUE(sock.Send(bytes("x")).error().Is(ErrClosed()));
}

TEST(UdpTest, BindErrors) {
  auto a = UdpSocket::Bind("127.0.0.1:0");
  ASSERT_TRUE(a.has_value());
  std::string addr = (*a)->LocalAddr().ToString();
  auto b = UdpSocket::Bind(addr);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().Message(), fmt::format("listen udp {}: bind: address already in use", addr));
  EXPECT_FALSE(UdpSocket::Bind("127.0.0.1").has_value());
}

struct TcpPair {
  std::unique_ptr<TcpListener> listener;
  std::unique_ptr<TcpConn> client;
  std::unique_ptr<TcpConn> server;
};

TcpPair connectPair() {
  TcpPair p;
  auto l = TcpListener::Listen("127.0.0.1:0");
  EXPECT_TRUE(l.has_value());
  if (!l) return p;
  p.listener = std::move(*l);
  auto c = TcpConn::Dial(Context(), p.listener->LocalAddr().ToString(), 2s);
  EXPECT_TRUE(c.has_value()) << c.error().Message();
  if (!c) return p;
  p.client = std::move(*c);
  auto s = p.listener->Accept(2s);
  EXPECT_TRUE(s.has_value());
  if (s) p.server = std::move(*s);
  return p;
}

TEST(TcpTest, RoundTripAndHalfClose) {
  auto p = connectPair();
  ASSERT_TRUE(p.server && p.client);
  EXPECT_EQ(p.client->RemoteAddr(), p.listener->LocalAddr());
  EXPECT_EQ(p.server->RemoteAddr(), p.client->LocalAddr());

  ASSERT_TRUE(p.client->Write("hello world", 2s).has_value());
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

TEST(TcpTest, ReadFullFailsWhenStreamEndsEarly) {
  auto p = connectPair();
  ASSERT_TRUE(p.server && p.client);
  ASSERT_TRUE(p.client->Write("abc", 2s).has_value());
  ASSERT_TRUE(p.client->CloseWrite().has_value());
  std::array<uint8_t, 8> buf{};
  auto r = p.server->ReadFull(buf, 2s);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrEOF()));
}

TEST(TcpTest, ReadTimesOut) {
  auto p = connectPair();
  ASSERT_TRUE(p.server);
  std::array<uint8_t, 8> buf{};
  auto r = p.server->Read(buf, 30ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrTimeout()));
  EXPECT_EQ(r.error().Message(),
            fmt::format("read tcp {}->{}: i/o timeout", p.server->LocalAddr().ToString(),
                        p.server->RemoteAddr().ToString()));
}

TEST(TcpTest, CloseWakesBlockedReadAndWrite) {
  auto p = connectPair();
  ASSERT_TRUE(p.server && p.client);
  TcpConn& conn = *p.client;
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
    std::this_thread::sleep_for(50ms);
    conn.Close();
  }
  EXPECT_LT(Clock::now() - start, kWakeBound);
  ASSERT_TRUE(read_err.has_value());
  EXPECT_TRUE(read_err->Is(ErrClosed())) << read_err->Message();
  ASSERT_TRUE(write_err.has_value());
  EXPECT_TRUE(write_err->Is(ErrClosed())) << write_err->Message();
  // The peer sees the connection end.
  std::vector<uint8_t> drain(1 << 20);
  Result<size_t> r = size_t{0};
  while ((r = p.server->Read(drain, 2s))) {
  }
  EXPECT_TRUE(r.error().Is(ErrEOF()) || r.error().Message().find("reset") != std::string::npos)
      << r.error().Message();
}

TEST(TcpTest, WriteToVanishedPeerFailsWithoutSignal) {
  IgnoreSigpipe();
  auto p = connectPair();
  ASSERT_TRUE(p.server && p.client);
  p.server.reset();  // really closes the descriptor: the peer resets further writes
  std::optional<Error> err;
  for (int i = 0; i < 100 && !err; ++i) {
    auto w = p.client->Write(std::string(4096, 'x'), 2s);
    if (!w) err = w.error();
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(err.has_value());
  EXPECT_FALSE(err->Is(ErrClosed()));
  const auto* code = err->As<std::error_code>();
  ASSERT_NE(code, nullptr);
  EXPECT_TRUE(*code == std::errc::connection_reset || *code == std::errc::broken_pipe) << *code;
}

TEST(TcpTest, AcceptTimesOutAndCloseWakesIt) {
  auto l = TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  auto start = Clock::now();
  auto r = (*l)->Accept(30ms);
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
    std::this_thread::sleep_for(20ms);
    (*l)->Close();
  }
  EXPECT_LT(Clock::now() - start, kWakeBound);
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->Is(ErrClosed()));
}

TEST(TcpTest, DialRefusedAndBadAddresses) {
  Addr dead;
  {
    auto l = TcpListener::Listen("127.0.0.1:0");
    ASSERT_TRUE(l.has_value());
    dead = (*l)->LocalAddr();
  }
  auto r = TcpConn::Dial(Context(), dead, 2s);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(),
            fmt::format("dial tcp {}: connect: connection refused", dead.ToString()));
  // The kind is found by type through the wraps, not by the text.
  const auto* code = r.error().As<std::error_code>();
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(*code, std::errc::connection_refused);

  auto bad = TcpConn::Dial(Context(), "127.0.0.1", 2s);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "dial tcp: address 127.0.0.1: missing port in address");
}

TEST(TcpTest, DialWithEndedContextFailsAtOnce) {
  auto l = TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto r = TcpConn::Dial(ctx, (*l)->LocalAddr(), 2s);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrCanceled()));
  auto by_name = TcpConn::Dial(ctx, "localhost:1", 2s);
  ASSERT_FALSE(by_name.has_value());
  EXPECT_TRUE(by_name.error().Is(ErrCanceled()));
}

// A raw listener with a zero backlog that nobody accepts from: once its queue is full the
// kernel drops further SYNs, so a dial to it stays pending until something stops it.
class FullBacklog {
 public:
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
  std::vector<int> fillers_;
};

TEST(TcpTest, PendingDialEndsOnTimeoutAndOnCancel) {
  FullBacklog full;
  auto start = Clock::now();
  auto r = TcpConn::Dial(Context(), full.addr(), 150ms);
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
  auto c = TcpConn::Dial(ctx, full.addr().ToString(), Duration::zero());  // no time-out
  ASSERT_FALSE(c.has_value());
  EXPECT_LT(Clock::now() - start, kWakeBound);
  EXPECT_TRUE(c.error().Is(ErrCanceled()));
}

TEST(TcpTest, ListenOnTakenPortFails) {
  auto a = TcpListener::Listen("127.0.0.1:0");
  ASSERT_TRUE(a.has_value());
  auto b = TcpListener::Listen((*a)->LocalAddr());
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().Message(), fmt::format("listen tcp {}: bind: address already in use",
                                             (*a)->LocalAddr().ToString()));
}

TEST(InterfacesTest, ListsLoopback) {
  auto list = Interfaces();
  ASSERT_TRUE(list.has_value()) << list.error().Message();
  auto lo = std::find_if(list->begin(), list->end(),
                         [](const Interface& i) { return (i.flags & kFlagLoopback) != 0; });
  ASSERT_NE(lo, list->end());
  EXPECT_EQ(lo->name, "lo");
  EXPECT_GT(lo->index, 0);
  EXPECT_GT(lo->mtu, 0);
  EXPECT_TRUE(lo->flags & kFlagUp);
  EXPECT_EQ(lo->hardware_addr, "");
  EXPECT_NE(std::find(lo->addrs.begin(), lo->addrs.end(), "127.0.0.1/8"), lo->addrs.end());
  // Ordered by index, one entry per interface.
  for (size_t i = 1; i < list->size(); ++i) {
    EXPECT_LT((*list)[i - 1].index, (*list)[i].index);
  }
}

}  // namespace
}  // namespace tavix::base::net
