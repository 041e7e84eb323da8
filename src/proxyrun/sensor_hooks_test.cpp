// The sender the sensor forwarder uses: records go out as control messages 56 and 57.
#include <gtest/gtest.h>

#include "proxyrun/test_support_test.h"

namespace tavix::proxyrun {
namespace {

using namespace testsupport;
namespace wire = tavix::testing::wire;
using tavix::testing::Bytes;

TEST(SensorHooks, OutboxPayloadKindSelectsTheMessageType) {
  auto relay = StartRelay();
  RunningProxy proxy(*relay);
  ASSERT_TRUE(proxy.WaitRegistered());
  const Bytes json{'{', '}'};
  ASSERT_TRUE(proxy->sendOutboxPayload("location", json).has_value());
  ASSERT_TRUE(proxy->sendOutboxPayload("observation", json).has_value());
  ASSERT_TRUE(proxy->sendOutboxPayload("Location", json).has_value());  // exact match only
  auto loc = relay->WaitMessage(Relay::OfType(wire::kLocationReport), 2s);
  ASSERT_TRUE(loc.has_value());
  EXPECT_EQ(loc->payload, json);
  EXPECT_EQ(loc->session_id, relay->options().session_id);
  ASSERT_TRUE(relay->WaitCount(Relay::OfType(wire::kSensorObservation), 2, 2s));
  EXPECT_EQ(relay->Count(Relay::OfType(wire::kLocationReport)), 1u);

  auto offline = Proxy::NewProxy("127.0.0.1:9", 1, "k", "", "", "", "", true, FastTimings());
  ASSERT_TRUE(offline.has_value());
  auto st = (*offline)->sendOutboxPayload("observation", json);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "sendV2Control: control conn not dialed");
}

}  // namespace
}  // namespace tavix::proxyrun
