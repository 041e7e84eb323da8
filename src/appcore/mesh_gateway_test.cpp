/*
 * Checks the gateway's start-up order, node removal and radio settings without a radio. No session
 * runs, so queued commands stay in the outbound queue, where the tests can count them, pop them or
 * let them pile up until the queue is full.
 */
#include "appcore/mesh_gateway.h"

#include <gtest/gtest.h>

#include "fixtures/mesh_radio/payloads.h"
#include "sensormesh/commands.h"

namespace tavix::appcore {
namespace {

namespace radio = tavix::testing::mesh;
using namespace std::chrono_literals;

TEST(MeshGateway, TheModelIsMadeOnceAndTheLoopStartsOnceWithIt) {
  MeshGateway gw;
  EXPECT_EQ(gw.meshObsCh()->Capacity(), 256u);
  EXPECT_EQ(gw.meshLocCh()->Capacity(), 256u);
  EXPECT_EQ(gw.meshModel(), nullptr);
  EXPECT_FALSE(gw.beginConnecting());  // nothing to connect for yet
  EXPECT_FALSE(gw.meshConnecting());

  for (bool autoConnect : {false, true}) {
    MeshGateway g;
    ASSERT_TRUE(g.ensureModel(autoConnect));
    EXPECT_EQ(g.meshModel()->SourceStr(), "gateway disconnected");
    EXPECT_EQ(g.meshLink().paused.load(), !autoConnect);
    const auto* made = g.meshModel().get();
    // Flipping the flag by hand gives the next call something to spoil: ensureModel(false) would
    // set paused back to true if it ran its set-up a second time.
    g.meshLink().paused = false;
    EXPECT_FALSE(g.ensureModel(false));  // kept, and the flags with it
    EXPECT_EQ(g.meshModel().get(), made);
    EXPECT_FALSE(g.meshLink().paused.load());
    EXPECT_TRUE(g.beginConnecting());
    EXPECT_FALSE(g.beginConnecting());
    EXPECT_TRUE(g.meshConnecting());
  }
}

// Two gateways never share a queue: a command meant for one radio is never written to another.
TEST(MeshGateway, ForgettingANodeQueuesItsRemovalOnThisGatewaysLinkOnly) {
  MeshGateway gw, other;
  ASSERT_TRUE(gw.ensureModel(false));
  const auto key = radio::Key(0x30);
  gw.meshModel()->Ingest(*sensormesh::DecodeFrame(
      radio::ContactPayload(sensormesh::pktContact, key, sensormesh::advTypeSensor, "buoy", 0, 0),
      sensormesh::WallClock::now()));
  const auto nodes = gw.meshModel()->Snapshot().Nodes;
  ASSERT_EQ(nodes.size(), 1u);
  ASSERT_TRUE(nodes[0].HasKey);

  gw.forgetNode(nodes[0]);
  EXPECT_TRUE(gw.meshModel()->IsIgnored(nodes[0].Pub));
  // Popping the command also empties the queue, so the size of 0 checked at the end proves that
  // the keyless node queued nothing.
  auto sent = gw.link()->Outbound().TryPop();
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, sensormesh::CmdRemoveContact(nodes[0].PubKey));
  EXPECT_EQ(other.link()->Outbound().Size(), 0u);

  // A node heard only through a channel has no key to remove: it is hidden all the same.
  sensormesh::Node keyless;
  keyless.Pub = "sensor";
  gw.forgetNode(keyless);
  EXPECT_TRUE(gw.meshModel()->IsIgnored("sensor"));
  EXPECT_EQ(gw.link()->Outbound().Size(), 0u);
}

TEST(MeshGateway, AnAppliedIntervalReachesTheLinkAndABusyLinkAppliesNothing) {
  MeshGateway gw;
  provisionForm f;
  f.live = {868.1, 125, 9, 5, 8};
  f.form = f.live;
  // Only the interval differs from the live settings, 30 against 8, and applying it still queues
  // one radio command.
  f.form.interval = 30;
  ASSERT_TRUE(gw.applyRadio(f));
  EXPECT_EQ(gw.meshPollSeconds(), 30);
  EXPECT_EQ(gw.link()->PollInterval(), 30s);
  EXPECT_EQ(gw.link()->Outbound().Size(), 1u);

  // Sends until the queue refuses, so the next apply finds no room for its command.
  while (gw.link()->Send({0x00})) {
  }
  // The refused 60 must leave no trace: the gateway's value and the link's both stay at 30, and
  // the form carries an error text.
  f.form.interval = 60;
  EXPECT_FALSE(gw.applyRadio(f));
  EXPECT_FALSE(f.applyErr.empty());
  EXPECT_EQ(gw.meshPollSeconds(), 30);
  EXPECT_EQ(gw.link()->PollInterval(), 30s);
}

}  // namespace
}  // namespace tavix::appcore
