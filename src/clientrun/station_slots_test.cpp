#include "clientrun/station_slots.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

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

}  // namespace
}  // namespace tavix::clientrun
