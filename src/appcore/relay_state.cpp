#include "appcore/relay_state.h"

#include <array>
#include <utility>

namespace tavix::appcore {
namespace {

constexpr std::array<std::pair<RelayState, std::string_view>, 8> kTexts{{
    {RelayState::kNone, ""},
    {RelayState::kSignedOut, "signedout"},
    {RelayState::kIdle, "idle"},
    {RelayState::kConnecting, "connecting"},
    {RelayState::kRelaying, "relaying"},
    {RelayState::kUnreachable, "unreachable"},
    {RelayState::kDropped, "dropped"},
    {RelayState::kOffline, "offline"},
}};

}  // namespace

std::string_view relayStateText(RelayState s) {
  for (const auto& [state, text] : kTexts) {
    if (state == s) return text;
  }
  return {};
}

std::optional<RelayState> parseRelayState(std::string_view text) {
  for (const auto& [state, t] : kTexts) {
    if (t == text) return state;
  }
  return std::nullopt;
}

}  // namespace tavix::appcore
