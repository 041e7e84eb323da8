// The protocol both endpoints speak, against the test relay, with a small endpoint plugged in.
#include "relaysession/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "clilog/clilog.h"
#include "fixtures/heap_in_use.h"
#include "fixtures/proc/proc_counts.h"
#include "fixtures/relay/relay.h"
#include "fixtures/wait.h"
#include "protocol/constants.h"

namespace tavix::relaysession {
namespace {

using namespace std::chrono_literals;
using tavix::testing::Bytes;
using tavix::testing::Message;
using tavix::testing::Relay;
namespace wire = tavix::testing::wire;

// Records what the session hands it. Type-3 tunnels fail to start; id 99 is declined; a tunnel
// whose target is "keep" is kept on a repeated OPEN_TUNNEL that names "keep" again, any other is
// replaced. A tunnel whose
// target is "batch" also hears of each batch's end: its datagrams and batch ends go to `batches`
// instead, and it holds the spans it got until the batch's end, checking they are still intact.
class RecordingEndpoint : public Endpoint {
 public:
  std::shared_ptr<Tunnel> newTunnel(const protocol::OpenTunnelPayload& open) override {
    if (open.TunnelID == 99) return nullptr;
    auto t = std::make_shared<Tunnel>();
    t->ID = open.TunnelID;
    t->Type = open.Type;
    t->LocalPort = open.LocalPort;
    t->TargetAddr = open.TargetAddr;
    const uint16_t id = t->ID;
    if (open.TargetAddr == "batch") {
      auto held = std::make_shared<std::vector<std::pair<std::span<const uint8_t>, Bytes>>>();
      t->consumer = [this, id, held](std::span<const uint8_t> payload) {
        if (onBatchData) onBatchData(payload);
        held->emplace_back(payload, Bytes(payload.begin(), payload.end()));
        std::lock_guard lock(mu);
        batches.push_back("d" + std::to_string(id) + ":" + std::to_string(payload[0]));
      };
      t->batchEnd = [this, id, held] {
        bool intact = true;
        for (const auto& [span, copy] : *held) intact &= Bytes(span.begin(), span.end()) == copy;
        held->clear();
        std::lock_guard lock(mu);
        batches.push_back("end" + std::to_string(id) + (intact ? "" : " (spans overwritten)"));
      };
      return t;
    }
    t->consumer = [this, id](std::span<const uint8_t> payload) {
      std::lock_guard lock(mu);
      data.push_back({id, Bytes(payload.begin(), payload.end())});
    };
    return t;
  }
  bool keepTunnel(const Tunnel& open, const Tunnel& fresh) override {
    return open.TargetAddr == "keep" && fresh.TargetAddr == "keep";
  }
  void onTunnelOpened(const std::shared_ptr<Tunnel>& t) override { session->startTunnel(t); }
  base::Status startTunnel(const std::shared_ptr<Tunnel>& t) override {
    if (t->Type == 3) return base::Fail("no such tunnel here");
    return {};
  }
  void onStrayTunnelData(uint8_t id, std::span<const uint8_t> payload) override {
    std::lock_guard lock(mu);
    stray.push_back({id, Bytes(payload.begin(), payload.end())});
  }
  void onPeerStatus(bool up, const std::vector<uint16_t>& closed) override {
    std::lock_guard lock(mu);
    peer.push_back({up, closed});
  }
  void flushLogs() override { ++flushes; }

