/*
 * Runs client sessions against a test relay with the tunnel time-out cut to 300 ms, and judges the
 * watchdog by the captured log. A silent tunnel must bring the time-out line and a new
 * registration; a tunnel with steady data must not bring the line.
 */
#include <gtest/gtest.h>

#include "clientrun/client_harness_test.h"
#include "clilog/clilog.h"

namespace tavix::clientrun {
namespace {

using namespace testsupport;

TEST(TunnelWatchdog, EndsASessionWhoseTunnelsCarryNothing) {
  clilog::Capture logs;
  Session s({}, [](Config& c) { c.timings.tunnelActivityTimeout = 300ms; });
  s.Run();
  // Without a tunnel the watchdog never fires.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(logs.Contains("Tunnel watchdog"));

  // Taken before the tunnel opens, so the measured time cannot fall short of the quiet time.
  auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.relay->OpenTunnel(testing::kRoleClient, Open(4, 4)));
  ASSERT_TRUE(logs.WaitFor("Tunnel watchdog: no activity for 300ms, reconnecting...", 3000));
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 300ms);
  EXPECT_TRUE(s.relay->WaitCount(Relay::OfType(wire::kRegister), 2, 3s));
}

TEST(TunnelWatchdog, TunnelDataKeepsTheWatchdogAway) {
  clilog::Capture logs;
  Session s({}, [](Config& c) { c.timings.tunnelActivityTimeout = 300ms; });
  s.Run();
  ASSERT_TRUE(s.relay->OpenTunnel(testing::kRoleClient, Open(5, 5, 0, FreeUDPPort())));
  // Twelve sends 50 ms apart span about 600 ms, twice the time-out.
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(s.relay->SendTunnelData(testing::kRoleClient, 5, {1, 2, 3}));
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(logs.Contains("Tunnel watchdog"));
}

}  // namespace
}  // namespace tavix::clientrun
