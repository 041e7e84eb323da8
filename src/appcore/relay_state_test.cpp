#include "appcore/relay_state.h"

#include <gtest/gtest.h>

#include "appcore/role_info.h"

namespace tavix::appcore {
namespace {

// The texts are shown, logged and given by the preview variable: each state has exactly one, and
// only that text names it.
TEST(RelayState, TextsRoundTripAndNothingElseParses) {
  const std::pair<RelayState, std::string_view> all[] = {
      {RelayState::kNone, ""},
      {RelayState::kSignedOut, "signedout"},
      {RelayState::kIdle, "idle"},
      {RelayState::kConnecting, "connecting"},
      {RelayState::kRelaying, "relaying"},
      {RelayState::kUnreachable, "unreachable"},
      {RelayState::kDropped, "dropped"},
      {RelayState::kOffline, "offline"},
  };
  for (const auto& [state, text] : all) {
    EXPECT_EQ(relayStateText(state), text);
    EXPECT_EQ(parseRelayState(text), state) << text;
    EXPECT_EQ(relayLive(state), text == "connecting" || text == "relaying") << text;
  }
  for (std::string_view other : {"Idle", " idle", "signed out", "mesh", "half open"}) {
    EXPECT_EQ(parseRelayState(other), std::nullopt) << other;
  }
}

// The role file holds the bare word; anything else is no role.
TEST(Role, TextsRoundTripAndAnythingElseIsNone) {
  for (Role r : {Role::kNone, Role::kClient, Role::kProxy}) {
    EXPECT_EQ(parseRole(roleText(r)), r) << roleText(r);
  }
  EXPECT_EQ(roleText(Role::kClient), "client");
  EXPECT_EQ(roleText(Role::kProxy), "proxy");
  EXPECT_EQ(roleText(Role::kNone), "");
  for (std::string_view other : {"Proxy", "proxy\n", "gateway"}) {
    EXPECT_EQ(parseRole(other), Role::kNone) << other;
  }
}

}  // namespace
}  // namespace tavix::appcore
