/*
 * Feeds the model raw radio payloads, decoded as they would be on a live link, and checks the
 * copies its accessors return. Frames get small whole-second timestamps, so an expected LastSeen
 * tells which frame set it. Test keys are runs of consecutive bytes, and a node's key is the hex
 * of the first three: the key starting at 0x10 becomes "101112". Each test builds its own Model,
 * so no state passes between them.
 */
#include "sensormesh/model.h"

#include <gtest/gtest.h>

#include "fixtures/mesh_radio/payloads.h"

namespace tavix::sensormesh {
namespace {

namespace m = testing::mesh;

WallClock::time_point at(int s) { return WallClock::time_point(std::chrono::seconds(s)); }
// The decode result is dereferenced unchecked, so the payload must be one that decodes.
Frame frameAt(const Bytes& p, int s) { return *DecodeFrame(p, at(s)); }

// Keeps the snapshot's order, so comparing the result checks discovery order as well as
// membership.
std::vector<std::string> keys(const ModelSnapshot& s) {
  std::vector<std::string> out;
  for (const auto& n : s.Nodes) out.push_back(n.Pub);
  return out;
}

// Fields not set here keep the fixture's defaults; the tests below rely on those for a zero
// position and the radio frequency.
Bytes selfInfo(uint8_t keyFirst, std::string_view name) {
  m::SelfInfoFields f;
  f.key = m::Key(keyFirst);
  f.nameTail = m::Padded(name, 16);
  return m::SelfInfoPayload(f);
}

// A NEW_ADVERT and a CONTACT with the same key must land in one node. Both raise Frames, but the
// second must not move LastSeen from 10 to 20.
TEST(Model, AdvertsAndContactsMerge) {
  Model model;
  Bytes key = m::Key(0x10);
  model.Ingest(frameAt(m::ContactPayload(pktNewAdvert, key, advTypeSensor, "buoy", 1.5, 2.5), 10));
  auto snap = model.Snapshot();
  ASSERT_EQ(keys(snap), std::vector<std::string>{"101112"});
  EXPECT_EQ(snap.Nodes[0].LastSeen, at(10));
  EXPECT_TRUE(snap.Nodes[0].HasKey);
  EXPECT_TRUE(snap.Nodes[0].HasPos);
  EXPECT_EQ(snap.Nodes[0].Frames, 1);

  // Same contact from the contact list: updated, but not seen now; an empty name keeps the old.
  model.Ingest(frameAt(m::ContactPayload(pktContact, key, advTypeSensor, "", 0, 0), 20));
  Node n = model.Snapshot().Nodes[0];
  EXPECT_EQ(n.LastSeen, at(10));
  EXPECT_EQ(n.Frames, 2);
  EXPECT_EQ(n.Name, "buoy");
  EXPECT_DOUBLE_EQ(n.Lat, 1.5);  // a zero position does not erase a known one
  EXPECT_EQ(model.NodeName("101112"), "buoy");
  EXPECT_EQ(model.NodeName("ffffff"), "");
  auto pos = model.PositionOf("101112");
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->AdvType, advTypeSensor);

  // A contact frame too short to carry a key makes no node.
  model.Ingest(frameAt({pktContact, 1, 2, 3}, 21));
  // Still the one node from before.
  EXPECT_EQ(model.Snapshot().Nodes.size(), 1u);
}

TEST(Model, SelfInfoAndBattery) {
  Model model;
  // The value is little-endian: 0x04, 0x10 is 0x1004, or 4100 mV. With no self info yet there is
  // no node to hold it, so it must leave the table empty and not be remembered for later.
  model.Ingest(frameAt({pktBattery, 0x04, 0x10}, 1));
  EXPECT_TRUE(model.Snapshot().Nodes.empty());
  EXPECT_FALSE(model.IsCompanion());
  EXPECT_FALSE(model.SelfRadio());

  model.Ingest(frameAt(selfInfo(0xA1, "gw"), 2));
  model.Ingest(frameAt({pktBattery, 0x04, 0x10}, 3));
  auto self = model.SelfNode();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->Name, "gw");
  EXPECT_EQ(self->BatteryMV, 4100);
  EXPECT_FALSE(self->HasPos);

  // Any frame bumps the companion's LastSeen.
  model.Ingest(frameAt({pktOK}, 9));
  // An OK frame matches no record branch in Ingest, so this checks the step that runs after all of
  // them.
  EXPECT_EQ(model.SelfNode()->LastSeen, at(9));

