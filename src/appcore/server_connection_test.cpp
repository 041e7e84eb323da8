/*
 * Checks how the outcome of a call is classed and how ServerConnection turns a series of outcomes
 * into what the server bar shows. The main test feeds a table of steps to a single connection, so
 * each row starts from the state and the newest call left by the rows before it, and moving a row
 * changes the meaning of those after it. Every step is checked twice: by the decision returned and
 * by the text the bar would show.
 */
#include "appcore/server_connection.h"

#include <gtest/gtest.h>

#include <string>

#include "serverapi/errors.h"

namespace tavix::appcore {
namespace {

using Then = ServerConnection::Then;
using std::chrono::milliseconds;

// Lets a failed check print words instead of enum numbers. The switch has no default, so a
// compiler can warn when an enumerator is added without a name.
const char* name(ServerConnection::Then then) {
  switch (then) {
    case Then::kNothing:
      return "nothing";
    case Then::kShow:
      return "show";
    case Then::kProbeNow:
      return "probe now";
    case Then::kProbeAfterNoAnswer:
      return "probe after no answer";
  }
  return "?";
}

std::string shown(const ServerConnection& conn) {
  return serverStatus(true, conn.state(), conn.rtt()).text;
}

// The API error is wrapped as a caller would wrap it, so the tests also show that reachOfFailure
// finds the status code beneath the added context.
base::Error apiError(int code) {
  serverapi::APIError e;
  e.Code = code;
  return base::Wrap("list orgs", serverapi::MakeAPIError(e));
}

TEST(ServerConnectionTest, WhatACallTellsOfTheServer) {
  EXPECT_EQ(reachOf(base::Status()), Reach::kAnswered);
  // A refusal such as 401 or 404 still proves that the server is there; the line is drawn at 500.
  for (int code : {400, 401, 403, 404, 429}) {
    EXPECT_EQ(reachOfFailure(apiError(code)), Reach::kAnswered) << code;
  }
  for (int code : {500, 502, 503}) {
    EXPECT_EQ(reachOfFailure(apiError(code)), Reach::kUnknown) << code;
  }
  EXPECT_EQ(reachOfFailure(serverapi::MakeNetworkError(base::Error("connection refused"))),
            Reach::kNoAnswer);
  EXPECT_EQ(reachOfFailure(base::Wrap("connection-info failed",
                                      serverapi::MakeNetworkError(base::ErrDeadlineExceeded()))),
            Reach::kNoAnswer);
  // A cancelled call comes as a network error too, yet it was ended on this side and says nothing
  // of the server.
  EXPECT_EQ(reachOfFailure(serverapi::MakeNetworkError(base::ErrCanceled())), Reach::kUnknown);
  EXPECT_EQ(reachOfFailure(base::Error("decode response: not JSON")), Reach::kUnknown);
}

// One window's life with the server, each step a report in the order the window gets them; the
// calls are named by when they were sent (ms after the sign-in).
TEST(ServerConnectionTest, TheNewestCallDecides) {
  const base::Clock::time_point t0{};
  // The extra 1000 ms keeps every call later than the zero time, which stands for a probe report
  // without an attempt: at(0) is 1000 ms, not zero.
  const auto at = [&](int ms) { return t0 + milliseconds(1000 + ms); };
  enum Kind { kProbe, kCall };
  // One report and what must follow from it. `probed` is used by kProbe rows only, `reach` and
  // `probeRunning` by kCall rows only.
  struct Step {
    const char* what;
    Kind kind;
    int sent;  // ms; -1: the zero time
    ConnStatus probed;
    Reach reach;
    bool probeRunning;
    Then then;
    ConnStatus after;
  };
  using C = ConnStatus;
  using R = Reach;
  // The newest call moves like this: 10 answered, 20 silent, 50 answered, 55 answered, 60 silent,
  // 70 answered, 80 answered. The silence at 30 is not recorded, because a probe is running and
  // will report for itself. The attempt sent at 52 times out after the answer to 55, so it leads
  // to a new attempt at once; the one sent at 60 is newer than every answer and turns the bar to
  // disconnected.
  const Step steps[] = {
      {"attempt starts", kProbe, 10, C::kConnecting, {}, true, Then::kShow, C::kConnecting},
      {"attempt answered", kProbe, 10, C::kConnected, {}, true, Then::kShow, C::kConnected},
      {"a call sent before it gives up",
       kCall,
       5,
       {},
       R::kNoAnswer,
       false,
       Then::kNothing,
       C::kConnected},
      {"a call sent after it gives up",
       kCall,
       20,
       {},
       R::kNoAnswer,
       false,
       Then::kProbeAfterNoAnswer,
       C::kDisconnected},
      {"the retry loop begins",
       kProbe,
       -1,
       C::kDisconnected,
       {},
       true,
       Then::kShow,
       C::kDisconnected},
      {"another silence while it works",
       kCall,
       30,
       {},
       R::kNoAnswer,
       true,
       Then::kNothing,
       C::kDisconnected},
      {"an answer to a call older than the silence",
       kCall,
       15,
       {},
       R::kAnswered,
       true,
       Then::kNothing,
       C::kDisconnected},
      {"a 5xx says nothing", kCall, 40, {}, R::kUnknown, true, Then::kNothing, C::kDisconnected},
      {"an answer to a newer call",
       kCall,
       50,
       {},
       R::kAnswered,
       true,
       Then::kProbeNow,
       C::kConnecting},
      {"more answers while it tries",
       kCall,
       55,
       {},
       R::kAnswered,
       true,
       Then::kNothing,
       C::kConnecting},
      {"attempt starts", kProbe, 52, C::kConnecting, {}, true, Then::kShow, C::kConnecting},
      {"attempt older than an answer times out",
       kProbe,
       52,
       C::kDisconnected,
       {},
       true,
       Then::kProbeNow,
       C::kConnecting},
      {"attempt starts", kProbe, 60, C::kConnecting, {}, true, Then::kShow, C::kConnecting},
      {"attempt newer than every answer times out",
       kProbe,
       60,
       C::kDisconnected,
       {},
       true,
       Then::kShow,
       C::kDisconnected},
      {"attempt starts", kProbe, 70, C::kConnecting, {}, true, Then::kShow, C::kConnecting},
      {"attempt answered", kProbe, 70, C::kConnected, {}, true, Then::kShow, C::kConnected},
      {"an answer while connected",
       kCall,
       80,
       {},
       R::kAnswered,
       false,
       Then::kNothing,
       C::kConnected},
      {"a silence older than that answer",
       kCall,
       75,
       {},
       R::kNoAnswer,
       false,
       Then::kNothing,
       C::kConnected},
  };
  ServerConnection conn;
  conn.Begin(at(0));
  for (const Step& s : steps) {
    const auto sent = s.sent < 0 ? base::Clock::time_point{} : at(s.sent);
    const Then then =
        s.kind == kProbe
            ? conn.Probed(s.probed, s.probed == C::kConnected ? milliseconds(7) : milliseconds(0),
                          sent)
            : conn.Called(s.reach, sent, s.probeRunning);
    EXPECT_STREQ(name(then), name(s.then)) << s.what;
    // The expected text borrows the connection's own round trip, so a row checks the state alone;
    // the figure itself is checked after the loop.
    EXPECT_EQ(shown(conn), serverStatus(true, s.after, conn.rtt()).text) << s.what;
  }
  // The 7 ms come from the attempt sent at 70: the two calls reported after it changed neither the
  // state nor the round trip.
  EXPECT_EQ(shown(conn), "Connected \u00b7 7 ms");

  // A sign-in or a server switch starts afresh: what was sent before it no longer counts.
  conn.Begin(at(100));
  EXPECT_EQ(shown(conn), "Connecting\u2026");
  // 90 lies before the new start at 100 and is ignored; 110 lies after it, and with no probe
  // running its silence starts the retry loop.
  EXPECT_STREQ(name(conn.Called(Reach::kNoAnswer, at(90), false)), "nothing");
  EXPECT_STREQ(name(conn.Called(Reach::kNoAnswer, at(110), false)), "probe after no answer");
}

}  // namespace
}  // namespace tavix::appcore
