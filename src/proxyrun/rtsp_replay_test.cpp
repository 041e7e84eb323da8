// The replay bookkeeping and the classifiers it relies on.
#include "proxyrun/rtsp_replay.h"

#include <gtest/gtest.h>

#include "proxyrun/timings.h"

namespace tavix::proxyrun {
namespace {

using namespace std::chrono_literals;

TEST(RTSPReplay, Classifiers) {
  struct Case {
    std::string data;
    bool retryable, response;
  };
  const Case cases[] = {
      {"RTSP/1.0 404 Not Found\r\n", true, true},
      {"RTSP/1.0 500 Internal Server Error\r\n", true, true},
      {"RTSP/2.0 503 Service Unavailable\r\n", true, true},
      {"RTSP/1.1 503 Service Unavailable\r\n", false, false},  // unknown version
      {"RTSP/1.0 401 Unauthorized\r\n", false, true},
      {"RTSP/1.0 454 Session Not Found\r\n", false, true},
      {"RTSP/1.0 502 Bad Gateway\r\n", false, true},
      {"RTSP/1.0 200 OK\r\n", false, true},
      {"RTSP/1.0 50", false, false},  // shorter than 12 bytes: neither
      {"RTSP/1.0 503", true, true},
      {std::string("$\x00\x00\x04"
                   "abcd",
                   8),
       false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isRetryableRTSPStatus(c.data), c.retryable) << c.data;
    EXPECT_EQ(isAnyRTSPResponse(c.data), c.response) << c.data;
  }

  EXPECT_TRUE(isCompleteRTSPRequest("DESCRIBE rtsp://d/live RTSP/1.0\r\nCSeq: 2\r\n\r\n"));
  EXPECT_TRUE(isCompleteRTSPRequest("GET_PARAMETER rtsp://d/ RTSP/1.0\r\n\r\n"));
  EXPECT_FALSE(isCompleteRTSPRequest("describe rtsp://d/live RTSP/1.0\r\n\r\n"));  // case
  EXPECT_FALSE(
      isCompleteRTSPRequest("SET_PARAMETER rtsp://d/ RTSP/1.0\r\n"
                            "Content-Length: 4\r\n\r\nab\r\n"));                   // has a body
  EXPECT_FALSE(isCompleteRTSPRequest("SETUP rtsp://d/ RTSP/1.0\r\nCSeq: 3\r\n"));  // cut short
  EXPECT_FALSE(isCompleteRTSPRequest("RTSP/1.0 200 OK\r\n\r\n"));
}

TEST(RTSPReplay, SixRetryableAnswersGiveFiveReplaysThenTheAnswerIsForwarded) {
  rtspRetryState r(Timings{}.rtsp.rtspRetryDelays);
  // Nothing kept yet: a retryable answer is forwarded and nothing is pending.
  EXPECT_FALSE(r.markRetryNeeded());
  EXPECT_FALSE(r.consumePendingReplay().has_value());

  const std::string describe = "DESCRIBE rtsp://10.0.0.5:554/live RTSP/1.0\r\nCSeq: 2\r\n\r\n";
  r.updateRequest(describe);
  const std::chrono::nanoseconds want[] = {500ms, 1s, 2s, 4s, 8s};
  for (int i = 0; i < rtspMaxRetries; ++i) {
    ASSERT_TRUE(r.markRetryNeeded()) << i;
    auto replay = r.consumePendingReplay();
    ASSERT_TRUE(replay.has_value());
    EXPECT_EQ(replay->request, describe);
    EXPECT_EQ(replay->delay, want[i]);
    EXPECT_EQ(replay->attempt, i + 1);
    EXPECT_FALSE(r.consumePendingReplay().has_value()) << "handed out once";
  }
  EXPECT_FALSE(r.markRetryNeeded());  // the sixth is forwarded
  EXPECT_EQ(r.attempts(), 0);
  EXPECT_FALSE(r.pending());
  // The request stays kept: a later retryable answer starts a new series.
  EXPECT_TRUE(r.markRetryNeeded());
  EXPECT_EQ(r.consumePendingReplay()->attempt, 1);
}

TEST(RTSPReplay, NewRequestsAndOtherAnswersRestartTheCount) {
  rtspRetryState r(Timings{}.rtsp.rtspRetryDelays);
  r.updateRequest("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  ASSERT_TRUE(r.markRetryNeeded());
  ASSERT_TRUE(r.markRetryNeeded());
  EXPECT_EQ(r.attempts(), 2);

  // A new request between two replays: its own count from 0, nothing pending.
  r.updateRequest("DESCRIBE rtsp://d/live RTSP/1.0\r\nCSeq: 2\r\n\r\n");
  EXPECT_EQ(r.attempts(), 0);
  EXPECT_FALSE(r.consumePendingReplay().has_value());
  ASSERT_TRUE(r.markRetryNeeded());
  EXPECT_EQ(r.consumePendingReplay()->delay, 500ms);

  // Any other response restarts the count.
  r.success();
  EXPECT_EQ(r.attempts(), 0);

  // Re-pointing the kept request keeps the count and the pending replay.
  ASSERT_TRUE(r.markRetryNeeded());
  r.reviseRequest("DESCRIBE rtsp://d/live2 RTSP/1.0\r\nCSeq: 2\r\n\r\n");
  auto replay = r.consumePendingReplay();
  ASSERT_TRUE(replay.has_value());
  EXPECT_EQ(replay->attempt, 1);
  EXPECT_NE(replay->request.find("live2"), std::string::npos);
}

TEST(RTSPReplay, TimingDefaults) {
  const RTSPTunnelTimings t;
  EXPECT_EQ(t.tcpMuxRetryBase, 1s);
  EXPECT_EQ(t.tcpMuxRetryMax, 60s);
  const std::array<std::chrono::nanoseconds, 5> delays = {500ms, 1s, 2s, 4s, 8s};
  EXPECT_EQ(t.rtspRetryDelays, delays);
  EXPECT_EQ(t.productiveConnection, 1s);
  EXPECT_EQ(t.dialTimeout, 10s);
  EXPECT_EQ(t.writeTimeout, 10s);
}

}  // namespace
}  // namespace tavix::proxyrun
