#include "appcore/relay_run.h"

#include <gtest/gtest.h>

#include "cliconfig/support_test.h"

namespace tavix::appcore {
namespace {

using cliconfig::testing::ConfigFixture;
using cliconfig::testing::ReadText;

// An edit saves what is valid for the role and tells whether "Start tunnel" must follow a flip of
// validity; a client never depends on the drone settings.
TEST(RelayRun, DroneEditsSaveAndReportValidityFlips) {
  ConfigFixture fx;
  RelayRun run;
  run.loadDroneConfig();
  run.setRole(Role::kProxy);
  ASSERT_TRUE(run.droneCfgValid());  // the defaults are a valid simple form

  EXPECT_TRUE(run.editDrone([](DroneSettings& s) { s.droneIP = "10.0.0."; }));
  EXPECT_FALSE(run.droneCfgValid());
  EXPECT_FALSE(run.editDrone([](DroneSettings& s) { s.droneIP = "10.0.0.9x"; }));
  EXPECT_TRUE(run.editDrone([](DroneSettings& s) { s.droneIP = "10.0.0.9"; }));
  EXPECT_NE(ReadText(fx.dir() / "config.json").find("10.0.0.9:14550"), std::string::npos);

  RelayRun again;
  again.loadDroneConfig();
  EXPECT_EQ(again.drone().droneIP, "10.0.0.9");

  run.setRole(Role::kClient);
  EXPECT_FALSE(run.editDrone([](DroneSettings& s) { s.droneIP = ""; }));
  EXPECT_TRUE(run.droneCfgValid());
}

TEST(RelayRun, StartsWithoutRoleOrStateAndWithTheLivenessRecord) {
  RelayRun run;
  EXPECT_EQ(run.role(), Role::kNone);
  EXPECT_EQ(run.relayState(), RelayState::kNone);
  EXPECT_FALSE(run.live());
  EXPECT_NE(run.proxyLiveness(), nullptr);
  EXPECT_EQ(run.livenessVerdict().load(), nullptr);
  EXPECT_EQ(run.sinkStat().load(), nullptr);
  run.setRelayState(RelayState::kConnecting);
  EXPECT_TRUE(run.live());
}

// The preview sets the relay state to whatever word it is given: an unknown word is shown and
// logged as it stands and is no state the program acts on; the next real state replaces it.
TEST(RelayRun, APreviewWordNamingNoStateIsKeptForShowing) {
  RelayRun run;
  run.setRelayStateWord("relaying");
  EXPECT_EQ(run.relayState(), RelayState::kRelaying);
  EXPECT_EQ(run.relayStateWord(), "relaying");

  run.setRelayStateWord("mesh");
  EXPECT_EQ(run.relayState(), RelayState::kNone);
  EXPECT_FALSE(run.live());
  EXPECT_EQ(run.relayStateWord(), "mesh");

  run.setRelayState(RelayState::kIdle);
  EXPECT_EQ(run.relayStateWord(), "idle");
  run.setRelayStateWord("");
  EXPECT_EQ(run.relayStateWord(), "");
}

}  // namespace
}  // namespace tavix::appcore
