// What the relay status card and the connection strip show for a relay state: pure tables, so the
// widgets only draw. Colours are palette names ("colGreen", ...) or "#rrggbb", which the widgets
// resolve; the state colour itself is the kit's stateColor. Any thread.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "appcore/liveness_verdict.h"
#include "appcore/relay_state.h"
#include "appcore/role_info.h"

namespace tavix::appcore {

enum class RelayAction { kStart, kStop, kSignIn };

struct StatusView {
  std::string word;                                 // "Idle", "Connecting…", ...
  bool wordInStateColor = true;                     // else colT1
  std::string sub;                                  // the line under the word
  std::string actionLabel, actionKind, actionIcon;  // kind "hi", "med", "danger"; icon may be ""
  RelayAction action = RelayAction::kStart;
  bool blocked = false;  // "Start tunnel" greyed: the drone link settings are not valid
  // The state whose colour the dot, the accent bar and the word are drawn in: the state itself,
  // except a live run whose relay link is down, which draws as connecting.
  RelayState colorOf = RelayState::kNone;
};

// What the running endpoint last reported (the window's cloudUp and peerUp).
struct LinkFlags {
  bool cloudUp = false;  // the relay has answered this machine's registration
  bool peerUp = false;   // the relay says the far end is there
  bool wasUp = false;    // the relay had answered earlier in this run (a lost link, not a new one)
};

struct StatusInputs {
  // The relay state's text (relayStateText): a state without a word of its own shows this text
  // with each word capitalised.
  std::string_view state;
  bool droneValid = true;
  std::chrono::system_clock::time_point relayStart;  // zero: none
  std::chrono::system_clock::time_point now;
  int relayRTT = 0;                          // milliseconds; shown when positive
  const livenessVerdict* verdict = nullptr;  // the slot's verdict, may be null
  LinkFlags link;                            // read while relaying only
};

// The card for a state. While relaying it follows the relay link as the strip does: "Relaying"
// only while the relay answers; before its first answer the run reads "Connecting…", and once it
// has answered and stopped, "Reconnecting…", both amber with the liveness detail when there is
// one. "Stop tunnel" stays: the run is live throughout.
StatusView statusView(const StatusInputs& in);

// Whether the status card shows a run time that moves: "relaying" with a start. The card is
// rebuilt only on changes, so the window refreshes that line once a second while this holds.
bool uptimeShown(RelayState state, std::chrono::system_clock::time_point relayStart);

// Run time as "MM:SS", whole minutes not wrapped at an hour ("65:07"); "00:00" without a start.
std::string uptime(std::chrono::system_clock::time_point relayStart,
                   std::chrono::system_clock::time_point now);

// Connection strip: Field, Cloud, Command nodes and the two connectors between them.
struct PathView {
  std::array<std::string, 3> nodes;  // "active", "here", "warn", "off", "idle-wait"
  std::array<std::string, 2> links;  // "ok", "flow", "wait", "down"
  std::string caption;
  std::string captionColor;
};

// The strip for a relay state. While relaying the strip follows the link flags rather than the
// state alone: a run whose relay has not answered draws as "connecting", one whose far end is not
// there as "idle" (cloud connected, waiting for the peer); only both flags draw it all green.
PathView pathView(RelayState state, Role role, LinkFlags link);

// Box fill, outline and icon/label colours of a node class, and a connector's colour; each a
// palette name or "#rrggbb".
struct NodeStyle {
  std::string fill, outline, ink;
};
NodeStyle nodeStyle(std::string_view nodeClass);
std::string linkColor(std::string_view linkClass);

}  // namespace tavix::appcore