  struct Datagram {
    uint16_t id;
    Bytes payload;
    bool operator==(const Datagram&) const = default;
  };
  struct PeerEvent {
    bool up;
    std::vector<uint16_t> closed;
    bool operator==(const PeerEvent&) const = default;
  };
  Session* session = nullptr;
  // Runs first for each datagram of a "batch" tunnel, on the read task.
  std::function<void(std::span<const uint8_t>)> onBatchData;
  std::mutex mu;
  std::vector<Datagram> data, stray;
  std::vector<std::string> batches;
  std::vector<PeerEvent> peer;
  std::atomic<int> flushes{0};
};

struct Fixture {
  explicit Fixture(uint8_t role = protocol::RoleProxy, bool nackIsLife = true,
                   std::chrono::nanoseconds silence = 30s,
                   const std::function<void(SessionTimings&)>& tweak = {}) {
    auto r = Relay::Start({});
    EXPECT_TRUE(r.has_value());
    relay = std::move(*r);
    SessionOptions opts{.relayAddr = relay->Address(),
                        .sessionID = relay->options().session_id,
                        .apiKey = relay->options().api_key,
                        .role = role,
                        .registerNACKIsLife = nackIsLife,
                        .timings = {}};
    opts.timings.keepaliveInterval = 50ms;
    opts.timings.serverSilenceTimeout = silence;
    opts.timings.reRegisterInterval = 50ms;
    if (tweak) tweak(opts.timings);
    session = std::make_unique<Session>(opts, endpoint);
    endpoint.session = session.get();
    EXPECT_TRUE(session->Resolve().has_value());
    EXPECT_TRUE(session->Connect().has_value());
    EXPECT_TRUE(session->Register().has_value());
    session->Start();
    EXPECT_TRUE(tavix::testing::WaitUntil([&] { return session->registered(); }));
  }
  ~Fixture() { session->Close(); }

