// RTP tunnels against the test relay: buffering until the relay opens the tunnel, live sending,
// NACK answers within the pacer's budget, echoes, senders, and data back to the drone.
#include <gtest/gtest.h>

#include "base/text.h"
#include "clilog/clilog.h"
#include "fixtures/proc/proc_counts.h"
#include "proxyrun/video_support_test.h"

namespace tavix::proxyrun {

// The table tests reach past the public interface: a tunnel stored as it is, the pacer settings.
class RTPTunnelsTestPeer {
 public:
  static void put(RTPTunnels& r, const std::shared_ptr<RTPTunnel>& t) { r.put(t); }
  static pacerOptions nackPacerOptions(const RTPTunnels& r) { return r.nackPacerOptions(); }
};

namespace {

using namespace testsupport;
using tavix::testing::Bytes;
using tavix::testing::kRoleProxy;
using tavix::testing::Message;
using tavix::testing::NCKPacket;
using tavix::testing::ProxyTunnelData;
using tavix::testing::RequestTunnelAnswerer;
using tavix::testing::RTPPacket;
using tavix::testing::RTPSeq;
namespace wire = tavix::testing::wire;

constexpr uint32_t kSSRC = 0x00abcdef;

bool SendTo(base::net::UDPSocket& from, const Bytes& b, const base::net::Addr& to) {
  return from.SendTo(b, to).has_value();
}

TEST(RTPTunnels, BuffersUntilTheRelayOpensThenFlushesInOrderAndGoesLive) {
  auto relay = StartRelay();
  RequestTunnelAnswerer answerer(*relay);
  answerer.SetAnswering(false);
  relay->SetHook(answerer.Hook());
  VideoProxy proxy(*relay, Config{}, "127.0.0.1:554");
  clilog::Capture cap;

  auto listener = LoopbackUDP();
  const auto local = listener->LocalAddr();
  const int port = local.Port();
  proxy.peer().rtpTunnels().requestWithListener(proxy.peer().ctx(), port, listener);
  ASSERT_TRUE(WaitUntil([&] { return answerer.Requests().size() == 1; }));
  EXPECT_EQ(answerer.Requests()[0].request_id, 1);
  EXPECT_EQ(answerer.Requests()[0].port, port);
  EXPECT_TRUE(cap.Contains(fmt::format("[RTP] Requested tunnel for port {} (reqID=1)", port)));

  // A second request for the port closes the offered socket and sends nothing.
  auto spare = LoopbackUDP();
  proxy.peer().rtpTunnels().requestWithListener(proxy.peer().ctx(), port, spare);
  EXPECT_TRUE(spare->Closed());

  auto drone = LoopbackUDP();
  for (uint16_t seq = 0; seq < 1005; ++seq) {
    ASSERT_TRUE(SendTo(*drone, RTPPacket(seq, kSSRC, 96), local));
    if (seq % 100 == 99) {  // keep the socket's receive buffer from overflowing
      ASSERT_TRUE(WaitUntil([&] {
        return proxy.peer().rtpTunnels().get(port)->Packets.load() == seq + 1u;
      })) << seq
          << " " << proxy.peer().rtpTunnels().get(port)->Packets.load();
    }
  }
  auto t = proxy.peer().rtpTunnels().get(port);
  ASSERT_TRUE(WaitUntil([&] { return t->Packets.load() == 1005; }));
  EXPECT_GT(t->LastPacketAt.load(), 0);

  auto id = answerer.Answer(static_cast<uint16_t>(port));
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(relay->WaitMessage(
      [&](const Message& m) {
        return m.valid && m.type == wire::kTunnelReady && wire::U16(m.payload.data()) == *id;
      },
      3000ms));
  EXPECT_TRUE(
      cap.WaitFor(fmt::format("[RTP] Flushed 1000 buffered packets for port {}", port), 2000));
  EXPECT_TRUE(cap.Contains(fmt::format("[RTP] Tunnel connected: port={} (v2 mux)", port)));
  for (uint16_t seq = 1005; seq < 1010; ++seq) {
    ASSERT_TRUE(SendTo(*drone, RTPPacket(seq, kSSRC, 96), local));
  }
  const uint8_t tid = static_cast<uint8_t>(*id);
  ASSERT_TRUE(WaitUntil([&] { return ProxyTunnelData(*relay, tid).size() == 1005; }))
      << ProxyTunnelData(*relay, tid).size();

  // The registration's first write comes first, then the 1000 kept in arrival order, then the
  // live ones; the 1001st to 1005th that came while the buffer was full are lost.
  auto msgs = relay->Messages();
  size_t firstReg = msgs.size(), firstData = msgs.size();
  for (size_t i = 0; i < msgs.size(); ++i) {
    if (msgs[i].type == wire::kTunnelRegister && msgs[i].tunnel_id == tid &&
        firstReg == msgs.size())
      firstReg = i;
    if (msgs[i].type == wire::kTunnelData && msgs[i].tunnel_id == tid && firstData == msgs.size())
      firstData = i;
  }
  EXPECT_LT(firstReg, firstData);
  auto data = ProxyTunnelData(*relay, tid);
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(RTPSeq(data[i]), i);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(RTPSeq(data[1000 + i]), 1005 + i);
  EXPECT_EQ(t->Packets.load(), 1010u);
  // Only live packets count as originals for the pacer.
  EXPECT_EQ(t->NackPacer.Stats().Originals, 5u);
}

TEST(RTPTunnels, NothingIsLostWhileTheTunnelGoesLive) {
  auto relay = StartRelay();
  RequestTunnelAnswerer answerer(*relay);
  answerer.SetAnswering(false);
  relay->SetHook(answerer.Hook());
  VideoProxy proxy(*relay, Config{}, "127.0.0.1:554");
  auto listener = LoopbackUDP();
  (void)listener->SetReadBuffer(4 << 20);
  const auto local = listener->LocalAddr();
  const int port = local.Port();
  proxy.peer().rtpTunnels().requestWithListener(proxy.peer().ctx(), port, listener);
  auto t = proxy.peer().rtpTunnels().get(port);

  // The relay opens the tunnel while the drone streams: every packet arrives once, in order,
  // whether it was buffered, flushed or sent live.
  constexpr uint16_t kCount = 800;
  auto drone = LoopbackUDP();
  std::jthread streamer([&] {
    for (uint16_t seq = 0; seq < kCount; ++seq) {
      (void)drone->SendTo(RTPPacket(seq, kSSRC, 96), local);
      if (seq % 20 == 19) std::this_thread::sleep_for(1ms);
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return t->Packets.load() >= 200; }));
  auto id = answerer.Answer(static_cast<uint16_t>(port));
  ASSERT_TRUE(id.has_value());
  streamer.join();
  ASSERT_TRUE(WaitUntil([&] { return t->Packets.load() == kCount; }));
  const uint8_t tid = static_cast<uint8_t>(*id);
  ASSERT_TRUE(WaitUntil([&] { return ProxyTunnelData(*relay, tid).size() == kCount; }))
      << ProxyTunnelData(*relay, tid).size();
  const auto data = ProxyTunnelData(*relay, tid);
  for (uint16_t i = 0; i < kCount; ++i) ASSERT_EQ(RTPSeq(data[i]), i);
}

// A tunnel connected to the relay whose key port is where the test's drone socket listens, so
// that the relay's other data reaches it.
struct LiveTunnel {
  LiveTunnel(Relay& relay, Config cfg, const std::string& droneRTSP = "127.0.0.1:554",
             const Timings& timings = VideoTestTimings())
      : answerer(relay), drone(LoopbackUDP()), listener(LoopbackUDP()) {
    relay.SetHook(answerer.Hook());
    proxy.emplace(relay, cfg, droneRTSP, timings);
    keyPort = drone->LocalAddr().Port();
    proxy->peer().rtpTunnels().requestWithListener(proxy->peer().ctx(), keyPort, listener);
    EXPECT_TRUE(
        WaitUntil([&] { return answerer.TunnelFor(static_cast<uint16_t>(keyPort)).has_value(); }));
    tid = static_cast<uint8_t>(*answerer.TunnelFor(static_cast<uint16_t>(keyPort)));
    t = proxy->peer().rtpTunnels().get(keyPort);
    EXPECT_TRUE(WaitUntil([&] { return t && t->Ready.load(); }));
  }
  void Send(const Bytes& b) { EXPECT_TRUE(SendTo(*drone, b, listener->LocalAddr())); }