  // An empty name clears the companion's; a second radio key leaves two nodes.
  model.Ingest(frameAt(selfInfo(0xA1, ""), 10));
  EXPECT_EQ(model.SelfNode()->Name, "");
  model.Ingest(frameAt(selfInfo(0xB1, "other"), 11));
  auto snap = model.Snapshot();
  EXPECT_EQ(keys(snap), (std::vector<std::string>{"a1a2a3", "b1b2b3"}));
  // The newest self info decides which node is the companion; the earlier one stays in the table
  // as an ordinary node.
  EXPECT_EQ(snap.SelfID, "b1b2b3");
  EXPECT_EQ(model.SelfRadio()->Name, "other");
  EXPECT_DOUBLE_EQ(model.SelfRadio()->FreqMHz, 869.525);
}

// Each step sends a report with a different set of items, to separate the values that survive a
// missing item from those that are overwritten. The node starts at position 1, 1 so that a wrongly
// accepted GPS reading would show.
TEST(Model, TelemetryMerge) {
  Model model;
  Bytes key = m::Key(0x30);
  model.Ingest(frameAt(m::ContactPayload(pktNewAdvert, key, advTypeSensor, "s", 1, 1), 1));

  // GPS without a fix status, and with the fix bit clear, leaves the position.
  model.Ingest(frameAt(m::TelemetryPayload(key, m::GpsHPItem(5, 5)), 2));
  model.Ingest(
      frameAt(m::TelemetryPayload(key, m::Concat({m::GpsHPItem(6, 6), m::FixItem(0x04)})), 3));
  Node n = model.Snapshot().Nodes[0];
  EXPECT_DOUBLE_EQ(n.Lat, 1);
  EXPECT_TRUE(n.HasStatus);
  EXPECT_FALSE(n.FixValid);

  // Status 0x05 differs from the 0x04 above in its lowest bit, the valid fix, so this time the
  // position moves to 7, 8.
  model.Ingest(frameAt(
      m::TelemetryPayload(key, m::Concat({m::GpsHPItem(7, 8), m::FixItem(0x05), m::VoltItem(2.0),
                                          m::TimeItem(1234), m::TempItem(-3.5)})),
      4));
  n = model.Snapshot().Nodes[0];
  EXPECT_DOUBLE_EQ(n.Lat, 7);
  EXPECT_DOUBLE_EQ(n.Lon, 8);
  EXPECT_EQ(n.BatteryMV, 2000);
  EXPECT_EQ(n.CaptureUnix, 1234u);
  EXPECT_EQ(n.TimeSrc, timeSrcGPS);
  EXPECT_DOUBLE_EQ(n.Temp, -3.5);
  // One advert and three telemetry reports.
  EXPECT_EQ(n.Frames, 4);
  EXPECT_EQ(n.LastSeen, at(4));

  // Environment values without an environment item are zero, not kept.
  model.Ingest(frameAt(m::TelemetryPayload(key, m::VoltItem(3.3)), 5));
  // The temperature falls from -3.5 to 0 because it is copied unconditionally, while the battery
  // follows the item that was sent.
  EXPECT_DOUBLE_EQ(model.Snapshot().Nodes[0].Temp, 0);
  EXPECT_EQ(model.Snapshot().Nodes[0].BatteryMV, 3300);

  // Channel telemetry goes to the "sensor" node; LOGIN_OK and plain adverts make key-less nodes.
  model.Ingest(frameAt(m::ChannelDataPayload(0, 1, 0, m::TempItem(10)), 6));
  model.Ingest(frameAt({pktLoginSuccess, 0, 0x40, 0x41, 0x42}, 7));
  model.Ingest(frameAt({pktAdvertisement, 0x50, 0x51, 0x52}, 8));
  auto snap = model.Snapshot();
  EXPECT_EQ(keys(snap), (std::vector<std::string>{"303132", "sensor", "404142", "505152"}));
  EXPECT_DOUBLE_EQ(snap.Nodes[1].Temp, 10);
  EXPECT_TRUE(snap.Nodes[2].LoggedIn);
  // The login created this node without counting as a frame, whereas the plain advert below
  // counts.
  EXPECT_EQ(snap.Nodes[2].Frames, 0);
  EXPECT_EQ(snap.Nodes[3].Frames, 1);
}

