// The defaults both endpoints inherit: each endpoint's own test covers only what it adds.
#include "relaysession/timings.h"

#include <gtest/gtest.h>

namespace tavix::relaysession {
namespace {

TEST(Timings, DefaultsAreTheDocumentedValues) {
  Timings t;
  EXPECT_EQ(t.initialBackoff, 1s);
  EXPECT_EQ(t.maxBackoff, 30s);
  EXPECT_EQ(t.reconnectPause, 1s);
  EXPECT_EQ(t.statusEmitInterval, 1s);
  EXPECT_EQ(t.keepaliveInterval, 5s);
  EXPECT_EQ(t.serverSilenceTimeout, 30s);
  EXPECT_EQ(t.byeWriteTimeout, 250ms);
  EXPECT_EQ(t.readDeadline, 100ms);
  EXPECT_EQ(t.noSocketSleep, 50ms);
  EXPECT_EQ(t.peerLogBurst, 5);
  EXPECT_EQ(t.peerLogInterval, 10s);
  EXPECT_EQ(t.reRegisterInterval, 200ms);
  EXPECT_EQ(t.reRegisterAttempts, 3);
}

}  // namespace
}  // namespace tavix::relaysession