  std::unique_ptr<Relay> relay;
  RecordingEndpoint endpoint;
  std::unique_ptr<Session> session;
};

std::function<bool(const Message&)> TunnelAnswer(uint8_t type, uint16_t id) {
  return [type, id](const Message& m) {
    return m.valid && m.type == type && m.payload.size() >= 2 && wire::U16(m.payload.data()) == id;
  };
}

TEST(Session, RegisterCarriesTheRoleAndTheSessionMAC) {
  for (uint8_t role : {protocol::RoleProxy, protocol::RoleClient}) {
    Fixture f(role);
    auto reg = f.relay->WaitMessage(Relay::OfType(wire::kRegister), 2s);
    ASSERT_TRUE(reg.has_value());
    ASSERT_EQ(reg->payload.size(), 34u);
    EXPECT_EQ(reg->payload[0], role);
    EXPECT_EQ(reg->payload[1], protocol::ProtocolVersion);
    EXPECT_EQ(Bytes(reg->payload.begin() + 2, reg->payload.end()),
              Relay::RegisterMAC(f.relay->options().api_key, f.relay->options().session_id));
    EXPECT_EQ(f.relay->BadRegistrations(), 0u);
    // The peer named while waiting is the other role.
    clilog::Capture cap;
    ASSERT_TRUE(f.relay->SendControl(role, wire::kWaitPeer));
    EXPECT_TRUE(cap.WaitFor(
        role == protocol::RoleProxy ? "Waiting for client..." : "Waiting for proxy...", 2000));
  }
}

TEST(Session, TunnelDataGoesToItsTunnelsConsumerAndStraysToTheEndpoint) {
  Fixture f;
  const uint8_t role = protocol::RoleProxy;
  ASSERT_TRUE(f.relay->OpenTunnel(role, {5, 1, 0, 7000, "a"}));
  ASSERT_TRUE(f.relay->WaitMessage(TunnelAnswer(wire::kTunnelReady, 5), 2s));
  ASSERT_TRUE(f.relay->SendTunnelData(role, 5, {1, 2, 3}));
  ASSERT_TRUE(f.relay->SendTunnelData(role, 9, {4}));
  ASSERT_TRUE(tavix::testing::WaitUntil([&] { return f.session->tunnelBytesFromServer() == 4; }));
  std::lock_guard lock(f.endpoint.mu);
  EXPECT_EQ(f.endpoint.data, (std::vector<RecordingEndpoint::Datagram>{{5, {1, 2, 3}}}));
  EXPECT_EQ(f.endpoint.stray, (std::vector<RecordingEndpoint::Datagram>{{9, {4}}}));
  EXPECT_EQ(f.session->consumingTunnelIDs(), std::vector<uint16_t>{5});
}

// The read loop is held inside the first datagram while the rest queue up, so they are taken
// in one receive call: each "batch" tunnel that got some of them hears of the end once, in the
// order they were first seen, with its spans still intact; tunnels without a batchEnd, strays and
// control messages add nothing; a tunnel closed within the batch is still told.
TEST(Session, TunnelsWithABatchEndHearOfEachReceiveBatchOnceAfterItsData) {
  Fixture f;
  const uint8_t role = protocol::RoleProxy;
  for (uint16_t id : {5, 6, 7}) {
    ASSERT_TRUE(f.relay->OpenTunnel(role, {id, 1, 0, 0, id == 7 ? "" : "batch"}));
    ASSERT_TRUE(f.relay->WaitMessage(TunnelAnswer(wire::kTunnelReady, id), 2s));
  }
  std::atomic<bool> held{false}, release{false};
  f.endpoint.onBatchData = [&](std::span<const uint8_t> payload) {
    if (payload[0] != 0) return;
    held = true;
    tavix::testing::WaitUntil([&] { return release.load(); }, 5s);
  };
  ASSERT_TRUE(f.relay->SendTunnelData(role, 5, {0}));
  ASSERT_TRUE(tavix::testing::WaitUntil([&] { return held.load(); }));
  ASSERT_TRUE(f.relay->SendTunnelData(role, 6, {1}));
  ASSERT_TRUE(f.relay->SendTunnelData(role, 5, {2, 0xaa}));
  ASSERT_TRUE(f.relay->SendTunnelData(role, 7, {3}));
  ASSERT_TRUE(f.relay->SendTunnelData(role, 9, {4}));
  ASSERT_TRUE(f.relay->SendTunnelData(role, 6, {5}));
  ASSERT_TRUE(f.relay->CloseTunnel(role, 6));
  ASSERT_TRUE(f.relay->SendTunnelData(role, 6, {6}));
  ASSERT_TRUE(f.relay->SendTunnelData(role, 5, {7}));
  release = true;
  ASSERT_TRUE(tavix::testing::WaitUntil([&] { return f.session->tunnelBytesFromServer() == 9; }));
  ASSERT_TRUE(tavix::testing::WaitUntil([&] {
    std::lock_guard lock(f.endpoint.mu);
    return !f.endpoint.batches.empty() && f.endpoint.batches.back() == "end5";
  }));
  std::lock_guard lock(f.endpoint.mu);
  EXPECT_EQ(f.endpoint.batches,
            (std::vector<std::string>{"d5:0", "end5",  //
                                      "d6:1", "d5:2", "d6:5", "d5:7", "end6", "end5"}));
  EXPECT_EQ(f.endpoint.data, (std::vector<RecordingEndpoint::Datagram>{{7, {3}}}));
  EXPECT_EQ(f.endpoint.stray, (std::vector<RecordingEndpoint::Datagram>{{9, {4}}, {6, {6}}}));
}

TEST(Session, RepeatedOpenReRegistersOrReplacesAsTheEndpointSays) {
  Fixture f;
  const uint8_t role = protocol::RoleProxy;
  clilog::Capture cap;
  ASSERT_TRUE(f.relay->OpenTunnel(role, {7, 1, 0, 0, "keep"}));
  ASSERT_TRUE(f.relay->WaitMessage(TunnelAnswer(wire::kTunnelReady, 7), 2s));
  auto kept = f.session->tunnel(7);
  f.relay->ClearMessages();
  ASSERT_TRUE(f.relay->OpenTunnel(role, {7, 1, 0, 0, "keep"}));
  auto isRegister = [](const Message& m) {
    return m.valid && m.type == wire::kTunnelRegister && m.tunnel_id == 7;
  };
  ASSERT_TRUE(f.relay->WaitCount(isRegister, 3, 2s));
  EXPECT_TRUE(cap.Contains(
      "Tunnel 7 already exists, re-registering for relay (tvx-6enx post-reconnect heal)"));
  EXPECT_EQ(f.session->tunnel(7), kept);
  EXPECT_EQ(f.relay->Count(Relay::OfType(wire::kTunnelReady)), 0u);

  ASSERT_TRUE(f.relay->OpenTunnel(role, {8, 1, 0, 0, "old"}));
  ASSERT_TRUE(f.relay->WaitMessage(TunnelAnswer(wire::kTunnelReady, 8), 2s));
  auto old = f.session->tunnel(8);
  ASSERT_TRUE(f.relay->OpenTunnel(role, {8, 1, 0, 0, "new"}));
  ASSERT_TRUE(f.relay->WaitCount(TunnelAnswer(wire::kTunnelReady, 8), 2, 2s));
  EXPECT_TRUE(old->ctx.Done());
  EXPECT_EQ(f.session->tunnel(8)->TargetAddr, "new");
}

TEST(Session, TunnelTableAnswersAndDrops) {
  Fixture f;
  const uint8_t role = protocol::RoleProxy;
  clilog::Capture cap;
  ASSERT_TRUE(f.relay->OpenTunnel(role, {3, 3, 0, 0, ""}));
  auto err = f.relay->WaitMessage(TunnelAnswer(wire::kTunnelError, 3), 2s);
  ASSERT_TRUE(err.has_value());
  EXPECT_TRUE(cap.WaitFor("Tunnel 3 failed: no such tunnel here", 2000));
  // A declined open is neither stored nor answered.
  ASSERT_TRUE(f.relay->OpenTunnel(role, {99, 1, 0, 0, ""}));
  for (uint16_t id : {11, 12, 13, 14}) {
    ASSERT_TRUE(f.relay->OpenTunnel(role, {id, 1, 0, static_cast<uint16_t>(id + 100), ""}));
    auto ready = f.relay->WaitMessage(TunnelAnswer(wire::kTunnelReady, id), 2s);
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(wire::U16(ready->payload.data() + 2), id + 100);  // the tunnel's local port
  }
  EXPECT_EQ(f.session->tunnel(99), nullptr);

  auto closed = f.session->tunnel(11);
  ASSERT_TRUE(f.relay->CloseTunnel(role, 11));
  EXPECT_TRUE(cap.WaitFor("Dropped tunnel: id=11 reason=closed", 2000));
  EXPECT_TRUE(closed->ctx.Done());
  ASSERT_TRUE(f.relay->SendControl(role, wire::kTunnelTimeout, {0, 12}));
  EXPECT_TRUE(cap.WaitFor("Dropped tunnel: id=12 reason=server-side idle timeout", 2000));

  ASSERT_TRUE(f.relay->SendControl(role, wire::kPeerStatus, {1}));
  ASSERT_TRUE(f.relay->SendControl(role, wire::kPeerStatus, {0}));
  ASSERT_TRUE(tavix::testing::WaitUntil([&] {
    std::lock_guard lock(f.endpoint.mu);
    return f.endpoint.peer.size() == 2;
  }));
  std::lock_guard lock(f.endpoint.mu);
  EXPECT_EQ(f.endpoint.peer,
            (std::vector<RecordingEndpoint::PeerEvent>{{true, {}}, {false, {3, 13, 14}}}));
  EXPECT_TRUE(f.session->consumingTunnelIDs().empty());
}

// Whether a relay that only refuses keeps the session alive is the endpoint's choice.
TEST(Session, RegisterNACKCountsAsLifeOnlyWhenAskedTo) {
  for (bool nackIsLife : {true, false}) {
    Fixture f(protocol::RoleClient, nackIsLife, 300ms);
    f.relay->SetSilent(true);
    clilog::Capture cap;
    const auto until = std::chrono::steady_clock::now() + 1s;
    while (std::chrono::steady_clock::now() < until && !f.session->ctx().Done()) {
      ASSERT_TRUE(f.relay->SendControl(protocol::RoleClient, wire::kRegisterNACK, {'n', 'o'}));
      std::this_thread::sleep_for(30ms);
    }
    EXPECT_EQ(f.session->ctx().Done(), !nackIsLife) << nackIsLife;
    EXPECT_EQ(cap.Contains("Server timeout, reconnecting..."), !nackIsLife) << nackIsLife;
    EXPECT_FALSE(f.session->registered());
    EXPECT_TRUE(cap.Contains("ERROR: Check your -api-key and -session flags"));
  }
}

// A session that is never dialled: its senders fail.
SessionOptions UndialledOptions() {
  SessionOptions opts;
  opts.relayAddr = "127.0.0.1:9";
  opts.sessionID = 1;
  opts.apiKey = "k";
  opts.role = protocol::RoleProxy;
  return opts;
}

TEST(Session, SendersFailWithoutASocketAndCountWhatTheyWrite) {
  RecordingEndpoint endpoint;
  Session bare(UndialledOptions(), endpoint);
  EXPECT_TRUE(bare.SendBye().has_value());
  auto st = bare.sendControl({protocol::TypeKeepalive, 1, {}});
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "sendV2Control: control conn not dialed");
  auto td = bare.sendTunnelData(1, Bytes{1});
  ASSERT_FALSE(td.has_value());
  EXPECT_EQ(td.error().Message(), "sendV2TunnelData: control conn not dialed");

