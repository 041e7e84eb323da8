/*
 * Works out what to show for a relay run: statusView gives the words and the action, pathView the
 * three nodes, two links and caption. Both correct the plain state with the link flags first, so a
 * relaying run whose cloud link is down appears as connecting in either view. pathView hands out
 * class words, which nodeStyle and linkColor turn into colours, so a new word needs a matching
 * entry there. Nothing is kept between calls, and the current time comes in as an argument.
 */
#include "appcore/relay_status.h"

#include <fmt/format.h>

#include "base/ascii.h"

namespace tavix::appcore {
namespace {

std::string capitalizeWords(std::string_view s) {
  std::string out(s);
  bool start = true;
  for (char& c : out) {
    if (start) c = base::ascii::upper(c);
    // Only a space starts a new word, so "half open" becomes "Half Open"; the other letters keep
    // their case.
    start = c == ' ';
  }
  return out;
}

}  // namespace

std::string uptime(std::chrono::system_clock::time_point relayStart,
                   std::chrono::system_clock::time_point now) {
  if (relayStart == std::chrono::system_clock::time_point{}) return "00:00";
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - relayStart).count();
  // The system clock can be set back during a run, which would make the difference negative.
  if (secs < 0) secs = 0;
  // Minutes are not folded into hours: 3725 seconds gives "62:05".
  return fmt::format("{:02d}:{:02d}", secs / 60, secs % 60);
}

bool uptimeShown(RelayState state, std::chrono::system_clock::time_point relayStart) {
  return state == RelayState::kRelaying && relayStart != std::chrono::system_clock::time_point{};
}

StatusView statusView(const StatusInputs& in) {
  StatusView v;
  const std::string detail = livenessSubtext(in.verdict);
  // A word that names no state becomes kNone and reaches the last case, which shows the word
  // itself, capitalized, with "Retry".
  const RelayState state = parseRelayState(in.state).value_or(RelayState::kNone);
  v.colorOf = state;
  switch (state) {
    case RelayState::kIdle:
      v.word = "Idle";
      v.wordInStateColor = false;
      v.sub = "Ready to relay";
      v.actionLabel = "Start tunnel";
      v.actionKind = "hi";
      v.actionIcon = "play";
      // Invalid drone settings hold back only the start; "Cancel" and "Stop tunnel" do not depend
      // on them.
      v.blocked = !in.droneValid;
      break;
    case RelayState::kConnecting:
      v.word = "Connecting…";
      v.sub = "Opening relay tunnel…";
      v.actionLabel = "Cancel";
      v.actionKind = "med";
      v.action = RelayAction::kStop;
      break;
    case RelayState::kRelaying: {
      v.actionLabel = "Stop tunnel";
      v.actionKind = "danger";
      v.actionIcon = "stop";
      v.action = RelayAction::kStop;
      if (!in.link.cloudUp) {
        // The run is live but the relay does not answer: amber, never "Relaying".
        v.colorOf = RelayState::kConnecting;
        // wasUp tells a link that was lost from one not yet made. The verdict's text, when there
        // is one, replaces either line below.
        v.word = in.link.wasUp ? "Reconnecting…" : "Connecting…";
        if (!detail.empty()) {
          v.sub = detail;
        } else {
          v.sub = in.link.wasUp ? "Relay link lost — retrying" : "Opening relay tunnel…";
        }
        break;
      }
      v.word = "Relaying";
      v.wordInStateColor = false;
      const std::string up = "up " + uptime(in.relayStart, in.now);
      // The verdict's text comes before the figures. Without it, a round trip of 42 after 65
      // seconds gives "42 ms · up 01:05", and one of 0 leaves just the uptime.
      if (!detail.empty()) {
        v.sub = detail;
      } else if (in.relayRTT > 0) {
        v.sub = fmt::format("{} ms · {}", in.relayRTT, up);
      } else {
        v.sub = up;
      }
      break;
    }
    case RelayState::kSignedOut:
      v.word = "Sign in required";
      v.sub = "Authorize this machine to relay.";
      v.actionLabel = "Sign in";
      v.actionKind = "hi";
      v.action = RelayAction::kSignIn;
      break;
    case RelayState::kNone:
    case RelayState::kUnreachable:
    case RelayState::kDropped:
    case RelayState::kOffline:
      v.word = capitalizeWords(in.state);
      v.sub = detail;
      v.actionLabel = "Retry";
      v.actionKind = "hi";
      break;
  }
  return v;
}

