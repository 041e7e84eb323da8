#include "clientrun/station_slots.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavix::clientrun {
namespace {

using namespace std::chrono_literals;

// Three slots on a clock the test moves; every admitted connection counts its End calls.
struct Fixture {
  base::Clock::time_point t{base::Duration(1'000'000'000'000)};
  StationSlots slots{3, 2s, 60s, 2s, [this] { return t; }};
  std::map<std::string, int> ended;

  StationSlots::Admission Admit(const std::string& peer) {
    return slots.Admit(peer, [this, peer] { ++ended[peer]; });
  }
};

TEST(StationSlots, WhenFullTheHolderIdleLongestGivesWayOnceIdleLongEnough) {
  Fixture f;
  auto a = f.Admit("a"), b = f.Admit("b"), c = f.Admit("c");
  ASSERT_TRUE(a.slot && b.slot && c.slot);
  EXPECT_FALSE(a.gaveWay || b.gaveWay || c.gaveWay);

  // Every holder carried something less than 2 s ago: the newcomer is refused.
  f.t += 1999ms;
  auto early = f.Admit("d");
  EXPECT_FALSE(early.slot);
  EXPECT_FALSE(early.gaveWay);
  EXPECT_EQ(f.slots.Held(), 3);

  // "a", admitted first, is in use; "b" has been idle longest and gives way.
  a.slot->Touch();
  f.t += 1ms;
  auto d = f.Admit("d");
  ASSERT_TRUE(d.slot);
  ASSERT_TRUE(d.gaveWay);
  EXPECT_EQ(d.gaveWay->Peer(), "b");
  EXPECT_EQ(d.gaveWay->Idle(), 2s);
  EXPECT_TRUE(f.ended.empty());  // ending it is the caller's
  EXPECT_EQ(f.slots.Held(), 3);

  // Its handler ending later frees nothing more; a real end does.
  f.slots.Release(d.gaveWay);
  EXPECT_EQ(f.slots.Held(), 3);
  f.slots.Release(a.slot);
  EXPECT_EQ(f.slots.Held(), 2);
  auto e = f.Admit("e");
  EXPECT_TRUE(e.slot);
  EXPECT_FALSE(e.gaveWay);
}

TEST(StationSlots, TheSweepTakesOutWhatCarriedNothingForTheIdleTimeout) {
  Fixture f;
  auto quiet = f.Admit("quiet"), talking = f.Admit("talking");
  f.t += 59s;
  talking.slot->Touch();
  EXPECT_TRUE(f.slots.TakeIdle().empty());
  f.t += 1s;
  auto idle = f.slots.TakeIdle();
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0]->Peer(), "quiet");
  idle[0]->End();
  EXPECT_EQ(f.ended, (std::map<std::string, int>{{"quiet", 1}}));
  EXPECT_EQ(f.slots.Held(), 1);
  f.t += 58s;  // "talking" last carried something 59 s ago
  EXPECT_TRUE(f.slots.TakeIdle().empty());
  f.t += 1s;
  EXPECT_EQ(f.slots.TakeIdle().size(), 1u);
  EXPECT_EQ(f.slots.Held(), 0);
}

// A holder is in use while RTP reaches one of the ports it asked its media on (the RTP port or
// the next, for RTCP); RTP to other ports says nothing about it, and once its media stops it is
// idle like any other.
TEST(StationSlots, MediaToAStationsPortsKeepsItInUse) {
  base::Clock::time_point t{base::Duration(1'000'000'000'000)};
  std::map<uint16_t, base::Clock::time_point> media;
  StationSlots slots{2,
                     2s,
                     60s,
                     2s,
                     [&] { return t; },
                     [&](uint16_t port) -> std::optional<base::Clock::time_point> {
                       auto it = media.find(port);
                       if (it == media.end()) return std::nullopt;
                       return it->second;
                     }};
  auto player = slots.Admit("player", [] {});
  auto other = slots.Admit("other", [] {});
  player.slot->SetMediaPorts({5000});
  t += 1s;
  other.slot->Touch();

  // RTCP to the second port counts; RTP to a port nobody asked for does not.
  t += 90s;
  media[5001] = t - 1s;
  media[6000] = t;
  auto idle = slots.TakeIdle();
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0]->Peer(), "other");
  EXPECT_EQ(player.slot->Idle(), 1s);

  auto newcomer = slots.Admit("newcomer", [] {});
  ASSERT_TRUE(newcomer.slot);
  EXPECT_FALSE(newcomer.gaveWay);
  // Full again: the player's media is a second old, the newcomer has carried nothing for 3 s.
  t += 3s;
  media[5000] = t - 1s;
  auto late = slots.Admit("late", [] {});
  ASSERT_TRUE(late.gaveWay);
  EXPECT_EQ(late.gaveWay->Peer(), "newcomer");
  // The media stops: the player is taken out once it has been idle for the time-out.
  t += 58s;
  EXPECT_TRUE(slots.TakeIdle().empty());
  t += 1s;
  idle = slots.TakeIdle();
  ASSERT_EQ(idle.size(), 1u);
  EXPECT_EQ(idle[0]->Peer(), "player");
  EXPECT_EQ(idle[0]->Idle(), 60s);
  EXPECT_EQ(slots.Held(), 1);
}

