// Reporting: the status record, PROXY_STATUS to the relay and the statistics lines.
#include "protocol/proxy_status.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "clilog/clilog.h"
#include "proxyrun/media_support_test.h"
#include "proxyrun/proxy_status_payload.h"

namespace tavix::proxyrun {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;
namespace wire = tavix::testing::wire;
using tavix::testing::kRoleProxy;
using tavix::testing::Message;
namespace net = base::net;

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Checks the exact JSON text, so field order counts too. The five interfaces each cover a case: lo
// is left out, wlan0 is down yet listed, tun0 has a single address, and dummy0 has no flags at
// all, which gives the text "0" rather than an empty string. An interface without addresses gives
// null, not an empty array, and the hardware address of eth0 does not appear.
TEST(ProxyStatusPayload, NonLoopbackInterfacesWithFlagsAndAddresses) {
  const std::vector<net::Interface> ifaces = {
      {"lo", 1, net::kFlagUp | net::kFlagLoopback | net::kFlagRunning, 65536, "", {"127.0.0.1/8"}},
      {"eth0",
       2,
       net::kFlagUp | net::kFlagBroadcast | net::kFlagMulticast | net::kFlagRunning,
       1500,
       "aa:bb:cc:dd:ee:ff",
       {"192.0.2.5/24", "fe80::1/64"}},
      {"wlan0", 3, net::kFlagBroadcast | net::kFlagMulticast, 1500, "", {}},  // down
      {"tun0",
       4,
       net::kFlagUp | net::kFlagPointToPoint | net::kFlagRunning,
       1400,
       "",
       {"10.8.0.2/32"}},
      {"dummy0", 5, 0, 1500, "", {}},
  };
  auto json = Text(protocol::SerializeProxyStatus(proxyStatusPayload(ifaces, 1700000000)));
  EXPECT_EQ(
      json,
      "{\"interfaces\":["
      "{\"name\":\"eth0\",\"flags\":\"up|broadcast|multicast|running\",\"mtu\":1500,"
      "\"addresses\":[\"192.0.2.5/24\",\"fe80::1/64\"]},"
      "{\"name\":\"wlan0\",\"flags\":\"broadcast|multicast\",\"mtu\":1500,\"addresses\":null},"
      "{\"name\":\"tun0\",\"flags\":\"up|pointtopoint|running\",\"mtu\":1400,"
      "\"addresses\":[\"10.8.0.2/32\"]},"
      "{\"name\":\"dummy0\",\"flags\":\"0\",\"mtu\":1500,\"addresses\":null}],"
      "\"timestamp\":1700000000}");

  // A machine with only the loopback interface reports none.
  auto onlyLo = Text(protocol::SerializeProxyStatus(proxyStatusPayload({ifaces[0]}, 5)));
  // With nothing left after the loopback filter the list itself becomes null, as an empty address
  // list does.
  EXPECT_EQ(onlyLo, "{\"interfaces\":null,\"timestamp\":5}");
}

// PROXY_STATUS leaves at once when the session runs and then at every period, listing the
// machine's own non-loopback interfaces.
TEST(ProxyStatusReport, SentAtOnceAndPeriodically) {
  auto relay = StartRelay();
  Timings t = FastTimings();
  // Wide enough that the start-up of a loaded sanitizer build never passes for "periodic".
  t.proxyStatusInterval = 600ms;
  // Cut to whole seconds, like the payload's timestamp, and read before the proxy starts, so the
  // first report can't carry a smaller value.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const auto runAt = std::chrono::steady_clock::now();
  RunningProxy proxy(*relay, t);
  auto first = relay->WaitMessage(Relay::OfType(wire::kProxyStatus), 2s);
  ASSERT_TRUE(first.has_value());
  // The clock started before the proxy was built, so start-up time is included. A report that
  // waited for its first period could not arrive before 600 ms, so one under 500 ms must be the
  // immediate one.
  EXPECT_LT(first->at - runAt, 500ms);  // before the first period
  EXPECT_EQ(first->session_id, relay->options().session_id);
  // With one report at once, the next two are due about 600 and 1200 ms later, well inside the
  // 3000 ms allowed.
  ASSERT_TRUE(relay->WaitCount(Relay::OfType(wire::kProxyStatus), 3, 3000ms));

  // The ordered parser keeps the keys as they came over the wire; the default one would sort them
  // and hide a wrong order.
  auto j = nlohmann::ordered_json::parse(Text(first->payload));
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j.begin().key(), "interfaces");
  EXPECT_GE(j["timestamp"].get<int64_t>(), before);
  EXPECT_LE(j["timestamp"].get<int64_t>(), before + 5);

