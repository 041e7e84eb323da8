/*
 * Exercises the pure functions behind the status card and the connection strip: uptime,
 * statusView, pathView, nodeStyle and linkColor. The larger tests walk a table and stream the
 * row's state, label or flags into the expectations, so that a failure names its row. Times are
 * offsets from a now read once per test, which keeps the results independent of how long the test
 * takes. The card takes the relay state as text while the strip takes parsed values, so the strip
 * tests go through a small helper that parses the state and the role.
 */
#include "appcore/relay_status.h"

#include <gtest/gtest.h>

namespace tavix::appcore {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// The card tests pass this wherever a "relaying" row should read "Relaying"; with cloudUp false
// the same state would read as connecting or reconnecting.
constexpr LinkFlags kLinkUp{.cloudUp = true, .peerUp = true, .wasUp = true};

TEST(Uptime, MinutesAreNotWrappedAtAnHour) {
  const auto now = Clock::now();
  // The zero time point means "no start". Taken as a real time it would count the minutes since
  // the clock's epoch.
  EXPECT_EQ(uptime(Clock::time_point{}, now), "00:00");
  // The part below a second is cut, not rounded: 65 min 7.9 s counts as 3907 s, which is 65 whole
  // minutes and 7 s.
  EXPECT_EQ(uptime(now - 65min - 7s - 900ms, now), "65:07");
  EXPECT_EQ(uptime(now - 252s, now), "04:12");
  EXPECT_EQ(uptime(now + 5s, now), "00:00");  // a start in the future counts as 0
}

TEST(StatusView, StateTable) {
  const auto now = Clock::now();
  struct Case {
    std::string state;
    std::string word;
    bool wordInStateColor;
    std::string sub, label, kind, icon;
    RelayAction action;
  };
  // The last row has no word of its own, so its text comes back capitalised, "half open" as "Half
  // Open", with the same "Retry" as the other failure states. With no verdict given, the failure
  // rows have an empty sub line.
  const Case cases[] = {
      {"idle", "Idle", false, "Ready to relay", "Start tunnel", "hi", "play", RelayAction::kStart},
      {"connecting", "Connecting…", true, "Opening relay tunnel…", "Cancel", "med", "",
       RelayAction::kStop},
      {"relaying", "Relaying", false, "up 65:07", "Stop tunnel", "danger", "stop",
       RelayAction::kStop},
      {"signedout", "Sign in required", true, "Authorize this machine to relay.", "Sign in", "hi",
       "", RelayAction::kSignIn},
      {"unreachable", "Unreachable", true, "", "Retry", "hi", "", RelayAction::kStart},
      {"dropped", "Dropped", true, "", "Retry", "hi", "", RelayAction::kStart},
      {"offline", "Offline", true, "", "Retry", "hi", "", RelayAction::kStart},
      {"half open", "Half Open", true, "", "Retry", "hi", "", RelayAction::kStart},
  };
  for (const auto& c : cases) {
    // All rows share one set of inputs. Only "relaying" shows the start, as "up 65:07", and an RTT
    // of 0 keeps the "ms" part out of that line.
    StatusView v = statusView({c.state, true, now - 65min - 7s, now, 0, nullptr, kLinkUp});
    EXPECT_EQ(v.word, c.word) << c.state;
    EXPECT_EQ(v.wordInStateColor, c.wordInStateColor) << c.state;
    EXPECT_EQ(v.sub, c.sub) << c.state;
    EXPECT_EQ(v.actionLabel, c.label) << c.state;
    EXPECT_EQ(v.actionKind, c.kind) << c.state;
    EXPECT_EQ(v.actionIcon, c.icon) << c.state;
    EXPECT_EQ(v.action, c.action) << c.state;
    EXPECT_FALSE(v.blocked) << c.state;
    // A text that parses to no state is expected to give kNone, so an unknown state is never drawn
    // in another state's colour.
    EXPECT_EQ(v.colorOf, parseRelayState(c.state).value_or(RelayState::kNone)) << c.state;
  }
}

// A live run is "Relaying" in green only while the relay answers; without it the card is amber
// and says whether the link is still to come or was lost, and the run can still be stopped.
TEST(StatusView, RelayingFollowsTheRelayLink) {
  const auto now = Clock::now();
  // The second text is the Detail, expected word for word as the sub line in the rows that pass
  // this verdict.
  const livenessVerdict retrying{"retrying",
                                 "disconnected, retrying (3 attempts): no answer from the relay"};
  struct Case {
    LinkFlags link;
    const livenessVerdict* verdict;
    std::string word, sub;
    RelayState colorOf;
  } cases[] = {
      {{.cloudUp = true, .peerUp = true, .wasUp = true},
       nullptr,
       "Relaying",
       "up 04:12",
       RelayState::kRelaying},
      // The far end missing is the strip's amber caption; the relay link itself is up.
      {{.cloudUp = true, .peerUp = false, .wasUp = true},
       nullptr,
       "Relaying",
       "up 04:12",
       RelayState::kRelaying},
      {{}, nullptr, "Connecting…", "Opening relay tunnel…", RelayState::kConnecting},
      {{.wasUp = true},
       nullptr,
       "Reconnecting…",
       "Relay link lost — retrying",
       RelayState::kConnecting},
      {{.wasUp = true}, &retrying, "Reconnecting…", retrying.Detail, RelayState::kConnecting},
      {{}, &retrying, "Connecting…", retrying.Detail, RelayState::kConnecting},
  };
  for (const auto& c : cases) {
    // The start lies 252 s back in every row, so the rows with the relay down also prove that the
    // run time gives way to the link text.
    const StatusView v = statusView({"relaying", true, now - 252s, now, 0, c.verdict, c.link});
    // "Connecting…" and "Reconnecting…" each occur in two rows, so the word alone would not tell
    // which one failed.
    const std::string label = c.word + " / " + c.sub;
    EXPECT_EQ(v.word, c.word) << label;
    EXPECT_EQ(v.sub, c.sub) << label;
    EXPECT_EQ(v.colorOf, c.colorOf) << label;
    // Rows drawn as connecting differ here from the real "connecting" state, whose button reads
    // "Cancel": the colour is borrowed, the action is not.
    EXPECT_EQ(v.actionLabel, "Stop tunnel") << label;
    EXPECT_EQ(v.action, RelayAction::kStop) << label;
  }
}

TEST(StatusView, SubTextsFromVerdictRTTAndDroneValidity) {
  const auto now = Clock::now();
  const livenessVerdict retrying{"retrying", "disconnected, retrying (3 attempts)"};
  const livenessVerdict stalled{"stalled", "NO CONNECTION ATTEMPT IN 3m — proxy appears stuck"};
  const livenessVerdict connected{"connected", "connected 4s"};
  // A positive RTT goes before the run time, joined by a dot.
  EXPECT_EQ(statusView({"relaying", true, now - 252s, now, 38, nullptr, kLinkUp}).sub,
            "38 ms · up 04:12");
  // A relaying run without a start still gets its line, with the run time at zero.
  EXPECT_EQ(statusView({"relaying", true, Clock::time_point{}, now, 0, nullptr, kLinkUp}).sub,
            "up 00:00");
  // A retrying verdict replaces the whole line, RTT and run time included, even while the link
  // flags are up.
  EXPECT_EQ(statusView({"relaying", true, now, now, 38, &retrying, kLinkUp}).sub, retrying.Detail);
  // A connected verdict does not replace the line, so the run time stays: 4 s reads "00:04".
  EXPECT_EQ(statusView({"relaying", true, now - 4s, now, 0, &connected, kLinkUp}).sub, "up 00:04");
  // "unreachable" has no fixed sub text and takes the verdict's Detail; the state table shows the
  // same state with an empty line when the verdict is null.
  EXPECT_EQ(statusView({"unreachable", true, now, now, 0, &stalled, {}}).sub, stalled.Detail);
  // These states keep their fixed sub texts whatever the verdict says.
  EXPECT_EQ(statusView({"idle", true, now, now, 0, &retrying, {}}).sub, "Ready to relay");
  EXPECT_EQ(statusView({"connecting", true, now, now, 0, &stalled, {}}).sub,
            "Opening relay tunnel…");
  // Invalid drone settings block the idle card, whose button starts a run. A live run with the
  // same settings is not blocked, so it can still be stopped.
  EXPECT_TRUE(statusView({"idle", false, now, now, 0, nullptr, {}}).blocked);
  EXPECT_FALSE(statusView({"relaying", false, now, now, 0, nullptr, {}}).blocked);
}

// The strip by the state's and the role's texts.
PathView pathOf(std::string_view state, std::string_view role, LinkFlags link) {
  // value() throws on a text that is no relay state, so a misspelt state in a table fails the test
  // instead of being drawn as kNone. An unknown role does not throw; it becomes Role::kNone.
  return pathView(parseRelayState(state).value(), parseRole(role), link);
}

TEST(PathView, StateByRoleTable) {
  struct Case {
    std::string state;
    std::array<std::string, 3> nodes;  // proxy role: Field, Cloud, Command
    std::array<std::string, 2> links;
    // The caption names the far end, so it depends on the role: the proxy waits for the command
    // post, the client for the field proxy. The rows without a usable relay read the same for
    // both.
    std::string proxyCaption, clientCaption, color;
  };
  const Case cases[] = {
      {"idle",
       {"active", "active", "idle-wait"},
       {"ok", "wait"},
       "Cloud connected · waiting for command post",
       "Cloud connected · waiting for field proxy",
       "colAmber"},
      {"connecting",
       {"here", "warn", "idle-wait"},
       {"flow", "wait"},
       "Linking to command post…",
       "Linking to field proxy…",
       "colAmber"},
      {"relaying",
       {"active", "active", "active"},
       {"ok", "ok"},
       "Command post connected on the far end",
       "Field proxy connected on the far end",
       "colGreen"},
      {"unreachable",
       {"here", "off", "off"},
       {"down", "down"},
       "Can't reach the cloud relay",
       "Can't reach the cloud relay",
       "colDanger"},
      {"dropped",
       {"active", "active", "off"},
       {"ok", "down"},
       "Command post dropped — reconnecting",
       "Field proxy dropped — reconnecting",
       "colDanger"},
      {"offline",
       {"here", "off", "off"},
       {"down", "down"},
       "No network connection",
       "No network connection",
       "colDanger"},
      {"signedout",
       {"here", "off", "idle-wait"},
       {"down", "down"},
       "No network connection",
       "No network connection",
       "colDanger"},
  };
  for (const auto& c : cases) {
    // Both flags are up for the sake of the "relaying" row, which would otherwise be drawn as
    // connecting or idle.
    PathView p = pathOf(c.state, "proxy", {true, true});
    EXPECT_EQ(p.nodes, c.nodes) << c.state;
    EXPECT_EQ(p.links, c.links) << c.state;
    EXPECT_EQ(p.caption, c.proxyCaption) << c.state;
    EXPECT_EQ(p.captionColor, c.color) << c.state;
    // The client is the Command node: the columns trade places.
    PathView q = pathOf(c.state, "client", {true, true});
    // Cloud stays in the middle and the ends swap. For "connecting", {here, warn, idle-wait}
    // becomes {idle-wait, warn, here}, and the links {flow, wait} become {wait, flow}, so "here"
    // stays on this machine's own node.
    EXPECT_EQ(q.nodes, (std::array{c.nodes[2], c.nodes[1], c.nodes[0]})) << c.state;
    EXPECT_EQ(q.links, (std::array{c.links[1], c.links[0]})) << c.state;
    EXPECT_EQ(q.caption, c.clientCaption) << c.state;
  }
}

TEST(PathView, RelayingFollowsTheEndpointsLinkFlags) {
  struct Case {
    LinkFlags link;
    std::array<std::string, 3> nodes;  // proxy role: Field, Cloud, Command
    std::array<std::string, 2> links;
    std::string caption, color;
  };
  // These pictures equal the connecting, idle and relaying rows of the state table. cloudUp is
  // decided first: with it false, peerUp makes no difference.
  const Case cases[] = {
      // Nothing answers at the relay address (or not yet): never the peer connected.
      {{false, false},
       {"here", "warn", "idle-wait"},
       {"flow", "wait"},
       "Linking to command post…",
       "colAmber"},
      {{false, true},
       {"here", "warn", "idle-wait"},
       {"flow", "wait"},
       "Linking to command post…",
       "colAmber"},
      // The relay answers, the far end is not there (or left).
      {{true, false},
       {"active", "active", "idle-wait"},
       {"ok", "wait"},
       "Cloud connected · waiting for command post",
       "colAmber"},
      {{true, true},
       {"active", "active", "active"},
       {"ok", "ok"},
       "Command post connected on the far end",
       "colGreen"},
  };
  for (const auto& c : cases) {
    const PathView p = pathOf("relaying", "proxy", c.link);
    EXPECT_EQ(p.nodes, c.nodes) << c.link.cloudUp << c.link.peerUp;
    EXPECT_EQ(p.links, c.links) << c.link.cloudUp << c.link.peerUp;
    EXPECT_EQ(p.caption, c.caption);
    EXPECT_EQ(p.captionColor, c.color);
  }
  // Other states do not look at the flags.
  EXPECT_EQ(pathOf("idle", "client", {}).caption, "Cloud connected · waiting for field proxy");
  // The Cloud node is active although cloudUp is false, because in this state the picture comes
  // from the state alone.
  EXPECT_EQ(pathOf("dropped", "proxy", {}).nodes[1], "active");
}

TEST(PathView, Styles) {
  EXPECT_EQ(nodeStyle("active").fill, "#18241c");
  EXPECT_EQ(nodeStyle("here").outline, "colOlive");
  EXPECT_EQ(nodeStyle("warn").fill, "#242014");
  EXPECT_EQ(nodeStyle("off").ink, "colT4");
  // A class without a style of its own gets a default one rather than an empty colour.
  EXPECT_EQ(nodeStyle("anything").ink, "colT3");
  EXPECT_EQ(linkColor("ok"), "colGreen");
  EXPECT_EQ(linkColor("wait"), "colAmber");
  // "flow" and "wait" share one colour, so linkColor alone does not tell them apart.
  EXPECT_EQ(linkColor("flow"), "colAmber");
  // A connector that is down takes a line colour, not colDanger; in the strip's failure states the
  // caption carries the danger colour.
  EXPECT_EQ(linkColor("down"), "colLine2");
}

}  // namespace
}  // namespace tavix::appcore