// RTP that comes long after two plays of a port counts for the first held slot that played it: a
// second connection playing the same port gains nothing from it while the first is held, and
// takes the port over once the first has left.
TEST(StationSlots, APortsMediaCountsForTheFirstHolderToPlayIt) {
  base::Clock::time_point t{base::Duration(1'000'000'000'000)};
  std::optional<base::Clock::time_point> video;
  StationSlots slots{3,
                     2s,
                     60s,
                     2s,
                     [&] { return t; },
                     [&](uint16_t port) -> std::optional<base::Clock::time_point> {
                       if (port == 5000) return video;
                       return std::nullopt;
                     }};
  auto first = slots.Admit("first", [] {});
  auto second = slots.Admit("second", [] {});
  first.slot->SetMediaPorts({5000});
  second.slot->SetMediaPorts({5000});
  t += 10s;
  video = t;
  EXPECT_EQ(first.slot->Idle(), 0s);
  EXPECT_EQ(second.slot->Idle(), 10s);

  // Full: the second gives way although the video to "its" port flows.
  auto third = slots.Admit("third", [] {});
  auto newcomer = slots.Admit("newcomer", [] {});
  ASSERT_TRUE(newcomer.gaveWay);
  EXPECT_EQ(newcomer.gaveWay->Peer(), "second");
  EXPECT_EQ(newcomer.gaveWay->Idle(), 10s);

  // The first stops playing: its ports are free, and the next to play 5000 has the video.
  first.slot->SetMediaPorts({});
  third.slot->SetMediaPorts({5000});
  t += 5s;
  video = t;
  EXPECT_EQ(first.slot->Idle(), 15s);
  EXPECT_EQ(third.slot->Idle(), 0s);
  // Once it has left, a player of the port that was turned away takes it over.
  newcomer.slot->SetMediaPorts({5000});
  EXPECT_EQ(newcomer.slot->Idle(), 5s);
  slots.Release(third.slot);
  EXPECT_EQ(newcomer.slot->Idle(), 0s);
  EXPECT_EQ(third.slot->Idle(), 0s);  // as it was when it left
}

