#include "rtpmon/monitor.h"

#include <gtest/gtest.h>

#include <vector>

#include "clilog/clilog.h"
#include "fixtures/media/rtp_packet.h"

namespace tavix::rtpmon {
namespace {

std::vector<uint8_t> rtp(uint16_t seq, uint32_t ssrc = 0x01020304) {
  return testing::media::MakeRTP(seq, ssrc, 0, 96, std::vector<uint8_t>(8, 0));
}

class MonitorTest : public ::testing::Test {
 protected:
  Monitor make() {
    Options o;
    o.Now = [this] { return now; };
    return Monitor("client", o);
  }
  StreamStats stats(const Monitor& m) { return m.GetStats().at(0x01020304); }

  base::Clock::time_point now = base::Clock::time_point{} + std::chrono::hours(1);
};

TEST_F(MonitorTest, GapThenLateArrivalWithinAndAfterTheWindow) {
  Monitor m = make();
  EXPECT_FALSE(m.Track(rtp(100)));
  EXPECT_FALSE(m.Track(rtp(101)));
  auto ev = m.Track(rtp(104));
  ASSERT_TRUE(ev);
  EXPECT_EQ(*ev, (GapEvent{.SSRC = 0x01020304, .Expected = 102, .Got = 104, .Lost = 2}));
  EXPECT_EQ(stats(m).LostPackets, 2u);
  EXPECT_EQ(m.GapsDetected(), 1u);

  now += 400ms;
  EXPECT_FALSE(m.Track(rtp(102)));
  EXPECT_EQ(stats(m).LostPackets, 1u);
  EXPECT_EQ(stats(m).LateArrivals, 1u);

  now += 200ms;  // 600 ms after the gap
  EXPECT_FALSE(m.Track(rtp(103)));
  EXPECT_EQ(stats(m).LostPackets, 1u);
  EXPECT_EQ(stats(m).LateArrivals, 1u);
  EXPECT_EQ(stats(m).TotalPackets, 5u);
  EXPECT_EQ(stats(m).LastSeq, 104);
  EXPECT_EQ(m.TotalPackets(), 5u);
  EXPECT_EQ(m.LateArrivals(), 1u);
}

// Each missing number expires a window after its own gap, whatever came between; a clock that
// steps back while numbers are pending (an injected one may) neither loses nor keeps them wrongly.
TEST_F(MonitorTest, LateArrivalWindowPerGap) {
  struct Step {
    std::chrono::milliseconds at;  // from the start; negative steps the clock back
    uint16_t seq;
    uint64_t late, lost;  // after the packet
  };
  const std::vector<std::pair<std::string, std::vector<Step>>> cases = {
      {"gaps at different times",
       {{0ms, 1, 0, 0},
        {0ms, 3, 0, 1},      // 2 missing from 0 ms
        {300ms, 6, 0, 3},    // 4 and 5 missing from 300 ms
        {550ms, 2, 0, 3},    // 550 ms after its gap: too late
        {790ms, 4, 1, 2},    // 490 ms after its gap: late
        {810ms, 5, 1, 2}}},  // 510 ms: too late
      {"clock steps back",
       {{0ms, 1, 0, 0},
        {0ms, 3, 0, 1},       // 2 missing from 0 ms
        {-10000ms, 6, 0, 3},  // 4 and 5 missing from -10 s
        {-9600ms, 4, 1, 2},   // 400 ms after its gap: late
        {600ms, 7, 1, 2},     // 2 and 5 are now past their window
        {600ms, 5, 1, 2},
        {600ms, 2, 1, 2},
        {600ms, 9, 1, 3},  // 8 missing from 600 ms, back in time order
        {1000ms, 8, 2, 2}}},
  };
  for (const auto& [name, steps] : cases) {
    SCOPED_TRACE(name);
    const auto start = now;
    Monitor m = make();
    for (const auto& st : steps) {
      now = start + st.at;
      m.Track(rtp(st.seq));
      EXPECT_EQ(stats(m).LateArrivals, st.late) << st.seq;
      EXPECT_EQ(stats(m).LostPackets, st.lost) << st.seq;
    }
  }
}

TEST_F(MonitorTest, SequenceTable) {
  struct Case {
    std::string name;
    std::vector<uint16_t> seqs;
    std::optional<GapEvent> last;  // event of the last packet
    uint64_t total, lost;
    uint16_t lastSeq;
  };
  const std::vector<Case> cases = {
      {"wrap gap", {65534, 1}, GapEvent{0x01020304, 65535, 1, 2}, 2, 2, 1},
      {"restart on a jump of 1000 or more", {10, 11, 1200}, std::nullopt, 1, 0, 1200},
      {"jump of 999 is a gap", {10, 1009}, GapEvent{0x01020304, 11, 1009, 998}, 2, 998, 1009},
      {"duplicate counts only as received", {7, 8, 8}, std::nullopt, 3, 0, 8},
      {"reordered older packet", {7, 9, 6}, std::nullopt, 3, 1, 9},
      {"backwards across the wrap", {2, 65535}, std::nullopt, 2, 0, 2},
  };
  for (const auto& c : cases) {
    Monitor m = make();
    std::optional<GapEvent> ev;
    for (uint16_t s : c.seqs) ev = m.Track(rtp(s));
    EXPECT_EQ(ev, c.last) << c.name;
    const auto st = stats(m);
    EXPECT_EQ(st.TotalPackets, c.total) << c.name;
    EXPECT_EQ(st.LostPackets, c.lost) << c.name;
    EXPECT_EQ(st.LastSeq, c.lastSeq) << c.name;
  }
}

TEST_F(MonitorTest, IgnoresNonRTPAndKeepsStreamsApart) {
  Monitor m = make();
  auto v1 = rtp(5);
  v1[0] = 0x40;
  EXPECT_FALSE(m.Track(v1));
  EXPECT_FALSE(m.Track(std::vector<uint8_t>(11, 0x80)));
  EXPECT_TRUE(m.GetStats().empty());
  m.Track(rtp(5, 1));
  m.Track(rtp(900, 2));
  EXPECT_FALSE(m.Track(rtp(6, 1)));
  EXPECT_EQ(m.GetStats().size(), 2u);
  EXPECT_EQ(m.TotalPackets(), 3u);
}

TEST_F(MonitorTest, LogStatsLine) {
  Monitor m = make();
  for (uint16_t s : {1, 2, 3, 4, 5, 6, 7, 8, 10}) m.Track(rtp(s, 0xab));
  clilog::Capture cap;
  m.LogStats();
  EXPECT_EQ(cap.Messages(),
            std::vector<std::string>{"[RTP] client SSRC=000000ab: total=9 lost=1 late=0 (10.00%)"});
}

TEST(MonitorDefaultsTest, TrackingWindowDefault) {
  EXPECT_EQ(DefaultTrackingWindow, 500ms);
  EXPECT_EQ(gapResetThreshold, 1000);
}

}  // namespace
}  // namespace tavix::rtpmon
