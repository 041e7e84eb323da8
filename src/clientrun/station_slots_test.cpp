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
  StationSlots slots{3, 2s, 60s, [this] { return t; }};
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
  StationSlots slots{2, 2s, 60s, [&] { return t; },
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

// RTP to a port counts for the first held slot that plays it: a second connection playing the
// same port gains nothing from it while the first is held, and takes the port over once the first
// has left.
TEST(StationSlots, APortsMediaCountsForTheFirstHolderToPlayIt) {
  base::Clock::time_point t{base::Duration(1'000'000'000'000)};
  std::optional<base::Clock::time_point> video;
  StationSlots slots{3, 2s, 60s, [&] { return t; },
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

// A station names a bounded number of media ports, however many streams it plays.
TEST(StationSlots, AStationWatchesABoundedNumberOfPorts) {
  base::Clock::time_point t{base::Duration(1'000'000'000'000)};
  std::vector<uint16_t> asked;
  StationSlots slots{1, 2s, 60s, [&] { return t; },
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