  RequestTunnelAnswerer answerer;
  std::shared_ptr<base::net::UDPSocket> drone, listener;
  std::optional<VideoProxy> proxy;
  int keyPort = 0;
  uint8_t tid = 0;
  std::shared_ptr<RTPTunnel> t;
};

TEST(RTPTunnels, AnswersNACKsFromTheCacheAndSendsOtherDataToTheDrone) {
  auto relay = StartRelay();
  LiveTunnel lt(*relay, Config{});
  clilog::Capture cap;
  for (uint16_t seq = 100; seq < 150; ++seq) lt.Send(RTPPacket(seq, kSSRC, 96, {uint8_t(seq)}));
  ASSERT_TRUE(WaitUntil([&] { return ProxyTunnelData(*relay, lt.tid).size() == 50; }));
  const auto originals = ProxyTunnelData(*relay, lt.tid);

  ASSERT_TRUE(relay->SendTunnelData(kRoleProxy, lt.tid, NCKPacket(kSSRC, {101, 140, 5000})));
  ASSERT_TRUE(WaitUntil([&] { return ProxyTunnelData(*relay, lt.tid).size() == 52; }));
  auto data = ProxyTunnelData(*relay, lt.tid);
  EXPECT_EQ(data[50], originals[1]);
  EXPECT_EQ(data[51], originals[40]);
  EXPECT_TRUE(WaitUntil([&] { return lt.t->NackEvicted.load() == 1; }));
  EXPECT_EQ(lt.t->Retransmits.load(), 2u);
  EXPECT_EQ(lt.t->NackReceived.load(), 1u);
  EXPECT_EQ(lt.t->NackSeqsReceived.load(), 3u);
  EXPECT_TRUE(cap.WaitFor(
      "[NACK] rx ssrc=00abcdef seqs=[101 140 5000] enqueued=3 dropped_overflow=0", 2000));

  // A malformed request is logged and answers nothing.
  ASSERT_TRUE(relay->SendTunnelData(kRoleProxy, lt.tid, Bytes{'N', 'C', 'K', '!', 1, 0}));
  EXPECT_TRUE(cap.WaitFor("[NACK] rx decode failed: protocol: NACK truncated header", 2000));

  // Our own packet coming back is an echo: dropped, counted, logged once.
  lt.Send(originals[3]);
  lt.Send(originals[4]);
  ASSERT_TRUE(WaitUntil([&] { return lt.t->EchoDropped.load() == 2; }));
  EXPECT_EQ(cap.Count("dropped 1 echoed packet(s)"), 1u);
  EXPECT_EQ(cap.Count("echoed packet(s)"), 1u);
  EXPECT_EQ(lt.t->Packets.load(), 50u);

  // Anything else from the relay goes to the drone's host at the key port, from the listener.
  ASSERT_TRUE(relay->SendTunnelData(kRoleProxy, lt.tid, Bytes{'r', 't', 'c', 'p'}));
  Bytes buf(64);
  base::net::Addr from;
  auto n = lt.drone->RecvFrom(buf, from, 2s);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(*n)), (Bytes{'r', 't', 'c', 'p'}));
  EXPECT_EQ(from, lt.listener->LocalAddr());
  EXPECT_TRUE(lt.t->RegObserved.load());
}

