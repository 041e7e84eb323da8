/*
 * Runs the client's whole start loop against a relay played inside the test and checks what
 * reaches the relay, the log and the status callback. A Session pairs that relay with a client
 * configuration, which a lambda can edit before Run starts the client; Stop ends it and hands back
 * what Start returned. Since the client runs concurrently, the tests first wait for a message or
 * log line that proves a step was reached, and only then check what must already have happened or
 * must not have.
 */
#include "clientrun/start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "base/crypto.h"
#include "clientrun/client_harness_test.h"
#include "clilog/clilog.h"
#include "version/version.h"

namespace tavix::clientrun {
namespace {

using namespace testsupport;

// What the client adds; the defaults both endpoints share are relaysession::Timings' own test.
TEST(Timings, DefaultsAreTheDocumentedValues) {
  Timings t;
  EXPECT_EQ(t.tunnelActivityCheckInterval, 2s);
  EXPECT_EQ(t.tunnelActivityTimeout, 10s);
  EXPECT_EQ(t.mavStatsInterval, 10s);
  EXPECT_EQ(t.rtspAcceptTimeout, 1s);
  EXPECT_EQ(t.rtspTunnelWait, 500ms);
  EXPECT_EQ(t.rtspIdleTimeout, 60s);
  EXPECT_EQ(t.rtspGiveWayAfter, 2s);
  EXPECT_EQ(t.rtspFirstMediaWait, 2s);
  EXPECT_EQ(t.rtpStatsInterval, 30s);
  EXPECT_EQ(t.lossSampleInterval, 1s);
}

// The context has ended before Start is called, which counts as a normal stop and not as an error.
// The absence of a message cannot be waited for, so the sleep gives a stray REGISTER time to
// arrive before the relay's list is checked.
TEST(Start, EndedContextReturnsWithoutBuildingAClient) {
  auto r = Relay::Start({});
  ASSERT_TRUE(r);
  Config cfg;
  cfg.RelayAddr = (*r)->Address();
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  cancel();
  EXPECT_TRUE(Start(ctx, cfg).has_value());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE((*r)->Messages().empty());
}

TEST(Start, UnresolvableAddressesFailAtOnceWithoutRetry) {
  struct Case {
    std::string relay, gcs, prefix;
  };
  // Names under .invalid are reserved and never resolve. The second relay address is numeric and
  // needs no lookup, so that case gets past the relay and fails on the GCS address.
  for (const auto& c : std::vector<Case>{
           {"no-such-host.invalid:9000", "", "create client: resolve server: "},
           {"127.0.0.1:9", "no-such-host.invalid:14550", "create client: resolve gcs-mavlink: "},
       }) {
    clilog::Capture logs;
    Config cfg;
    cfg.RelayAddr = c.relay;
    cfg.GCSMavlink = c.gcs;
    // This context never ends, so a retry loop would hang here; returning at all shows that the
    // failure was final.
    auto st = Start(base::Context::Background(), cfg);
    ASSERT_FALSE(st.has_value()) << c.relay;
    EXPECT_TRUE(st.error().Message().starts_with(c.prefix)) << st.error().Message();
    EXPECT_FALSE(logs.Contains("Connect failed"));
  }
}

TEST(Start, RegistersAsClientAndSendsTheOperatorIdentity) {
  clilog::Capture logs;
  Session s({}, [](Config& c) {
    c.OperatorUserID = "user-7";
    c.RTPBuffer = 100ms;
  });
  s.Run();

  auto reg = s.relay->WaitMessage(Relay::OfType(wire::kRegister), 2s);
  ASSERT_TRUE(reg);
  // One byte of role, one of protocol version and a 32-byte MAC: 1 + 1 + 32 = 34.
  ASSERT_EQ(reg->payload.size(), 34u);
  EXPECT_EQ(reg->payload[0], 2);  // client role
  EXPECT_EQ(reg->payload[1], 1);  // protocol version
  EXPECT_EQ(Bytes(reg->payload.begin() + 2, reg->payload.end()),
            Relay::RegisterMAC(s.cfg.APIKey, s.cfg.SessionID));
  EXPECT_EQ(reg->session_id, s.cfg.SessionID);
  EXPECT_EQ(reg->tunnel_id, 0);

  auto id = s.relay->WaitMessage(Relay::OfType(wire::kOperatorIdentity), 2s);
  ASSERT_TRUE(id);
  const std::string user = "user-7";
  // 43 bytes are fixed, among them the two-byte length that opens the payload and the 32-byte MAC
  // that ends the message. With the 6 bytes of "user-7" that makes 49.
  ASSERT_EQ(id->raw.size(), 43 + user.size());
  EXPECT_EQ(id->tunnel_id, 0);
  EXPECT_EQ(wire::U16(&id->payload[0]), user.size());
  EXPECT_EQ(std::string(id->payload.begin() + 2, id->payload.begin() + 2 + user.size()), user);
  // The MAC covers a three-byte prefix, the session ID and the user ID, but not the length field.
  // Including the session ID ties the identity to this one session.
  Bytes macInput{'T', 'V', 2};
  wire::PutU32(macInput, s.cfg.SessionID);
  macInput.insert(macInput.end(), user.begin(), user.end());
  auto mac = base::HMACSHA256(base::AsBytes(s.cfg.APIKey), macInput);
  EXPECT_EQ(Bytes(id->raw.end() - 32, id->raw.end()), Bytes(mac.begin(), mac.end()));

  // This is the banner's last line, so the copy of the log taken next holds all six.
  ASSERT_TRUE(logs.WaitFor("RTP jitter buffer: 100ms", 2000));
  auto lines = logs.Messages();
  std::vector<std::string> banner = {
      "Tavix Client " + version::Full(),
      "Connected to " + s.cfg.RelayAddr + " as client (session=00c0ffee)",
      "MAVLink: listening on " + s.cfg.MavlinkListen + " for GCS",
      "MAVLink: sending unsolicited telemetry to ",
      "RTSP: listening on " + s.cfg.RTSPListen + " for GCS",
      "RTP jitter buffer: 100ms",
  };
  // Other lines may precede the banner, so it is located by its first line and the six must then
  // follow without a gap. The size check keeps the range below from running past the end.
  auto first = std::find(lines.begin(), lines.end(), banner[0]);
  ASSERT_NE(first, lines.end());
  ASSERT_GE(lines.end() - first, 6);
  EXPECT_EQ(std::vector<std::string>(first, first + 6), banner);

  EXPECT_TRUE(logs.WaitFor("Registered with server", 2000));
  EXPECT_TRUE(s.Stop().value().has_value());
}

TEST(Start, NoOperatorIdentityWithoutUserIDAndDisabledJitterLine) {
  clilog::Capture logs;
  Session s;
  s.Run();
  // The identity step comes before the banner and this is the banner's last line, so by now the
  // step is over, and neither a message nor a failure line may exist.
  ASSERT_TRUE(logs.WaitFor("RTP jitter buffer: disabled", 2000));
  EXPECT_EQ(s.relay->Count(Relay::OfType(wire::kOperatorIdentity)), 0u);
  EXPECT_FALSE(logs.Contains("operator-identity"));
}

TEST(Start, StopSendsOneDisconnectBeforeClosing) {
  Session s;
  s.Run();
  auto st = s.Stop();
  ASSERT_TRUE(st && st->has_value());
  auto bye = s.relay->WaitMessage(Relay::OfType(wire::kDisconnect), 1s);
  ASSERT_TRUE(bye);
  // Compared as raw bytes: tunnel 0 and a payload of a single zero byte. The stop watcher sends it
  // before it closes the client.
  EXPECT_EQ(bye->raw, wire::Envelope(wire::kDisconnect, s.cfg.SessionID, 0, {0}));
  EXPECT_EQ(s.relay->Count(Relay::OfType(wire::kDisconnect)), 1u);
}

TEST(Start, SilentRelayEndsTheSessionAndTheClientReconnects) {
  clilog::Capture logs;
  Session s({}, [](Config& c) { c.timings.serverSilenceTimeout = 300ms; });
  s.relay->SetSilent(true);
  const auto began = std::chrono::steady_clock::now();
  // The silent relay never confirms the registration, so there is nothing to wait for here.
  s.Run(/*waitRegistered=*/false);
  ASSERT_TRUE(s.relay->WaitCount(Relay::OfType(wire::kRegister), 2, 5s));
  // Both lines are written before the next attempt registers, so the second REGISTER seen above
  // means they are already in the log.
  EXPECT_TRUE(logs.Contains("Server timeout, reconnecting..."));
  EXPECT_TRUE(logs.Contains("Reconnecting in 100ms..."));
  // A session lasts about the silence period: keepalive ticks up to it, then a new REGISTER.
  // The relay stamps the first REGISTER when its reader gets to it, maybe well after the
  // silence began; the start comes before either.
  auto regs = s.relay->Messages(Relay::OfType(wire::kRegister));
  EXPECT_GE(regs[1].at - began, 300ms);
  // The silence is counted from the REGISTER, the ticks from the session's start: a session
  // that starts late on a busy machine ends at its first tick. Later sessions tick too.
  EXPECT_TRUE(WaitUntil([&] { return s.relay->Count(Relay::OfType(wire::kKeepalive)) >= 3; }))
      << s.relay->Count(Relay::OfType(wire::kKeepalive)) << " keepalives";
  EXPECT_TRUE(s.Stop().value().has_value());
}

TEST(Start, RegisterNackIsNotASignOfLife) {
  clilog::Capture logs;
  Session s({}, [](Config& c) { c.timings.serverSilenceTimeout = 300ms; });
  // A relay that refuses every message: the session must still end by silence.
  s.relay->SetHook([&](const Message& m) {
    if (m.type == wire::kKeepalive || m.type == wire::kRegister) {
      // Keepalives are refused too, so NACKs keep arriving throughout the 300ms. If one of them
      // renewed the last-ack time, the session would not time out and the wait below would fail.
      s.relay->SendRawTo(m.from, wire::Envelope(wire::kRegisterNACK, s.cfg.SessionID, 0,
                                                B("invalid auth\x1b[2J")));
      return true;
    }
    return false;
  });
  s.Run(/*waitRegistered=*/false);
  ASSERT_TRUE(logs.WaitFor("Server timeout, reconnecting...", 5000));
  // The escape byte sent by the relay must appear as the four visible characters \x1b, so that
  // relay text cannot control the operator's terminal.
  EXPECT_TRUE(logs.Contains("ERROR: Registration rejected by server: invalid auth\\x1b[2J"));
  EXPECT_TRUE(logs.Contains("ERROR: Check your -api-key and -session flags"));
  EXPECT_TRUE(s.Stop().value().has_value());
}

TEST(Start, StopDuringTheReconnectPauseReturnsPromptly) {
  clilog::Capture logs;
  Session s({}, [](Config& c) {
    // A short silence limit brings the client into the pause quickly, while the 30s pause is far
    // longer than the 2s allowed for stopping. A prompt return can then only come from the pause
    // being interrupted.
    c.timings.serverSilenceTimeout = 200ms;
    c.timings.reconnectPause = 30s;
  });
  s.relay->SetSilent(true);
  s.Run(/*waitRegistered=*/false);
  ASSERT_TRUE(logs.WaitFor("Reconnecting in 30s...", 5000));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(s.Stop().value().has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // Still the first REGISTER only: the stop did not trigger another attempt.
  EXPECT_EQ(s.relay->Count(Relay::OfType(wire::kRegister)), 1u);
}

TEST(Start, StatusIsEmittedEachIntervalWhileTheSessionRuns) {
  // Declared before the Session, which is therefore destroyed first: the callback refers to these
  // variables from another task. The mutex guards the list.
  std::mutex mu;
  std::vector<ClientStatus> seen;
  std::atomic<int64_t> firstAfterMs{-1};
  auto t0 = std::chrono::steady_clock::now();
  Session s({}, [&](Config& c) {
    c.OnStatus = [&](ClientStatus st) {
      std::lock_guard lock(mu);
      // Only the first status is timed. The clock starts before the session does, so connecting
      // can only lengthen the figure, and the lower bound checked later holds on a slow machine.
      if (seen.empty()) {
        firstAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - t0)
                           .count();
      }
      seen.push_back(std::move(st));
    };
    c.FECPayloadType = 124;
  });
  s.Run();
  ASSERT_TRUE(WaitUntil(
      [&] {
        // Locked anew for each poll, so the callback can add entries between polls.
        std::lock_guard lock(mu);
        return seen.size() >= 3;
      },
      3s));
  // Stop before taking the lock: the session's end waits for the status emitter, which could not
  // finish if its callback were blocked on this mutex.
  s.Stop();
  std::lock_guard lock(mu);
  EXPECT_GE(firstAfterMs.load(), 100);  // one interval after the start, not at once
  const auto& st = seen.back();
  EXPECT_EQ(st.Server.Address, s.cfg.RelayAddr);
  EXPECT_TRUE(st.Server.Connected);
  EXPECT_EQ(st.Server.Session, "00c0ffee");
  EXPECT_EQ(st.Server.PeerStatus, "up");
  EXPECT_EQ(st.MAVLink.GCSAddr, s.cfg.MavlinkListen);  // no default GCS address
  EXPECT_EQ(st.RTSP.ListenAddr, s.cfg.RTSPListen);
  EXPECT_FALSE(st.RTSP.Connected);
  // Must hold before going on, as the next line dereferences FEC.
  ASSERT_TRUE(st.RTP.NACK && st.RTP.FEC);
  EXPECT_EQ(st.RTP.FEC->FECPT, 124);
  // Uptime is in whole seconds, so a session of a few short intervals still reads 0.
  EXPECT_EQ(st.UptimeSec, 0);
}

}  // namespace
}  // namespace tavix::clientrun
