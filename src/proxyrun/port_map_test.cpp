// Port pair allocation and the SETUP port mapping table.
#include "proxyrun/port_map.h"

#include <gtest/gtest.h>

#include "clilog/clilog.h"
#include "proxyrun/rtsp_tunnels_peer_test.h"
#include "proxyrun/video_support_test.h"

namespace tavix::proxyrun {
namespace {

using namespace testsupport;
namespace net = base::net;

// The signature fits udpBinder, so the tests can pass this function directly as the binder.
base::Result<std::unique_ptr<net::UDPSocket>> bindLoopback(uint16_t port) {
  return net::UDPSocket::Bind(net::JoinHostPort("127.0.0.1", port));
}

// A loopback socket whose port is odd (or even when `even`).
std::unique_ptr<net::UDPSocket> socketWithParity(bool even) {
  for (;;) {
    auto s = bindLoopback(0);
    // An ASSERT would not compile here, since it returns without a value from a function that must
    // return a socket.
    EXPECT_TRUE(s.has_value());
    if (((*s)->LocalAddr().Port() % 2 == 0) == even) return std::move(*s);
  }
}

TEST(PortMap, ConsecutivePairIsEvenThenOdd) {
  auto pair = allocateConsecutiveUDP(bindLoopback);
  ASSERT_TRUE(pair.has_value()) << pair.error().Message();
  const uint16_t rtp = pair->rtp->LocalAddr().Port();
  EXPECT_EQ(rtp % 2, 0);
  EXPECT_EQ(pair->rtcp->LocalAddr().Port(), rtp + 1);
}

TEST(PortMap, OddPortsOnEveryAttemptGiveTheAttemptsError) {
  int calls = 0;
  auto odd = [&](uint16_t port) -> base::Result<std::unique_ptr<net::UDPSocket>> {
    ++calls;
    // An odd first port ends the attempt before a second bind, so each of the 16 calls asks for
    // port 0. No bind fails either, which leaves the message about attempts as the only error to
    // report.
    EXPECT_EQ(port, 0);
    return socketWithParity(false);
  };
  auto r = allocateConsecutiveUDP(odd);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "failed to allocate consecutive UDP ports after 16 attempts");
  EXPECT_EQ(calls, 16);
}

TEST(PortMap, TakenSecondPortClosesTheFirstAndTriesAgain) {
  // First attempt: an even socket whose neighbour is held by someone else.
  auto first = socketWithParity(true);
  // The port has to be read now, because the binder later moves `first` away.
  const uint16_t even = first->LocalAddr().Port();
  // The blocker lives until the test ends, so the neighbour port stays taken through all the
  // attempts.
  auto blocker = bindLoopback(static_cast<uint16_t>(even + 1));
  if (!blocker) GTEST_SKIP() << "neighbour port already taken";
  bool gaveFirst = false;
  auto binder = [&](uint16_t port) -> base::Result<std::unique_ptr<net::UDPSocket>> {
    // Only the first request for port 0 gets the prepared socket. The request for its neighbour
    // goes to bindLoopback and fails, and the following attempts bind normally.
    if (port == 0 && !gaveFirst) {
      gaveFirst = true;
      // `first` is captured by reference, so it is not moved implicitly on return.
      return std::move(first);
    }
    return bindLoopback(port);
  };
  auto r = allocateConsecutiveUDP(binder);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_TRUE(gaveFirst);
  // Even if the system offered this port again, its neighbour is still blocked, so no pair can
  // start here.
  EXPECT_NE(r->rtp->LocalAddr().Port(), even);
  // The even port of the failed attempt is free again (its socket was released).
  EXPECT_TRUE(bindLoopback(even).has_value());
}

TEST(PortMap, TableReplacesAndForgetsTheOldProxyPort) {
  portMappingTable table;
  // The values are station RTP and RTCP, then proxy RTP and RTCP. The sockets can be null because
  // the table uses only the ports and the pointer.
  auto a = std::make_shared<portMapping>(portMapping{5000, 5001, 40000, 40001, nullptr, nullptr});
  auto b = std::make_shared<portMapping>(portMapping{6000, 6001, 40002, 40003, nullptr, nullptr});
  table.store(a);
  table.store(b);
  EXPECT_EQ(table.lookupByGCS(5000), a);
  EXPECT_EQ(table.lookupByProxy(40002), b);
  EXPECT_EQ(table.size(), 2u);

  // Same station port as `a` but a new proxy port: lookups of 5000 must now give a2, and 40000
  // must no longer be found.
  auto a2 = std::make_shared<portMapping>(portMapping{5000, 5001, 40004, 40005, nullptr, nullptr});
  table.store(a2);
  EXPECT_EQ(table.lookupByGCS(5000), a2);
  EXPECT_EQ(table.lookupByProxy(40004), a2);
  EXPECT_EQ(table.lookupByProxy(40000), nullptr);
  // The size counts station ports, so a replacement leaves it at 2.
  EXPECT_EQ(table.size(), 2u);
}

TEST(PortMap, ProxyAllocatesOncePerStationPortAndRewritesEveryMappingBack) {
  auto relay = StartRelay();
  VideoProxy proxy(*relay, Config{}, "127.0.0.1:554");
  RTSPTunnelsTestPeer rtsp(proxy.peer().rtspTunnels());
  clilog::Capture logs;

  auto m1 = rtsp.allocateProxyPorts(5000);
  ASSERT_TRUE(m1.has_value()) << m1.error().Message();
  // m1 shares ownership of the mapping, so this reference stays valid whatever the table does
  // later.
  const portMapping& a = **m1;
  EXPECT_EQ(a.gcsRTCP, 5001);
  EXPECT_EQ(a.proxyRTP % 2, 0);
  EXPECT_EQ(a.proxyRTCP, a.proxyRTP + 1);
  EXPECT_EQ(a.rtpListener->LocalAddr().Port(), a.proxyRTP);
  EXPECT_TRUE(logs.Contains(fmt::format(
      "[RTP MITM] Allocated proxy ports: gcs=5000-5001 -> proxy={}-{}", a.proxyRTP, a.proxyRTCP)));

  // The same station port: the same mapping, nothing bound.
  auto again = rtsp.allocateProxyPorts(5000);
  ASSERT_TRUE(again.has_value());
  // Shared pointers compare by address, so this demands the very same record, not one with equal
  // ports.
  EXPECT_EQ(*again, *m1);
  EXPECT_EQ(logs.Count("[RTP MITM] Allocated proxy ports"), 1u);

  // The top port: its RTCP port wraps to 0.
  auto top = rtsp.allocateProxyPorts(65535);
  ASSERT_TRUE(top.has_value());
  // 65535 + 1 in 16 bits is 0.
  EXPECT_EQ((*top)->gcsRTCP, 0);

  auto m2 = rtsp.allocateProxyPorts(6000);
  ASSERT_TRUE(m2.has_value());
  const portMapping& b = **m2;
  // Two mappings named in one answer are both rewritten back in one pass.
  const std::string answer = fmt::format(
      "RTSP/1.0 200 OK\r\nCSeq: 4\r\nTransport: RTP/AVP;unicast;client_port={}-{};"
      "server_port=7000-7001\r\nX-Other: client_port={}\r\n\r\n",
      a.proxyRTP, a.proxyRTCP, b.proxyRTP);
  // The answer names the first mapping as a port pair and the second as a single port, so both
  // forms are covered. The server_port between them must come through unchanged.
  const std::string back = rtsp.rewriteSETUPResponse(answer);
  EXPECT_NE(back.find("client_port=5000-5001;server_port=7000-7001"), std::string::npos) << back;
  EXPECT_NE(back.find("X-Other: client_port=6000\r\n"), std::string::npos) << back;
  EXPECT_TRUE(logs.Contains(
      fmt::format("[RTP MITM] Rewriting client_port={} back to client_port=5000 in SETUP response",
                  a.proxyRTP)));
  // Nothing of ours in it: unchanged.
  EXPECT_EQ(rtsp.rewriteSETUPResponse("RTSP/1.0 200 OK\r\n\r\n"), "RTSP/1.0 200 OK\r\n\r\n");
}

}  // namespace
}  // namespace tavix::proxyrun