  auto ifaces = net::Interfaces();
  ASSERT_TRUE(ifaces.has_value());
  std::vector<std::string> want;
  for (const auto& i : *ifaces) {
    if (!(i.flags & net::kFlagLoopback)) want.push_back(i.name);
  }
  std::vector<std::string> got;
  // On a machine with only a loopback interface the list is null; got then stays empty and must
  // equal an empty want.
  if (!j["interfaces"].is_null()) {
    for (const auto& i : j["interfaces"]) {
      std::vector<std::string> keys;
      for (auto it = i.begin(); it != i.end(); ++it) keys.push_back(it.key());
      EXPECT_EQ(keys, (std::vector<std::string>{"name", "flags", "mtu", "addresses"}));
      EXPECT_EQ(i["flags"].get<std::string>().find("loopback"), std::string::npos);
      got.push_back(i["name"]);
    }
  }
  EXPECT_EQ(got, want);
}

// Takes the status record twice: while the relay withholds its ACK, so the values are those of a
// session not yet registered, and again once the ACK and a peer status have come in.
TEST(ProxyStatusRecord, FieldsOfAFreshSession) {
  Relay::Options ro;
  ro.session_id = 0x00ab12cd;
  auto relay = StartRelay(ro);
  relay->SetSilent(true);  // no ACK yet
  mediatest::TempDir dir;
  Config cfg = TestConfig(relay->Address(), ro.session_id, ro.api_key);
  cfg.DroneMavlink = "192.0.2.7:14550";
  cfg.DroneRTSP.Addr = "192.0.2.7:554";
  // The folder exists, which is what makes the record say recording is available with an empty
  // reason further down.
  cfg.RecordingDir = dir.path;
  cfg.NoRecording = false;
  auto made = Proxy::NewProxy(cfg);
  ASSERT_TRUE(made.has_value());
  auto& p = **made;
  ASSERT_TRUE(p.Connect().has_value());
  ASSERT_TRUE(p.Register().has_value());
  // Run blocks until the proxy's context ends, so it needs a thread of its own. The Close at the
  // end of the test lets it return, and the thread is joined before the proxy is destroyed.
  std::jthread runner([&] { (void)p.Run(); });

  // Whole seconds since the start, cut: 2 when the call is quick, and never more than the
  // seconds that had passed once it returned.
  const auto startTime = base::Clock::now() - 2900ms;
  auto s = p.Status(startTime);
  // An upper bound that adapts to a slow machine: if the call takes more than 100 ms, 3 seconds
  // have passed and an uptime of 3 is accepted as well as 2.
  const auto returnedAfter =
      std::chrono::duration_cast<std::chrono::seconds>(base::Clock::now() - startTime).count();
  EXPECT_EQ(s.Server.Address, relay->Address());
  EXPECT_FALSE(s.Server.Connected);
  // Eight hex digits, with the leading zeros of 0x00ab12cd kept.
  EXPECT_EQ(s.Server.Session, "00ab12cd");
  EXPECT_EQ(s.Server.PeerStatus, "unknown");
  EXPECT_GE(s.UptimeSec, 2);
  EXPECT_LE(s.UptimeSec, returnedAfter);
  EXPECT_EQ(s.MAVLink.DroneAddr, "192.0.2.7:14550");
  EXPECT_EQ(s.MAVLink.ToServer, 0u);
  EXPECT_EQ(s.RTSP.DroneAddr, "192.0.2.7:554");
  EXPECT_FALSE(s.RTSP.Connected);
  EXPECT_EQ(s.RTP.TunnelCount, 0);
  EXPECT_EQ(s.RTP.ToServer, 0u);
  // The NACK counters are present, all at zero, even though no RTP tunnel is open.
  ASSERT_TRUE(s.RTP.NACK.has_value());
  EXPECT_EQ(s.RTP.NACK->NackReceivedCount, 0u);
  EXPECT_EQ(s.RTP.NACK->RetransmitCount, 0u);
  EXPECT_EQ(s.RTP.NACK->NackBudgetPPS, 0);
  EXPECT_EQ(s.RTP.NACK->NackDroppedCount, 0u);
  EXPECT_EQ(s.RTP.NACK->NominalPPS, 0u);
  EXPECT_EQ(s.RTP.NACK->NackEvictedCount, 0u);
  EXPECT_FALSE(s.Recording.Active);
  EXPECT_TRUE(s.Recording.Available);
  EXPECT_EQ(s.Recording.Reason, "");
  EXPECT_EQ(s.Recording.Filename, "");

  // The ACK and a PEER_STATUS "down" arrive.
  relay->SetSilent(false);
  relay->SendRawTo(ProxyTestPeer(p).control()->LocalAddr(),
                   wire::Envelope(wire::kACK, ro.session_id, 0));
  relay->SendRawTo(ProxyTestPeer(p).control()->LocalAddr(),
                   wire::Envelope(wire::kPeerStatus, ro.session_id, 0, {0}));
  // Both datagrams are handled on the session's read loop, so the status has to be polled. The
  // payload byte 0 turns the peer from "unknown" to "down".
  EXPECT_TRUE(WaitUntil([&] {
    auto st = p.Status(base::Clock::now());
    return st.Server.Connected && st.Server.PeerStatus == "down";
  }));
  p.Close();
}

