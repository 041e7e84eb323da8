// Shared set-up of the client endpoint tests: a test relay on loopback, a Config with shrunk
// timings, and a client session run by Start on a task of its own.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/net.h"
#include "clientrun/config.h"
#include "clientrun/start.h"
#include "fixtures/fake_clock.h"
#include "fixtures/relay/relay.h"
#include "fixtures/wait.h"

namespace tavix::clientrun::testsupport {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::FakeClock;
using testing::Message;
using testing::Relay;
using testing::WaitUntil;
namespace wire = testing::wire;

// A loopback port that was free a moment ago.
inline uint16_t FreeUDPPort() {
  auto s = base::net::UDPSocket::Bind("127.0.0.1:0");
  return s ? (*s)->LocalAddr().Port() : 0;
}
inline uint16_t FreeTCPPort() {
  auto l = base::net::TCPListener::Listen("127.0.0.1:0");
  return l ? (*l)->LocalAddr().Port() : 0;
}

// Timings small enough for tests, large enough for a loaded sanitizer build.
inline Timings FastTimings() {
  Timings t;
  t.initialBackoff = 50ms;
  t.maxBackoff = 400ms;
  t.reconnectPause = 100ms;
  t.statusEmitInterval = 100ms;
  t.keepaliveInterval = 50ms;
  t.serverSilenceTimeout = 30s;
  t.tunnelActivityCheckInterval = 50ms;
  t.tunnelActivityTimeout = 30s;
  t.reRegisterInterval = 50ms;
  t.rtspAcceptTimeout = 100ms;
  t.rtspTunnelWait = 300ms;
  return t;
}

// An OPEN_TUNNEL with no target.
inline testing::OpenTunnelArgs Open(uint16_t id, uint8_t type, uint16_t serverPort = 0,
                                    uint16_t localPort = 0) {
  testing::OpenTunnelArgs a;
  a.id = id;
  a.type = type;
  a.server_port = serverPort;
  a.local_port = localPort;
  return a;
}

inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The next datagram `s` receives (up to 64 KiB), or nothing within `timeout`.
inline std::optional<Bytes> ReceiveOne(base::net::UDPSocket& s, std::chrono::milliseconds timeout) {
  Bytes buf(65536);
  auto n = s.Recv(buf, timeout);
  if (!n) return std::nullopt;
  buf.resize(*n);
  return buf;
}

// A Session tweak that makes the client's timings read `clock`, which the test moves by hand.
inline std::function<void(Config&)> OnClock(std::shared_ptr<FakeClock> clock) {
  return [clock = std::move(clock)](Config& c) { c.timings.now = FakeClock::Of(clock); };
}

// A relay and a client Start running against it.
class Session {
 public:
  explicit Session(Relay::Options ro = {}, std::function<void(Config&)> tweak = {}) {
    auto r = Relay::Start(std::move(ro));
    EXPECT_TRUE(r.has_value());
    relay = std::move(*r);
    cfg.RelayAddr = relay->Address();
    cfg.SessionID = relay->options().session_id;
    cfg.APIKey = relay->options().api_key;
    cfg.MavlinkListen = "127.0.0.1:" + std::to_string(FreeUDPPort());
    cfg.GCSMavlink = "";
    cfg.RTSPListen = "127.0.0.1:" + std::to_string(FreeTCPPort());
    cfg.MavlinkLog = "none";
    cfg.RTPBuffer = 0ms;
    cfg.timings = FastTimings();
    if (tweak) tweak(cfg);
  }

  ~Session() { Stop(); }

  // Starts the client and waits until the relay knows it.
  void Run(bool waitRegistered = true) {
    auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
    cancel_ = cancel;
    runner_ = std::jthread([this, ctx = ctx] { result_ = Start(ctx, cfg); });
    if (waitRegistered) {
      ASSERT_TRUE(relay->WaitMessage(Relay::OfType(wire::kRegister), 3s)) << "no REGISTER";
      ASSERT_TRUE(WaitUntil([&] { return relay->Registered(testing::kRoleClient); }, 3s));
    }
  }

  // Cancels Start and waits for it to return.
  std::optional<base::Status> Stop() {
    if (cancel_) cancel_();
    if (runner_.joinable()) runner_.join();
    return result_;
  }

  bool Send(uint8_t type, const Bytes& payload = {}) {
    return relay->SendControl(testing::kRoleClient, type, payload);
  }

  std::unique_ptr<Relay> relay;
  Config cfg;

 private:
  base::CancelFunc cancel_;
  std::jthread runner_;
  std::optional<base::Status> result_;
};

// Matches a message from the client of the given type (and tunnel id for data).
inline std::function<bool(const Message&)> FromClient(uint8_t type) {
  return [type](const Message& m) { return m.valid && m.type == type; };
}

}  // namespace tavix::clientrun::testsupport
