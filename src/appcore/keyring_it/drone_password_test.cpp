// The drone's RTSP password through a real Secret Service. The cliconfig wrapper with_keyring.sh
// runs this binary inside a private session bus with an unlocked gnome-keyring-daemon in a
// temporary home; the entry is checked with secret-tool. Outside that wrapper every test skips.
#include <gtest/gtest.h>

#include <cstdlib>

#include "appcore/drone_settings.h"
#include "cliconfig/keyring_it/secret_tool_test.h"
#include "cliconfig/support_test.h"

namespace tavix::appcore {
namespace {

using cliconfig::testing::Lookup;
using cliconfig::testing::ReadText;
using cliconfig::testing::SecretTool;
using cliconfig::testing::WriteText;

class DronePasswordKeyring : public cliconfig::testing::KeyringSessionTest {
 protected:
  void TearDown() override {
    SecretTool(
        {"clear", "service", "com.kovra.cli", "account", std::string(kDronePasswordAccount)});
  }
  std::string config() { return ReadText(dir_.path() / "config.json"); }
};

TEST_F(DronePasswordKeyring, LegacyPasswordMovesIntoTheStoreAndRoundTrips) {
  WriteText(
      dir_.path() / "config.json",
      R"({"drone_mavlink":"10.0.0.9:14550","drone_rtsp":"rtsp://admin:s%3Acret@10.0.0.9:554/live"})");
  DroneSettingsStore store;
  DroneSettings s = store.Load();
  EXPECT_EQ(s.droneRTSPManual, "rtsp://admin:s%3Acret@10.0.0.9:554/live");
  EXPECT_EQ(Lookup(std::string(kDronePasswordAccount)), "s:cret");
  EXPECT_EQ(config().find("cret"), std::string::npos) << config();
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "credentials.json"));

  s.droneRTSPManual = "rtsp://admin:n3w@10.0.0.9:554/live";
  store.Save(s, Role::kProxy);
  EXPECT_EQ(Lookup(std::string(kDronePasswordAccount)), "n3w");
  EXPECT_EQ(DroneSettingsStore().Load(), s);
  EXPECT_EQ(config().find("n3w"), std::string::npos);
}

}  // namespace
}  // namespace tavix::appcore
