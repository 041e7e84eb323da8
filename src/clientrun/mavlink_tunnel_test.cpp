#include <gtest/gtest.h>

#include "clientrun/client_harness_test.h"
#include "clilog/clilog.h"

namespace tavix::clientrun {
namespace {

using namespace testsupport;
using testing::kRoleClient;

constexpr uint8_t kTunnel = 1;

std::unique_ptr<base::net::UDPSocket> GCS() {
  auto s = base::net::UDPSocket::Bind("127.0.0.1:0");
  EXPECT_TRUE(s);
  return std::move(*s);
}

std::optional<Bytes> Receive(base::net::UDPSocket& s, std::chrono::milliseconds timeout) {
  Bytes buf(2048);
  auto n = s.Recv(buf, timeout);
  if (!n) return std::nullopt;
  buf.resize(*n);
  return buf;
}

std::function<bool(const Message&)> DataFromClient(const Bytes& payload) {
  return [payload](const Message& m) {
    return m.valid && m.type == wire::kTunnelData && m.tunnel_id == kTunnel && m.payload == payload;
  };
}

void OpenMavlinkTunnel(Session& s) {
  ASSERT_TRUE(s.relay->OpenTunnel(kRoleClient, Open(kTunnel, 2)));
  ASSERT_TRUE(s.relay->WaitMessage(Relay::OfType(wire::kTunnelReady), 2s));
}

TEST(MavlinkTunnel, DefaultGCSThenLearnedAddressBothWays) {
  clilog::Capture logs;
  auto gcsDefault = GCS();
  auto gcsReal = GCS();
  std::atomic<int> statusCount{0};
  ClientStatus last;
  std::mutex mu;
  Session s({}, [&](Config& c) {
    c.GCSMavlink = gcsDefault->LocalAddr().ToString();
    c.OnStatus = [&](ClientStatus st) {
      std::lock_guard lock(mu);
      last = std::move(st);
      ++statusCount;
    };
  });
  s.Run();
  OpenMavlinkTunnel(s);
  EXPECT_TRUE(logs.WaitFor(
      "MAVLink: using default GCS address " + s.cfg.GCSMavlink + " for unsolicited telemetry",
      2000));

  // Before the GCS speaks, the drone's telemetry goes to the default address.
  ASSERT_TRUE(s.relay->SendTunnelData(kRoleClient, kTunnel, B("hb-1")));
  EXPECT_EQ(Receive(*gcsDefault, 2s), B("hb-1"));

  // The GCS speaks from another port: its datagram reaches the relay and it becomes the target.
  auto listen = base::net::Addr::Parse(s.cfg.MavlinkListen);
  ASSERT_TRUE(listen);
  ASSERT_TRUE(gcsReal->SendTo(B("cmd-1"), *listen));
  ASSERT_TRUE(s.relay->WaitMessage(DataFromClient(B("cmd-1")), 2s));
  EXPECT_TRUE(logs.WaitFor("MAVLink: GCS address updated from " + s.cfg.GCSMavlink + " to " +
                               gcsReal->LocalAddr().ToString(),
                           2000));
  ASSERT_TRUE(s.relay->SendTunnelData(kRoleClient, kTunnel, B("hb-2")));
  EXPECT_EQ(Receive(*gcsReal, 2s), B("hb-2"));
  EXPECT_FALSE(Receive(*gcsDefault, 100ms).has_value());

  // The status keeps showing the configured address and counts both directions.
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::lock_guard lock(mu);
        return last.MAVLink.ToServer == 1 && last.MAVLink.FromServer == 2;
      },
      3s));
  std::lock_guard lock(mu);
  EXPECT_EQ(last.MAVLink.GCSAddr, s.cfg.GCSMavlink);
  EXPECT_GT(last.RTP.BytesToServer, 0u);
  EXPECT_EQ(last.RTP.BytesFromServer, 8u);
}

