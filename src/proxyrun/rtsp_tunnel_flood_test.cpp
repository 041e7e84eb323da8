// A station (or a relay) that floods the RTSP tunnel with SETUPs for ever new ports must not
// exhaust the proxy: each new port costs a local port pair and two RTP tunnels with their tasks,
// so the mappings are capped and the least recently used one is released.
#include <gtest/gtest.h>

#include "clilog/clilog.h"
#include "fixtures/proc/proc_counts.h"
#include "proxyrun/rtsp_tunnel_harness_test.h"
#include "proxyrun/rtsp_tunnels_peer_test.h"

namespace tavix::proxyrun {
namespace {

using namespace testsupport;
using tavix::testing::DescriptorCount;
using tavix::testing::ThreadCount;

ScriptedDrone::Reply EchoSetup(const ScriptedDrone::Request& r) {
  return {ScriptedDrone::Answer(r.text, "200 OK", "Session: 1\r\n")};
}

TEST(RTSPTunnelFlood, SetupsForNewPortsKeepThreadsDescriptorsAndMappingsBounded) {
  ScriptedDrone drone(EchoSetup);
  RTSPBench bench(drone.Address());
  RTSPTunnelsTestPeer rtsp(bench.proxy.peer().rtspTunnels());
  clilog::Capture logs;
  ASSERT_TRUE(bench.OpenRTSP());
  auto station = bench.Station();
  ASSERT_TRUE(station);

  // The first station port carries media all along: it must survive the flood.
  const uint16_t kept = 20000;
  ASSERT_TRUE(station->Write(SetupFor(kept, 1), 2s));
  ASSERT_NE(ReadUntil(*station, Has("CSeq: 1\r\n")).find("200 OK"), std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return bench.proxy.peer().rtpTunnels().get(kept) != nullptr; }));
  const auto keptMapping = rtsp.portMappings().lookupByGCS(kept);
  ASSERT_TRUE(keptMapping);
  auto drone2proxy = LoopbackUDP();
  const auto keptAddr = net::Addr::FromIPPort("127.0.0.1", keptMapping->proxyRTP);

  const size_t threadsBefore = ThreadCount();
  const size_t fdsBefore = DescriptorCount();
  constexpr int kSetups = 4 * static_cast<int>(kMaxPortMappings);
  for (int i = 1; i <= kSetups; ++i) {
    (void)drone2proxy->SendTo(tavix::testing::RTPPacket(static_cast<uint16_t>(i), 1, 96),
                              *keptAddr);
    const int cseq = i + 1;
    ASSERT_TRUE(station->Write(SetupFor(static_cast<uint16_t>(kept + 2 * i), cseq), 2s));
    ASSERT_NE(ReadUntil(*station, Has(fmt::format("CSeq: {}\r\n", cseq))).find("200 OK"),
              std::string::npos)
        << "SETUP " << i;
  }

  EXPECT_LE(rtsp.portMappings().size(), kMaxPortMappings);
  EXPECT_EQ(rtsp.portMappings().lookupByGCS(kept), keptMapping);
  EXPECT_TRUE(logs.Contains("[RTP MITM] Released proxy ports: gcs="));
  // Two RTP tunnels with a few tasks and two sockets per mapping, and the relay tunnels the
  // test relay opens for them: bounded by the cap, not by the number of SETUPs. Released
  // tunnels end their tasks a moment later.
  const size_t threadBound = threadsBefore + 8 * kMaxPortMappings;
  const size_t fdBound = fdsBefore + 4 * kMaxPortMappings;
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threadBound; }, 10s))
      << ThreadCount() << " threads, bound " << threadBound;
  EXPECT_TRUE(WaitUntil([&] { return DescriptorCount() <= fdBound; }, 10s))
      << DescriptorCount() << " descriptors, bound " << fdBound;
}

}  // namespace
}  // namespace tavix::proxyrun