PathView pathView(RelayState relayState, Role role, LinkFlags link) {
  using enum RelayState;
  // A live run is only as far along as its endpoint says: nothing listening at the relay address
  // or a far end that left must not be drawn as connected.
  RelayState state = relayState;
  if (state == kRelaying) {
    // The cloud link is checked first, so peerUp counts only once the cloud is up. kIdle then
    // means linked to the cloud and waiting for the far end.
    state = !link.cloudUp ? kConnecting : !link.peerUp ? kIdle : kRelaying;
  }
  // kDropped is both cloud-up and peer-gone: this side stays "active" while the far node goes
  // "off".
  const bool cloudUp = state == kIdle || state == kRelaying || state == kDropped;
  const bool connecting = state == kConnecting;
  const bool peerGone = state == kOffline || state == kUnreachable || state == kDropped;
  const bool peerUp = state == kRelaying;

  const std::string here = cloudUp ? "active" : "here";
  const std::string cloud = cloudUp ? "active" : connecting ? "warn" : "off";
  const std::string peer = peerUp ? "active" : peerGone ? "off" : "idle-wait";
  const std::string ownLink = cloudUp ? "ok" : connecting ? "flow" : "down";
  const bool peerAwaited = state == kIdle || state == kConnecting;
  const std::string peerLink = peerUp ? "ok" : peerAwaited ? "wait" : "down";

  PathView v;
  const bool proxy = role == Role::kProxy;
  // The field proxy's end comes first and the command post's last, whichever machine this is; any
  // role but kProxy is laid out as the command post. A proxy with the cloud up and no peer gets
  // active, active, idle-wait, joined by ok and wait.
  v.nodes = proxy ? std::array{here, cloud, peer} : std::array{peer, cloud, here};
  v.links = proxy ? std::array{ownLink, peerLink} : std::array{peerLink, ownLink};

  const std::string peerName = proxy ? "command post" : "field proxy";
  const std::string Peer = proxy ? "Command post" : "Field proxy";
  switch (state) {
    case kIdle:
      v.caption = "Cloud connected · waiting for " + peerName;
      v.captionColor = "colAmber";
      break;
    case kConnecting:
      v.caption = "Linking to " + peerName + "…";
      v.captionColor = "colAmber";
      break;
    case kRelaying:
      v.caption = Peer + " connected on the far end";
      v.captionColor = "colGreen";
      break;
    case kDropped:
      v.caption = Peer + " dropped — reconnecting";
      v.captionColor = "colDanger";
      break;
    case kUnreachable:
      v.caption = "Can't reach the cloud relay";
      v.captionColor = "colDanger";
      break;
    case kNone:
    case kSignedOut:
    case kOffline:
      v.caption = "No network connection";
      v.captionColor = "colDanger";
      break;
  }
  return v;
}

NodeStyle nodeStyle(std::string_view nodeClass) {
  if (nodeClass == "active") return {"#18241c", "colGreen", "colGreen"};
  if (nodeClass == "here") return {"#242218", "colOlive", "colOlive"};
  if (nodeClass == "warn") return {"#242014", "colAmber", "colAmber"};
  if (nodeClass == "off") return {"colSurface2", "colLine2", "colT4"};
  // "idle-wait" has no entry of its own and lands here, differing from "off" only in the third
  // colour.
  return {"colSurface2", "colLine2", "colT3"};
}

std::string linkColor(std::string_view linkClass) {
  if (linkClass == "ok") return "colGreen";
  if (linkClass == "flow" || linkClass == "wait") return "colAmber";
  // "down" and any unknown word.
  return "colLine2";
}

}  // namespace tavix::appcore