// Six nodes are made and two qualify. The companion gets a public key from its contact entry, so
// only the comparison with selfID_ keeps it out; the advert, channel and telemetry nodes are left
// out for having no public key.
TEST(Model, PollTargetsAreKeyedNodesOtherThanTheCompanion) {
  Model model;
  model.Ingest(frameAt(selfInfo(0xA1, "gw"), 1));
  // The companion also shows up in its own contact list.
  model.Ingest(frameAt(m::ContactPayload(pktContact, m::Key(0xA1), advTypeChat, "gw", 0, 0), 2));
  model.Ingest(frameAt(m::ContactPayload(pktContact, m::Key(0x10), advTypeSensor, "s", 0, 0), 3));
  model.Ingest(frameAt(m::ContactPayload(pktContact, m::Key(0x20), advTypeRepeater, "r", 0, 0), 4));
  model.Ingest(frameAt({pktLoginSuccess, 0, 0x20, 0x21, 0x22}, 5));
  model.Ingest(frameAt({pktAdvertisement, 0x50, 0x51, 0x52}, 6));
  model.Ingest(frameAt(m::ChannelDataPayload(0, 1, 0, m::TempItem(10)), 7));
  model.Ingest(frameAt(m::TelemetryPayload(m::Key(0x60), m::TempItem(1)), 8));

  auto targets = model.PollTargets();
  ASSERT_EQ(targets.size(), 2u);
  EXPECT_EQ(targets[0].Key[0], 0x10);
  EXPECT_TRUE(targets[0].IsSensor);
  EXPECT_FALSE(targets[0].LoggedIn);
  EXPECT_EQ(targets[1].Key[0], 0x20);
  EXPECT_FALSE(targets[1].IsSensor);
  // The login frame names the node by its three-byte prefix and must reach the one the contact
  // created.
  EXPECT_TRUE(targets[1].LoggedIn);
}

TEST(Model, IgnoredKeysStayOut) {
  Model model;
  // The key byte doubles as the timestamp, giving 16, 32 and 48 s, so the later frames at 50 and
  // 51 stay in order.
  for (uint8_t k : {0x10, 0x20, 0x30}) {
    model.Ingest(frameAt(m::ContactPayload(pktNewAdvert, m::Key(k), 4, "n", 1, 1), k));
  }
  model.Ignore("202122");
  EXPECT_TRUE(model.IsIgnored("202122"));
  EXPECT_FALSE(model.IsIgnored("101112"));
  // Both frames carry data that would normally create or update a node; the advert even has a
  // position and a full key. They must go to the scratch node, leaving no position and no poll
  // target behind.
  model.Ingest(frameAt(m::ContactPayload(pktNewAdvert, m::Key(0x20), 4, "back", 1, 1), 50));
  model.Ingest(frameAt(m::TelemetryPayload(m::Key(0x20), m::TempItem(1)), 51));
  auto snap = model.Snapshot();
  EXPECT_EQ(keys(snap), (std::vector<std::string>{"101112", "303132"}));
  EXPECT_FALSE(model.PositionOf("202122"));
  EXPECT_EQ(model.PollTargets().size(), 2u);
}

TEST(Model, FrameLogKeepsTheNewest600) {
  Model model;
  // 601 OK frames at 0 to 600 s and a battery frame at 601 s make 602 entries. The two oldest are
  // overwritten, so the log runs from 2 to 601 and index 597 holds 2 + 597 = 599.
  for (int i = 0; i < 601; ++i) model.Ingest(frameAt({pktOK}, i));
  model.Ingest(frameAt({pktBattery, 1, 2, 3, 4}, 601));
  auto log = model.Snapshot().Log;
  ASSERT_EQ(log.size(), 600u);
  EXPECT_EQ(log.front().At, at(2));
  EXPECT_EQ(log[597].At, at(599));
  EXPECT_EQ(log.back().At, at(601));
  EXPECT_EQ(log.back().Type, "BATTERY");
  // Bytes 1 and 2 read little-endian as 1 + 2 * 256 = 513.
  EXPECT_EQ(log.back().Summary, "BATTERY 513mV");
  EXPECT_EQ(log.back().Hex, "0c 01 02 03 04");
}

TEST(Model, NodeTableIsCapped) {
  Model model;
  // The counter is spread over three key bytes, highest first, so a node's key is its index in
  // hex. The last one kept is 4095, "000fff"; the ten after it are refused.
  for (size_t i = 0; i < Model::maxNodes + 10; ++i) {
    model.Ingest(frameAt({pktAdvertisement, static_cast<uint8_t>(i >> 16),
                          static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)},
                         1));
  }
  auto snap = model.Snapshot();
  ASSERT_EQ(snap.Nodes.size(), Model::maxNodes);
  EXPECT_EQ(snap.Nodes.back().Pub, "000fff");
  // Known nodes are still updated.
  model.Ingest(frameAt({pktAdvertisement, 0, 0, 7}, 2));
  // Key 000007 sits at index 7 and was counted once in the loop, so a second advert makes 2 even
  // with the table full.
  EXPECT_EQ(model.Snapshot().Nodes[7].Frames, 2);
}

TEST(Model, SourceText) {
  Model model;
  EXPECT_EQ(model.SourceStr(), "gateway disconnected");
  model.SetSource("gateway /dev/ttyACM0");
  EXPECT_EQ(model.SourceStr(), "gateway /dev/ttyACM0");
}

}  // namespace
}  // namespace tavix::sensormesh