// The relay passes on NACKs at its own pace: a flood of them, well formed or not, writes a few
// lines of each kind per interval and the count of the rest, and each is still acted on.
TEST(RTPTunnels, NACKLinesAreLimitedByTime) {
  auto relay = StartRelay();
  Timings timings = VideoTestTimings();
  timings.peerLogInterval = 300ms;
  LiveTunnel lt(*relay, Config{}, "127.0.0.1:554", timings);
  struct Case {
    const char* line;
    const char* what;
    Bytes datagram;
  } cases[] = {
      {"[NACK] rx ssrc=00abcdef seqs=[5000] ", "[NACK] rx", NCKPacket(kSSRC, {5000})},
      {"[NACK] rx decode failed: ", "[NACK] rx decode failed", Bytes{'N', 'C', 'K', '!', 1, 0}},
  };
  constexpr uint64_t kFlood = 100;
  for (const auto& c : cases) {
    std::this_thread::sleep_for(timings.peerLogInterval);  // a fresh window for each kind
    clilog::Capture cap;
    const uint64_t before = lt.t->NackReceived.load();
    const auto floodStart = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < kFlood; ++i) {
      ASSERT_TRUE(relay->SendTunnelData(kRoleProxy, lt.tid, c.datagram));
    }
    ASSERT_TRUE(WaitUntil([&] { return lt.t->NackReceived.load() == before + kFlood; }, 5s))
        << c.line;
    // A burst per interval begun during the flood: one when it fits in one.
    const auto intervals =
        (std::chrono::steady_clock::now() - floodStart) / timings.peerLogInterval + 1;
    EXPECT_GE(cap.Count(c.line), static_cast<size_t>(timings.peerLogBurst)) << c.line;
    EXPECT_LE(cap.Count(c.line), static_cast<size_t>(timings.peerLogBurst * intervals)) << c.line;
    std::this_thread::sleep_for(timings.peerLogInterval);  // the next window
    ASSERT_TRUE(relay->SendTunnelData(kRoleProxy, lt.tid, c.datagram));
    EXPECT_TRUE(WaitUntil([&] { return cap.Suppressed(c.what) > 0; }, 3s)) << c.line;
  }
  // Every well-formed one was still taken.
  EXPECT_EQ(lt.t->NackSeqsReceived.load(), kFlood + 1);
}