  Fixture f;
  auto n = f.session->sendTunnelData(0x0103, Bytes{9, 9});
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 11u);
  EXPECT_EQ(f.session->tunnelBytesToServer(), 11u);
  auto m = f.relay->WaitMessage(Relay::OfType(wire::kTunnelData), 2s);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->tunnel_id, 0x03);
  f.session->Close();
  f.session->Close();
  EXPECT_TRUE(f.session->control()->Closed());
  EXPECT_FALSE(f.session->registered());
  EXPECT_FALSE(f.session->sendControl({protocol::TypeKeepalive, 1, {}}).has_value());
}

TEST(Session, ABatchOfTunnelDataArrivesWholeAndInOrder) {
  // Runs of one size leave as one segmented message; a shorter datagram ends a run, a longer one
  // starts the next. Each must still reach the relay as its own datagram, in order.
  const std::vector<size_t> sizes = {1200, 1200, 1200, 700, 1200, 1300, 1300, 0, 5, 5};
  std::vector<Bytes> payloads;
  for (size_t i = 0; i < sizes.size(); ++i) payloads.push_back(Bytes(sizes[i], uint8_t(i + 1)));
  std::vector<std::span<const uint8_t>> spans(payloads.begin(), payloads.end());

  RecordingEndpoint endpoint;
  Session bare(UndialledOptions(), endpoint);
  auto none = bare.sendTunnelDataMany(1, spans);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(), "sendV2TunnelData: control conn not dialed");

  Fixture f;
  auto n = f.session->sendTunnelDataMany(0x0104, spans);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, sizes.size());
  size_t bytes = 0;
  for (size_t s : sizes) bytes += s + 9;
  EXPECT_EQ(f.session->tunnelBytesToServer(), bytes);
  ASSERT_TRUE(f.relay->WaitCount(Relay::OfType(wire::kTunnelData), sizes.size(), 2s));
  const auto got = f.relay->Messages(Relay::OfType(wire::kTunnelData));
  ASSERT_EQ(got.size(), sizes.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].tunnel_id, 0x04) << i;
    EXPECT_EQ(got[i].payload, payloads[i]) << i;
  }
}

