// Shared set-up of the RTSP listener tests: the relay's TCP tunnel port played by the test,
// station connections dialled on loopback, and a session given an RTSP tunnel.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/net.h"
#include "clientrun/client_harness_test.h"
#include "clilog/clilog.h"

namespace tavix::clientrun::testsupport {

namespace net = base::net;
using testing::kRoleClient;

inline constexpr uint8_t kTunnel = 6;

// The relay's TCP tunnel port, played by the test.
struct RelayPort {
  RelayPort() {
    auto l = net::TCPListener::Listen("127.0.0.1:0");
    EXPECT_TRUE(l);
    listener = std::move(*l);
  }
  uint16_t port() const { return listener->LocalAddr().Port(); }
  std::unique_ptr<net::TCPConn> Accept() {
    auto c = listener->Accept(3s);
    EXPECT_TRUE(c) << c.error().Message();
    return c ? std::move(*c) : nullptr;
  }
  std::unique_ptr<net::TCPListener> listener;
};

// What a listener test on a hand-moved clock starts from: the log, the relay's tunnel port, the
// clock and a session whose timings read it.
struct OnHandClock {
  clilog::Capture logs;
  RelayPort relayPort;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  Session s{{}, OnClock(clock)};
};

inline std::unique_ptr<net::TCPConn> DialGCS(const Session& s) {
  auto c = net::TCPConn::Dial(base::Context::Background(), s.cfg.RTSPListen, 2s);
  EXPECT_TRUE(c) << c.error().Message();
  return c ? std::move(*c) : nullptr;
}

inline Bytes ReadN(net::TCPConn& c, size_t n) {
  Bytes buf(n);
  auto st = c.ReadFull(buf, 3s);
  EXPECT_TRUE(st) << st.error().Message();
  return buf;
}

// True when the peer closed the connection (end of stream) within the time-out.
inline bool SeesEOF(net::TCPConn& c) {
  Bytes buf(64);
  auto end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < end) {
    auto n = c.Read(buf, 100ms);
    if (!n && n.error().Is(net::ErrTimeout())) continue;
    return !n;
  }
  return false;
}

inline Bytes ConnectEnvelope(const Session& s, uint8_t tunnel) {
  Bytes env = wire::Envelope(wire::kTCPTunnelConnect, s.cfg.SessionID, tunnel, {2});
  auto mac = Relay::TunnelRegisterMAC(s.cfg.APIKey, 2, s.cfg.SessionID, tunnel);
  env.insert(env.end(), mac.begin(), mac.end());
  return env;
}

inline void WaitListening(clilog::Capture& logs, const Session& s) {
  ASSERT_TRUE(logs.WaitFor("RTSP listener ready on " + s.cfg.RTSPListen, 3000));
}

// Runs the session and gives it an RTSP tunnel (type 4) on the relay port the test plays.
inline void RunWithTunnel(clilog::Capture& logs, Session& s, const RelayPort& relayPort) {
  s.Run();
  WaitListening(logs, s);
  ASSERT_TRUE(s.relay->OpenTunnel(kRoleClient, Open(kTunnel, 4, relayPort.port())));
  ASSERT_TRUE(s.relay->WaitMessage(Relay::OfType(wire::kTunnelReady), 2s));
}

}  // namespace tavix::clientrun::testsupport