// A relay that opens forward tunnel after forward tunnel for the port has it wired to each in
// turn; the line each writes is limited by time.
TEST(RTPTunnels, ReopenedTunnelLinesAreLimitedByTime) {
  auto relay = StartRelay();
  Timings timings = VideoTestTimings();
  timings.peerLogInterval = 300ms;
  LiveTunnel lt(*relay, Config{}, "127.0.0.1:554", timings);
  std::this_thread::sleep_for(timings.peerLogInterval);  // a fresh window
  clilog::Capture cap;
  relay->ClearMessages();
  const auto port = static_cast<uint16_t>(lt.keyPort);
  const std::string line = fmt::format("[RTP] Tunnel connected: port={} ", port);
  constexpr int kFlood = 20;
  const auto floodStart = std::chrono::steady_clock::now();
  for (uint16_t id = 150; id < 150 + kFlood; ++id) {
    ASSERT_TRUE(relay->OpenTunnel(kRoleProxy, {id, 5, 0, port, ""}));
  }
  ASSERT_TRUE(relay->WaitCount(Relay::OfType(wire::kTunnelReady), kFlood, 5s));
  const auto intervals =
      (std::chrono::steady_clock::now() - floodStart) / timings.peerLogInterval + 1;
  EXPECT_GE(cap.Count(line), static_cast<size_t>(timings.peerLogBurst));
  EXPECT_LE(cap.Count(line), static_cast<size_t>(timings.peerLogBurst * intervals));
  std::this_thread::sleep_for(timings.peerLogInterval);  // the next window
  ASSERT_TRUE(relay->OpenTunnel(kRoleProxy, {150 + kFlood, 5, 0, port, ""}));
  EXPECT_TRUE(WaitUntil([&] { return cap.Suppressed("[RTP] Tunnel connected") > 0; }, 3s));
  // The port is wired to the last of them.
  ASSERT_TRUE(relay->WaitCount(Relay::OfType(wire::kTunnelReady), kFlood + 1, 3s));
  EXPECT_TRUE(WaitUntil([&] {
    auto w = lt.t->wiring.load();
    return w && w->tunnelID == 150 + kFlood;
  }));
}

