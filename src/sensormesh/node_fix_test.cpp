/*
 * Checks both sources of a position on frames decoded from raw payload bytes, with a recording
 * lookup that shows which key was asked for.
 */
#include "sensormesh/node_fix.h"

#include <gtest/gtest.h>

#include "fixtures/mesh_radio/payloads.h"

namespace tavix::sensormesh {
namespace {

namespace m = testing::mesh;

// Dereferences the decode result unchecked, so `p` must be a payload that decodes.
Frame frameOf(const Bytes& p) { return *DecodeFrame(p, WallClock::time_point{}); }

TEST(Positions, ContactFixAndAdvertLocation) {
  Bytes key = m::Key(0x20);
  auto fix = ContactFix(frameOf(m::ContactPayload(138, key, advTypeSensor, "s", 1.5, 2.5)));
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->Key, "202122");
  EXPECT_DOUBLE_EQ(fix->Lat, 1.5);
  EXPECT_EQ(fix->AdvType, advTypeSensor);

  EXPECT_FALSE(ContactFix(frameOf(m::ContactPayload(138, key, 4, "s", 0, 0))));
  // Same position under code 3: the type check alone turns it down.
  EXPECT_FALSE(ContactFix(frameOf(m::ContactPayload(3, key, 4, "s", 1.5, 2.5))));

  std::string asked;
  PositionLookup lookup = [&](const std::string& k) -> std::optional<Position> {
    asked = k;
    if (k == "202122") return Position{9, 8, advTypeRepeater};
    return std::nullopt;
  };
  auto viaLookup = AdvertLocation(frameOf({128, 0x20, 0x21, 0x22, 0x99}), lookup);
  ASSERT_TRUE(viaLookup);
  EXPECT_EQ(viaLookup->Key, "202122");
  EXPECT_DOUBLE_EQ(viaLookup->Lat, 9);
  EXPECT_EQ(viaLookup->AdvType, advTypeRepeater);

  EXPECT_FALSE(AdvertLocation(frameOf({128, 0x30, 0x31, 0x32}), lookup));
  // The miss above came from the lookup itself, which was asked with the right key and knew no
  // position.
  EXPECT_EQ(asked, "303132");
  // Two key bytes are one short of a node key, so even a lookup that knows 202122 gives nothing.
  EXPECT_FALSE(AdvertLocation(frameOf({128, 0x20, 0x21}), lookup));
  EXPECT_FALSE(AdvertLocation(frameOf({128, 0x20, 0x21, 0x22}), nullptr));
  // A NEW_ADVERT with a position does not need the lookup.
  EXPECT_TRUE(AdvertLocation(frameOf(m::ContactPayload(138, key, 4, "s", 1.5, 2.5)), nullptr));
}

}  // namespace
}  // namespace tavix::sensormesh
