// UDP sockets of base::net on loopback.
#include <gtest/gtest.h>

#include <thread>

#include "base/net.h"
#include "base/net_support_test.h"

namespace tavix::base::net {
namespace {

using namespace std::chrono_literals;
using namespace testsupport;

// Binding to port 0 lets the system pick a free port, so the test reads real addresses back
// through LocalAddr. The address that RecvFrom fills in then serves as the destination of the
// answer.
TEST(UDPTest, RoundTripBetweenBoundSockets) {
  auto a = UDPSocket::Bind("127.0.0.1:0");
  auto b = UDPSocket::Bind(*Addr::Parse("127.0.0.1:0"));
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
  // An empty datagram gives a value of 0, so success has to be checked apart from the byte count.
  auto empty = (*b)->Recv(buf, 2s);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, 0u);
}

TEST(UDPTest, IPv6LoopbackAndDualStackWildcard) {
  auto v6 = UDPSocket::Bind("[::1]:0");
  if (!v6) GTEST_SKIP() << "no IPv6 loopback: " << v6.error().Message();
  auto client = UDPSocket::Dial((*v6)->LocalAddr());
  ASSERT_TRUE(client.has_value());
  ASSERT_TRUE((*client)->Send(bytes("six")).has_value());
  std::array<uint8_t, 16> buf{};
  Addr from;
  ASSERT_TRUE((*v6)->RecvFrom(buf, from, 2s).has_value());
  EXPECT_TRUE(from.IsIPv6());
  EXPECT_EQ(from.ToString(), fmt::format("[::1]:{}", from.Port()));

  // "[::]" also hears IPv4 peers, which are reported with their IPv4 address.
  auto wildcard = UDPSocket::Bind("[::]:0");
  ASSERT_TRUE(wildcard.has_value());
  auto v4 = UDPSocket::Bind("127.0.0.1:0");
  ASSERT_TRUE(v4.has_value());
  // The wildcard address names no single host to send to, so only its port is kept and paired with
  // the IPv4 loopback.
  Addr target = *Addr::FromIPPort("127.0.0.1", (*wildcard)->LocalAddr().Port());
  ASSERT_TRUE((*v4)->SendTo(bytes("four"), target).has_value());
  ASSERT_TRUE((*wildcard)->RecvFrom(buf, from, 2s).has_value());
  EXPECT_EQ(from.ToString(), (*v4)->LocalAddr().ToString());
  EXPECT_EQ(from, (*v4)->LocalAddr());
}

TEST(UDPTest, ConnectedSocketOnlyHearsItsPeer) {
  auto server = UDPSocket::Bind("127.0.0.1:0");
  auto stranger = UDPSocket::Bind("127.0.0.1:0");
  ASSERT_TRUE(server.has_value() && stranger.has_value());
  auto client = UDPSocket::Dial((*server)->LocalAddr());
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ((*client)->RemoteAddr(), (*server)->LocalAddr());

  ASSERT_TRUE((*client)->Send(bytes("hello")).has_value());
  std::array<uint8_t, 64> buf{};
  Addr from;
  auto n = (*server)->RecvFrom(buf, from, 2s);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(from, (*client)->LocalAddr());

  // The stranger sends before the server does, so a client that let its datagram in would be
  // expected to read "intruder" first. The short Recv after the reply checks that nothing else was
  // queued behind it.
  ASSERT_TRUE((*stranger)->SendTo(bytes("intruder"), from).has_value());
  ASSERT_TRUE((*server)->SendTo(bytes("reply"), from).has_value());
  auto got = (*client)->Recv(buf, 2s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(text(std::span(buf).first(*got)), "reply");
  auto none = (*client)->Recv(buf, 50ms);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(ErrTimeout()));
}

TEST(UDPTest, RecvTimesOutWithTimeoutError) {
  auto s = UDPSocket::Bind("127.0.0.1:0");
  ASSERT_TRUE(s.has_value());
  std::array<uint8_t, 16> buf{};
  auto start = Clock::now();
  auto r = (*s)->Recv(buf, 30ms);
  // The bound sits 5 ms below the 30 ms timeout, which leaves room for timer rounding.
  EXPECT_GE(Clock::now() - start, 25ms);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().Is(ErrTimeout()));
  EXPECT_EQ(r.error().Message(),
            fmt::format("read udp {}: i/o timeout", (*s)->LocalAddr().ToString()));
  // With a zero timeout and nothing queued, Recv reports the same timeout error.
  EXPECT_TRUE((*s)->Recv(buf, Duration::zero()).error().Is(ErrTimeout()));
}

TEST(UDPTest, CloseWakesBlockedRecv) {
  auto s = UDPSocket::Bind("127.0.0.1:0");
  ASSERT_TRUE(s.has_value());
  UDPSocket& sock = **s;
  // The reader thread writes this and the test reads it only after the jthread has joined at the
  // end of the block, so it needs no lock.
  std::optional<Error> err;
  auto start = Clock::now();
  {
    std::jthread reader([&] {
      std::array<uint8_t, 16> buf{};
      auto r = sock.Recv(buf, 60s);
      if (!r) err = r.error();
    });
    // The pause gives the reader time to block in Recv before Close runs.
    std::this_thread::sleep_for(20ms);
    sock.Close();
  }
  // The join is included in this time. Without a wake-up from Close the reader would stay in Recv
  // for up to 60 s.
  EXPECT_LT(Clock::now() - start, kWakeBound);
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(err->Is(ErrClosed()));
  EXPECT_TRUE(sock.Closed());
  EXPECT_TRUE(sock.Send(bytes("x")).error().Is(ErrClosed()));
}

TEST(UDPTest, BindErrors) {
  auto a = UDPSocket::Bind("127.0.0.1:0");
  ASSERT_TRUE(a.has_value());
  std::string addr = (*a)->LocalAddr().ToString();
  // The first socket must still be open here, as it holds the port that makes this bind fail.
  auto b = UDPSocket::Bind(addr);
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().Message(), fmt::format("listen udp {}: bind: address already in use", addr));
  EXPECT_FALSE(UDPSocket::Bind("127.0.0.1").has_value());
}

}  // namespace
}  // namespace tavix::base::net