TEST(ProxyStatusReport, StatsLinesWithoutAMAVLinkRelayLogNothing) {
  auto relay = StartRelay();
  Timings t = FastTimings();
  t.mavlinkStatsInterval = 20ms;
  t.rtpStatsInterval = 30ms;
  clilog::Capture cap;
  {
    RunningProxy proxy(*relay, t);
    ASSERT_TRUE(proxy.WaitRegistered());
    // Time for about seven ticks of the 20 ms period and five of the 30 ms one.
    std::this_thread::sleep_for(150ms);  // several ticks of both periods
  }
  // Counted after the proxy has gone, so lines written during its shutdown would be caught too.
  EXPECT_EQ(cap.Count("[MAVLink] to="), 0u);
}

TEST(ProxyStatusReport, StatsLineOfTheMAVLinkRelay) {
  auto drone = net::UDPSocket::Bind("127.0.0.1:0");
  ASSERT_TRUE(drone.has_value());
  const std::string droneAddr = (*drone)->LocalAddr().ToString();
  auto relay = StartRelay();
  Timings t = FastTimings();
  t.mavlinkStatsInterval = 50ms;
  RunningProxy proxy(*relay, t, droneAddr, "127.0.0.1:0");
  ASSERT_TRUE(proxy.WaitRegistered());
  // Starts before the tunnel is opened, so the first statistics line can't slip by unseen.
  clilog::Capture cap;
  relay->OpenTunnel(kRoleProxy, {1, 1, 0, 14550, "@mavlink"});
  ASSERT_TRUE(WaitUntil([&] { return proxy.peer().mavlinkRelay() != nullptr; }));
  // Both counters are still 0 because no MAVLink data has been sent in either direction.
  EXPECT_TRUE(cap.WaitFor("[MAVLink] to=0 from=0 drone=", 2000));
}

}  // namespace
}  // namespace tavix::proxyrun