// A GCS address that cannot be written to (a broadcast address, refused without SO_BROADCAST)
// fails every datagram the relay sends: a few lines per interval and the count of the rest.
TEST(MavlinkTunnel, GCSWriteErrorsAreLimitedByTime) {
  Session s({}, [](Config& c) {
    c.GCSMavlink = "255.255.255.255:14550";
    c.timings.peerLogInterval = 300ms;
  });
  s.Run();
  OpenMavlinkTunnel(s);
  clilog::Capture logs;
  const std::string what = "MAVLink write to GCS error";
  // The error lines themselves, without the notes of what was held back.
  const auto written = [&] {
    size_t n = 0;
    for (const auto& m : logs.Messages()) {
      n += m.starts_with(what + ": ") && !m.ends_with(" similar lines suppressed");
    }
    return n;
  };
  constexpr size_t kFlood = 100;
  const auto floodStart = std::chrono::steady_clock::now();
  for (size_t i = 0; i < kFlood; ++i) {
    ASSERT_TRUE(s.relay->SendTunnelData(kRoleClient, kTunnel, {1}));
  }
  // The tunnel may take the datagrams before its writer has started, and hands them over
  // once it has: the flood is handled when every datagram is a line or counted in a note. The
  // last window's note comes from the keepalive's flush once that window has ended.
  ASSERT_TRUE(WaitUntil([&] { return written() + logs.Suppressed(what) == kFlood; }, 10s))
      << written() << " written, " << logs.Suppressed(what) << " suppressed";
  const size_t lines = written();
  const auto intervals =
      (std::chrono::steady_clock::now() - floodStart) / s.cfg.timings.peerLogInterval + 1;
  EXPECT_GE(lines, static_cast<size_t>(s.cfg.timings.peerLogBurst));
  EXPECT_LE(lines, static_cast<size_t>(s.cfg.timings.peerLogBurst * intervals));
  EXPECT_GT(logs.Suppressed(what), 0u);
}

TEST(MavlinkTunnel, WithoutDefaultGCSTelemetryWaitsForTheFirstDatagram) {
  clilog::Capture logs;
  auto gcs = GCS();
  Session s;
  s.Run();
  OpenMavlinkTunnel(s);

  ASSERT_TRUE(s.relay->SendTunnelData(kRoleClient, kTunnel, B("early")));
  EXPECT_FALSE(Receive(*gcs, 200ms).has_value());
  // The tunnel saw inbound data even though it had nowhere to send it: the relay's binding is
  // confirmed and the fast registration retries stop.
  const size_t regsBefore = s.relay->Count(Relay::OfType(wire::kTunnelRegister));
  std::this_thread::sleep_for(1500ms);
  EXPECT_LE(s.relay->Count(Relay::OfType(wire::kTunnelRegister)), regsBefore + 1);

  auto listen = base::net::Addr::Parse(s.cfg.MavlinkListen);
  ASSERT_TRUE(gcs->SendTo(B("hello"), *listen));
  ASSERT_TRUE(s.relay->WaitMessage(DataFromClient(B("hello")), 2s));
  ASSERT_TRUE(s.relay->SendTunnelData(kRoleClient, kTunnel, B("hb")));
  EXPECT_EQ(Receive(*gcs, 2s), B("hb"));
  EXPECT_FALSE(logs.Contains("GCS address updated"));
  EXPECT_FALSE(logs.Contains("using default GCS address"));
}

TEST(MavlinkTunnel, NamedListenHostBindsItsAddressOnly) {
  clilog::Capture logs;
  const uint16_t port = FreeUDPPort();
  Session s({}, [&](Config& c) { c.MavlinkListen = "localhost:" + std::to_string(port); });
  s.Run();
  OpenMavlinkTunnel(s);
  EXPECT_TRUE(logs.WaitFor(
      "MAVLink tunnel ready (v2 mux): listening on 127.0.0.1:" + std::to_string(port), 2000));
}

}  // namespace
}  // namespace tavix::clientrun