TEST(RTPTunnels, DroneGivenByNameIsResolvedOnce) {
  auto relay = StartRelay();
  LiveTunnel lt(*relay, Config{}, "localhost:8554");
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(relay->SendTunnelData(kRoleProxy, lt.tid, Bytes{'x', uint8_t('0' + i)}));
    Bytes buf(16);
    base::net::Addr from;
    auto n = lt.drone->RecvFrom(buf, from, 2s);
    ASSERT_TRUE(n.has_value()) << i;
    EXPECT_EQ(buf[1], '0' + i);
  }
  auto host = lt.proxy->peer().rtpTunnels().droneHost();
  ASSERT_TRUE(host.has_value());
  EXPECT_TRUE(host->IsLoopback());
  EXPECT_FALSE(host->IsUnspecified());
}

TEST(RTPTunnels, ResendsStayWithinThePacerBudget) {
  auto relay = StartRelay();
  Config cfg;
  cfg.NACKBootstrapPPS = 20;
  LiveTunnel lt(*relay, cfg);
  for (uint16_t seq = 0; seq < 40; ++seq) lt.Send(RTPPacket(seq, kSSRC, 96));
  ASSERT_TRUE(WaitUntil([&] { return ProxyTunnelData(*relay, lt.tid).size() == 40; }));

  const auto start = std::chrono::steady_clock::now();
  std::vector<uint16_t> first, second;
  for (uint16_t s = 0; s < 32; ++s) first.push_back(s);
  for (uint16_t s = 32; s < 40; ++s) second.push_back(s);
  ASSERT_TRUE(relay->SendTunnelData(kRoleProxy, lt.tid, NCKPacket(kSSRC, first)));
  ASSERT_TRUE(relay->SendTunnelData(kRoleProxy, lt.tid, NCKPacket(kSSRC, second)));
  // Sample the resends as they come: never more than the bucket (20) plus 20 per second.
  size_t seen = 0;
  while (seen < 80 && std::chrono::steady_clock::now() - start < 5s) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    seen = ProxyTunnelData(*relay, lt.tid).size();
    ASSERT_LE(seen - 40, static_cast<size_t>(20 + 20 * elapsed + 1)) << elapsed;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(seen, 80u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_EQ(lt.t->Retransmits.load(), 40u);
  EXPECT_EQ(lt.t->NackPacer.Stats().BudgetPPS, 20);
}

TEST(RTPTunnels, FilteredTunnelTakesOnlyTheNamedSender) {
  auto relay = StartRelay();
  RequestTunnelAnswerer answerer(*relay);
  relay->SetHook(answerer.Hook());
  VideoProxy proxy(*relay, Config{}, "127.0.0.1:554");
  clilog::Capture cap;
  auto listener = LoopbackUDP();
  auto good = LoopbackUDP(), other = LoopbackUDP();
  const int port = listener->LocalAddr().Port();
  proxy.peer().rtpTunnels().requestWithListener(proxy.peer().ctx(), port, listener,
                                                RTPSourceFilter{good->LocalAddr(), true});
  auto t = proxy.peer().rtpTunnels().get(port);
  ASSERT_TRUE(SendTo(*other, RTPPacket(1, kSSRC, 96), listener->LocalAddr()));
  ASSERT_TRUE(SendTo(*good, RTPPacket(2, kSSRC, 96), listener->LocalAddr()));
  ASSERT_TRUE(WaitUntil([&] { return t->Packets.load() == 1 && t->SourceDropped.load() == 1; }));
  EXPECT_TRUE(cap.Contains("which is not the drone"));
}

TEST(RTPTunnels, EndWithTheirParentAndLeaveTheTable) {
  auto relay = StartRelay();
  RequestTunnelAnswerer answerer(*relay);
  relay->SetHook(answerer.Hook());
  VideoProxy proxy(*relay, Config{}, "127.0.0.1:554");
  clilog::Capture cap;
  auto [parent, endParent] = base::Context::WithCancel(proxy.peer().ctx());
  auto a = LoopbackUDP(), b = LoopbackUDP();
  const int pa = a->LocalAddr().Port(), pb = b->LocalAddr().Port();
  proxy.peer().rtpTunnels().requestWithListener(parent, pa, a);
  proxy.peer().rtpTunnels().requestWithListener(parent, pb, b);
  ASSERT_TRUE(proxy.peer().rtpTunnels().has(pa) && proxy.peer().rtpTunnels().has(pb));
  endParent();
  ASSERT_TRUE(WaitUntil(
      [&] { return !proxy.peer().rtpTunnels().has(pa) && !proxy.peer().rtpTunnels().has(pb); }));
  EXPECT_TRUE(WaitUntil([&] { return a->Closed() && b->Closed(); }));
  EXPECT_TRUE(cap.WaitFor(
      fmt::format("[RTP] Cleaned up tunnel gcsPort={} on parent-ctx cancel (tvx-1ilv)", pa), 2000));

  // Removed elsewhere first (as the idle sweep does): the clean-up leaves the table alone.
  auto c = LoopbackUDP();
  const int pc = c->LocalAddr().Port();
  proxy.peer().rtpTunnels().requestWithListener(proxy.peer().ctx(), pc, c);
  EXPECT_EQ(proxy.peer().rtpTunnels().idleSweep(std::numeric_limits<int64_t>::max() / 2),
            (std::vector<int>{pc}));
  EXPECT_TRUE(cap.WaitFor(fmt::format("[RTP] Cleanup fired for gcsPort={} but entry was "
                                      "missing/mismatched (ok=false)",
                                      pc),
                          2000));

  // The relay opening a UDP-forward tunnel for a port without one is refused.
  relay->OpenTunnel(kRoleProxy, {9, 5, 0, 4999, ""});
  EXPECT_TRUE(cap.WaitFor("Tunnel 9 failed: no RTP listener for port 4999", 2000));
}

TEST(RTPTunnels, PacerOptionsFallBackToTheDefaults) {
  auto relay = StartRelay();
  struct Case {
    double frac;
    int pps;
    double wantFrac;
    int wantPPS;
  } cases[] = {{0, 0, 0.2, 60}, {-1, -5, 0.2, 60}, {0.5, 30, 0.5, 30}};
  for (const auto& c : cases) {
    Config cfg = TestConfig(relay->Address(), 1, "k");
    cfg.NACKBudgetFrac = c.frac;
    cfg.NACKBootstrapPPS = c.pps;
    auto made = Proxy::NewProxy(cfg);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(RTPTunnelsTestPeer::nackPacerOptions(ProxyTestPeer(**made).rtpTunnels()).BudgetFrac,
              c.wantFrac);
    EXPECT_EQ(RTPTunnelsTestPeer::nackPacerOptions(ProxyTestPeer(**made).rtpTunnels()).BootstrapPPS,
              c.wantPPS);
  }
}

TEST(RTPTunnels, TableSweepAndRefusedRequests) {
  auto made = Proxy::NewProxy(TestConfig("127.0.0.1:9", 1, "k"));
  ASSERT_TRUE(made.has_value());
  ProxyTestPeer p(**made);
  const int64_t now = 1'000'000'000'000;
  const int64_t window = std::chrono::nanoseconds(FastTimings().rtpIdleWindow).count();
  auto add = [&](int port, int64_t created, int64_t lastPacket, bool sink, uint16_t req) {
    auto t = std::make_shared<RTPTunnel>();
    t->Port = port;
    t->CreatedAt = created;
    t->LastPacketAt = lastPacket;
    t->sink = sink;
    t->RequestID = req;
    std::tie(t->ctx, t->cancel) = base::Context::WithCancel(p.ctx());
    RTPTunnelsTestPeer::put(p.rtpTunnels(), t);
    return t;
  };
  auto neverFed = add(5000, now - window, 0, false, 1);     // exactly at the threshold: idle
  auto young = add(5002, now - window + 1, 0, false, 2);    // not yet
  auto stale = add(5004, now, now - window - 1, false, 3);  // fed, but too long ago
  auto fresh = add(5006, now - 2 * window, now - window, false, 4);  // at the threshold: kept
  auto sink = add(5008, now - 2 * window, 0, true, 5);
  clilog::Capture cap;
  EXPECT_EQ(p.rtpTunnels().idleSweep(now), (std::vector<int>{5000, 5004}));
  EXPECT_TRUE(neverFed->ctx.Done());
  EXPECT_FALSE(young->ctx.Done());
  EXPECT_FALSE(fresh->ctx.Done());
  EXPECT_FALSE(sink->ctx.Done());
  EXPECT_TRUE(
      cap.Contains(fmt::format("[RTP] Idle-GC'd tunnel gcsPort=5000 (no packets for >{}; tvx-1ilv)",
                               base::FormatDuration(FastTimings().rtpIdleWindow))));

  p.rtpTunnels().handleRequestTunnelNACK({33, 1, Bytes{0, 2, 2}});
  EXPECT_TRUE(young->ctx.Done());
  EXPECT_EQ(p.rtpTunnels().get(5002), nullptr);
  EXPECT_TRUE(cap.Contains(
      "[RTP] Tunnel request rejected: reqID=2 port=5002 reason=server ports exhausted"));
  p.rtpTunnels().handleRequestTunnelNACK({33, 1, Bytes{0, 77, 9}});
  EXPECT_TRUE(cap.Contains("[RTP] Tunnel request rejected: reqID=77 port=0 reason=unknown"));
  p.rtpTunnels().handleRequestTunnelNACK({33, 1, Bytes{0, 77}});
  EXPECT_TRUE(cap.Contains("Invalid REQUEST_TUNNEL_NACK: truncated packet"));
}

}  // namespace
}  // namespace tavix::proxyrun