// Registered tunnels cost the session one task between them, however many there are, and a
// tunnel that ends is let go at once although its next keepalive is an hour away.
TEST(Session, TunnelRegistrationsShareOneTaskAndEndWithTheirTunnels) {
  Fixture f;
  constexpr uint16_t kFirst = 20;
  constexpr uint16_t kTunnels = 6;
  std::vector<std::shared_ptr<Tunnel>> tunnels;
  const size_t threadsBefore = tavix::testing::ThreadCount();
  for (uint16_t id = kFirst; id < kFirst + kTunnels; ++id) {
    auto t = std::make_shared<Tunnel>();
    t->ID = id;
    std::tie(t->ctx, t->cancel) = base::Context::WithCancel(f.session->ctx());
    f.session->registerTunnel(t->ctx, id, t->regObserved, t, fmt::format("reg tunnel {}", id),
                              udpreg::Timings{20ms, 1000, 1h});
    tunnels.push_back(std::move(t));
  }
  for (uint16_t id = kFirst; id < kFirst + kTunnels; ++id) {
    auto isRegister = [id](const Message& m) {
      return m.valid && m.type == wire::kTunnelRegister && m.tunnel_id == id;
    };
    EXPECT_TRUE(f.relay->WaitCount(isRegister, 3, 3s)) << id;
  }
  EXPECT_LE(tavix::testing::ThreadCount(), threadsBefore + 1);

  std::weak_ptr<Tunnel> ended = tunnels.front();
  tunnels.front()->end();
  tunnels.front().reset();
  EXPECT_TRUE(tavix::testing::WaitUntil([&] { return ended.expired(); }, 3s));
}

