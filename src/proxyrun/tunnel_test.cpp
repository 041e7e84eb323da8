// A forward tunnel's switch from its queue to the direct handler: nothing lost, nothing reordered.
#include "proxyrun/tunnel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tavix::proxyrun {
namespace {

struct Fixture {
  Fixture() { t.inbound = std::make_shared<InboundQueue>(kTunnelQueueCapacity); }
  // The back-pressure consumer in miniature: a full queue drops.
  relaysession::TunnelConsumer queue = [this](std::span<const uint8_t> d) {
    (void)t.inbound->TryPush(Bytes(d.begin(), d.end()));
  };
  void take(uint8_t v) {
    const uint8_t d[1] = {v};
    t.take(d, queue);
  }
  Tunnel t;
};

TEST(ForwardTunnel, QueuesUntilWiredThenHandsOverInOrderAndFallsBackWhenDeclined) {
  Fixture f;
  f.take(1);
  f.take(2);
  std::vector<uint8_t> seen;
  bool willing = true;
  f.t.setDirect([&](std::span<const uint8_t> d) {
    if (!willing) return false;
    seen.push_back(d[0]);
    return true;
  });
  EXPECT_EQ(f.t.inbound->Size(), 0u);
  f.take(3);
  EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3}));

  // An ended RTP tunnel declines: the datagrams queue as any tunnel's, and the next wiring gets
  // them first.
  willing = false;
  f.take(4);
  f.take(5);
  EXPECT_EQ(f.t.inbound->Size(), 2u);
  std::vector<uint8_t> next;
  f.t.setDirect([&](std::span<const uint8_t> d) {
    next.push_back(d[0]);
    return true;
  });
  f.take(6);
  EXPECT_EQ(next, (std::vector<uint8_t>{4, 5, 6}));
  EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(ForwardTunnel, WiringWhileDatagramsArriveKeepsEveryOneInOrder) {
  constexpr int kCount = 1000;
  for (int round = 0; round < 20; ++round) {
    Fixture f;
    std::vector<uint8_t> seen;  // the handler runs on one thread at a time: the feeder's or ours
    std::thread feeder([&] {
      for (int i = 0; i < kCount; ++i) f.take(static_cast<uint8_t>(i));
    });
    f.t.setDirect([&](std::span<const uint8_t> d) {
      seen.push_back(d[0]);
      return true;
    });
    feeder.join();
    ASSERT_EQ(seen.size(), static_cast<size_t>(kCount)) << round;
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(seen[i], static_cast<uint8_t>(i)) << round;
  }
}

}  // namespace
}  // namespace tavix::proxyrun