namespace tavix::proxyrun {
namespace {

// Each connected RTP tunnel costs its reader and its pacer, nothing more: the relay's datagrams
// are handled on the session's read task and the registrations share one task.
TEST(RTPTunnels, ConnectedTunnelsCostTwoThreadsEach) {
  auto relay = StartRelay();
  RequestTunnelAnswerer answerer(*relay);
  relay->SetHook(answerer.Hook());
  VideoProxy proxy(*relay, Config{}, "127.0.0.1:554");
  constexpr size_t kTunnels = 16;
  // A first tunnel starts whatever the session starts once (the registration task among them).
  std::vector<std::shared_ptr<base::net::UDPSocket>> listeners;
  auto connect = [&](size_t count) {
    for (size_t i = 0; i < count; ++i) {
      listeners.push_back(LoopbackUDP());
      proxy.peer().rtpTunnels().requestWithListener(
          proxy.peer().ctx(), listeners.back()->LocalAddr().Port(), listeners.back());
    }
    return WaitUntil([&] {
      for (const auto& l : listeners) {
        auto t = proxy.peer().rtpTunnels().get(l->LocalAddr().Port());
        if (!t || !t->Ready.load()) return false;
      }
      return true;
    });
  };
  ASSERT_TRUE(connect(1));
  const size_t before = tavix::testing::ThreadCount();
  ASSERT_TRUE(connect(kTunnels));
  // The tunnels' starter tasks end once they have answered.
  const size_t bound = before + 2 * kTunnels;
  EXPECT_TRUE(WaitUntil([&] { return tavix::testing::ThreadCount() <= bound; }))
      << tavix::testing::ThreadCount() << " threads, bound " << bound;
}

}  // namespace
}  // namespace tavix::proxyrun