// Waits until the session has handled everything the relay sent before: it answers PINGs in
// order with the rest. A datagram lost to a full buffer is asked again.
bool Handled(Fixture& f, uint16_t seq) {
  auto pong = [seq](const Message& m) {
    return m.valid && m.type == wire::kPong && m.payload.size() >= 2 &&
           wire::U16(m.payload.data()) == seq;
  };
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (!f.relay->Ping(protocol::RoleProxy, seq, 0)) return false;
    if (f.relay->WaitMessage(pong, 1s)) return true;
  }
  return false;
}

// A relay repeating OPEN_TUNNEL at will, for a tunnel the endpoint keeps and malformed: one
// re-registration runs however many repeats come, the lines are limited by time, and once the
// flood stops the threads and the heap come back to where they were. A repeat after that still
// re-registers, and one that changes the target still rebuilds the tunnel.
TEST(Session, OpenTunnelFloodIsFoldedLimitedAndLeavesNothingBehind) {
  constexpr int kBurst = 3;
  constexpr auto kInterval = 500ms;
  Fixture f(protocol::RoleProxy, true, 30s, [&](SessionTimings& t) {
    t.peerLogBurst = kBurst;
    t.peerLogInterval = kInterval;
  });
  const uint8_t role = protocol::RoleProxy;
  const size_t threadsBefore = tavix::testing::ThreadCount();
  ASSERT_TRUE(f.relay->OpenTunnel(role, {7, 1, 0, 0, "keep"}));
  ASSERT_TRUE(f.relay->WaitMessage(TunnelAnswer(wire::kTunnelReady, 7), 2s));
  auto kept = f.session->tunnel(7);
  ASSERT_TRUE(
      tavix::testing::WaitUntil([&] { return tavix::testing::ThreadCount() <= threadsBefore; }));
  auto isRegister = [](const Message& m) {
    return m.valid && m.type == wire::kTunnelRegister && m.tunnel_id == 7;
  };
  clilog::Capture logs;
  const int64_t heapBefore = testfixtures::HeapInUse();

  constexpr int kRounds = 40;
  constexpr int kPerRound = 50;
  const Bytes malformed = {0, 7, 1};
  size_t threadsDuring = 0;
  int64_t heapDuring = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int round = 1; round <= kRounds; ++round) {
    for (int i = 0; i < kPerRound; ++i) {
      ASSERT_TRUE(f.relay->OpenTunnel(role, {7, 1, 0, 0, "keep"}));
      ASSERT_TRUE(f.relay->SendControl(role, wire::kOpenTunnel, malformed));
      if (i % 10 == 0) threadsDuring = std::max(threadsDuring, tavix::testing::ThreadCount());
    }
    ASSERT_TRUE(Handled(f, static_cast<uint16_t>(round))) << round;
    threadsDuring = std::max(threadsDuring, tavix::testing::ThreadCount());
    heapDuring = std::max(heapDuring, testfixtures::HeapInUse());
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const size_t registersDuring = f.relay->Count(isRegister);

  const bool threadsBack =
      tavix::testing::WaitUntil([&] { return tavix::testing::ThreadCount() <= threadsBefore; }, 5s);
  const size_t threadsAfter = tavix::testing::ThreadCount();
  const size_t registersAfter = f.relay->Count(isRegister);
  // Whatever the flood left in the relay's message log is the fixture's, not the session's.
  f.relay->ClearMessages();
  const int64_t heapAfter = testfixtures::HeapInUse();
  // What was held back is reported once its interval has ended.
  EXPECT_TRUE(
      tavix::testing::WaitUntil([&] { return logs.Suppressed("Tunnel already exists") > 0; }, 5s));
  EXPECT_TRUE(
      tavix::testing::WaitUntil([&] { return logs.Suppressed("Invalid OPEN_TUNNEL") > 0; }, 5s));
  size_t repeatLines = 0, invalidLines = 0;
  for (const auto& m : logs.Messages()) {
    if (m.ends_with(" similar lines suppressed")) continue;
    repeatLines += m ==
                   "Tunnel 7 already exists, re-registering for relay (tvx-6enx "
                   "post-reconnect heal)";
    invalidLines += m.starts_with("Invalid OPEN_TUNNEL: ");
  }
  RecordProperty("threads", fmt::format("{} before, {} during, {} after", threadsBefore,
                                        threadsDuring, threadsAfter));
  RecordProperty("heap",
                 fmt::format("{} before, {} during, {} after", heapBefore, heapDuring, heapAfter));
  RecordProperty("lines",
                 fmt::format("{} repeat and {} invalid lines for {} of each in {} ms; "
                             "{} registrations during, {} in all",
                             repeatLines, invalidLines, kRounds * kPerRound,
                             std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count(),
                             registersDuring, registersAfter));

  // The session's read loop and keepalive, one re-registration, and one more thread that is
  // ending.
  EXPECT_LE(threadsDuring, threadsBefore + 2);
  EXPECT_TRUE(threadsBack) << threadsAfter << " threads after, " << threadsBefore << " before";
  if (heapBefore >= 0) {
    EXPECT_LE(heapDuring, heapBefore + (4 << 20));
    EXPECT_LE(heapAfter, heapBefore + (256 << 10));
  }
  const size_t intervals = static_cast<size_t>(elapsed / kInterval) + 2;
  EXPECT_GE(repeatLines, 1u);
  EXPECT_LE(repeatLines, kBurst * intervals);
  EXPECT_GE(invalidLines, 1u);
  EXPECT_LE(invalidLines, kBurst * intervals);
  // One registration per interval while the repeats come, and the attempts after the last.
  EXPECT_GE(registersAfter, 3u);
  EXPECT_LE(registersAfter, static_cast<size_t>(elapsed / 50ms) + 2 * 3 + 2);
  EXPECT_EQ(f.session->tunnel(7), kept);

  // The run has ended: a repeat starts the next one.
  ASSERT_TRUE(f.relay->OpenTunnel(role, {7, 1, 0, 0, "keep"}));
  EXPECT_TRUE(f.relay->WaitCount(isRegister, 3, 2s));
  // A repeat that changes the target rebuilds the tunnel.
  ASSERT_TRUE(f.relay->OpenTunnel(role, {7, 1, 0, 0, "moved"}));
  ASSERT_TRUE(f.relay->WaitMessage(TunnelAnswer(wire::kTunnelReady, 7), 2s));
  EXPECT_TRUE(kept->ctx.Done());
  EXPECT_EQ(f.session->tunnel(7)->TargetAddr, "moved");
}

}  // namespace
}  // namespace tavix::relaysession

