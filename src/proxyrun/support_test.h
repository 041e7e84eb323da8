// Helpers shared by the proxy's tests: shrunk timings, a proxy connected to the test relay, and
// bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "fixtures/fake_clock.h"
#include "fixtures/relay/relay.h"
#include "fixtures/wait.h"
#include "proxyrun/proxy.h"
#include "proxyrun/proxy_peer_test.h"

namespace tavix::proxyrun::testsupport {

using namespace std::chrono_literals;
using tavix::testing::FakeClock;
using tavix::testing::Relay;

inline Timings FastTimings() {
  Timings t;
  t.initialBackoff = 20ms;
  t.maxBackoff = 160ms;
  t.reconnectPause = 20ms;
  t.statusEmitInterval = 20ms;
  t.heartbeatInterval = 50ms;
  t.keepaliveInterval = 50ms;
  // Far beyond any stall of a loaded machine: a session that ended under a test would take its
  // tunnels and registration along. Tests of the silence limit set a short one themselves.
  t.serverSilenceTimeout = 10s;
  t.readDeadline = 20ms;
  t.noSocketSleep = 5ms;
  t.reRegisterInterval = 50ms;
  t.mavlinkHeartbeatInterval = 50ms;
  t.mavlinkUnwiredWait = 10ms;
  t.registration.Interval = 50ms;
  t.registration.MaxRetries = 3;
  t.registration.KeepaliveInterval = 1s;
  return t;
}

// The settings of a proxy for `relayAddr` with recording off; tests set the fields they need.
inline Config TestConfig(const std::string& relayAddr, uint32_t sessionID,
                         const std::string& apiKey, const Timings& timings = FastTimings()) {
  Config cfg;
  cfg.RelayAddr = relayAddr;
  cfg.SessionID = sessionID;
  cfg.APIKey = apiKey;
  cfg.NoRecording = true;
  cfg.timings = timings;
  return cfg;
}

using tavix::testing::WaitUntil;

// A proxy connected to its relay, registered, with Run on its own thread. Closes and joins on
// destruction.
class RunningProxy {
 public:
  explicit RunningProxy(Relay& relay, const Timings& timings = FastTimings(),
                        const std::string& droneMavlink = "", const std::string& mavlinkListen = "")
      : RunningProxy(withMavlink(TestConfig(relay.Address(), relay.options().session_id,
                                            relay.options().api_key, timings),
                                 droneMavlink, mavlinkListen)) {}
  // A proxy with the settings `cfg`; `prepare` runs on it before Connect.
  explicit RunningProxy(const Config& cfg, const std::function<void(ProxyTestPeer)>& prepare = {}) {
    auto made = Proxy::NewProxy(cfg);
    EXPECT_TRUE(made.has_value());
    proxy_ = std::move(*made);
    if (prepare) prepare(peer());
    EXPECT_TRUE(proxy_->Connect().has_value());
    EXPECT_TRUE(proxy_->Register().has_value());
    runner_ = std::jthread([this] { (void)proxy_->Run(); });
  }
  ~RunningProxy() {
    proxy_->Close();
    runner_.join();
  }
  Proxy& operator*() { return *proxy_; }
  Proxy* operator->() { return proxy_.get(); }
  // The proxy's internals.
  ProxyTestPeer peer() { return ProxyTestPeer(*proxy_); }
  bool WaitRegistered() {
    return WaitUntil([&] { return peer().registered(); });
  }

 private:
  static Config withMavlink(Config cfg, const std::string& droneMavlink,
                            const std::string& mavlinkListen) {
    cfg.MavlinkListen = mavlinkListen;
    cfg.DroneMavlink = droneMavlink;
    return cfg;
  }

  std::unique_ptr<Proxy> proxy_;
  std::jthread runner_;
};

inline std::unique_ptr<Relay> StartRelay(Relay::Options opts = {}) {
  auto r = Relay::Start(std::move(opts));
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

}  // namespace tavix::proxyrun::testsupport
