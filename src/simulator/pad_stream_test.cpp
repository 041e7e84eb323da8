// The pads' streams against a test socket on loopback. Timing checks use only lower bounds that
// hold however loaded the machine is (a frame cannot arrive before it was due); upper bounds are
// generous.
#include "simulator/pad_stream.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "base/net.h"
#include "clilog/clilog.h"
#include "fixtures/wait.h"
#include "mavlink/frame.h"

namespace tavix::simulator {
namespace {

using namespace std::chrono_literals;
using base::Clock;

struct Arrival {
  Clock::time_point at;
  uint8_t seq;
  uint32_t msgid;
  int16_t x;  // MANUAL_CONTROL x, or COMMAND_LONG p1 truncated
  std::vector<uint8_t> payload;
};

class PadStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = base::net::UDPSocket::Bind("127.0.0.1:0");
    ASSERT_TRUE(s.has_value());
    gcs_ = std::move(*s);
    (void)gcs_->SetReadBuffer(1 << 20);
    addr_ = gcs_->LocalAddr().ToString();
  }

  // Frames until `n` arrived (or, with `stopsWanted`, until that many centred-stick frames
  // arrived) or `bound` passed.
  std::vector<Arrival> receive(size_t n, base::Duration bound = 10s, int stopsWanted = -1) {
    std::vector<Arrival> got;
    std::vector<uint8_t> buf(512);
    const auto end = Clock::now() + bound;
    int stops = 0;
    while (got.size() < n && stops != stopsWanted && Clock::now() < end) {
      auto len = gcs_->Recv(buf, 200ms);
      if (!len) continue;
      auto m = mavlink::Parse(std::span<const uint8_t>(buf).first(*len));
      if (!m) continue;
      got.push_back({Clock::now(),
                     m->Seq,
                     m->MsgID,
                     base::LoadLE<int16_t>(m->Payload, 0),
                     {m->Payload.begin(), m->Payload.end()}});
      if (got.back().x == 0) ++stops;
    }
    return got;
  }

  bool quiet(base::Duration d) {
    std::vector<uint8_t> buf(512);
    return !gcs_->Recv(buf, d).has_value();
  }

  std::unique_ptr<base::net::UDPSocket> gcs_;
  std::string addr_;
};

// The payload of a built frame: between the 10-byte header and the checksum.
std::vector<uint8_t> payloadOf(const Frame& f) { return {f.begin() + 10, f.end() - 2}; }

const FrameMaker kUp = manualFrame(1000, 0, 0, 0);
const FrameMaker kCentre = manualFrame(0, 0, 0, 0);

TEST_F(PadStreamTest, HoldStreamsEveryTickThenThreeStopFramesContinuingTheSequence) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  const auto pressed = Clock::now();
  std::jthread hold([&, c = ctx] { streamMavFrames(c, addr_, kUp, kCentre); });

  auto active = receive(5);
  ASSERT_EQ(active.size(), 5u);
  const auto released = Clock::now();
  cancel();
  auto rest = receive(1000, 10s, 3);  // whatever was still in flight, then the stop frames
  hold.join();
  ASSERT_GE(rest.size(), 3u);
  active.insert(active.end(), rest.begin(), rest.end() - 3);
  const std::vector<Arrival> stops(rest.end() - 3, rest.end());

  for (size_t i = 0; i < active.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(active[i].msgid, manualControlMsgID);
    EXPECT_EQ(active[i].seq, i);
    EXPECT_EQ(active[i].x, 1000);
    // Frame i is due (i + 1) ticks after the press, never earlier.
    EXPECT_GE(active[i].at - pressed, static_cast<int>(i + 1) * 40ms - 1ms);
  }
  for (size_t j = 0; j < stops.size(); ++j) {
    SCOPED_TRACE(j);
    EXPECT_EQ(stops[j].seq, active.size() + j);
    EXPECT_EQ(stops[j].payload, payloadOf(kCentre(0)));
    EXPECT_GE(stops[j].at - released, static_cast<int>(j) * 15ms - 1ms);
    EXPECT_LT(stops[j].at - released, 2s);
  }
  EXPECT_TRUE(quiet(150ms));
}

TEST_F(PadStreamTest, ClickShorterThanATickSendsOnlyTheStopFrames) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();  // released before the first tick: also before the socket was even open
  streamMavFrames(ctx, addr_, kUp, kCentre);
  auto got = receive(3, 3s);
  ASSERT_EQ(got.size(), 3u);
  for (uint8_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].seq, i);
    EXPECT_EQ(got[i].x, 0);
  }
  EXPECT_TRUE(quiet(100ms));
}

TEST_F(PadStreamTest, SequenceWrapsAfter255) {
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  PadTimings fast{.tick = 1ms, .stopGap = 1ms};
  std::jthread hold([&, c = ctx] { streamMavFrames(c, addr_, kUp, kCentre, fast); });
  auto got = receive(300);
  cancel();
  hold.join();
  ASSERT_EQ(got.size(), 300u);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].seq, static_cast<uint8_t>(i)) << i;
}

TEST_F(PadStreamTest, OneShotSendsThreeFramesThenItsLine) {
  clilog::Capture logs;
  const auto tapped = Clock::now();
  ASSERT_TRUE(sendOneShot(base::Context::Background(), addr_, cameraModeFrame(true), "mode dial",
                          "[mavcontrol] DIGICAM camera mode -> IR"));
  const auto done = Clock::now();
  auto got = receive(3, 3s);
  ASSERT_EQ(got.size(), 3u);
  for (uint8_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].seq, i);
    EXPECT_EQ(got[i].msgid, commandLongMsgID);
    EXPECT_EQ(got[i].payload, payloadOf(cameraModeFrame(true)(0)));
  }
  EXPECT_GE(done - tapped, 120ms - 1ms);
  EXPECT_EQ(logs.Messages(), std::vector<std::string>{"[mavcontrol] DIGICAM camera mode -> IR"});
  EXPECT_TRUE(quiet(100ms));
}

// A socket that cannot be opened (connecting to the broadcast address is refused) gives one
// line and no frames; a target that does not resolve ends quietly.
TEST_F(PadStreamTest, DialAndResolveFailures) {
  clilog::Capture logs;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  streamMavFrames(ctx, "255.255.255.255:14551", kUp, kCentre);
  EXPECT_FALSE(
      sendOneShot(ctx, "255.255.255.255:14551", irCalibrationFrame(), "ircal dial", "never"));
  streamMavFrames(ctx, "no-such-host.invalid:14551", kUp, kCentre);
  EXPECT_FALSE(sendOneShot(ctx, "127.0.0.1", irCalibrationFrame(), "ircal dial", "never"));
  const auto lines = logs.Messages();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("mavstream dial: dial udp 255.255.255.255:14551: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("ircal dial: ")) << lines[1];
}

}  // namespace
}  // namespace tavix::simulator