namespace tavix::relaysession {
namespace {

// A relay that is gone refuses each keepalive, and each refusal fails one read: a few lines per
// interval and the count of the rest. The keepalive's tick, which writes the counts of ended
// intervals, asks the endpoint to write its own too.
TEST(Session, ReadErrorsWhileTheRelayIsGoneAreLimitedByTime) {
  Fixture f(protocol::RoleClient, false, 30s, [](SessionTimings& t) {
    t.keepaliveInterval = 20ms;
    t.peerLogBurst = 2;
    t.peerLogInterval = 300ms;
  });
  clilog::Capture logs;
  const auto start = std::chrono::steady_clock::now();
  f.relay.reset();
  ASSERT_TRUE(
      tavix::testing::WaitUntil([&] { return logs.Suppressed("Control read error") >= 10; }, 5s));
  const auto intervals = (std::chrono::steady_clock::now() - start) / 300ms + 1;
  size_t lines = 0;
  for (const auto& m : logs.Messages()) {
    lines += m.starts_with("Control read error: ") && !m.ends_with("similar lines suppressed");
  }
  EXPECT_GE(lines, 2u);
  EXPECT_LE(lines, size_t(2 * intervals));
  EXPECT_GT(f.endpoint.flushes.load(), 0);
}

}  // namespace
}  // namespace tavix::relaysession
