#include "appcore/relay_state.h"

#include <gtest/gtest.h>

#include <string>

#include "appcore/role_info.h"

namespace tavix::appcore {
namespace {

// The texts are shown, logged and given by the preview variable: each state has exactly one, and
// only that text names it.
TEST(RelayState, TextsRoundTripAndNothingElseParses) {
  const RelayState all[] = {RelayState::kNone,     RelayState::kSignedOut,
                            RelayState::kIdle,     RelayState::kConnecting,
                            RelayState::kRelaying, RelayState::kUnreachable,
                            RelayState::kDropped,  RelayState::kOffline};
  std::string texts;
  for (RelayState state : all) {
    const std::string_view text = relayStateText(state);
    texts += std::string(text) + "|";
    EXPECT_EQ(parseRelayState(text), state) << text;
    EXPECT_EQ(relayLive(state), text == "connecting" || text == "relaying") << text;
  }
  EXPECT_EQ(texts, "|signedout|idle|connecting|relaying|unreachable|dropped|offline|");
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
