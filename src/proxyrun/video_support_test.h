// Helpers for the video tests: a proxy with video settings connected to the test relay, whose
// media sockets bind to loopback only, and a UDP socket standing in for the drone or camera.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "fixtures/relay/relay.h"
#include "fixtures/relay/rtp_requests.h"
#include "proxyrun/proxy.h"
#include "proxyrun/support_test.h"

namespace tavix::proxyrun::testsupport {

// The shrunk timings with fewer keepalives: the video tests run for seconds.
inline Timings VideoTestTimings() {
  Timings t = FastTimings();
  t.keepaliveInterval = 100ms;
  return t;
}

// A registered proxy with Run on its own thread, its media sockets on loopback; closes and joins
// on destruction.
class VideoProxy : public RunningProxy {
 public:
  VideoProxy(Relay& relay, Config cfg, const std::string& droneRTSP,
             const Timings& timings = VideoTestTimings())
      : RunningProxy(configFor(relay, std::move(cfg), droneRTSP, timings),
                     [](ProxyTestPeer p) { p.setMediaBindHost("127.0.0.1"); }) {
    EXPECT_TRUE(WaitRegistered());
  }

 private:
  static Config configFor(Relay& relay, Config cfg, const std::string& droneRTSP,
                          const Timings& timings) {
    cfg.RelayAddr = relay.Address();
    cfg.SessionID = relay.options().session_id;
    cfg.APIKey = relay.options().api_key;
    cfg.DroneRTSP.Addr = droneRTSP;
    cfg.NoRecording = true;
    cfg.timings = timings;
    return cfg;
  }
};

inline std::shared_ptr<base::net::UDPSocket> LoopbackUDP() {
  auto s = base::net::UDPSocket::Bind("127.0.0.1:0");
  EXPECT_TRUE(s.has_value());
  return std::shared_ptr<base::net::UDPSocket>(std::move(*s));
}

}  // namespace tavix::proxyrun::testsupport
