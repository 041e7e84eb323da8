#include "simulator/test_pattern.h"

#include <gtest/gtest.h>

#include <thread>

#include "clilog/clilog.h"
#include "simulator/annexb.h"
#include "simulator/rtsp_server.h"

namespace tavix::simulator {
namespace {

using namespace std::chrono_literals;

// The shape players rely on: five groups of 30 pictures, each opening with SPS, PPS and an IDR
// picture, so that a client that joins at any time can start at the next group.
TEST(TestPattern, ClipIsFiveSelfContainedGroups) {
  const auto units = splitAnnexBNALs(testPatternH264());
  ASSERT_EQ(units.size(), 160u);
  int pictures = 0, idr = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    const int type = nalType(units[i]);
    ASSERT_TRUE(type == 1 || type == 5 || type == 7 || type == 8) << i << ": " << type;
    if (type == 1 || type == 5) ++pictures;
    if (type != 5) continue;
    ++idr;
    EXPECT_EQ(pictures % 30, 1) << "IDR at picture " << pictures;
    ASSERT_GE(i, 2u);
    EXPECT_EQ(nalType(units[i - 2]), 7);
    EXPECT_EQ(nalType(units[i - 1]), 8);
  }
  EXPECT_EQ(pictures, 150);
  EXPECT_EQ(idr, 5);
  // SPS: Constrained Baseline (66, constraint_set0 and 1), level 3.0.
  EXPECT_EQ(units[0][1], 66);
  EXPECT_EQ(units[0][2] & 0xC0, 0xC0);
  EXPECT_EQ(units[0][3], 30);
}

struct Sent {
  int type;
  uint64_t pts;
};

// Runs the loop without waits until it has handed over `count` units.
std::vector<Sent> play(size_t count) {
  const auto units = splitAnnexBNALs(testPatternH264());
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::vector<Sent> sent;
  playNALLoop(ctx, units,
              [&, cancel = cancel](std::span<const uint8_t> nal, uint64_t pts) {
                sent.push_back({nalType(nal), pts});
                if (sent.size() == count) cancel();
              },
              {.picturePeriod = 0ns});
  return sent;
}

TEST(TestPattern, PresentationTimesRunOnAcrossPasses) {
  const auto sent = play(2 * 160 + 4);
  ASSERT_EQ(sent.size(), 2u * 160 + 4);
  struct Case {
    size_t index;
    int type;
    uint64_t pts;
  };
  const Case cases[] = {
      {0, 7, 0},  // parameter sets carry the time of the picture after them
      {1, 8, 0},           {2, 5, 0},
      {3, 1, 33'333},    // first non-IDR picture
      {32, 7, 999'990},  // second group
      {34, 5, 999'990},    {159, 1, 149 * 33'333},
      {160, 7, 4'999'950},  // second pass: no reset
      {162, 5, 4'999'950}, {163, 1, 4'999'950 + 33'333},
      {320, 7, 9'999'900},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sent[c.index].type, c.type) << c.index;
    EXPECT_EQ(sent[c.index].pts, c.pts) << c.index;
  }
}

TEST(TestPattern, CancelDuringTheWaitReturnsAtOnce) {
  const auto units = splitAnnexBNALs(testPatternH264());
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  std::atomic<int> sent{0};
  std::jthread loop([&, ctx = ctx] {
    playNALLoop(ctx, units, [&](auto, uint64_t) { ++sent; }, {.picturePeriod = 1h});
  });
  while (sent.load() < 3) std::this_thread::sleep_for(1ms);  // SPS, PPS, IDR, then the wait
  cancel();
  loop.join();  // would take an hour without the context
  EXPECT_EQ(sent.load(), 3);
}

TEST(RunCameraSim, ServesUntilCancelledAndLogsTheUnitCount) {
  clilog::Capture log;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  base::Status result = base::Fail("not run");
  std::jthread run([&, ctx = ctx] { result = runCameraSim(ctx, "127.0.0.1:0"); });
  EXPECT_TRUE(log.WaitFor("— looping test pattern (160 NALs)", 10'000));
  EXPECT_TRUE(log.Contains("[camera] RTSP on 127.0.0.1:"));
  cancel();
  run.join();
  EXPECT_TRUE(result) << result.error().Message();
}

TEST(RunCameraSim, ListenFailureShowsTheAddressTwice) {
  auto taken = RTSPServer::NewRTSPServer("127.0.0.1:0");
  ASSERT_TRUE(taken);
  const std::string addr = (*taken)->Addr();
  auto st = runCameraSim(base::Context::Background(), addr);
  ASSERT_FALSE(st);
  EXPECT_TRUE(
      st.error().Message().starts_with("rtsp listen " + addr + ": rtsp listen " + addr + ": "))
      << st.error().Message();
}

TEST(TestPattern, DefaultTimings) { EXPECT_EQ(CameraTimings{}.picturePeriod, 33'333'333ns); }

}  // namespace
}  // namespace tavix::simulator