// Sequences of plays of one port, 5000, by a station ("S") and another connection ("X"), each
// admitted at its first step. The listener looks at every holder after every step, as its sweeps
// and admissions do. At the end, how long each has been idle tells whether the port's RTP counts
// for it: the station keeps it whatever the other did first or in between, and the other, which
// brings none of its own, gains nothing from it.
TEST(StationSlots, APortsRTPCountsForThePlayThatBroughtIt) {
  enum class Do { kPlay, kPause, kStop, kLeave, kWait, kRTP };
  struct Step {
    Do what;
    std::string who;
    base::Duration wait{};
  };
  const auto play = [](std::string who) { return Step{Do::kPlay, std::move(who)}; };
  const auto pause = [](std::string who) { return Step{Do::kPause, std::move(who)}; };
  const auto stop = [](std::string who) { return Step{Do::kStop, std::move(who)}; };  // TEARDOWN
  const auto leave = [](std::string who) { return Step{Do::kLeave, std::move(who)}; };
  const auto wait = [](base::Duration d) { return Step{Do::kWait, "", d}; };
  const Step rtp{Do::kRTP, ""};
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::map<std::string, base::Duration> idle;  // at the end
  };
  const std::vector<Case> cases = {
      {"the station plays and its RTP flows", {play("S"), wait(1s), rtp}, {{"S", 0s}}},
      {"another plays once the station's RTP flows",
       {play("S"), wait(1s), rtp, play("X"), wait(3s), rtp},
       {{"S", 0s}, {"X", 3s}}},
      {"another plays beside the station before any RTP, which comes late",
       {play("S"), play("X"), wait(3s), rtp},
       {{"S", 0s}, {"X", 3s}}},
      {"another played the port before the station came",
       {play("X"), wait(3s), play("S"), wait(1s), rtp},
       {{"S", 0s}, {"X", 4s}}},
      {"another plays beside the station, which pauses and plays again",
       {play("S"), wait(1s), rtp, play("X"), pause("S"), wait(1s), play("S"), wait(2s), rtp},
       {{"S", 0s}, {"X", 3s}}},
      {"another plays while the station is paused, which then plays again",
       {play("S"), wait(1s), rtp, pause("S"), wait(5s), play("X"), wait(1s), rtp, play("S"),
        wait(1s), rtp},
       {{"S", 0s}, {"X", 2s}}},
      {"RTP to a paused station's port counts for nobody",
       {play("S"), wait(1s), rtp, pause("S"), play("X"), wait(3s), rtp},
       {{"S", 4s}, {"X", 3s}}},
      {"the station stops its session and at once plays a new one, its old RTP still coming",
       {play("S"), wait(1s), rtp, play("X"), wait(5s), rtp, stop("S"), wait(100ms), rtp,
        wait(100ms), play("S"), wait(1s), rtp},
       {{"S", 0s}, {"X", 6200ms}}},
      {"two plays close together, then RTP: it may be either's and counts for both",
       {play("X"), wait(1s), play("S"), wait(1s), rtp},
       {{"S", 0s}, {"X", 0s}}},
      {"the station leaves: the port passes to another still playing it",
       {play("S"), wait(1s), rtp, play("X"), wait(1s), leave("S"), wait(1s), rtp},
       {{"X", 0s}}},
      {"the station stops its session: the port passes on once it has not played it again",
       {play("S"), wait(1s), rtp, play("X"), wait(1s), stop("S"), wait(3s), rtp},
       {{"S", 5s}, {"X", 0s}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Clock::time_point t{base::Duration(1'000'000'000'000)};
    std::optional<base::Clock::time_point> rtpAt;
    StationSlots slots{8,
                       2s,
                       60s,
                       2s,
                       [&] { return t; },
                       [&](uint16_t port) -> std::optional<base::Clock::time_point> {
                         if (port == 5000) return rtpAt;
                         return std::nullopt;
                       }};
    std::map<std::string, std::shared_ptr<StationSlots::Slot>> holders;
    const auto holder = [&](const std::string& who) {
      auto& h = holders[who];
      if (!h) h = slots.Admit(who, [] {}).slot;
      return h;
    };
    for (const Step& step : c.steps) {
      switch (step.what) {
        case Do::kPlay:
          holder(step.who)->SetMediaPorts({5000});
          break;
        case Do::kPause:
          holder(step.who)->SetMediaPorts({}, {5000});
          break;
        case Do::kStop:
          holder(step.who)->SetMediaPorts({});
          break;
        case Do::kLeave:
          slots.Release(holder(step.who));
          break;
        case Do::kWait:
          t += step.wait;
          break;
        case Do::kRTP:
          rtpAt = t;
          break;
      }
      for (const auto& [who, h] : holders) (void)h->LastActive();
    }
    for (const auto& [who, idle] : c.idle) EXPECT_EQ(holder(who)->Idle(), idle) << who;
  }
}

// A station names a bounded number of media ports, however many streams it plays.
TEST(StationSlots, AStationWatchesABoundedNumberOfPorts) {
  base::Clock::time_point t{base::Duration(1'000'000'000'000)};
  std::vector<uint16_t> asked;
  StationSlots slots{1,
                     2s,
                     60s,
                     2s,
                     [&] { return t; },
                     [&](uint16_t port) -> std::optional<base::Clock::time_point> {
                       asked.push_back(port);
                       return std::nullopt;
                     }};
  auto a = slots.Admit("a", [] {});
  std::vector<uint16_t> ports = {65535};  // its RTCP port would wrap to 0
  for (uint16_t p = 1000; p < 3000; p += 2) ports.push_back(p);
  ports.push_back(1000);
  a.slot->SetMediaPorts(ports);
  (void)a.slot->LastActive();
  ASSERT_EQ(asked.size(), StationSlots::Slot::kMaxMediaPorts);
  EXPECT_EQ(asked[0], 65535);
  EXPECT_EQ(asked[1], 1000);
  EXPECT_EQ(asked[2], 1001);
  EXPECT_EQ(asked.back(), 1000 + StationSlots::Slot::kMaxMediaPorts - 2);
}

}  // namespace
}  // namespace tavix::clientrun
