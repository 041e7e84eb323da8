// Where the relay run stands, as the status card, the connection strip, the console title and the
// mesh link read it, and the texts that name each state on screen, in the log and in the preview
// variable. Pure; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace tavix::appcore {

enum class RelayState {
  kNone,         // "": before start-up decides
  kSignedOut,    // "signedout"
  kIdle,         // "idle"
  kConnecting,   // "connecting"
  kRelaying,     // "relaying"
  kUnreachable,  // "unreachable"
  kDropped,      // "dropped": shown by the preview only
  kOffline,      // "offline": shown by the preview only
};

std::string_view relayStateText(RelayState s);
// The state a text names exactly; nullopt for any other text.
std::optional<RelayState> parseRelayState(std::string_view text);

// A run is launched or on its way: the role and the server may not change under it.
inline bool relayLive(RelayState s) {
  return s == RelayState::kConnecting || s == RelayState::kRelaying;
}

}  // namespace tavix::appcore
