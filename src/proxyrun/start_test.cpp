// The start loop: video-mode check, back-off series, sessions ended by silence, stopping.
#include "proxyrun/start.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "clilog/clilog.h"
#include "proxyrun/support_test.h"
#include "version/version.h"

namespace tavix::proxyrun {
namespace {

using namespace testsupport;
namespace wire = tavix::testing::wire;
using tavix::testing::kRoleProxy;
using tavix::testing::Message;

// Uses the relay's own address, session id and key, so the proxy registers with the session the
// relay was started for.
Config RelayConfig(const Relay& relay) {
  Config cfg;
  cfg.RelayAddr = relay.Address();
  cfg.SessionID = relay.options().session_id;
  cfg.APIKey = relay.options().api_key;
  cfg.MavlinkLog = "none";
  cfg.timings = FastTimings();
  return cfg;
}

// Runs Start on its own thread; Stop() cancels and joins.
struct Running {
  // The context is created before the thread starts because the lambda reads it. The thread also
  // writes result, so a test reads that only after Stop has joined.
  explicit Running(Config cfg) {
    std::tie(ctx, cancel) = base::Context::WithCancel(base::Context::Background());
    th = std::jthread([this, cfg = std::move(cfg)] { result = Start(ctx, cfg); });
  }
  ~Running() { Stop(); }
  // Tests call this to check the outcome and the destructor calls it again; the joinable check
  // keeps the second call from joining a finished thread.
  void Stop() {
    cancel();
    if (th.joinable()) th.join();
  }
  base::Context ctx;
  base::CancelFunc cancel;
  base::Status result;
  std::jthread th;
};

// Start runs on the test's own thread with a context nobody cancels, so its return alone shows
// that the check comes before the loop. The empty log and zero attempts show that no session was
// tried.
TEST(Start, RefusesBothVideoModesWithoutStartingAnything) {
  auto live = NewLiveness();
  Config cfg;
  cfg.RelayAddr = "127.0.0.1:9";
  cfg.RTPSinkPort = 5600;
  cfg.AutoPullVideo = true;
  cfg.Liveness = live;
  clilog::Capture cap;
  auto st = Start(base::Context::Background(), cfg);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(),
            "proxyrun: RTP sink and RTSP auto-pull are mutually exclusive video modes");
  EXPECT_TRUE(cap.Messages().empty());
  EXPECT_EQ(live->Snapshot().Attempts, 0u);
}

// The context has ended before Start is called, so the loop must notice it ahead of the first
// attempt. Stopping is not an error, hence the status with a value.
TEST(Start, EndedContextReturnsWithoutAnAttempt) {
  auto live = NewLiveness();
  Config cfg;
  cfg.RelayAddr = "127.0.0.1:9";
  cfg.Liveness = live;
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  EXPECT_TRUE(Start(ctx, cfg).has_value());
  EXPECT_EQ(live->Snapshot().Attempts, 0u);
}

// An address that cannot be resolved makes each build of the Proxy fail, so no session comes
// between the failures to reset the wait. With these timings it starts at 20 ms and doubles until
// it stays at 160 ms.
TEST(Start, InitFailuresDoubleTheWaitUpToTheMaximum) {
  auto live = NewLiveness();
  Config cfg;
  cfg.RelayAddr = "no-port-here";  // fails to resolve when the proxy is built
  cfg.timings = FastTimings();
  cfg.Liveness = live;
  clilog::Capture cap;
  Running run(cfg);
  ASSERT_TRUE(WaitUntil([&] { return live->Snapshot().Attempts >= 6; }, 5000ms));
  run.Stop();
  EXPECT_TRUE(run.result.has_value());
  std::vector<std::string> waits;
  for (const auto& m : cap.Messages()) {
    if (!m.starts_with("Proxy init failed: resolve server: ")) continue;
    // The 12 is the length of "retrying in ", so a line ending in "retrying in 40ms" yields
    // "40ms". Searching from the end skips the resolver's error text, which differs between
    // systems.
    waits.push_back(m.substr(m.rfind("retrying in ") + 12));
  }
  ASSERT_GE(waits.size(), 6u);
  // The loop may have made more attempts before Stop took effect; only the first six waits are
  // compared.
  waits.resize(6);
  EXPECT_EQ(waits, (std::vector<std::string>{"20ms", "40ms", "80ms", "160ms", "160ms", "160ms"}));
  auto snap = live->Snapshot();
  EXPECT_FALSE(snap.Connected);
  EXPECT_TRUE(snap.LastError.starts_with("resolve server: ")) << snap.LastError;
}

// The relay receives REGISTER but never answers, so each session ends by the 300 ms silence
// timeout and not by a stop. Waiting for a second REGISTER proves that the loop went round. The
// MAVLink and RTSP addresses are set only to be found again in the banner lines.
TEST(Start, SilentRelayGivesSessionsSeparatedByThePause) {
  auto relay = StartRelay();
  relay->SetSilent(true);
  auto live = NewLiveness();
  Config cfg = RelayConfig(*relay);
  cfg.MavlinkListen = ":14550";
  cfg.DroneMavlink = "192.0.2.1:14550";
  cfg.DroneRTSP.Addr = "192.0.2.1:554";
  cfg.Liveness = live;
  cfg.timings.serverSilenceTimeout = 300ms;
  clilog::Capture cap;
  const auto began = std::chrono::steady_clock::now();
  Running run(cfg);
  ASSERT_TRUE(relay->WaitCount(Relay::OfType(wire::kRegister), 2, 5000ms));
  run.Stop();
  EXPECT_TRUE(run.result.has_value());
  EXPECT_TRUE(cap.Contains("Tavix Proxy " + version::Full()));
  EXPECT_TRUE(cap.Contains(fmt::format("Connected to {} as proxy (session={:08x})",
                                       relay->Address(), relay->options().session_id)));
  EXPECT_TRUE(
      cap.Contains("MAVLink: will listen on :14550 once a client pairs, drone at 192.0.2.1:14550"));
  EXPECT_TRUE(cap.Contains("RTSP: drone at 192.0.2.1:554"));
  EXPECT_TRUE(cap.Contains("Server timeout, reconnecting..."));
  EXPECT_TRUE(cap.Contains("Reconnecting in 20ms..."));
  // A write of REGISTER counts as connected, even though nobody answered.
  EXPECT_TRUE(live->Snapshot().Connected);
  EXPECT_GE(live->Snapshot().Attempts, 2u);
  // Each session registers from a fresh socket, after at least the silence window. The window
  // opens when the first session registers, which is after the start and may be well before the
  // relay's reader gets to that REGISTER on a busy machine: the start is the bound that holds.
  auto regs = relay->Messages(Relay::OfType(wire::kRegister));
  ASSERT_GE(regs.size(), 2u);
  // A new Proxy is built for each session, so the two REGISTERs must come from different source
  // addresses.
  EXPECT_FALSE(regs[0].from == regs[1].from);
  EXPECT_GE(regs[1].at - began, cfg.timings.serverSilenceTimeout);
}

// Follows a stop through runSession: cancelling wakes the watcher, which sends the DISCONNECT and
// then closes the proxy, and the emitter is stopped before the session returns.
TEST(Start, StopSendsOneDisconnectBeforeTheSocketCloses) {
  auto relay = StartRelay();
  std::mutex mu;
  std::vector<ProxyStatus> statuses;
  Config cfg = RelayConfig(*relay);
  // Called from outside the test's thread, so mu guards the vector. Both are declared before run
  // and therefore outlive the thread that uses them.
  cfg.OnStatus = [&](ProxyStatus s) {
    std::lock_guard l(mu);
    statuses.push_back(s);
  };
  Running run(cfg);
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard l(mu);
    return !statuses.empty() && statuses.back().Server.Connected;
  }));
  {
    std::lock_guard l(mu);
    EXPECT_EQ(statuses.back().Server.Session, fmt::format("{:08x}", relay->options().session_id));
    // The relay has sent no peer status in this test, so the field keeps its default.
    EXPECT_EQ(statuses.back().Server.PeerStatus, "unknown");
    EXPECT_EQ(statuses.back().Server.Address, relay->Address());
  }
  const auto reg = relay->WaitMessage(Relay::OfType(wire::kRegister), 1s);
  ASSERT_TRUE(reg.has_value());
  run.Stop();
  EXPECT_TRUE(run.result.has_value());
  // The relay's reader may still be taking the datagram off its socket.
  (void)relay->WaitCount(Relay::OfType(wire::kDisconnect), 1, 2s);
  auto byes = relay->Messages(Relay::OfType(wire::kDisconnect));
  ASSERT_EQ(byes.size(), 1u);
  EXPECT_EQ(byes[0].raw, wire::Envelope(wire::kDisconnect, relay->options().session_id, 0, {0}));
  // The same source address as the REGISTER shows that the goodbye left through the session's own
  // socket.
  EXPECT_TRUE(byes[0].from == reg->from);
  EXPECT_FALSE(relay->Registered(kRoleProxy));
  // No status after the stop.
  size_t seen;
  {
    std::lock_guard l(mu);
    seen = statuses.size();
  }
  // Gives a status callback that was still running time to show up as a larger count.
  std::this_thread::sleep_for(60ms);
  std::lock_guard l(mu);
  EXPECT_EQ(statuses.size(), seen);
}

// A peer status message from the relay sets flags in the proxy, and the next Status snapshot turns
// them into text for OnStatus. The test therefore waits for a later callback instead of checking
// right after the send.
TEST(Start, PeerStatusReachesTheStatusRecord) {
  auto relay = StartRelay();
  std::atomic<bool> sawDown{false};
  Config cfg = RelayConfig(*relay);
  cfg.OnStatus = [&](ProxyStatus s) {
    if (s.Server.Connected && s.Server.PeerStatus == "down") sawDown = true;
  };
  Running run(cfg);
  // The relay must know the proxy's address before it can send it a control message.
  ASSERT_TRUE(WaitUntil([&] { return relay->Registered(kRoleProxy); }));
  relay->SendControl(kRoleProxy, wire::kPeerStatus, {0});
  EXPECT_TRUE(WaitUntil([&] { return sawDown.load(); }));
}

}  // namespace
}  // namespace tavix::proxyrun
