/*
 * Turns relay states into their texts and back through one shared table, so the two directions
 * agree.
 */
#include "appcore/relay_state.h"

#include "appcore/enum_words.h"

namespace tavix::appcore {
namespace {

// Each text must be unique to parse back to its state. The empty text belongs to kNone, so parsing
// "" yields a state, not nullopt.
constexpr EnumWord<RelayState> kWords[] = {
    {RelayState::kNone, ""},
    {RelayState::kSignedOut, "signedout"},
    {RelayState::kIdle, "idle"},
    {RelayState::kConnecting, "connecting"},
    {RelayState::kRelaying, "relaying"},
    {RelayState::kUnreachable, "unreachable"},
    {RelayState::kDropped, "dropped"},
    {RelayState::kOffline, "offline"},
};

}  // namespace

std::string_view relayStateText(RelayState s) { return wordOf(kWords, s); }

std::optional<RelayState> parseRelayState(std::string_view text) { return valueOf(kWords, text); }

}  // namespace tavix::appcore
